"""What the fitter and its plain rules take: pairs of two str or bytes, named by their
position when they are not, and column names and delimiters of str or bytes; and every
weight or cost a file can hold, turned into hundredths as the index turns it and shown
in mismatches."""
import math

import numpy as np
import pytest

from pyqorn_fit import fit_transitions, read_pairs
from pyqorn_fit import text as plain
from pyqorn_index import Index
from reference import Data, Text

INF = math.inf
# A cost whose hundredths lie just below one half: 0.49999999999999994 plus 0.5 rounds
# to 1 in a double, so rounding by adding a half first would give 1 where the index
# gives 0.
BELOW_A_HALF = "0.004999999999999999"


# --- the pairs -----------------------------------------------------------------------

COMPARISONS = pytest.mark.parametrize("comparison", ["bytes", "text"])


@COMPARISONS
@pytest.mark.parametrize(
    "bad, message",
    [
        # An int was taken as that many NUL bytes.
        ((3, "abc"), r"the extracted string of pair 2 is int, not str or bytes"),
        (("abc", 2**62), r"the desired string of pair 2 is int, not str or bytes"),
        (("abc", None), r"the desired string of pair 2 is NoneType, not str or bytes"),
        ((bytearray(b"abc"), "abc"), r"the extracted string of pair 2 is bytearray, not str or bytes"),
        # A str of two characters unpacked into a pair of them.
        ("ab", r"pair 2 must be two strings \(extracted, desired\), not str"),
        (b"ab", r"pair 2 must be two strings \(extracted, desired\), not bytes"),
        (("a", "b", "c"), r"pair 2 must be two strings \(extracted, desired\), not a tuple of 3 items"),
        (7, r"pair 2 must be two strings \(extracted, desired\), not int"),
    ],
    ids=["int", "huge int", "None", "bytearray", "str", "bytes", "three items", "no pair"],
)
def test_a_pair_that_is_not_two_strings_is_refused_by_its_position(comparison, bad, message):
    pairs = [("0slo", "Oslo"), ("Lyon", "Lyon"), bad, ("abc", "abc")]
    with pytest.raises(TypeError, match=f"^{message}$"):
        fit_transitions(pairs, comparison=comparison)


@COMPARISONS
@pytest.mark.parametrize("side, pair", [("extracted", ("\ud800x", "x")), ("desired", ("x", "x\udfff"))])
def test_a_str_without_a_utf8_form_is_refused_by_its_position(comparison, side, pair):
    with pytest.raises(ValueError, match=rf"^the {side} string of pair 1 is a str that has no UTF-8 form"):
        fit_transitions([("0slo", "Oslo"), pair], comparison=comparison)


@COMPARISONS
def test_pairs_of_any_two_item_form_and_string_subclasses_are_taken(comparison):
    pairs = [("0slo", "Oslo"), ["Lyon", b"Lyon"], (Text("0s1o"), Data(b"Oslo")), np.array(["0slo", "Oslo"], object)]
    fit = fit_transitions(iter(pairs), comparison=comparison, blend=0.0)
    assert fit.pairs == 4 and fit.confusions[(b"o", b"0")] == 3


@pytest.mark.parametrize(
    "arguments, message",
    [
        # bytes() took an int as that many NUL bytes, and a list of ints as their bytes.
        ({"extracted": 3}, "extracted must be str or bytes, not int"),
        ({"desired": 0}, "desired must be str or bytes, not int"),
        ({"delimiter": 5}, "delimiter must be str or bytes, not int"),
        ({"delimiter": [59]}, "delimiter must be str or bytes, not list"),
    ],
    ids=["extracted", "desired", "delimiter", "a list for a delimiter"],
)
def test_read_pairs_takes_its_column_names_and_delimiter_as_str_or_bytes_alone(tmp_path, arguments, message):
    path = tmp_path / "pairs.csv"
    path.write_bytes(b"extracted;desired\n0slo;Oslo\n")
    with pytest.raises(TypeError, match=f"^{message}$"):
        read_pairs(path, **arguments)
    # Before the file is opened.
    with pytest.raises(TypeError, match=f"^{message}$"):
        read_pairs(tmp_path / "missing.csv", **arguments)


@pytest.mark.parametrize("function", [plain.decoded, plain.cleaned, lambda value: plain.distance(value, "x", plain.Costs())])
@pytest.mark.parametrize("value", [7, None, bytearray(b"x")])
def test_the_plain_rules_take_str_or_bytes_alone(function, value):
    with pytest.raises(TypeError, match=f"^text must be str or bytes, not {type(value).__name__}$"):
        function(value)


# --- hundredths ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "cost, expected",
    [
        (INF, 100), (1e308, 100), (-INF, 0), (-1e308, 0), (math.nan, 100),
        (float(BELOW_A_HALF), 0), (0.005, 1), (0.015, 2),
    ],
)
def test_a_cost_is_rounded_half_away_from_zero_and_held_within_its_range(cost, expected):
    assert plain.hundredths(cost, 0, 100) == expected


def write_table(path, label, cells):
    """A transitions file of (desired, extracted, weight text) cells, one row each."""
    desired = sorted({d for d, _, _ in cells})
    rows = [f"{label}," + ",".join(desired)]
    for d, e, weight in cells:
        rows.append(e + "," + ",".join(weight if column == d else "" for column in desired))
    path.write_text("\n".join(rows) + "\n")
    return str(path)


def test_weights_far_out_of_range_cost_as_much_under_the_plain_rules_as_in_the_index(tmp_path):
    # The reader skips a weight that is no number above 0 (-inf, nan), and so costs a
    # mismatch; the plain rules, given it in a table, agree.
    cells = [("o", "0", INF), ("l", "1", 1e308), ("e", "c", -INF), ("a", "4", math.nan), ("s", "5", 1e300)]
    path = write_table(tmp_path / "far.csv", "extracted/desired", [(d, e, repr(w)) for d, e, w in cells])
    table = {}
    for d, e, w in cells:
        table.setdefault(d, {})[e] = w
        table.setdefault(e, {})[d] = w
    costs = plain.Costs.of_table(table)
    options = ["Oslo", "Lyon", "Eel", "Aa", "Sas"]
    index = Index(options, path)
    for reading in ["0s1o", "1y0n", "ce1", "4a", "5a5", "oslo"]:
        for option in options:
            assert Index([option], path).match(reading)[0].distance == plain.distance(reading, option, costs) / 100
        expected = min(range(len(options)), key=lambda i: (plain.distance(reading, options[i], costs), i))
        assert index.match(reading)[0].index == expected


def test_rules_far_out_of_range_read_from_a_label_as_in_the_index(tmp_path):
    # 1e308, written out: a label's numbers are digits and a point.
    label = f"text dropped=inf extra=1{'0' * 308} repeated=1{'0' * 308} accent={BELOW_A_HALF}"
    rules = plain.Rules.of_label(label)
    assert (rules.dropped, rules.extra, rules.repeated, rules.accent) == (10000, 10000, 10000, 0)
    path = write_table(tmp_path / "rules.csv", label, [("o", "0", "0.5")])
    costs = plain.Costs.of_table({"o": {"0": 0.5}, "0": {"o": 0.5}}, rules)
    for reading, desired in [("Zurich", "Zürich"), ("Zrich", "Zürich"), ("Zuurich", "Zurich"), ("Z0rich", "Zorich")]:
        assert Index([desired], path).match(reading)[0].distance == plain.distance(reading, desired, costs) / 100


@pytest.mark.parametrize(
    "rules, shown",
    [
        (plain.Rules(), "Rules(dropped=0.6, extra=0.9, repeated=inf, accent=0.3)"),
        (plain.Rules(dropped=85, extra=100, repeated=25, accent=0), "Rules(dropped=0.85, extra=1, repeated=0.25, accent=0)"),
    ],
    ids=["defaults", "others"],
)
def test_rules_show_their_costs_in_mismatches_as_their_label_does(rules, shown):
    # The fields keep their hundredths.
    assert repr(rules) == shown and plain.Rules.of_label(rules.label()) == rules
