"""The result class Match: construction, its two fields, identity and its text forms."""
from fractions import Fraction

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
from reference import DATA, Data, Text


@pytest.mark.parametrize(
    "argument, value",
    [("abc", "abc"), (b"abc", "abc"), ("", ""), (Text("x"), "x"), (Data(b"y"), "y"),
     ("Zürich", "Zürich"), ("Z\u00fcrich".encode(), "Zürich")],
)
def test_constructor_takes_one_string_and_starts_at_distance_zero(argument, value):
    match = pyqorn.Match(argument)
    assert match.value == value
    assert type(match.value) is str
    assert match.distance == 0.0
    assert type(match.distance) is float


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        (("a", "b"), {}),
        ((), {"value": "a"}),  # the argument has no keyword name
        ((1,), {}),
        ((None,), {}),
        ((bytearray(b"a"),), {}),
        ((["a"],), {}),
        (("\ud800",), {}),  # a lone surrogate has no UTF-8 form
    ],
)
def test_constructor_refuses_anything_but_one_positional_string(args, kwargs):
    with pytest.raises(TypeError):
        pyqorn.Match(*args, **kwargs)


def test_value_is_read_write_and_keeps_its_content_when_refused():
    match = pyqorn.Match("abc")
    match.value = "it's"
    assert match.value == "it's"
    match.value = b"bytes"
    assert match.value == "bytes"
    for refused in (bytearray(b"x"), None, 1, "\ud800"):
        with pytest.raises(TypeError):
            match.value = refused
        assert match.value == "bytes"


@pytest.mark.parametrize(
    "assigned, read",
    [(1.5, 1.5), (2, 2.0), (True, 1.0), (-0.5, -0.5), (Fraction(1, 4), 0.25), (float("inf"), float("inf"))],
)
def test_distance_stores_anything_that_converts_to_a_float(assigned, read):
    match = pyqorn.Match("abc")
    match.distance = assigned
    assert match.distance == read
    assert type(match.distance) is float


@pytest.mark.parametrize("refused", [None, "1", b"1", bytearray(b"1"), [1.0]])
def test_distance_refuses_other_values_and_keeps_its_content(refused):
    match = pyqorn.Match("abc")
    match.distance = 0.25
    with pytest.raises(TypeError):
        match.distance = refused
    assert match.distance == 0.25


@pytest.mark.parametrize("field", ["value", "distance"])
def test_fields_cannot_be_deleted(field):
    match = pyqorn.Match("abc")
    match.distance = 1.5
    with pytest.raises(AttributeError):
        delattr(match, field)
    assert (match.value, match.distance) == ("abc", 1.5)


def test_no_other_attribute_can_be_set_or_read():
    match = pyqorn.Match("abc")
    assert not hasattr(match, "__dict__")
    with pytest.raises(AttributeError):
        match.other = 1
    with pytest.raises(AttributeError):
        match.Value = "x"
    with pytest.raises(AttributeError):
        match.other


def test_matches_are_equal_and_hash_only_by_identity():
    first, second = pyqorn.Match("a"), pyqorn.Match("a")
    assert first == first
    assert first != second
    assert len({first, second}) == 2
    before = hash(first)
    first.value, first.distance = "changed", 3.0
    assert hash(first) == before
    assert first in {first}
    with pytest.raises(TypeError):
        first < second


@pytest.mark.parametrize(
    "value, distance, short, long",
    [
        ("abc", 0.0, "<pyqorn.Match object for 'abc'>", '{ value: "abc", distance: "0.000000" }'),
        ("abc", 1.5, "<pyqorn.Match object for 'abc'>", '{ value: "abc", distance: "1.500000" }'),
        ("abc", 2 / 3, "<pyqorn.Match object for 'abc'>", '{ value: "abc", distance: "0.666667" }'),
        ("", 0.0, "<pyqorn.Match object for ''>", '{ value: "", distance: "0.000000" }'),
        ("x", -0.5, "<pyqorn.Match object for 'x'>", '{ value: "x", distance: "-0.500000" }'),
        ("x", 1e20, "<pyqorn.Match object for 'x'>",
         '{ value: "x", distance: "100000000000000000000.000000" }'),
        ("x", 1e-7, "<pyqorn.Match object for 'x'>", '{ value: "x", distance: "0.000000" }'),
        ("x", 2, "<pyqorn.Match object for 'x'>", '{ value: "x", distance: "2.000000" }'),
        # Quotes go in unchanged: no escaping, no doubling.
        ("it's", 0.0, "<pyqorn.Match object for 'it's'>", '{ value: "it\'s", distance: "0.000000" }'),
        ('say "hi"', 0.0, "<pyqorn.Match object for 'say \"hi\"'>",
         '{ value: "say "hi"", distance: "0.000000" }'),
        ("Zürich\n", 0.0, "<pyqorn.Match object for 'Zürich\n'>",
         '{ value: "Zürich\n", distance: "0.000000" }'),
    ],
)
def test_text_forms(value, distance, short, long):
    match = pyqorn.Match(value)
    match.distance = distance
    assert repr(match) == short
    assert str(match) == long


@settings(max_examples=200, deadline=None)
@given(st.floats(allow_nan=False))
def test_long_form_writes_the_distance_as_printf_f_does(distance):
    # Python's "%f" rounds correctly, as the C library's does.
    match = pyqorn.Match("v")
    match.distance = distance
    assert str(match) == '{ value: "v", distance: "%s" }' % ("%f" % distance)


def match_from_list():
    return pyqorn.match("Zurich", [b"Z\xfcrich"])[0]


def match_from_file():
    return pyqorn.matchf("Zurich", str(DATA / "options_latin1.csv"), "city")[0]


@pytest.mark.parametrize("make", [match_from_list, match_from_file])
def test_value_that_is_not_utf8_is_held_but_cannot_be_read_as_text(make):
    match = make()
    assert match.distance == 1.0
    for read in (lambda: match.value, lambda: repr(match), lambda: str(match)):
        with pytest.raises(UnicodeDecodeError):
            read()
    match.value = "Zürich"
    assert repr(match) == "<pyqorn.Match object for 'Zürich'>"
