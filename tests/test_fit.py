"""Fitting a transitions table from labelled pairs: the file it writes, the weights it
estimates, what it reports, and the pyqorn-fit command."""
import csv
import math
import os
import random
import signal
import stat
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
import pyqorn_fit
import pyqorn_fit.files
import reference
from pyqorn_fit import builtin_table, fit_transitions, transitions_content, write_transitions
from pyqorn_fit import text as plain
from pyqorn_fit.alignment import flat_costs, walk
from pyqorn_fit.rules import SAMPLE, choose_rules
from pyqorn_index import Index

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


text_strings = st.text(st.sampled_from("aAbo0Il1 rnmé.ß"), max_size=24)
text_rules = st.builds(plain.Rules, dropped=st.sampled_from([1, 40, 60, 150]), extra=st.sampled_from([1, 50, 90]),
                       repeated=st.sampled_from([plain.NEVER, 0, 20]), accent=st.sampled_from([0, 30]))


@settings(max_examples=300, deadline=None)
@given(extracted=text_strings, desired=text_strings, rules=text_rules,
       table=st.dictionaries(st.tuples(st.sampled_from("abo0lrnm"), st.sampled_from("aAbo0Il1rnm")),
                             st.integers(0, 100), max_size=6))
def test_the_text_alignment_walks_the_whole_matrix(extracted, desired, rules, table):
    # The alignment fills a band of the matrix; with nothing known of the moves' costs
    # it fills all of it. The walk must not tell them apart, on long strings too, where
    # a first band is too narrow.
    costs = plain.Costs(rules, table)
    banded = plain.align(extracted, desired, costs)
    with pytest.MonkeyPatch.context() as patched:
        patched.setattr(plain, "_least_move", lambda costs: 0)
        assert plain.align(extracted, desired, costs) == banded
    assert banded[0] == plain.distance(extracted, desired, costs)


# --- the estimate --------------------------------------------------------------------

# 'r' read as 'c' five times, as 'x' once, and right thirty times.
PAIRS = [("cat", "rat")] * 5 + [("xat", "rat")] + [("rat", "rat")] * 24 + [("Ran", "ran")] * 6

# The weights, their blending and their mirrors are the same code for both comparisons.
COMPARISONS = pytest.mark.parametrize("comparison", ["bytes", "text"])


@COMPARISONS
def test_a_frequent_confusion_weighs_more_than_a_rare_one(comparison):
    table = fit_transitions(PAIRS, comparison=comparison, blend=0.0).table
    assert 0 < table[b"r"][b"x"] < table[b"r"][b"c"] < 1
    assert b"q" not in table[b"r"]


@pytest.mark.parametrize("smoothing", [1e-308, 5e-324, 1e-300, 1e300])
def test_every_finite_smoothing_gives_finite_weights(smoothing):
    # Below about 1e-308 the quotient of the reads by the smoothing overflows; the
    # weight's logarithms are then taken apart, and keep the order of the counts.
    fit = fit_transitions(PAIRS, comparison="bytes", smoothing=smoothing, blend=0.0)
    weights = [w for inner in fit.table.values() for w in inner.values()]
    assert all(0 < w <= 1 for w in weights)
    assert fit.substitutions == 6 and set(fit.confusions) == {(b"r", b"c"), (b"r", b"x")}
    assert 0 < fit.table[b"r"][b"x"] < fit.table[b"r"][b"c"] < 1


@COMPARISONS
def test_a_byte_under_itself_and_both_cases_of_a_letter_keep_weight_one(comparison):
    # 'o' is read as 'a' more often than right: the confusion reaches 1, no higher.
    table = fit_transitions([("a", "o")] * 9 + [("O", "o")], comparison=comparison, blend=0.0).table
    assert table[b"o"][b"o"] == table[b"o"][b"O"] == table[b"O"][b"o"] == 1.0
    assert table[b"o"][b"a"] == 1.0
    assert table[b"q"][b"Q"] == table[b"7"][b"7"] == 1.0


@COMPARISONS
def test_a_pair_without_its_mirror_gets_it_as_the_reader_would(comparison):
    table = fit_transitions(PAIRS, comparison=comparison, blend=0.0).table
    assert table[b"c"][b"r"] == table[b"r"][b"c"]


@COMPARISONS
def test_the_built_in_weights_blend_in_by_their_share(comparison):
    fitted = fit_transitions(PAIRS, comparison=comparison, blend=0.0).table
    half = fit_transitions(PAIRS, comparison=comparison, blend=0.5).table
    assert half[b"r"][b"c"] == 0.5 * fitted[b"r"][b"c"]  # no built-in weight
    assert half[b"r"][b"n"] == 0.5 * BUILTIN[b"r"][b"n"]  # no reads
    full = fit_transitions(PAIRS, comparison=comparison, blend=1.0).table
    assert {e: w for e, w in full[b"l"].items() if len(e) == 1} == BUILTIN[b"l"]


@COMPARISONS
def test_the_fitted_file_ranks_the_confused_reading_first(tmp_path, comparison):
    fit = fit_transitions(PAIRS, comparison=comparison, blend=0.0)
    path = str(tmp_path / "fitted.csv")
    write_transitions(fit.table, path, fit.label)
    assert Index(["cup", "rap"], path, comparison=comparison).match("cap")[0].value == "rap"
    assert Index(["cup", "rap"], comparison=comparison).match("cap")[0].value == "cup"
    if comparison == "bytes":
        assert pyqorn.match("cap", ["cup", "rap"], transitionsFilepath=path)[0].value == "rap"


@pytest.mark.parametrize(
    "options, confusions",
    [
        # The walk pairs a desired byte read as two with both of them.
        ({"comparison": "bytes", "alignment": "walk"}, {(b"m", b"r"): 1, (b"m", b"n"): 1, (b"a", b"o"): 1}),
        ({"comparison": "bytes"}, {(b"m", b"r"): 1, (b"m", b"n"): 1, (b"a", b"o"): 1}),
        # The edit distance substitutes one and inserts the other.
        ({"comparison": "bytes", "alignment": "plain"}, {(b"m", b"n"): 1, (b"a", b"o"): 1}),
        # So does the text comparison: an extra character costs less than a wrong one.
        ({}, {(b"m", b"n"): 1, (b"a", b"o"): 1}),
    ],
)
def test_counts_and_report(options, confusions):
    pairs = [("rnap", "map"), ("cot", "cat"), ("", "dog"), (b"dog", b""), ("cat", "Cat")]
    fit = fit_transitions(pairs, **options)
    assert (fit.pairs, fit.skipped, fit.dropped) == (3, 2, 0)
    assert (fit.skipped_pairs, fit.dropped_pairs) == ([2, 3], [])
    assert dict(fit.confusions) == confusions
    assert fit.substitutions == sum(confusions.values())


def test_substitutions_with_a_line_end_are_left_out_and_counted(tmp_path):
    fit = fit_transitions([("a\nc", "abc"), ("ok", "ok"), ("x", "\r")], comparison="bytes", blend=0.0)
    assert fit.dropped == 2 and fit.substitutions == 0
    assert fit.dropped_pairs == [0, 2]
    assert write_transitions(fit.table, tmp_path / "table.csv") > 0


def test_a_line_end_that_the_alignment_pairs_with_nothing_drops_nothing():
    # The plain alignment inserts the CR; the walk pairs it with a desired byte.
    plain_fit = fit_transitions([("a\rb", "ab")], comparison="bytes", alignment="plain", blend=0.0)
    assert (plain_fit.dropped, plain_fit.dropped_pairs) == (0, [])
    walked = fit_transitions([("a\rb", "ab")], comparison="bytes", alignment="walk", blend=0.0)
    assert walked.dropped > 0 and walked.dropped_pairs == [0]


@pytest.mark.parametrize(
    "options, message",
    [
        ({"smoothing": 0.0}, "smoothing"),
        ({"smoothing": math.inf}, "smoothing must be greater than 0 and finite, not inf"),
        ({"smoothing": math.nan}, "smoothing"),
        ({"blend": 1.5}, "blend"),
        ({"blend": -0.1}, "blend"),
        ({"comparison": "bytes", "alignment": "best"}, "alignment must be one of: plain, walk"),
        ({"alignment": "walk"}, "an alignment can be chosen for the byte comparison only"),
        ({"comparison": "characters"}, "comparison must be one of: text, bytes"),
    ],
)
def test_options_out_of_range_are_errors(options, message):
    with pytest.raises(ValueError, match=message):
        fit_transitions(PAIRS, **options)


# --- the text comparison's fit -------------------------------------------------------


@pytest.mark.parametrize(
    "extracted, desired, confusions",
    [
        ("Zurich", "Zürich", {("ü", "u"): 1}),  # an accented letter is one character
        ("ZURICH", "Zürich", {("ü", "U"): 1}),
        ("ZÜRICH", "Zürich", {}),  # the other case is a right reading
        ("Zu\u0308rich", "Zürich", {}),  # a letter and its combining mark are one
        ("Lodz", "Łódź", {("ł", "L"): 1, ("ó", "o"): 1, ("ź", "z"): 1}),
        (" 0slo  ", "Oslo", {("o", "0"): 1}),  # blanks trimmed
        ("Kowalsk", "Kowalski", {}),  # a dropped letter is no substitution
        ("cafe\u0301", b"caf\xc3\xa9s", {}),
        (b"caf\xc3\xa9", "cafe", {("e", "é"): 1}),
    ],
)
def test_a_text_fit_counts_characters(extracted, desired, confusions):
    fit = fit_transitions([(extracted, desired)])
    assert dict(fit.confusions) == {(d.encode(), e.encode()): n for (d, e), n in confusions.items()}
    assert (fit.pairs, fit.substitutions, fit.dropped) == (1, len(confusions), 0)


# A recognizer that misreads accents and look-alikes, and drops letters now and then.
TEXT_PAIRS = ([("Zurich", "Zürich")] * 4 + [("Zürich", "Zürich")] * 2 + [("Malmo", "Malmö")] * 3
              + [("0slo", "Oslo")] * 3 + [("Oslo", "Oslo")] + [("Brusel", "Brüssel")] + [("Gent", "Gent")])


def test_a_text_fit_reads_back_as_it_says(tmp_path):
    fit = fit_transitions(TEXT_PAIRS)
    path = tmp_path / "fitted.csv"
    assert write_transitions(fit.table, path, fit.label) == sum(len(inner) for inner in fit.table.values())
    content = path.read_bytes()
    assert content == transitions_content(fit.table, fit.label)
    assert content.decode("utf-8").startswith(fit.label + ",")
    # The text comparison: the file's weights and its label's rules.
    costs = plain.Costs.of_table(fit.table, fit.rules)
    assert 0 < costs.pair("u", "ü") < plain.Rules().accent
    candidates = ["Zürich", "Zurich", "Malmö", "Oslo", "Ösel", "Brüssel", "Gent", "Genf"]
    for extracted in ["Zurich", "ZURICH", "Malmo", "0slo", "Osel", "Brusel", "Gent ", "6ent"]:
        expected = sorted((plain.distance(extracted, c, costs), i) for i, c in enumerate(candidates))[:3]
        assert [(h.index, round(h.distance * 100)) for h in Index(candidates, str(path)).match(extracted, 3)] == [
            (i, d) for d, i in expected]
    # The module reads the keys of one byte: the ASCII part of the table.
    for d, inner in fit.table.items():
        for e, w in inner.items():
            if len(d) == len(e) == 1 and d == reference.lower(d):
                assert pyqorn.distance(e, d, str(path)) == 1.0 - w


@pytest.mark.parametrize("copies, rules", [(3, plain.Rules()), (30, plain.Rules(dropped=40))])
def test_the_label_carries_the_rules_fitted_when_the_pairs_tell(tmp_path, copies, rules):
    # Readings two letters short of their text, and other texts one letter away from
    # them: under the default rules the other text is nearer.
    rng = random.Random(3)
    pairs = []
    for _ in range(copies):
        text = "".join(rng.choice("bcdfghjkmnpqrstvwxz") for _ in range(8))
        reading = text[:2] + text[3:5] + text[6:]
        pairs += [(reading, text), (reading[:3] + "a" + reading[4:],) * 2]
    fit = fit_transitions(pairs)
    assert fit.rules == rules and fit.label == rules.label()
    assert fit.rules_choice.fitted == (rules != plain.Rules())
    path = str(tmp_path / "fitted.csv")
    write_transitions(fit.table, path, fit.label)
    texts = [desired for _, desired in pairs]
    readings = [extracted for extracted, desired in pairs[::2]]
    picked = [hit[0].index for hit in Index(texts, path).match_many(readings)]
    assert (picked == list(range(0, len(texts), 2))) == fit.rules_choice.fitted


def test_rules_stay_the_defaults_when_every_reading_is_right():
    fit = fit_transitions([("Oslo", "Oslo"), ("BERGEN", "Bergen")])
    assert fit.rules == plain.Rules() and fit.label == "text dropped=0.6 extra=0.9 repeated=inf accent=0.3"
    assert (fit.rules_choice.texts, fit.rules_choice.readings) == (2, 0)


@pytest.mark.parametrize("different", [SAMPLE, SAMPLE + 1])
def test_the_rules_are_chosen_on_a_sample_of_readings(different):
    # Each reading is its text with a letter more, and readings equal to their text
    # tell no rules apart.
    pairs = [(f"{i:05d}x".encode(), f"{i:05d}".encode()) for i in range(different)] + [(b"same", b"same")] * 5
    choice = choose_rules(pairs, builtin_table())
    assert (choice.texts, choice.readings, choice.picked) == (different + 1, SAMPLE, SAMPLE)


def test_a_character_that_utf8_cannot_hold_is_left_out_and_counted(tmp_path):
    # Text in Latin-1: each é is a byte that does not decode, a character of its own.
    fit = fit_transitions([(b"\xe9t\xe9", "été"), ("0k", "ok"), (b"caf\xe9", "café")] + [("ok", "ok")] * 3,
                          blend=0.0)
    assert (fit.dropped, fit.dropped_pairs, fit.substitutions) == (3, [0, 2], 1)
    path = tmp_path / "fitted.csv"
    write_transitions(fit.table, path, fit.label)
    path.read_bytes().decode("utf-8")
    table = reference.read_transitions(path.read_bytes())
    assert table == fit.table and table[b"o"][b"0"] < 1.0


# --- reading pairs ------------------------------------------------------------------


@pytest.mark.parametrize("delimiter", [b",", b";", b"\t"])
def test_pairs_are_read_by_the_usual_csv_rules(tmp_path, delimiter):
    path = tmp_path / "pairs.csv"
    path.write_bytes((
        b"\xef\xbb\xbfid,desired,extracted\r\n"  # a byte-order mark and CR LF
        b'1,"r,""a""",c\r\n'  # quoting: the delimiter and "" within quotes
        b'2,"two\r\nlines",tw0\r\n'  # a quoted field that spans lines
        b'3,"rat,cat\r\n'  # a quote that never closes: its own line, by the one-line rule
        b"4,rat,\r\n"  # a delimiter that ends a line opens no field
        b"\r\n"  # an empty line is no row
        b"5,,x\r\n"  # an empty side is a pair; fit_transitions leaves it out
        b"6,m,rn"  # a last line without a line end
    ).replace(b",", delimiter))
    read = pyqorn_fit.read_pairs(path, "extracted", "desired")
    within = b'r,"a"'.replace(b",", delimiter)
    assert read.pairs == [(b"c", within), (b"tw0", b"two\r\nlines"), (b"x", b""), (b"rn", b"m")]
    assert read.lines == [2, 3, 8, 9]
    assert read.too_few_fields == [5, 6]
    assert read.unclosed == [5]
    assert read.rows == 6
    assert pyqorn_fit.read_pairs(path, delimiter=delimiter.decode()) == read


def test_pairs_keep_their_bytes(tmp_path):
    path = tmp_path / "pairs.csv"
    # Not UTF-8, a mark after the start, and a CR that is not the one before the LF.
    path.write_bytes(b"extracted,desired\n\xe9t\xe9,\xc3\xa9t\xc3\xa9\n\xef\xbb\xbfx\r,y\r\r\n")
    assert pyqorn_fit.read_pairs(path).pairs == [(b"\xe9t\xe9", b"\xc3\xa9t\xc3\xa9"),
                                                 (b"\xef\xbb\xbfx\r", b"y\r")]


# --- writing the table ---------------------------------------------------------------


def test_an_interrupted_write_leaves_the_old_file(tmp_path, monkeypatch):
    path = tmp_path / "table.csv"
    path.write_bytes(b"old")
    path.chmod(0o640)

    def interrupt(source, target):
        raise KeyboardInterrupt

    monkeypatch.setattr(pyqorn_fit.files.os, "replace", interrupt)
    with pytest.raises(KeyboardInterrupt):
        write_transitions({b"a": {b"o": 0.5}}, path)
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["table.csv"]
    monkeypatch.undo()
    write_transitions({b"a": {b"o": 0.5}}, path)
    assert path.read_bytes() == transitions_content({b"a": {b"o": 0.5}})
    assert path.stat().st_mode & 0o777 == 0o640  # the file's own permissions stay


def test_a_link_is_written_through(tmp_path):
    (tmp_path / "target.csv").write_bytes(b"old")
    (tmp_path / "link.csv").symlink_to("target.csv")
    write_transitions({b"a": {b"o": 0.5}}, tmp_path / "link.csv")
    assert (tmp_path / "link.csv").is_symlink()
    assert (tmp_path / "target.csv").read_bytes() == transitions_content({b"a": {b"o": 0.5}})


def test_a_device_is_written_to_not_replaced(tmp_path):
    # A device node of its own, so that a mistake replaces nothing of the machine's.
    device = tmp_path / "null"
    try:
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs root")
    write_transitions({b"a": {b"o": 0.5}}, device)
    assert stat.S_ISCHR(device.stat().st_mode)
    assert [p.name for p in tmp_path.iterdir()] == ["null"]


# --- the command -------------------------------------------------------------------


def run_fit(*args, cwd):
    return subprocess.run([sys.executable, "-m", "pyqorn_fit", *args], cwd=cwd,
                          capture_output=True, text=True)


def fitted_with_summary(tmp_path, *args, head, substitutions):
    """The output of fitting pairs.csv in tmp_path into fitted.csv, which must succeed,
    begin with the lines `head` and count the `substitutions`."""
    result = run_fit("pairs.csv", "fitted.csv", *args, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[:3] == head
    assert substitutions in result.stdout
    return result.stdout


def test_the_command_fits_a_file_of_pairs(tmp_path):
    # With the byte-order mark that spreadsheets write, and the CR LF line ends that
    # the csv module writes.
    with open(tmp_path / "pairs.csv", "w", newline="", encoding="utf-8-sig") as file:
        writer = csv.writer(file)
        writer.writerow(["id", "truth", "read"])
        writer.writerows([(n, t, r) for n, (r, t) in enumerate(PAIRS)])
        # Quoted fields with a comma and a quote, a row with an empty side, and one
        # whose empty last field is no field: a comma that ends a line opens none.
        writer.writerows([(90, 'r,"a"', 'c,"a"'), (91, "", "rat"), (92, "rat", "")])
    stdout = fitted_with_summary(tmp_path, "--extracted", "read", "--desired", "truth", head=[
        "Used 37 of 39 pairs (1 with too few fields, 1 with an empty side left out).",
        "Rows with too few fields: line 40.",
        "Rows with an empty side: line 39.",
    ], substitutions="Used 7 substitutions of 2 kinds.")
    assert "'r' as 'c' 6" in stdout
    fitted = str(tmp_path / "fitted.csv")
    assert pyqorn.distance("c", "r", fitted) < pyqorn.distance("x", "r", fitted) < 1.0


def stray_quote_pairs():
    """200 pairs, the sixth with a stray double quote at the start of its first field."""
    rows = [f"{'c' if n % 4 == 0 else 'r'}at{n},rat{n}" for n in range(200)]
    rows[5] = '"' + rows[5]
    return ("extracted,desired\n" + "\n".join(rows) + "\n").encode()


def test_a_stray_quote_costs_its_own_row_only(tmp_path):
    (tmp_path / "pairs.csv").write_bytes(stray_quote_pairs())
    fitted_with_summary(tmp_path, head=[
        "Used 199 of 200 pairs (1 with too few fields left out).",
        "Rows with too few fields: line 7.",
        "Rows with a quote that never closes, each read as its own line: line 7.",
    ], substitutions="Used 50 substitutions of 1 kinds.")


@pytest.mark.parametrize(
    "comparison, unwritable, left_out",
    [
        ("bytes", b"a\rt,art", "a CR or LF byte: a transitions file cannot hold them"),
        # In Latin-1, which is not UTF-8.
        ("text", b"\xe4rt,\xc3\xa4rt", "a byte that is not UTF-8: the file is written as UTF-8, which cannot hold them"),
    ],
)
def test_each_cause_shows_its_first_lines(tmp_path, comparison, unwritable, left_out):
    rows = [b"extracted,desired"] + [b"cat,rat"] * 3
    rows += [b"cat"] * 5 + [b",rat"] * 2 + [unwritable] * 4
    (tmp_path / "pairs.csv").write_bytes(b"\n".join(rows) + b"\n")
    result = run_fit("pairs.csv", "fitted.csv", "--comparison", comparison, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[:3] == [
        "Used 7 of 14 pairs (5 with too few fields, 2 with an empty side left out).",
        "Rows with too few fields: lines 5, 6, 7 and 2 more.",
        "Rows with an empty side: lines 10, 11.",
    ]
    assert f"Left out 4 substitutions with {left_out}." in lines
    assert "Rows with them: lines 12, 13, 14 and 1 more." in lines


@pytest.mark.parametrize(
    "comparison, reported, header",
    [
        ("text", ["Used 9 substitutions of 6 kinds.",
                  "Rules: dropped=0.6 extra=0.9 repeated=inf accent=0.3, the defaults: they rank first the text "
                  "of 6 of 6 readings that differ from it, among 5 texts, and no other rules do better by more "
                  "than chance.",
                  "Most frequent confusions (desired as read): 'ü' as 'u' 4, 'ł' as 'L' 1, 'ó' as 'o' 1, "
                  "'ź' as 'z' 1, 'ø' as 'o' 1."],
         "text dropped=0.6 extra=0.9 repeated=inf accent=0.3,"),
        # The bytes of a character, which alone are no characters.
        ("bytes", ["Most frequent confusions (desired as read): '\\xbc' as 'u' 4, '\\xc3' as 'Z' 4, "
                   "'\\xba' as 'z' 1, '\\xc5' as 'd' 1, '\\xb3' as 'o' 1."],
         "extracted/desired,"),
    ],
)
def test_the_report_names_what_the_comparison_counts(tmp_path, comparison, reported, header):
    (tmp_path / "pairs.csv").write_text("extracted,desired\n" + "Zurich,Zürich\n" * 3 + "Lodz,Łódź\nOslo,Oslo\n"
                                        + "Tromso,Tromsø\nBergen,Bergen\n" + "Zurlch,Zürich\n", encoding="utf-8")
    result = run_fit("pairs.csv", "fitted.csv", "--comparison", comparison, "--confusions", "5", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert set(reported) <= set(result.stdout.splitlines()), result.stdout
    content = (tmp_path / "fitted.csv").read_bytes()
    assert content.startswith(header.encode())
    if comparison == "text":
        content.decode("utf-8")  # a byte fit's keys are bytes of characters, a text fit's characters


def test_a_crlf_file_fits_as_its_lf_file(tmp_path):
    lf = stray_quote_pairs()
    (tmp_path / "lf.csv").write_bytes(lf)
    (tmp_path / "crlf.csv").write_bytes(lf.replace(b"\n", b"\r\n"))
    results = [run_fit(f"{name}.csv", f"{name}_fitted.csv", cwd=tmp_path) for name in ("lf", "crlf")]
    assert [r.returncode for r in results] == [0, 0]
    assert results[0].stdout.replace("lf_fitted", "crlf_fitted") == results[1].stdout
    assert "CR or LF" not in results[1].stdout
    assert (tmp_path / "lf_fitted.csv").read_bytes() == (tmp_path / "crlf_fitted.csv").read_bytes()


def assert_refused(result, message, tmp_path, untouched=("pairs.csv",)):
    """Exit code 2, one line on stderr that holds `message`, nothing on stdout, and no
    file written."""
    assert result.returncode == 2, result
    assert result.stdout == ""
    assert result.stderr.startswith("pyqorn-fit: ") and result.stderr.count("\n") == 1, result.stderr
    assert message in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(untouched)


def test_the_command_names_a_missing_column(tmp_path):
    (tmp_path / "pairs.csv").write_text("extracted,truth\ncat,rat\n")
    result = run_fit("pairs.csv", "fitted.csv", cwd=tmp_path)
    assert_refused(result, "Column 'desired' not found in the header of pairs.csv; "
                           "its fields are ['extracted', 'truth'].", tmp_path)


@pytest.mark.parametrize(
    "content, message",
    [
        (b"extracted,desired\ncat,rat\nc\0t,rat\n", "pairs.csv holds a NUL byte on line 3"),
        (b"extracted,desired\0\ncat,rat\n", "pairs.csv holds a NUL byte on line 1"),
        (b"extracted,desired\n", "no usable pair in pairs.csv (0 rows)"),
        (b"extracted,desired\r\n\r\n", "no usable pair in pairs.csv (0 rows)"),
        (b"extracted,desired\ncat,\n,rat\n",
         "no usable pair in pairs.csv (2 rows; 1 with too few fields, line 2; "
         "1 with an empty side, line 3)"),
        (b"", "Column 'extracted' not found in the header of pairs.csv; the file is empty."),
    ],
)
def test_a_file_without_usable_text_pairs_is_refused(tmp_path, content, message):
    (tmp_path / "pairs.csv").write_bytes(content)
    assert_refused(run_fit("pairs.csv", "fitted.csv", cwd=tmp_path), message, tmp_path)


def test_a_refused_file_leaves_the_old_table(tmp_path):
    (tmp_path / "pairs.csv").write_bytes(b"extracted,desired\n")
    (tmp_path / "fitted.csv").write_bytes(b"old")
    result = run_fit("pairs.csv", "fitted.csv", cwd=tmp_path)
    assert_refused(result, "no usable pair", tmp_path, untouched=("pairs.csv", "fitted.csv"))
    assert (tmp_path / "fitted.csv").read_bytes() == b"old"


def test_a_missing_file_is_refused(tmp_path):
    result = run_fit("absent.csv", "fitted.csv", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr == "pyqorn-fit: [Errno 2] No such file or directory: 'absent.csv'\n"


@pytest.mark.parametrize("output",
                         ["pairs.csv", "./pairs.csv", "link.csv", "hard.csv", "sub/../pairs.csv"])
def test_the_output_may_not_be_the_input(tmp_path, output):
    content = b"extracted,desired\ncat,rat\n"
    (tmp_path / "pairs.csv").write_bytes(content)
    (tmp_path / "link.csv").symlink_to("pairs.csv")
    os.link(tmp_path / "pairs.csv", tmp_path / "hard.csv")
    (tmp_path / "sub").mkdir()
    result = run_fit("pairs.csv", output, cwd=tmp_path)
    assert_refused(result, f"the output {output} is the file of pairs", tmp_path,
                   untouched=("pairs.csv", "link.csv", "hard.csv", "sub"))
    assert (tmp_path / "pairs.csv").read_bytes() == content


def test_the_output_may_not_be_the_input_through_a_dangling_link(tmp_path):
    (tmp_path / "pairs.csv").write_bytes(b"extracted,desired\ncat,rat\n")
    (tmp_path / "in.csv").symlink_to("pairs.csv")
    assert_refused(run_fit("in.csv", "pairs.csv", cwd=tmp_path), "is the file of pairs", tmp_path,
                   untouched=("pairs.csv", "in.csv"))


@pytest.mark.parametrize(
    "option, message",
    [
        (["--confusions", "-1"], "argument --confusions: must be 0 or more, not -1"),
        (["--confusions", "x"], "argument --confusions: must be a whole number, not 'x'"),
        (["--smoothing", "0"], "pyqorn-fit: smoothing must be greater than 0"),
        (["--smoothing", "inf"], "pyqorn-fit: smoothing must be greater than 0 and finite, not inf\n"),
        (["--smoothing", "nan"], "pyqorn-fit: smoothing must be greater than 0 and finite, not nan\n"),
        (["--blend", "0.5", "--blend", "0.5"], "argument --blend: may be given once only"),
        (["--delimiter", "ab"], "argument --delimiter: must be one ASCII character"),
        (["--blend", "2"], "pyqorn-fit: blend must lie between 0 and 1"),
        (["--alignment", "plain"], "pyqorn-fit: an alignment can be chosen for the byte comparison only; "
                                   "the text comparison aligns as it compares\n"),
        (["--comparison", "text", "--alignment", "walk"], "an alignment can be chosen for the byte comparison"),
        (["--comparison", "characters"], "argument --comparison: invalid choice: 'characters'"),
        (["--comparison", "bytes", "--alignment", "best"], "argument --alignment: invalid choice: 'best'"),
    ],
)
def test_options_out_of_range_are_refused(tmp_path, option, message):
    (tmp_path / "pairs.csv").write_bytes(b"extracted,desired\ncat,rat\n")
    result = run_fit("pairs.csv", "fitted.csv", *option, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "fitted.csv").exists()


def test_sigterm_ends_it_with_the_old_table_in_place(tmp_path):
    # The pairs come from a pipe that the test holds open, so the command is still
    # reading them when the signal comes.
    os.mkfifo(tmp_path / "pairs.csv")
    (tmp_path / "fitted.csv").write_bytes(b"old")
    process = subprocess.Popen([sys.executable, "-m", "pyqorn_fit", "pairs.csv", "fitted.csv"], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    with open(tmp_path / "pairs.csv", "w") as pipe:
        pipe.write("extracted,desired\ncat,rat\n")
        pipe.flush()
        reference.wait_until_blocked_reading(process, pipe)
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 143
    assert (stdout, stderr) == ("", "pyqorn-fit: ended by SIGTERM; fitted.csv is left as it was\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fitted.csv", "pairs.csv"]
    assert (tmp_path / "fitted.csv").read_bytes() == b"old"


@pytest.mark.parametrize("stdout, message", [
    ("closed", "pyqorn-fit: standard output, where the report goes, is closed\n"),
    ("/dev/full", "pyqorn-fit: cannot write the report to standard output (No space left on device); "
                  "fitted.csv is left as it was\n"),
])
def test_a_report_that_cannot_be_written_leaves_the_old_table(tmp_path, stdout, message):
    # The report goes out before the table takes the old one's place.
    (tmp_path / "pairs.csv").write_bytes(b"extracted,desired\ncat,rat\n")
    (tmp_path / "fitted.csv").write_bytes(b"old")
    with open(os.devnull if stdout == "closed" else stdout, "w") as target:
        result = subprocess.run([sys.executable, "-m", "pyqorn_fit", "pairs.csv", "fitted.csv"], cwd=tmp_path,
                                stdout=target, stderr=subprocess.PIPE, text=True,
                                preexec_fn=(lambda: os.close(1)) if stdout == "closed" else None)
    assert result.returncode == 2
    assert result.stderr == message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fitted.csv", "pairs.csv"]
    assert (tmp_path / "fitted.csv").read_bytes() == b"old"


@pytest.mark.parametrize("args, status", [(["pairs.csv", "fitted.csv"], 0), (["pairs.csv"], 2),
                                          (["absent.csv", "fitted.csv"], 2)])
def test_a_closed_standard_error_leaves_the_exit_status(tmp_path, args, status):
    (tmp_path / "pairs.csv").write_bytes(b"extracted,desired\ncat,rat\n")
    result = subprocess.run([sys.executable, "-m", "pyqorn_fit", *args], cwd=tmp_path, capture_output=True,
                            text=True, preexec_fn=lambda: os.close(2))
    assert result.returncode == status
    assert (tmp_path / "fitted.csv").exists() == (status == 0)


def test_the_console_script_is_installed_beside_the_interpreter():
    script = Path(sys.executable).parent / "pyqorn-fit"
    result = subprocess.run([str(script), "--help"], capture_output=True, text=True)
    assert result.returncode == 0 and "labelled pairs" in result.stdout
