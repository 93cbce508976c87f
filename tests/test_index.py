"""pyqorn_index: a prepared index, fast, on many cores; under the byte comparison it gives
exactly what match gives (the text comparison has tests of its own)."""
import collections
import itertools
import math
import os
import pathlib
import pickle
import random
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import warnings

import pytest
from hypothesis import example, given, settings, strategies as st

import pyqorn
from pyqorn_fit import text as plain_text
from pyqorn_fit import transitions_content
from pyqorn_index import Hit, Index, UnreadOptionsWarning, _core
from reference import DATA, INF, Data, Items, Text, ctrl_c_as_at_a_terminal, many_far_candidates, records, run_apart


def hits(index, extracted, n=1):
    return [tuple(hit) for hit in index.match(extracted, n)]


def as_text(value):
    return value.decode() if isinstance(value, bytes) else value


def assert_same_as_match(index, options, extracted, n, transitions="", allowed=""):
    """Index.match equals match on the list, the values are the options themselves, and
    match_many equals a loop of match whatever the workers."""
    got = index.match(extracted, n)
    expected = records(pyqorn.match(extracted, options, n, transitions, allowed))
    assert [(as_text(hit.value), hit.distance) for hit in got] == expected
    assert all(options[hit.index] is hit.value for hit in got)
    return got


# --- the same results as match ------------------------------------------------------

ALPHABET = "abcAB1lIo0 .é"
strings = st.text(ALPHABET, max_size=12)


def near_copies(stems):
    """Options drawn from a few stems with small changes: many share beginnings, tie,
    or equal each other once lowered."""
    edit = st.tuples(st.sampled_from(stems), st.text(ALPHABET, max_size=2), st.integers(0, 12))
    return st.lists(edit.map(lambda e: (e[0][:e[2]] + e[1] + e[0][e[2]:]) if e[1] else e[0].upper()[: e[2]] + e[0][e[2]:]),
                    max_size=40)


@settings(max_examples=150, deadline=None)
@given(st.lists(strings, min_size=1, max_size=3).flatmap(lambda stems: st.tuples(st.just(stems), near_copies(stems))),
       st.sampled_from([1, 2, 5, 100]), st.sampled_from(["", "abcl1"]))
def test_index_equals_match_under_the_builtin_table(stems_and_options, n, allowed):
    stems, options = stems_and_options
    index = Index(options, allowedChars=allowed, comparison="bytes")
    for extracted in stems + ["", "zz"]:
        assert_same_as_match(index, options, extracted, n, "", allowed)


# Dense weights over two letters, some above 1 and infinite: negative costs, under which
# no bound holds and every option is scored.
TABLES = [
    {b"a": {b"a": 1.0, b"b": 0.5}, b"b": {b"b": 1.0}},
    {b"a": {b"a": 2.5, b"b": 0.5}, b"b": {b"b": 1.0}},
    {b"a": {b"a": 1.0}, b"b": {b"a": INF}},
]


@pytest.fixture(scope="module", params=range(len(TABLES)), ids=["weights", "above_one", "infinite"])
def table_file(request, tmp_path_factory):
    path = tmp_path_factory.mktemp("tables") / "table.csv"
    path.write_bytes(transitions_content(TABLES[request.param]))
    return str(path)


@settings(max_examples=80, deadline=None)
@given(st.lists(st.text("abAB", max_size=8), max_size=30), st.text("abAB", max_size=8), st.sampled_from([1, 3, 50]))
def test_index_equals_match_under_a_transitions_file(table_file, options, extracted, n):
    assert_same_as_match(Index(options, table_file, comparison="bytes"), options, extracted, n, table_file)


@settings(max_examples=100, deadline=None)
@given(st.lists(st.text("abcl1o0 ", max_size=10), max_size=40), st.text("abcl1o0 ", max_size=10),
       st.sampled_from([1, 2, 5]), st.sampled_from([0.0, 0.5, 1.0, 2.7, 10.0]), st.sampled_from(["text", "bytes"]))
def test_within_keeps_the_hits_near_the_best(options, extracted, n, within, comparison):
    index = Index(options, comparison=comparison)
    every = index.match(extracted, n)
    near = [hit for hit in every if every and hit.distance <= every[0].distance + within]
    assert index.match(extracted, n, within=within) == near
    assert index.match_many([extracted], n, within=within) == [near]


@pytest.mark.parametrize("within", [-0.5, float("nan"), "1"])
def test_within_must_be_a_distance(within):
    with pytest.raises((ValueError, TypeError)):
        Index(["a"]).match("a", 1, within=within)


@pytest.mark.parametrize("comparison", ["text", "bytes"])
@pytest.mark.parametrize("workers", [0, 1, 3])
def test_match_many_equals_a_loop_of_match_whatever_the_workers(workers, comparison):
    options = [a + b for a in ["Oslo", "Bergen", "Tromsø", "Bodø"] for b in ["", " Sentrum", "-Vest", "s"]]
    queries = ["0sl0", "Bergn", "Tr0ms", "bodo", "", "Oslo Sentrum", "x" * 40] * 7
    index = Index(options, comparison=comparison)
    batches = index.match_many(queries, 3, workers=workers)
    assert batches == [index.match(query, 3) for query in queries]
    assert index.match_many([], 3, workers=workers) == []


def test_long_fields_are_ranked_exactly():
    # Long enough for the seeds found by byte pairs and the cut-off within columns.
    base = ["4827 Marquez Lake Apt. 876, New Rachelview", "14 Hopkins Crescent, East Jamie",
            "9501 Anthony Village Suite 620, Karensberg", "706 Francis Crescent Apt. 152, Hopkinsville"]
    options = [f"{n} {text}" for n in range(60) for text in base] + base
    index = Index(options, comparison="bytes")
    for reading in ["9501 Anth0ny ViIlage Svite620, Karensbcrg", "706 Frarices erescent dpt. 152, Hopkln5vi1le",
                    "4827 Marquez Lake Apt. 876, New Rachelview", "14 Hopkins"]:
        for n in (1, 4):
            assert_same_as_match(index, options, reading, n)


# A long reading's seeds are the options that share most of its neighbouring byte
# pairs. Here those are its words in other orders, all far, and the nearest shares
# almost none (every other byte a look-alike): the ranking has to find it past them.
LOOK_ALIKE = {"0": "O", "1": "l", "2": "Z", "5": "S", "6": "b", "9": "g", "a": "o", "e": "c", "g": "q", "h": "b",
              "i": "l", "l": "1", "n": "m", "o": "0", "r": "n", "s": "5", "t": "f", "u": "v", "y": "v", "A": "4",
              "K": "X", "S": "5", "V": "U", ",": ".", " ": "."}


@pytest.mark.parametrize("n", [1, 3, 10])
def test_a_long_reading_whose_nearest_shares_few_of_its_byte_pairs_is_ranked_exactly(n):
    reading = "9501 Anthony Village Suite 620, Karensberg"
    shuffled = [" ".join(words) for words in itertools.permutations(reading.split())][1:41]
    nearest = "".join(LOOK_ALIKE[c] if i % 2 else c for i, c in enumerate(reading))
    options = shuffled + [nearest]

    def pairs(text):
        return {text[i:i + 2].lower() for i in range(len(text) - 1)}

    assert len(pairs(nearest) & pairs(reading)) <= 1
    assert min(len(pairs(option) & pairs(reading)) for option in shuffled) >= len(pairs(reading)) - 2
    got = assert_same_as_match(Index(options, comparison="bytes"), options, reading, n)
    assert got[0].value == nearest


# From 16 bytes on a reading's seeds come from its byte pairs alone, below from its
# sorted neighbours: readings on both sides of that length, among options a few
# lengths either way and readings of them.
@pytest.mark.parametrize("length", [15, 16, 17])
@pytest.mark.parametrize("n", [1, 3])
def test_readings_either_side_of_the_pair_seeds_length_are_ranked_exactly(length, n):
    rng = random.Random(length)
    letters = "abcdelIo01 rnm"
    options = ["".join(rng.choices(letters, k=length + rng.randrange(-3, 4))) for _ in range(80)]
    index = Index(options, comparison="bytes")
    for option in options[:6]:
        reading = "".join(LOOK_ALIKE.get(c, c) if rng.random() < 0.2 else c for c in option)
        reading = (reading + option)[:length]
        assert_same_as_match(index, options, reading, n)


# Many far candidates of one length: their N-th nearest lies far, and a length's
# candidates are filled thirty-two at a time side by side (sixteen a register in AVX2).
# After the first sixteen (tried one by one), their number crosses an AVX2 register's
# sixteen lanes and a group's thirty-two, and the reading's length the most rows filled
# side by side (1,024). Each distance is held to a single distance's.
@settings(max_examples=40, deadline=None)
@given(seed=st.integers(0, 2**32), length=st.sampled_from([20, 36, 80, 1023, 1024, 1025]),
       count=st.sampled_from([17, 31, 32, 33, 47, 48, 49, 64]), n=st.sampled_from([3, 10, 50]))
def test_the_n_nearest_of_many_far_candidates_are_the_single_distances_sorted(seed, length, count, n):
    rng = random.Random(seed)
    reading, options = many_far_candidates(rng, length, count, "abcl1o0 ")
    scored = sorted((pyqorn.distance(reading, option), i) for i, option in enumerate(options))[:n]
    index = Index(options, comparison="bytes")
    assert [(hit.index, hit.distance) for hit in index.match(reading, n)] == [(i, d) for d, i in scored]
    assert [(m.value, m.distance) for m in pyqorn.match(reading, options, n)] == [(options[i], d) for d, i in scored]


# Candidates that are the reading turned round by a few places, or with a run of its
# letters doubled and as many dropped elsewhere: their cheapest byte path pairs nearly
# everything cheaply off the diagonal, so the steps it takes off it make most of their
# distance, and the N-th nearest among them lies where the lanes' bound under the walk
# decides. Sixty-four of one length fill the lanes side by side.
@settings(max_examples=20, deadline=None)
@given(seed=st.integers(0, 2**32), length=st.sampled_from([36, 80]), n=st.sampled_from([3, 10]))
def test_candidates_off_the_diagonal_are_ranked_as_their_single_distances(seed, length, n):
    rng = random.Random(seed)
    stem = "".join(rng.choices("abcdefgh l1o0", k=length))
    options = []
    for _ in range(64):
        turn = rng.randrange(1, 6)
        if rng.random() < 0.5:
            options.append(stem[turn:] + stem[:turn])
        else:
            at, away = rng.randrange(length - turn), rng.randrange(length - turn)
            doubled = stem[:at] + stem[at:at + turn] + stem[at:]
            options.append(doubled[:away] + doubled[away + turn:])
    reading = stem[: length + rng.choice([-1, 0, 1])]
    scored = sorted((pyqorn.distance(reading, option), i) for i, option in enumerate(options))[:n]
    index = Index(options, comparison="bytes")
    assert [(hit.index, hit.distance) for hit in index.match(reading, n)] == [(i, d) for d, i in scored]
    assert [(m.value, m.distance) for m in pyqorn.match(reading, options, n)] == [(options[i], d) for d, i in scored]


# Under a table of whole hundredths the candidates the lanes let through are put to the
# walk's floor in integers, where a tie in hundredths may be none in doubles; under a
# table of other costs they go to the walk as they are. Random lines over a few
# letters, whose cheapest byte paths wander off the diagonal through ties, against
# candidates of their length (most of them far, a few near copies).
WALK_TABLES = {
    "whole_hundredths": {b"a": {b"a": 1.0, b"o": 0.35, b"e": 0.1}, b"o": {b"o": 1.0, b"0": 0.6},
                         b"l": {b"l": 1.0, b"1": 0.55}, b"e": {b"e": 1.0}, b" ": {b" ": 1.0}},
    "thirds": {b"a": {b"a": 1.0, b"o": 1 / 3, b"e": 0.1}, b"o": {b"o": 1.0, b"0": 2 / 3},
               b"l": {b"l": 1.0, b"1": 0.55}, b"e": {b"e": 1.0}, b" ": {b" ": 1.0}},
}


@pytest.fixture(scope="module", params=sorted(WALK_TABLES))
def walk_table_file(request, tmp_path_factory):
    path = tmp_path_factory.mktemp("walk_tables") / "table.csv"
    path.write_bytes(transitions_content(WALK_TABLES[request.param]))
    return str(path)


@settings(max_examples=15, deadline=None)
@given(seed=st.integers(0, 2**32), length=st.sampled_from([40, 80, 130]), n=st.sampled_from([3, 10]))
# The walk's diagonal at a tie made this reading's third nearest lie below the floor that
# the lanes once held the distance to.
@example(seed=3890492110, length=130, n=3)
def test_long_lines_under_a_table_are_ranked_as_their_single_distances(walk_table_file, seed, length, n):
    rng = random.Random(seed)
    reading, options = many_far_candidates(rng, length, 120, "aole01 ")
    scored = sorted((pyqorn.distance(reading, option, walk_table_file), i) for i, option in enumerate(options))[:n]
    index = Index(options, walk_table_file, comparison="bytes")
    assert [(hit.index, hit.distance) for hit in index.match(reading, n)] == [(i, d) for d, i in scored]
    matched = pyqorn.match(reading, options, n, walk_table_file)
    assert [(m.value, m.distance) for m in matched] == [(options[i], d) for d, i in scored]


# The byte lanes hold hundredths of a unit in 16 bits, up to a bound of 655.34: past it
# they cannot tell, and each candidate is scored on its own. The walk's floors sum
# hundredths in signed 16 bits, up to 327.67: past it the candidates the lanes let
# through go to the walk as they are. Sixty candidates of 700 bytes, each the reading
# with `far` bytes replaced (one near the start, so that none share a beginning), `far`
# from `centre` to two more: the three nearest lie just below a limit (327, 654, 655)
# or above it (328, 656), and the bound falls to them from above.
@pytest.mark.parametrize("centre", [327, 328, 654, 655, 656])
def test_byte_distances_across_the_lanes_16_bit_limit_are_ranked_exactly(centre):
    rng = random.Random(centre)
    reading = "".join(rng.choices("abcdefgh", k=700))
    options = []
    for far in [centre + rng.randrange(3) for _ in range(60)]:
        at = set(rng.sample(range(5), 1) + rng.sample(range(5, 700), far - 1))
        options.append("".join("z" if i in at else c for i, c in enumerate(reading)))
    scored = sorted((pyqorn.distance(reading, option), i) for i, option in enumerate(options))[:3]
    assert scored[-1][0] == centre
    index = Index(options, comparison="bytes")
    assert [(hit.index, hit.distance) for hit in index.match(reading, 3)] == [(i, d) for d, i in scored]
    assert [(m.value, m.distance) for m in pyqorn.match(reading, options, 3)] == [(options[i], d) for d, i in scored]


# Options and extracted strings on both sides of each limit of the index and of match:
# sort keys of sixteen bytes, a bucket per length below 1,024 bytes, the column scorer
# up to 4,096 extracted bytes, and shared beginnings counted up to 65,535 bytes. Each
# shape gives the lengths of the extracted strings and of the options, where the
# options' edits fall (None: anywhere), and the bytes of the text they are copies of.
LIMIT_SHAPES = {
    "sort_keys": ([14, 16, 17, 30], [15, 16, 17, 18, 31], range(13, 19), "ab"),
    "buckets": ([1023, 1024, 1025, 1030], [1022, 1023, 1024, 1025, 1030], None, "abcl1o0 "),
    "column_scorer": ([4095, 4096, 4097], [200, 256, 300], None, "abcl1o0 "),
    # One byte over and over: every column is alive up to the edits past the cap.
    "shared_cap": ([0, 3, 7], [65534, 65535, 65536, 65537, 65540], range(65531, 65540), "a"),
}


@pytest.mark.parametrize("shape", LIMIT_SHAPES.values(), ids=LIMIT_SHAPES.keys())
@settings(max_examples=6, deadline=None)
@given(seed=st.integers(0, 2**32), n=st.sampled_from([1, 2, 100]))
def test_index_equals_match_on_both_sides_of_every_size_limit(shape, seed, n):
    extracted_lengths, option_lengths, edited_at, alphabet = shape
    rng = random.Random(seed)
    stem = "".join(rng.choices(alphabet, k=max(option_lengths + extracted_lengths)))

    def near_copy(length):
        chars = list(stem[:length])
        for _ in range(rng.randrange(4)):
            at = rng.choice(edited_at or range(length + 1))
            if at < len(chars):
                chars[at] = rng.choice("abAB")
        return "".join(chars)

    options = [near_copy(rng.choice(option_lengths)) for _ in range(rng.randrange(1, 5))]
    index = Index(options, comparison="bytes")
    for length in rng.sample(extracted_lengths, 2):
        assert_same_as_match(index, options, near_copy(length), n)


# --- what an index takes ---------------------------------------------------------------

@pytest.mark.parametrize(
    "make",
    [list, tuple, lambda items: (item for item in items), Items, collections.deque,
     lambda items: [Text(items[0]), Data(items[1].encode()), *items[2:]]],
    ids=["list", "tuple", "generator", "sequence", "deque", "subclasses"],
)
def test_any_iterable_of_strings_is_taken(make):
    options = ["ay", "ab", "ax"]
    index = Index(make(options))
    assert len(index) == 3
    assert [(as_text(v), d, i) for v, d, i in hits(index, "ab", 3)] == [("ab", 0.0, 1), ("ay", 1.0, 0), ("ax", 1.0, 2)]


def test_numpy_and_pandas_columns_are_taken():
    numpy = pytest.importorskip("numpy")
    pandas = pytest.importorskip("pandas")
    for column in (numpy.array(["ay", "ab", "ax"]), pandas.Series(["ay", "ab", "ax"])):
        assert hits(Index(column), "ab") == [("ab", 0.0, 1)]


@pytest.mark.parametrize(
    "options, message",
    [
        (["ab", None], "option 1 is NoneType, not str or bytes"),
        (["ab", "cd", 3], "option 2 is int, not str or bytes"),
        ([bytearray(b"ab")], "option 0 is bytearray, not str or bytes"),
        ("abc", "not a single str"),
        (b"abc", "not a single bytes"),
    ],
)
def test_an_option_that_is_not_a_string_is_refused_by_its_position(options, message):
    with pytest.raises(TypeError, match=message):
        Index(options)


def test_a_huge_input_is_not_echoed_in_the_error():
    with pytest.raises(TypeError) as raised:
        Index(["x" * 1000] * 1000 + [1.5])
    assert "option 1000 is float" in str(raised.value) and len(str(raised.value)) < 200


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: Index(["ok", "\ud800"]), "option 1"),
        (lambda: Index(["ok"], allowedChars="\ud800"), "allowedChars"),
        (lambda: Index(["ok"]).match("\ud800"), "extracted"),
        (lambda: Index(["ok"]).match_many(["ok", "\ud800"]), "extracted string 1"),
        (lambda: Index.from_file(os.devnull, "\ud800"), "key"),
        (lambda: Index.from_file(os.devnull, "", allowedChars="\ud800"), "allowedChars"),
        (lambda: _core.split_fields("\ud800"), "line"),
    ],
    ids=["option", "allowed", "extracted", "extracteds", "key", "allowed_from_file", "line"],
)
def test_a_str_without_utf8_form_is_refused_by_its_name(call, name):
    with pytest.raises(ValueError, match=rf"^{name} is a str that has no UTF-8 form \(it holds a lone surrogate\)$"):
        call()


@pytest.mark.parametrize("n", [-1, -(2**40)])
def test_negative_n_or_workers_is_a_value_error(n):
    index = Index(["ab"])
    with pytest.raises(ValueError, match="N must be 0 or more"):
        index.match("ab", n)
    with pytest.raises(ValueError, match="N must be 0 or more"):
        index.match_many(["ab"], n)
    with pytest.raises(ValueError, match="workers"):
        index.match_many(["ab"], 1, workers=n)


def test_n_beyond_the_options_gives_them_all_and_zero_gives_none():
    index = Index(["b", "a", "c"])
    assert [hit.value for hit in index.match("a", 2**40)] == [m.value for m in pyqorn.match("a", ["b", "a", "c"], 3)]
    assert index.match("a", 0) == [] and Index([]).match("a") == []


# --- files ---------------------------------------------------------------------------

@pytest.fixture
def options_file(write_file):
    return write_file(b'name,city\nAnna,Oslo\nBob,"Rome, Italy"\nCarl,\xffsl\n', "options.csv")


def test_from_file_reads_a_column_as_matchf_does(options_file):
    index = Index.from_file(options_file, "name", comparison="bytes")
    assert [(h.value, h.distance) for h in index.match("Bab", 3)] == records(pyqorn.matchf("Bab", options_file, "name", 3))
    # A path as Python takes one; bytes that are not UTF-8 come back as surrogates.
    index = Index.from_file(__import__("pathlib").Path(options_file), "city")
    assert sorted((hit.index, hit.value) for hit in index.match("Rome", 3)) == [
        (0, "Oslo"), (1, "Rome, Italy"), (2, "\udcffsl")]


# City names with an empty cell on line 4 and four rows after it that hold one.
GAP = DATA / "options_gap.csv"
AFTER_THE_GAP = ["London", "Berlin", "Lisbon", "Washington, D.C."]


def test_an_empty_cell_ends_the_list_and_a_warning_says_what_was_not_read():
    with pytest.warns(UnreadOptionsWarning) as caught:
        index = Index.from_file(GAP, "city")
    assert [hit.value for hit in index.match("x", 10)] == ["Oslo", "Madrid"] == \
        [match.value for match in pyqorn.matchf("x", str(GAP), "city", 10)]
    (warning,) = caught
    assert (warning.message.path, warning.message.key, warning.message.line, warning.message.not_read) == \
        (str(GAP), "city", 4, 4)
    assert str(warning.message) == (f"the empty field on line 4 of {GAP} ended the list of 'city'; 4 rows "
                                    f"after it hold values that were not read (skip_empty=True reads every "
                                    f"non-empty field)")
    # The warning points at the line that called from_file.
    assert warning.filename == __file__
    assert pickle.loads(pickle.dumps(warning.message)).line == 4


def test_skip_empty_reads_every_non_empty_cell():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        index = Index.from_file(GAP, "city", skip_empty=True)
        assert [hit.value for hit in index.match("x", 10)] == ["Oslo", "Madrid"] + AFTER_THE_GAP
        # A column without a gap, and one whose empty cells all come last, read as before.
        assert len(Index.from_file(GAP, "country")) == len(Index.from_file(GAP, "country", skip_empty=True)) == 6
        shorter = DATA / "options_people.csv"
        assert len(Index.from_file(shorter, "city")) == 2


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda tmp: str(tmp / "missing.csv"), FileNotFoundError),
        (lambda tmp: str(tmp), IsADirectoryError),
    ],
)
def test_files_that_cannot_be_opened_raise_os_errors_naming_them(tmp_path, options_file, make, error):
    path = make(tmp_path)
    with pytest.raises(error) as raised:
        Index(["a"], transitionsFilepath=path)
    assert raised.value.filename == path
    with pytest.raises(error) as raised:
        Index.from_file(path, "name")
    assert raised.value.filename == path
    with pytest.raises(error):
        Index.from_file(options_file, "name", path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_raises_permission_error(write_file):
    path = write_file(b"x,a\n", "locked.csv")
    os.chmod(path, 0)
    with pytest.raises(PermissionError):
        Index(["a"], path)


def test_an_unknown_key_names_itself_and_the_header(options_file):
    with pytest.raises(ValueError, match=r"key 'country' is not a column of .*options.csv; its header holds \['name', 'city'\]"):
        Index.from_file(options_file, "country")


# A note across lines, and a cp1252 file with ';' between its fields, as spreadsheets
# save them; the module's one-line rule reads the note's second line as a row.
SPREADSHEET_OPTIONS = b'city,note\r\nOslo,"capital,\r\nRome"\r\nBergen,\r\n'


@pytest.mark.parametrize(
    "content, keywords, values",
    [
        (SPREADSHEET_OPTIONS, {}, ["Oslo", 'Rome"', "Bergen"]),
        (SPREADSHEET_OPTIONS, {"rules": "csv"}, ["Oslo", "Bergen"]),
        ((DATA / "options_semicolon_cp1252.csv").read_bytes(), {"rules": "csv", "encoding": "cp1252"},
         ["München", "Wien", "Zürich", "Köln"]),
        ((DATA / "options_semicolon_cp1252.csv").read_bytes(), {"delimiter": ";", "encoding": "cp1252"},
         ["München", "Wien", "Zürich", "Köln"]),
        (b"city\tcountry\nWashington, D.C.\tUS\n", {"rules": "csv", "delimiter": "\t"}, ["Washington, D.C."]),
        (b"city\n\xc3\x9cxk\n", {"encoding": "latin-1"}, ["\xc3\x9cxk"]),
    ],
)
def test_from_file_reads_by_the_rules_separator_and_encoding_asked_for(write_file, content, keywords, values):
    path = write_file(content, "options.csv")
    index = Index.from_file(path, "city", **keywords)
    assert len(index) == len(values)
    assert [tuple(index.match(value)[0]) for value in values] == [(value, 0.0, i) for i, value in enumerate(values)]
    assert pickle.loads(pickle.dumps(index)).match(values[-1]) == index.match(values[-1])


def test_from_file_by_the_csv_rules_warns_of_what_it_did_not_read():
    with pytest.warns(UnreadOptionsWarning) as caught:
        index = Index.from_file(GAP, "city", rules="csv")
    assert sorted(hit.value for hit in index.match("x", 10)) == ["Madrid", "Oslo"]
    (warning,) = caught
    assert (warning.message.line, warning.message.not_read) == (4, 4)
    assert warning.filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(Index.from_file(GAP, "city", rules="csv", skip_empty=True)) == 6


@pytest.mark.parametrize(
    "content, keywords, error, message",
    [
        (b"name\nAnna\n", {"rules": "csv"}, ValueError, r"key 'city' is not a column of .*options.csv; its header "
                                                        r"holds \['name'\]"),
        (b"city\nM\xfcnchen\n", {"rules": "csv"}, ValueError, r"line 2 of .*options.csv is not utf-8 text "
                                                           r"\(byte 0xfc\)"),
        (b"PK\x03\x04xl/", {"encoding": "utf-8"}, ValueError, r"options.csv is an Excel workbook \(.xlsx\), not "
                                                             r"CSV text"),
        (b"city\nOslo\n", {"rules": "spreadsheet"}, ValueError, "rules must be 'module' or 'csv'"),
        (b"city\nOslo\n", {"delimiter": ";;"}, ValueError, "delimiter must be one ASCII character"),
        (b"city\nOslo\n", {"encoding": "utf-16"}, ValueError, "utf-16 does not write ASCII as ASCII"),
    ],
)
def test_from_file_refuses_what_it_cannot_read_as_asked(write_file, content, keywords, error, message):
    path = write_file(content, "options.csv")
    with pytest.raises(error, match=message):
        Index.from_file(path, "city", **keywords)


def test_from_file_takes_the_new_choices_as_keywords_only():
    with pytest.raises(TypeError):
        Index.from_file(str(GAP), "city", "", "", False)  # type: ignore[misc]


def test_a_path_with_a_nul_byte_is_refused():
    with pytest.raises(ValueError, match="null byte"):
        Index(["a"], "table\0.csv")


# --- hits, pickling, memory ----------------------------------------------------------

def test_a_hit_is_a_named_tuple_that_pickles_compares_and_unpacks():
    hit = Index(["Oslo", "Osl"]).match("Oslo")[0]
    assert isinstance(hit, Hit) and isinstance(hit, tuple) and hit._fields == ("value", "distance", "index")
    value, distance, index = hit
    assert (value, distance, index) == ("Oslo", 0.0, 0) == hit
    assert pickle.loads(pickle.dumps(hit)) == hit
    assert sorted([Hit("b", 1.0, 1), hit]) == [hit, Hit("b", 1.0, 1)]


def test_hits_go_into_a_data_frame():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(Index(["Oslo", "Osl", "Rome"]).match("Oslo", 2))
    assert list(frame.columns) == ["value", "distance", "index"]
    assert frame["value"].tolist() == ["Oslo", "Osl"]


def test_a_pickled_index_needs_neither_file(write_file, tmp_path):
    table = write_file(transitions_content({b"o": {b"0": 0.9}}), "table.csv")
    options = write_file(b"city\nOslo\nRome\nB\xffrgen\n", "options.csv")
    index = Index.from_file(options, "city", table, "o0")
    listed = Index(["Oslo", b"Rome", "Bergen"], table, "o0")
    expected = [index.match(q, 3) for q in ("0sl0", "R0me", "Bxrgen")], [listed.match(q, 3) for q in ("0sl0", "R0me")]
    state = pickle.dumps((index, listed))
    os.remove(table)
    os.remove(options)
    index, listed = pickle.loads(state)
    assert ([index.match(q, 3) for q in ("0sl0", "R0me", "Bxrgen")], [listed.match(q, 3) for q in ("0sl0", "R0me")]) == expected
    assert len(index) == 3 and repr(index) == "<pyqorn_index.Index of 3 options>"


ONE_BYTE = b"\x01" + b"\0" * 7  # the length 1, as a state holds it


@pytest.mark.parametrize("state", [(2, None, b"", b"", b""), ("1", None, b"", b"", b""), (1, ["a"], b"a", b"", b""),
                                   (1, None, b"a", b"\x05" + b"\0" * 7, b""), (1, None, b"", b"", b"x"),
                                   # values that are not the options stored
                                   (1, ("a", "b"), b"a", ONE_BYTE, b""), (1, ("b",), b"a", ONE_BYTE, b""),
                                   (1, (b"A",), b"a", ONE_BYTE, b""), (1, (97,), b"a", ONE_BYTE, b""),
                                   (1, ("\ud800",), "\ud800".encode("utf-8", "surrogatepass"), b"\x03" + b"\0" * 7, b"")])
def test_a_state_that_is_not_an_index_is_refused(state):
    index = Index.__new__(Index)
    with pytest.raises(ValueError, match="not the state of an Index"):
        index.__setstate__(state)


def numbers(*values):
    """Numbers as a state holds them: 8 bytes each, lowest first."""
    return b"".join(value.to_bytes(8, "little") for value in values)


NEVER = 1 << 24  # the rule "repeated=inf"
RULES = (60, 90, NEVER, 30)  # dropped, extra, repeated, accent, in hundredths
# The ranges a header label keeps each rule to.
RULE_RANGES = [(1, 10_000), (1, 10_000), (0, 10_000), (0, 100)]
OPTIONS = (b"Oslo", b"0slo", "Bodø".encode())


def text_state(rules=RULES, allowed=None, entries=((ord("o"), ord("0"), 10),), options=OPTIONS, lengths=None):
    """The state of a text index, field by field."""
    table = numbers(*rules) + (numbers(0) if allowed is None else numbers(len(allowed) + 1, *allowed))
    table += b"".join(numbers(*entry) for entry in entries)
    lengths = numbers(*map(len, options)) if lengths is None else lengths
    return (2, None, b"".join(options), lengths, "text", table)


def byte_state(entries=((b"o", b"0", 0.1),)):
    """The state of a byte index with `entries` (desired byte, extracted byte, cost)."""
    table = b"".join(d + e + struct.pack("<d", cost) for d, e, cost in entries)
    return (2, None, b"".join(OPTIONS), numbers(*map(len, OPTIONS)), "bytes", table)


def with_rule(which, value):
    return tuple(value if i == which else rule for i, rule in enumerate(RULES))


def outside(low, high):
    """Numbers of a state out of [low, high], up to the largest 8 bytes hold."""
    return st.one_of(st.integers(0, low - 1), st.integers(high + 1, 2**64 - 1)) if low else st.integers(high + 1, 2**64 - 1)


# Numbers that are no character decoding gives: past U+10FFFF, or a surrogate other than
# those that stand for bytes that did not decode (U+DC80 to U+DCFF).
NOT_CHARACTERS = st.one_of(st.integers(0x110000, 2**64 - 1), st.integers(0xD800, 0xDC7F), st.integers(0xDD00, 0xDFFF))
CHARACTERS = st.one_of(st.integers(0, 0xD7FF), st.integers(0xDC80, 0xDCFF), st.integers(0xE000, 0x10FFFF))

OUT_OF_RANGE = st.one_of(
    st.integers(0, 3).flatmap(lambda i: outside(*RULE_RANGES[i]).filter(lambda v: i != 2 or v != NEVER)
                              .map(lambda v: text_state(rules=with_rule(i, v)))),
    NOT_CHARACTERS.map(lambda c: text_state(allowed=(c,))),
    NOT_CHARACTERS.map(lambda c: text_state(entries=((c, ord("0"), 10),))),
    NOT_CHARACTERS.map(lambda c: text_state(entries=((ord("o"), c, 10),))),
    st.integers(101, 2**64 - 1).map(lambda cost: text_state(entries=((ord("o"), ord("0"), cost),))),
    st.one_of(st.floats(min_value=1.0), st.just(math.nan), st.just(-0.0)).map(lambda cost: byte_state(((b"o", b"0", cost),))),
)


@settings(max_examples=300, deadline=None)
@given(OUT_OF_RANGE)
@example(text_state(rules=with_rule(0, 2**64 - 1)))   # dropped=-1 once gave negative distances
@example(text_state(rules=with_rule(0, 2**31 - 1)))   # and dropped=2**31-1 one below two drops
@example(text_state(rules=with_rule(3, 2**32 + 30)))  # a number that 32 bits would cut to 30
def test_a_state_with_a_field_out_of_its_range_is_refused(state):
    with pytest.raises(ValueError, match="^not the state of an Index$"):
        Index.__new__(Index).__setstate__(state)


@pytest.mark.parametrize("state", [
    text_state(entries=((ord("o"), ord("0"), 10), (ord("o"), ord("0"), 20))),  # a pair twice
    text_state(entries=((ord("o"), ord("0"), 10), (ord("l"), ord("1"), 20))),  # pairs out of order
    text_state(allowed=(ord("s"), ord("o"))),                                   # allowed characters out of order
    text_state(allowed=(ord("o"), ord("o"))),
    text_state(allowed=(ord("o"),))[:5] + (text_state()[5][:32] + numbers(3, ord("o")),),  # a count past the bytes
    text_state()[:5] + (text_state()[5] + b"\0",),                             # an entry cut short
    text_state()[:5] + (text_state()[5][:16],),                                 # rules cut short
    byte_state(((b"o", b"0", 0.1), (b"o", b"0", 0.2))),
    byte_state(((b"o", b"0", 0.1), (b"l", b"1", 0.2))),
    byte_state()[:5] + (byte_state()[5] + b"\0",),
    text_state(options=(b"Oslo",), lengths=numbers(3)),                         # a byte of no option
    text_state(options=(b"Oslo",), lengths=numbers(5)),                         # an option past the bytes
    text_state(options=(b"Oslo",), lengths=numbers(4)[:7]),
    text_state()[:4] + ("Text", text_state()[5]),                               # no comparison
    text_state()[:4] + (b"text", text_state()[5]),
])
def test_a_state_that_no_index_gives_is_refused(state):
    with pytest.raises(ValueError, match="^not the state of an Index$"):
        Index.__new__(Index).__setstate__(state)


ENTRY_CHARACTERS = st.one_of(st.sampled_from([ord(c) for c in "o0sl1Iø"]), CHARACTERS)


@settings(max_examples=150, deadline=None)
@given(st.tuples(*(st.one_of(st.integers(low, high), st.sampled_from([low, high])) for low, high in RULE_RANGES)),
       st.booleans(), st.none() | st.frozensets(ENTRY_CHARACTERS, max_size=4),
       st.dictionaries(st.tuples(ENTRY_CHARACTERS, ENTRY_CHARACTERS), st.sampled_from([0, 1, 37, 99, 100]) | st.integers(0, 100),
                       max_size=6),
       st.lists(st.text("o0sl1Iø ", max_size=6), min_size=1, max_size=8), st.text("o0sl1Iø ", max_size=6))
def test_a_state_within_every_range_is_taken_as_it_is_and_ranks_by_the_plain_rules(rules, never, allowed, table,
                                                                                   options, extracted):
    rules = (rules[0], rules[1], NEVER if never else rules[2], rules[3])
    state = text_state(rules, None if allowed is None else sorted(allowed), sorted((d, e, c) for (d, e), c in table.items()),
                       [option.encode() for option in options])
    index = Index.__new__(Index)
    index.__setstate__(state)
    assert index.__getstate__() == state
    costs = plain_text.Costs(plain_text.Rules(*rules), {(chr(d), chr(e)): c for (d, e), c in table.items()},
                             None if allowed is None else frozenset(map(chr, allowed)))
    scored = sorted((plain_text.distance(extracted, option, costs), i) for i, option in enumerate(options))
    assert [(hit.distance, hit.index) for hit in index.match(extracted, len(options))] == [(d / 100, i) for d, i in scored]


@settings(max_examples=100, deadline=None)
@given(st.floats(max_value=1.0, exclude_max=True).filter(lambda cost: not (cost == 0 and math.copysign(1, cost) < 0)))
@example(-math.inf)  # a weight of inf
@example(math.nextafter(1.0, 0.0))
def test_a_byte_state_with_any_cost_below_one_is_taken_as_it_is(cost):
    index = Index.__new__(Index)
    index.__setstate__(byte_state(((b"o", b"0", cost),)))
    assert index.__getstate__() == byte_state(((b"o", b"0", cost),))


def test_every_pickle_protocol_round_trips(write_file):
    # Protocols 0 and 1 once aborted the interpreter.
    run_apart("""
        import copy, pickle, sys
        from pyqorn_index import Index
        for index in (Index(["Oslo", b"Rome", "Bergen"]), Index.from_file(sys.argv[1], "city")):
            expected = index.match("B3rgen", 3)
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                assert pickle.loads(pickle.dumps(index, protocol)).match("B3rgen", 3) == expected, protocol
            assert copy.copy(index).match("B3rgen", 3) == copy.deepcopy(index).match("B3rgen", 3) == expected
    """, write_file(b"city\nOslo\nB\xffrgen\n", "options.csv"))


NEVER_BUILT = """
    import copy, pickle
    from pyqorn_index import Index
    uses = [len, lambda index: index.nbytes, lambda index: index.match("a"),
            lambda index: index.match_many(["a", "b"], workers=2), pickle.dumps, copy.copy]
    for index in (Index.__new__(Index), pickle.loads(b"\\x80\\x02cpyqorn_index\\nIndex\\n)\\x81."), None):
        print(repr(index) if index is not None else "as self: None")
        for use in uses if index is not None else [Index.__len__]:
            try:
                use(index)
                print("no error")
            except TypeError as error:
                print(error)
"""


def test_an_index_that_was_never_built_refuses_every_use():
    # An Index made by __new__ alone, or unpickled without its state, once crashed the
    # interpreter, spun, or gave garbage.
    refused = "this Index was never built: make one with Index(options) or Index.from_file()"
    assert run_apart(NEVER_BUILT).splitlines() == (["<pyqorn_index.Index, never built>"] + [refused] * 6) * 2 + [
        "as self: None", refused]


def test_an_index_is_built_once():
    index = Index.__new__(Index)
    index.__init__(["a", "b"])
    for build_again in (lambda: index.__init__(["c"]), lambda: index.__setstate__(Index(["c"]).__getstate__())):
        with pytest.raises(TypeError, match="^this Index is built already"):
            build_again()
    assert len(index) == 2 and index.match("b") == [Hit("b", 0.0, 1)]


def test_python_code_run_while_an_index_is_built_cannot_build_it():
    # Built by the generator of its own options, it once aborted the interpreter when freed.
    printed = run_apart("""
        from pyqorn_index import Index
        index = Index.__new__(Index)
        def options():
            try:
                index.__init__(["inner"])
            except TypeError as error:
                print(error)
            yield "outer"
        index.__init__(options())
        print(index.match("outer"))
        del index
    """)
    assert printed.splitlines() == ["this Index is being built already", "[Hit(value='outer', distance=0.0, index=0)]"]


def test_a_hit_type_of_another_shape_is_refused():
    # A struct sequence, a tuple subclass of another layout, once crashed the interpreter.
    printed = run_apart("""
        import collections, os
        from pyqorn_index import Hit, Index, _core
        class Subclass(Hit):
            __slots__ = ()
        for shape in (type(os.stat(".")), tuple, collections.namedtuple("Other", "a b c"), Subclass, int):
            try:
                _core._use_hit_type(shape)
            except TypeError as error:
                print(error)
        print(Index(["a"]).match("a"))
        _core._use_hit_type(collections.namedtuple("Named", "value distance index"))
        print(Index(["a"]).match("a"))
    """)
    refused = "the hit type must be a named tuple of the fields value, distance and index"
    assert printed.splitlines() == [refused] * 5 + ["[Hit(value='a', distance=0.0, index=0)]",
                                                     "[Named(value='a', distance=0.0, index=0)]"]


@pytest.mark.parametrize("comparison, per_option, per_character", [("bytes", 32, 0), ("text", 40, 2)])
def test_the_index_holds_its_options_and_a_few_bytes_each(comparison, per_option, per_character):
    options = [f"{n} Main Street, Springfield" for n in range(20_000)]
    index = Index(options, comparison=comparison)
    own = index.nbytes - sum(len(option) for option in options)
    assert own <= per_option * len(options) + per_character * sum(map(len, options)) + 64 * 1024


# --- threads and signals -------------------------------------------------------------

THREADS_REFUSED = """
    import os, resource, sys
    from pyqorn_index import Index
    index = Index([f"option {n}" for n in range(300)])
    queries = [f"opt1on {n}" for n in range(2000)]
    expected = [index.match(query, 2) for query in queries]

    def tasks_of(uid):
        count = 0
        for task in __import__("glob").glob("/proc/[0-9]*/task/*/status"):
            try:
                with open(task) as status:
                    count += any(line.split()[:2] == ["Uid:", str(uid)] for line in status)
            except OSError:
                pass
        return count

    # The limit on tasks binds no root process: the child gives up root first.
    root = os.geteuid() == 0
    user = 65534 if root else os.getuid()
    limit = tasks_of(user) + root + int(sys.argv[1])
    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit if root else resource.getrlimit(resource.RLIMIT_NPROC)[1]))
    if root:
        os.setuid(user)
    try:
        print(index.match_many(queries, 2, workers=64) == expected)
    except RuntimeError as error:
        print(error)
"""


@pytest.mark.parametrize("threads, outcome", [(0, "could not start a thread: Resource temporarily unavailable"),
                                              (3, "True")])
def test_match_many_goes_on_with_the_threads_the_system_gives(threads, outcome):
    # Asking for more threads than the system gives once aborted the interpreter.
    assert run_apart(THREADS_REFUSED, threads).splitlines() == [outcome]


CAPPED = """
    import os, sys, threading
    from pyqorn_index import Index
    # Pinned to as many cores as asked before any thread starts, so that every thread inherits it.
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])
    index = Index([f"option {n}" for n in range(300)])
    queries = [f"opt1on {n}" for n in range(3000)]
    expected = [index.match(query, 2) for query in queries]

    def threads():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))

    most, done = [0], threading.Event()

    def watch():
        while not done.is_set():
            most[0] = max(most[0], threads())

    watcher = threading.Thread(target=watch)
    watcher.start()
    before = threads()
    try:
        same = index.match_many(queries, 2, workers=20_000) == expected
    finally:
        done.set()
        watcher.join()
    print(same, most[0] - before <= len(os.sched_getaffinity(0)))
"""


@pytest.mark.parametrize("cores", [1, 2])
def test_match_many_ranks_on_at_most_one_thread_per_usable_core(cores):
    # 20,000 workers once started 20,000 threads. The watcher may miss a thread, never
    # count one too many.
    if len(os.sched_getaffinity(0)) < cores:
        pytest.skip(f"fewer than {cores} usable cores")
    assert run_apart(CAPPED, cores).split() == ["True", "True"]


def test_an_index_is_shared_by_threads_with_the_same_results():
    options = [f"{w}{n}" for w in ("alpha", "beta", "gamma", "delta") for n in range(200)]
    index = Index(options)
    queries = [f"{w}{n}" for w in ("a1pha", "bcta", "gamnna") for n in range(0, 200, 7)]
    expected = [index.match(q, 2) for q in queries]
    results = [None] * 8

    def work(slot):
        results[slot] = [index.match(q, 2) for q in queries]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 8


def test_ranking_lets_other_threads_run():
    # While match_many ranks, the interpreter lock is free: a Python thread counts on.
    index = Index(["".join(chr(97 + (n * 7 + k) % 26) for k in range(60)) for n in range(3000)])
    done = threading.Event()
    counted = []

    def count():
        while not done.is_set():
            counted.append(None)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = len(counted)
        index.match_many(["q" * 60] * 40, 1, workers=1)
        during = len(counted) - before
    finally:
        done.set()
        counter.join()
    assert during > 0


INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading, time
    from pyqorn_index import Index
    index = Index(["".join(chr(97 + (n * 7 + k) % 26) for k in range(90)) for n in range(20000)])
    threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.perf_counter()
    try:
        index.match_many(["z" * 90] * 100000, 1, workers=2)
        print("finished")
    except KeyboardInterrupt:
        time.sleep(0.2)
        threads = [line for line in open("/proc/self/status") if line.startswith("Threads:")]
        print("interrupted", threads[0].split()[1], round(time.perf_counter() - start, 2))
""")


def test_ctrl_c_stops_match_many_and_leaves_no_thread():
    run = subprocess.run([sys.executable, "-c", INTERRUPTED], capture_output=True, text=True, timeout=300,
                         preexec_fn=ctrl_c_as_at_a_terminal)
    assert run.returncode == 0, run.stderr[-2000:]
    word, threads, _seconds = run.stdout.split()
    assert (word, threads) == ("interrupted", "1")
