"""The comparison made for recognised text: characters as units, text cleaned, the
desired side lowered by Unicode, accents near their base letters, a dropped letter
no dearer than a wrong one; and an index under it ranks exactly as the plain rules in
pyqorn_fit.text do."""
import random
import unicodedata

import pytest
from hypothesis import given, settings, strategies as st

from pyqorn_fit import text as plain
from pyqorn_fit import transitions_content
from pyqorn_index import Index
from reference import BUILTIN, many_far_candidates, read_transitions

BUILTIN_COSTS = plain.Costs.of_table(BUILTIN)


@pytest.fixture(scope="module")
def directory(tmp_path_factory):
    return tmp_path_factory.mktemp("text")


def table_file(directory, table, label="extracted/desired"):
    """A transitions file of a {desired: {extracted: weight}} table (str or bytes
    keys) whose header begins with `label`."""
    encoded = {plain.decoded(d).encode("utf-8", "surrogateescape") if isinstance(d, str) else d:
               {plain.decoded(e).encode("utf-8", "surrogateescape") if isinstance(e, str) else e: w
                for e, w in inner.items()}
               for d, inner in table.items()}
    content = transitions_content(encoded)
    path = directory / "text_table.csv"
    path.write_bytes(label.encode() + content[len(b"extracted/desired"):])
    return str(path)


def expected_ranking(extracted, options, n, costs, within=None):
    """(value, distance, index) of the n nearest, ties in list order, by the plain rules."""
    scored = sorted((plain.distance(extracted, option, costs), i) for i, option in enumerate(options))[:n]
    if within is not None and scored:
        # As the index: a hit counts when its distance behind the nearest, whole
        # hundredths, is no more than `within` itself (0.01 is not within 0.0051).
        scored = [(d, i) for d, i in scored if (d - scored[0][0]) / 100 <= within]
    return [(options[i], d / 100, i) for d, i in scored]


def ranked(index, extracted, n=1, within=None):
    return [tuple(hit) for hit in index.match(extracted, n, within=within)]


# --- worked examples ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "extracted, desired, expected",
    [
        ("Berlin", "Berlin", 0.0),
        ("  Berlin ", "Berlin", 0.0),             # blanks trimmed
        ("New\u00a0 \tYork", "new york", 0.0),    # runs of blanks are one space, any case
        ("ZÜRICH", "Zürich", 0.0),                # the other case of any letter is free
        ("Zurich", "Zürich", 0.3),                # an accent dropped
        ("Zürich", "Zurich", 0.3),                # or added
        ("Zùrich", "Zürich", 0.3),                # or another in its place
        ("Lodz", "Łódź", 0.9),                    # a stroke like an accent
        ("Zu\u0308rich", "Zürich", 0.0),          # a letter and its combining mark are one
        ("Kowalsk", "Kowalski", 0.6),             # a dropped letter costs less than a wrong one
        ("Kowallski", "Kowalski", 0.9),           # an extra one too
        ("0slo", "Oslo", 0.5),                    # the table's look-alikes, per character
        ("c1ty", "city", 0.8),
        ("it’s", "it's", 0.3),                    # a typographic quote near its plain one
        ("", "Oslo", 2.4),                        # nothing read: every character dropped
        (b"Z\xfcrich", "Zürich", 1.0),            # a byte that is not UTF-8 is one character
    ],
)
def test_worked_examples(extracted, desired, expected):
    assert Index([desired]).match(extracted)[0].distance == expected
    assert plain.distance(extracted, desired, BUILTIN_COSTS) == round(expected * 100)


def test_a_dropped_letter_is_cheaper_than_a_wrong_one():
    assert ranked(Index(["Kowalak", "Kowalski"]), "Kowalsk", 2) == [("Kowalski", 0.6, 1), ("Kowalak", 1.0, 0)]


def test_options_differing_only_in_case_or_composition_tie_in_list_order():
    options = ["Zürich", "ZÜRICH", "Zu\u0308rich", "zürich"]
    assert [hit.index for hit in Index(options).match("zurich", 4)] == [0, 1, 2, 3]


# --- the same results as the plain rules ----------------------------------------------------

# Letters, their accented and other-case forms, a combining mark, look-alikes and blanks.
ALPHABET = "aAáÁbcçdeéèEÉfilIł1oO0öørnmsßuüvwZz \u00a0\u0301-’'"
strings = st.text(ALPHABET, max_size=10)


def near_copies(stems):
    """Options drawn from a few stems with small changes: many share beginnings, tie, or
    equal each other once cleaned and lowered."""
    edit = st.tuples(st.sampled_from(stems), st.text(ALPHABET, max_size=2), st.integers(0, 10))
    return st.lists(edit.map(lambda e: (e[0][:e[2]] + e[1] + e[0][e[2]:]) if e[1] else e[0].upper()[: e[2]] + e[0][e[2]:]),
                    max_size=40)


@settings(max_examples=200, deadline=None)
@given(st.lists(strings, min_size=1, max_size=3).flatmap(lambda stems: st.tuples(st.just(stems), near_copies(stems))),
       st.sampled_from([1, 2, 5, 100]), st.sampled_from(["", "abcél1 "]),
       st.sampled_from([None, 0.0, 0.0051, 0.015, 0.5, 2.0]))
def test_the_index_ranks_as_the_plain_rules_under_the_builtin_table(stems_and_options, n, allowed, within):
    stems, options = stems_and_options
    costs = plain.Costs.of_table(BUILTIN, allowed=allowed)
    index = Index(options, allowedChars=allowed)
    for extracted in stems + ["", "zz", stems[0].upper() + " x"]:
        assert ranked(index, extracted, n, within) == expected_ranking(extracted, options, n, costs, within)


@pytest.mark.parametrize("within, kept", [(0.0, 1), (0.0051, 1), (0.0099, 1), (0.01, 2), (0.015, 2), (0.0199, 2),
                                          (0.02, 3)])
def test_within_keeps_the_hits_whose_hundredths_behind_lie_within_it(directory, within, kept):
    # 'o' read for '0' a hundredth dearer than for itself, 'q' two.
    path = table_file(directory, {"o": {"0": 0.99, "q": 0.98}})
    with open(path, "rb") as file:
        costs = plain.Costs.of_table(read_transitions(file.read()))
    options = ["q", "0", "o"]
    assert [hit.index for hit in Index(options, path).match("o", 3, within)] == [2, 1, 0][:kept]
    assert ranked(Index(options, path), "o", 3, within) == expected_ranking("o", options, 3, costs, within)


# Many far candidates of one length: their N-th nearest lies far, and a length's
# candidates are put to their floors (chains of cheap pairs, the reading's characters
# bits of 64-bit words: one word, two, or more) and filled thirty-two at a time side by
# side, exactly. After the first sixteen, tried one by one, their number crosses an
# AVX2 register's sixteen lanes and a group's thirty-two, and leaves batches of four
# floors short.
@settings(max_examples=30, deadline=None)
@given(seed=st.integers(0, 2**32), length=st.sampled_from([20, 40, 64, 80, 128, 150]),
       count=st.sampled_from([17, 31, 32, 33, 47, 48, 49]), n=st.sampled_from([3, 10, 50]))
def test_the_n_nearest_of_many_far_candidates_are_the_plain_ones(seed, length, count, n):
    reading, options = many_far_candidates(random.Random(seed), length, count, "aeéoøl1 ")
    assert ranked(Index(options), reading, n) == expected_ranking(reading, options, n, BUILTIN_COSTS)


# Enough far candidates of one length that, once the trials have shown the bound to
# stay far, the rest are put to their floors first: each held to its distance alone.
@settings(max_examples=15, deadline=None)
@given(seed=st.integers(0, 2**32), length=st.sampled_from([30, 63, 64, 65, 127, 128, 129, 200]),
       count=st.sampled_from([60, 100]), n=st.sampled_from([3, 10, 50]))
def test_candidates_put_to_their_floors_rank_by_their_single_distances(seed, length, count, n):
    reading, options = many_far_candidates(random.Random(seed), length, count, "aeéoøl1 ")
    alone = [Index([option]).match(reading, 1)[0].distance for option in options]
    nearest = sorted(range(len(options)), key=lambda i: alone[i])[:n]
    assert [(hit.index, hit.distance) for hit in Index(options).match(reading, n)] == [(i, alone[i]) for i in nearest]


# Copies of the reading with an eighth to a quarter of its letters edited (replaced,
# swapped, dropped with another read twice), behind far candidates of one length: the
# bound stays loose on the trials, so the copies are put to their floors, and their
# distances lie close together where the floors are tight (the second one, from edit
# distances, exact for replacements and shifts alike). A floor above a candidate's
# distance by even a third of a letter leaves one of the N nearest out. With `gap`,
# every candidate is that many letters longer (or shorter) than the reading: the
# floors' moves and the positions no pair takes count too.
@settings(max_examples=40, deadline=None)
@given(seed=st.integers(0, 2**32), length=st.sampled_from([40, 64, 65, 80, 130]), n=st.sampled_from([3, 10]),
       gap=st.sampled_from([0, -3, -1, 1, 2]))
def test_near_copies_behind_far_candidates_rank_by_their_single_distances(seed, length, n, gap):
    rng = random.Random(seed)
    alphabet = "aeéoøl1 "
    reading = "".join(rng.choices(alphabet, k=length))

    def near_copy():
        chars = list(reading)
        for _ in range(rng.randrange(length // 8, length // 4)):
            at = rng.randrange(len(chars) - 1)
            kind = rng.randrange(4)
            if kind == 0:
                chars[at] = rng.choice(alphabet)
            elif kind == 1:
                chars[at], chars[at + 1] = chars[at + 1], chars[at]
            else:
                # A letter dropped here and one read twice elsewhere keeps the length.
                del chars[at]
                again = rng.randrange(len(chars))
                chars.insert(again, chars[again])
        for _ in range(gap):
            chars.insert(rng.randrange(len(chars) + 1), rng.choice(alphabet))
        for _ in range(-gap):
            del chars[rng.randrange(len(chars))]
        return "".join(chars)

    far = ["".join(rng.choices(alphabet, k=length + gap)) for _ in range(32)]
    options = far + [near_copy() for _ in range(64)]
    alone = [Index([option]).match(reading, 1)[0].distance for option in options]
    nearest = sorted(range(len(options)), key=lambda i: alone[i])[:n]
    assert [(hit.index, hit.distance) for hit in Index(options).match(reading, n)] == [(i, alone[i]) for i in nearest]


RULES = st.builds(
    lambda dropped, extra, repeated, accent: f"text dropped={dropped} extra={extra} repeated={repeated} accent={accent}",
    st.sampled_from(["0.5", "0.85", "1", "2.5"]), st.sampled_from(["0.4", "1", "1.25"]),
    st.sampled_from(["inf", "0", "0.3", "1"]), st.sampled_from(["0", "0.3", "1"]))
TABLE = st.dictionaries(st.sampled_from("aeéoø0ñn"),
                        st.dictionaries(st.sampled_from("aeéEoø0ñnN"), st.sampled_from([0.2, 0.5, 0.97, 1.0, 1.5])),
                        max_size=4)


@settings(max_examples=120, deadline=None)
@given(TABLE, RULES, st.lists(st.text("aeéoø0ñn ", max_size=8), min_size=1, max_size=25),
       st.text("aeéEoø0ñnN ", max_size=9), st.sampled_from([1, 3, 50]))
def test_the_index_ranks_as_the_plain_rules_under_a_table_and_its_rules(directory, table, label, options, extracted, n):
    path = table_file(directory, table, label)
    with open(path, "rb") as file:
        costs = plain.Costs.of_table(read_transitions(file.read()), plain.Rules.of_label(label))
    assert ranked(Index(options, path), extracted, n) == expected_ranking(extracted, options, n, costs)


# Keys that compose to the same character (NFC): é, Å, and each of them as a letter and
# a combining mark, Å also as the angstrom sign U+212B.
ALIKE = ["é", "e\u0301", "Å", "\u212b", "A\u030a", "å", "a\u030a", "q", "e"]


def file_in_order(directory, table, name="in_order.csv"):
    """A transitions file of a {desired: {extracted: weight}} table whose columns and
    rows come in the table's own order, not sorted."""
    rows = list(dict.fromkeys(e for inner in table.values() for e in inner))
    lines = [",".join(["x", *table])] + [",".join([e, *(str(inner.get(e, "")) for inner in table.values())])
                                         for e in rows]
    path = directory / name
    path.write_bytes(("\n".join(lines) + "\n").encode())
    return path


@pytest.mark.parametrize(
    "content, letter",
    [
        ("x,é,e\u0301\nq,0.9,0.1\n", "é"),            # in the header, the composed key first
        ("x,e\u0301,é\nq,0.9,0.1\n", "é"),            # the decomposed one first
        ("x,\u212b,Å,A\u030a\nq,0.9,0.1,0.1\n", "Å"),  # the angstrom sign, whose bytes sort last
        ("x,q\né,0.9\ne\u0301,0.1\n", "é"),            # in the rows' labels
        ("x,q\n\u212b,0.9\nÅ,0.1\n", "Å"),
        ("x,é,q\ne\u0301,,0.1\nq,0.9\n", "é"),         # in the header, then as a row's label
        ("x,q,é\nq,,0.9\ne\u0301,0.1\n", "é"),         # a row's label that takes part mirrored only
    ],
)
def test_keys_that_compose_alike_take_the_weight_of_the_first_in_the_file(directory, content, letter):
    # The first key in the file gives 0.9, whichever key's bytes sort first, on both
    # sides of a pair; the desired side is lowered, so an upper-case letter takes part
    # as an extracted one only.
    path = directory / "alike.csv"
    path.write_bytes(content.encode())
    costs = plain.Costs.of_table(read_transitions(path.read_bytes()))
    for extracted, desired in [(letter, "q")] + [("q", letter)] * letter.islower():
        assert plain.distance(extracted, desired, costs) == 10
        assert Index([desired], str(path)).match(extracted)[0].distance == 0.1


@settings(max_examples=150, deadline=None)
@given(st.dictionaries(st.sampled_from(ALIKE), st.dictionaries(st.sampled_from(ALIKE), st.sampled_from([0.2, 0.5, 0.97])),
                       max_size=5),
       st.lists(st.lists(st.sampled_from(ALIKE), max_size=4).map("".join), min_size=1, max_size=12),
       st.lists(st.sampled_from(ALIKE), max_size=5).map("".join), st.sampled_from([1, 3, 50]))
def test_keys_that_compose_alike_rank_as_the_plain_rules_in_any_order(directory, table, options, extracted, n):
    path = file_in_order(directory, table)
    costs = plain.Costs.of_table(read_transitions(path.read_bytes()))
    assert ranked(Index(options, str(path)), extracted, n) == expected_ranking(extracted, options, n, costs)


# Characters the Unicode database of every supported interpreter knows alike: those
# assigned by version 3.2 (the compiled tables come from a later one).
KNOWN = st.characters(blacklist_categories=("Cs",)).filter(lambda c: unicodedata.ucd_3_2_0.category(c) != "Cn")


@settings(max_examples=300, deadline=None)
@given(st.lists(st.text(KNOWN, max_size=6), min_size=1, max_size=6), st.text(KNOWN, max_size=6))
def test_any_text_is_cleaned_lowered_and_folded_as_unicode_says(options, extracted):
    assert ranked(Index(options), extracted, 6) == expected_ranking(extracted, options, 6, BUILTIN_COSTS)


@settings(max_examples=100, deadline=None)
@given(st.lists(st.binary(max_size=6), min_size=1, max_size=6), st.binary(max_size=6))
def test_bytes_that_are_not_utf8_are_characters_of_their_own(options, extracted):
    got = [(plain.decoded(v), d, i) for v, d, i in ranked(Index(options), extracted, 6)]
    assert got == [(plain.decoded(v), d, i) for v, d, i in expected_ranking(extracted, options, 6, BUILTIN_COSTS)]


@pytest.mark.parametrize(
    "label, rules",
    [
        ("text dropped=0.85 extra=0.9", plain.Rules(dropped=85, extra=90)),
        ("text accent=0 repeated=0.25", plain.Rules(accent=0, repeated=25)),
        ("text dropped=0", plain.Rules(dropped=1)),          # a move that pairs nothing costs something
        ("text dropped=1e1 extra=-1 accent=x", plain.Rules()),  # unreadable values leave the defaults
        ("text dropped=1 extra=1", plain.Rules(dropped=100, extra=100)),
        ("textual dropped=0.5", plain.Rules()),             # not a label of rules
        ("extracted/desired", plain.Rules()),
    ],
)
def test_a_transitions_header_label_carries_the_rules(directory, label, rules):
    assert plain.Rules.of_label(label) == rules
    path = table_file(directory, {"a": {"a": 1.0}}, label)
    expected = plain.distance("xbcdy", "abcd", plain.Costs(rules, {("a", "a"): 0}))
    assert Index(["abcd"], path).match("xbcdy")[0].distance == expected / 100


# --- limits ------------------------------------------------------------------------------------

@pytest.mark.parametrize("different", [65_534, 65_535, 65_536])
def test_an_index_holds_at_most_65535_different_characters(different):
    # Plane 3: characters without decompositions or cases, each its own symbol.
    options = [chr(0x30000 + i) for i in range(different)]
    if different > 65_535:
        with pytest.raises(ValueError, match="65,535 different characters"):
            Index(options)
    else:
        assert Index(options).match(chr(0x30000 + different - 1))[0].index == different - 1


@pytest.mark.parametrize("shared", [65_533, 65_534, 65_535, 65_536, 65_537])
def test_options_alike_past_the_count_of_shared_beginnings(shared):
    # Neighbours in sorted order that begin alike for about 65,535 characters, the most
    # the index counts, and differ in their last one. Against the reading "y" every "a"
    # but one is dropped, since the lengths differ by that many; the plain rules score
    # what is left.
    stem = "a" * shared
    options = [stem + last for last in "xyz"]
    scored = sorted((plain.distance("y", option[shared - 1:], BUILTIN_COSTS), i) for i, option in enumerate(options))
    assert [(hit.index, hit.distance) for hit in Index(options).match("y", 3)] == \
        [(i, ((shared - 1) * 60 + d) / 100) for d, i in scored]


@pytest.mark.parametrize("p, q", [(2040, 2040), (2060, 2060), (100_000, 45)])
def test_long_pairs_past_the_kept_columns_and_profiles(p, q):
    # Desired strings too long to keep their columns (q * (p + 1) past 2**22), and
    # extracted strings too long to keep every profile, give the same distances.
    letters = "abcdefghijklmnopqrstuvwxyzåäöéèàüß0123456789"
    desired = "".join(letters[(i * 7) % len(letters)] for i in range(q))
    extracted = desired + "#" * (p - q)
    changed = extracted[:q // 2] + "#" + extracted[q // 2 + 1:]
    index = Index([desired, desired[:-1] + "#", "x" * q])
    # Each extra character costs 0.9, a wrong one 1.
    assert index.match(extracted, 2)[0] == (desired, 90 * (p - q) / 100, 0)
    assert index.match(changed)[0].distance == (100 + 90 * (p - q)) / 100
