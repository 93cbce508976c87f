"""Fitting a transitions table from labelled pairs: the file it writes, the weights it
estimates, what it reports, and the pyqorn-fit command."""
import csv
import math
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
import reference
from pyqorn_fit import builtin_table, fit_transitions, write_transitions
from pyqorn_fit.alignment import flat_costs, walk

# --- the transitions file ----------------------------------------------------------

# A comma and a double quote need quoting; a leading blank, NUL and a byte that is
# not UTF-8 must come through untouched.
AWKWARD = [b",", b'"', b" ", b"\0", b"\xff", b"a", b"A", b"0"]
keys = st.one_of(
    st.sampled_from(AWKWARD),
    st.integers(0, 255).filter(lambda b: b not in b"\r\n").map(lambda b: bytes([b])),
    st.sampled_from([b"", b'"x', b'say "hi", ok', b"x,y", b'a"', b"rn", b" lead"]),
)
weights = st.one_of(
    st.floats(sys.float_info.min, 1.0),
    st.sampled_from([sys.float_info.min, 0.1 + 0.2, 1 / 3, 1.0, 3.0]),
)


@st.composite
def closed_tables(draw):
    """Tables that hold the mirror of every pair, as a fitted table does: the reader
    adds nothing to them."""
    table = {}
    for d, e, w, mirror in draw(st.lists(st.tuples(keys, keys, weights, weights), max_size=20)):
        table.setdefault(d, {}).setdefault(e, w)
        table.setdefault(e, {}).setdefault(d, mirror)
    return table


@settings(max_examples=60, deadline=None)
@given(table=closed_tables())
def test_a_written_table_reads_back_bit_for_bit(tmp_path_factory, table):
    path = tmp_path_factory.mktemp("written") / "table.csv"
    written = write_transitions(table, path)
    assert written == sum(len(inner) for inner in table.values())
    assert reference.read_transitions(path.read_bytes()) == {d: i for d, i in table.items() if i}
    # The module itself: a one-byte distance is the pair's cost.
    for d, inner in table.items():
        if len(d) != 1 or d != reference.lower(d):
            continue
        for e, w in inner.items():
            if len(e) == 1:
                assert pyqorn.distance(e, d, str(path)) == 1.0 - w
        absent = next(bytes([b]) for b in range(256) if bytes([b]) not in inner)
        assert pyqorn.distance(absent, d, str(path)) == 1.0


@pytest.mark.parametrize("key", [b"\n", b"\r", b"a\r\n", b"x\ny"])
def test_a_key_with_a_line_end_is_refused(tmp_path, key):
    with pytest.raises(ValueError, match="cannot hold the key"):
        write_transitions({b"a": {key: 0.5}}, tmp_path / "table.csv")


# A subnormal weight reads as out of range.
@pytest.mark.parametrize("weight", [0.0, -0.5, 5e-324, 2.2e-308, math.nan])
def test_a_weight_the_reader_would_skip_is_refused(tmp_path, weight):
    with pytest.raises(ValueError, match="weights of at least"):
        write_transitions({b"a": {b"o": weight}}, tmp_path / "table.csv")


def test_an_infinite_weight_reads_back_as_infinity(tmp_path):
    path = tmp_path / "table.csv"
    write_transitions({b"a": {b"o": math.inf}}, path)
    assert reference.read_transitions(path.read_bytes()) == {b"a": {b"o": math.inf}, b"o": {b"a": math.inf}}
    assert pyqorn.distance("o", "a", str(path)) == -math.inf


# --- the alignment -----------------------------------------------------------------

BUILTIN = builtin_table()
strings = st.lists(st.sampled_from(b"aAbo0Il1 rnm.,\xc3"), min_size=1, max_size=10).map(bytes)


def test_the_builtin_weights_come_from_the_module():
    expected = {(d, e): 1.0 - w for d, inner in reference.builtin_table().items()
                for e, w in inner.items() if len(d) == len(e) == 1 and reference.lower(d) == d}
    assert {(d, e): 1.0 - w for d, inner in BUILTIN.items() for e, w in inner.items()} == expected


# Weight 3 makes a negative cost, which the fill and the walk treat apart.
NEGATIVE = {b"a": {b"a": 3.0, b"b": 0.5}, b"b": {b"b": 1.0, b"a": 0.5}}


@pytest.fixture(scope="module")
def negative_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("negative") / "table.csv"
    write_transitions(NEGATIVE, path)
    return str(path)


@settings(max_examples=150, deadline=None)
@given(extracted=strings, desired=strings)
def test_the_walk_gives_the_module_distance(negative_path, extracted, desired):
    assert walk(extracted, desired, flat_costs(BUILTIN))[0] == pyqorn.distance(extracted, desired)
    assert (walk(extracted, desired, flat_costs(NEGATIVE))[0]
            == pyqorn.distance(extracted, desired, negative_path))


# --- the estimate --------------------------------------------------------------------

# 'r' read as 'c' five times, as 'x' once, and right thirty times.
PAIRS = [("cat", "rat")] * 5 + [("xat", "rat")] + [("rat", "rat")] * 24 + [("Ran", "ran")] * 6


def test_a_frequent_confusion_weighs_more_than_a_rare_one():
    table = fit_transitions(PAIRS, blend=0.0).table
    assert 0 < table[b"r"][b"x"] < table[b"r"][b"c"] < 1
    assert b"q" not in table[b"r"]


def test_a_byte_under_itself_and_both_cases_of_a_letter_keep_weight_one():
    # 'o' is read as 'a' more often than right: the confusion reaches 1, no higher.
    table = fit_transitions([("a", "o")] * 9 + [("O", "o")], blend=0.0).table
    assert table[b"o"][b"o"] == table[b"o"][b"O"] == table[b"O"][b"o"] == 1.0
    assert table[b"o"][b"a"] == 1.0
    assert table[b"q"][b"Q"] == table[b"7"][b"7"] == 1.0


def test_a_pair_without_its_mirror_gets_it_as_the_reader_would():
    table = fit_transitions(PAIRS, blend=0.0).table
    assert table[b"c"][b"r"] == table[b"r"][b"c"]


def test_the_built_in_weights_blend_in_by_their_share():
    fitted = fit_transitions(PAIRS, blend=0.0).table
    half = fit_transitions(PAIRS, blend=0.5).table
    assert half[b"r"][b"c"] == 0.5 * fitted[b"r"][b"c"]  # no built-in weight
    assert half[b"r"][b"n"] == 0.5 * BUILTIN[b"r"][b"n"]  # no reads
    full = fit_transitions(PAIRS, blend=1.0).table
    assert {e: w for e, w in full[b"l"].items() if len(e) == 1} == BUILTIN[b"l"]


def test_the_fitted_file_ranks_the_confused_reading_first(tmp_path):
    path = tmp_path / "fitted.csv"
    write_transitions(fit_transitions(PAIRS, blend=0.0).table, path)
    assert pyqorn.match("cap", ["cup", "rap"], transitionsFilepath=str(path))[0].value == "rap"
    assert pyqorn.match("cap", ["cup", "rap"])[0].value == "cup"


@pytest.mark.parametrize(
    "alignment, confusions",
    [
        # The walk pairs a desired byte read as two with both of them.
        ("walk", {(b"m", b"r"): 1, (b"m", b"n"): 1, (b"a", b"o"): 1}),
        # The edit distance substitutes one and inserts the other.
        ("plain", {(b"m", b"n"): 1, (b"a", b"o"): 1}),
    ],
)
def test_counts_and_report(alignment, confusions):
    pairs = [("rnap", "map"), ("cot", "cat"), ("", "dog"), (b"dog", b""), ("cat", "Cat")]
    fit = fit_transitions(pairs, alignment=alignment)
    assert (fit.pairs, fit.skipped, fit.dropped) == (3, 2, 0)
    assert dict(fit.confusions) == confusions
    assert fit.substitutions == sum(confusions.values())


def test_substitutions_with_a_line_end_are_left_out_and_counted(tmp_path):
    fit = fit_transitions([("a\nc", "abc"), ("x", "\r")], blend=0.0)
    assert fit.dropped == 2 and fit.substitutions == 0
    assert write_transitions(fit.table, tmp_path / "table.csv") > 0


@pytest.mark.parametrize(
    "options, message",
    [
        ({"smoothing": 0.0}, "smoothing"),
        ({"blend": 1.5}, "blend"),
        ({"blend": -0.1}, "blend"),
        ({"alignment": "best"}, "alignment"),
    ],
)
def test_options_out_of_range_are_errors(options, message):
    with pytest.raises(ValueError, match=message):
        fit_transitions(PAIRS, **options)


# --- the command -------------------------------------------------------------------


def run_fit(*args, cwd):
    return subprocess.run([sys.executable, "-m", "pyqorn_fit", *args], cwd=cwd,
                          capture_output=True, text=True)


def test_the_command_fits_a_file_of_pairs(tmp_path):
    # With the byte-order mark that spreadsheets write.
    with open(tmp_path / "pairs.csv", "w", newline="", encoding="utf-8-sig") as file:
        writer = csv.writer(file)
        writer.writerow(["id", "truth", "read"])
        writer.writerows([(n, t, r) for n, (r, t) in enumerate(PAIRS)])
        # Quoted fields with a comma and a quote, and a row with an empty side.
        writer.writerows([(90, 'r,"a"', 'c,"a"'), (91, "rat", "")])
    result = run_fit("pairs.csv", "fitted.csv", "--extracted", "read", "--desired", "truth",
                     cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "Used 37 of 38 pairs (1 with an empty side left out)." in result.stdout
    assert "Used 7 substitutions of 2 kinds." in result.stdout
    assert "'r' as 'c' 6" in result.stdout
    fitted = str(tmp_path / "fitted.csv")
    assert pyqorn.distance("c", "r", fitted) < pyqorn.distance("x", "r", fitted) < 1.0


def test_the_command_names_a_missing_column(tmp_path):
    (tmp_path / "pairs.csv").write_text("extracted,truth\ncat,rat\n")
    result = run_fit("pairs.csv", "fitted.csv", cwd=tmp_path)
    assert result.returncode == 1
    assert "Column 'desired' not found" in result.stderr
    assert not (tmp_path / "fitted.csv").exists()


def test_the_console_script_is_installed_beside_the_interpreter():
    script = Path(sys.executable).parent / "pyqorn-fit"
    result = subprocess.run([str(script), "--help"], capture_output=True, text=True)
    assert result.returncode == 0 and "labelled pairs" in result.stdout
