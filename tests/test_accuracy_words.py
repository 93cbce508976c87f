"""The accuracy benchmark's fields of several words: values split into the parts a
writer moves, and each kind of variant changing what it says it changes while what it
keeps still names the value."""
import collections
import random
import re
import sys
from pathlib import Path

import pytest

# The benchmark is not installed with the package; it is read from the checkout.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from bench.accuracy import words  # noqa: E402

SEEDS = range(60)


def person(first, last, locale="en_US"):
    return words.Field(f"{first} {last}", words.PERSON, locale, {"first": first, "last": last})


def company(text, locale):
    return words.Field(text, words.COMPANY, locale, words.company_parts(text, locale))


def address(street_address, locale, **place):
    parts = words.street_parts(street_address)
    if place:
        parts.update({"state": "", **place})
    return words.Field(words.address_text(parts), words.ADDRESS, locale, parts)


EXAMPLES = [
    person("John", "Smith"), person("Anna-Marie", "Wulff", "de_DE"), person("Sam", "van de Water", "nl_NL"),
    company("Müller & Schmidt GmbH", "de_DE"), company("Wesack Mende GmbH & Co. KGaA", "de_DE"),
    company("Grenier S.A.R.L.", "fr_FR"), company("Scott, Howard and Vaughn", "en_US"),
    company("Banks and Sons Inc.", "en_US"), company("Geisler Sp. z o.o.", "pl_PL"), company("Kramer", "de_DE"),
    company("Larsson AB", "sv_SE"),
    address("Hauptstraße 5", "de_DE", postcode="10115", city="Berlin", postcode_first=True),
    address("3608 Kathryn Park Apt. 704", "en_US", postcode="62704", city="Springfield", state="IL",
            postcode_first=False),
    address("29, rue Alphonse Michel", "fr_FR", postcode="75002", city="Paris", postcode_first=True),
    address("Storgatan 12", "sv_SE"), address("ul. Długa 5/3", "pl_PL"), address("12 Main St.", "en_US"),
]


def variants(kind, value):
    """What `kind` makes of `value` over many seeds, None left out."""
    found = [words.KINDS[kind](value, random.Random(seed)) for seed in SEEDS]
    return {v for v in found if v is not None}


def plain_words(text):
    return re.findall(r"[^\W_]+", text.casefold())


@pytest.mark.parametrize("written, parts", [
    ("Oderwaldstr. 53", {"street": "Oderwaldstr.", "number": "53", "number_first": False, "joiner": " "}),
    ("29, rue Alphonse Michel", {"street": "rue Alphonse Michel", "number": "29", "number_first": True,
                                 "joiner": ", "}),
    ("78128 Wood Street Apt. 704", {"street": "Wood Street", "number": "78128", "secondary": "Apt. 704"}),
    ("Piazza Pratesi, 292 Piano 8", {"street": "Piazza Pratesi", "number": "292", "joiner": ", ",
                                     "secondary": "Piano 8"}),
    ("Largo Amaral, S/N", {"street": "Largo Amaral", "number": "S/N"}),
    ("plac Jana 01/04", {"street": "plac Jana", "number": "1/4"}),  # no house number has leading zeros
])
def test_street_addresses_split_into_street_and_number(written, parts):
    found = words.street_parts(written)
    assert {key: found[key] for key in parts} == parts
    assert words.address_text(found) == re.sub(r"(?<!\d)0+(?=\d)", "", written)


@pytest.mark.parametrize("written", ["Järnvägsgatan 0", "Striebitzplatz 0/8", "USCGC Berg", "Kyrkvägen"])
def test_a_street_without_a_house_number_is_no_address(written):
    assert words.street_parts(written) is None


@pytest.mark.parametrize("text, locale, name, form", [
    ("Wesack Mende GmbH & Co. KGaA", "de_DE", "Wesack Mende", "GmbH & Co. KGaA"),
    ("Grenier S.A.R.L.", "fr_FR", "Grenier", "S.A.R.L."),
    ("Geisler Sp. z o.o.", "pl_PL", "Geisler", "Sp. z o.o."),
    ("Acme, Inc.", "en_US", "Acme", "Inc."),
    ("Kramer", "de_DE", "Kramer", ""),
    ("AB", "sv_SE", "AB", ""),  # a name that is all legal form keeps it as its name
])
def test_company_names_split_at_their_legal_form(text, locale, name, form):
    parts = words.company_parts(text, locale)
    assert (parts["name"], parts["form"]) == (name, form)
    assert words.company_text(parts) == text


def test_full_addresses_are_written_as_their_locale_writes_them():
    assert EXAMPLES[11].text == "Hauptstraße 5, 10115 Berlin"
    assert EXAMPLES[12].text == "3608 Kathryn Park Apt. 704, Springfield, IL 62704"
    assert EXAMPLES[13].text == "29, rue Alphonse Michel, 75002 Paris"


@pytest.mark.parametrize("value", EXAMPLES, ids=lambda v: v.text)
def test_every_kind_changes_the_value_or_gives_none(value):
    for kind in words.KINDS:
        assert value.text not in variants(kind, value), kind


@pytest.mark.parametrize("value", EXAMPLES, ids=lambda v: v.text)
def test_word_order_keeps_the_words_and_moves_them(value):
    for variant in variants("word order", value):
        assert collections.Counter(plain_words(variant)) == collections.Counter(plain_words(value.text))
        assert plain_words(variant) != plain_words(value.text)


@pytest.mark.parametrize("value, moved", [
    (EXAMPLES[0], {"Smith, John", "SMITH John", "SMITH, John", "Smith John"}),
    (EXAMPLES[3], {"Schmidt & Müller GmbH", "GmbH Müller & Schmidt"}),
    # The family ending stays after the name it ends; there is nothing else to move.
    (EXAMPLES[7], {"Inc. Banks and Sons"}),
    (EXAMPLES[11], {"5 Hauptstraße, 10115 Berlin", "Hauptstraße 5, Berlin 10115", "10115 Berlin, Hauptstraße 5"}),
])
def test_word_order_moves_what_a_writer_moves(value, moved):
    assert variants("word order", value) == moved


@pytest.mark.parametrize("value", EXAMPLES, ids=lambda v: v.text)
def test_word_dropped_leaves_out_one_word_and_keeps_the_rest_in_order(value):
    tokens = value.text.split(" ")
    found = variants("word dropped", value)
    assert found or len(tokens) == 1
    for variant in found:
        assert variant.split(" ") in [tokens[:i] + tokens[i + 1:] for i in range(len(tokens))]
        assert any(sum(c.isalpha() for c in word) >= 2 for word in variant.split(" "))


@pytest.mark.parametrize("value", EXAMPLES, ids=lambda v: v.text)
def test_an_extra_word_keeps_the_value_whole(value):
    for variant in variants("extra word or label", value):
        assert value.text in variant and len(variant.split()) > len(value.text.split())


@pytest.mark.parametrize("value, written", [
    (EXAMPLES[0], {"J. Smith"}),
    (EXAMPLES[1], {"A.-M. Wulff"}),
    (EXAMPLES[2], {"S. van de Water", "Sam v.d. Water"}),
    (EXAMPLES[3], {"Müller und Schmidt GmbH", "Müller & Schmidt G.m.b.H.", "Müller & Schmidt Gesellschaft mbH",
                   "Müller & Schmidt Gesellschaft mit beschränkter Haftung"}),
    # The longest spelling at a place is the one written otherwise, never a part of it.
    (EXAMPLES[4], {"Wesack Mende GmbH & Co KGaA", "Wesack Mende GmbH und Co. KGaA"}),
    # S.A. is not read inside S.A.R.L.
    (EXAMPLES[5], {"Grenier SARL", "Grenier Sàrl"}),
    (EXAMPLES[7], {"Banks & Sons Inc.", "Banks and Sons Inc", "Banks and Sons Incorporated"}),
    (EXAMPLES[11], {"Hauptstr. 5, 10115 Berlin", "Hauptstrasse 5, 10115 Berlin"}),
    (EXAMPLES[12], {"3608 Kathryn Park Apt 704, Springfield, IL 62704",
                    "3608 Kathryn Park Apartment 704, Springfield, IL 62704",
                    "3608 Kathryn Park # 704, Springfield, IL 62704"}),
    # St is not read inside St., nor St. left with a dot after Street.
    (EXAMPLES[16], {"12 Main Street", "12 Main St"}),
    (EXAMPLES[14], {"Storg. 12"}),
    (EXAMPLES[10], {"Larsson Aktiebolag"}),
])
def test_written_otherwise_swaps_one_spelling_for_another_of_the_same(value, written):
    assert variants("written otherwise", value) == written


@pytest.mark.parametrize("value", EXAMPLES, ids=lambda v: v.text)
def test_punctuation_keeps_the_letters_and_digits(value):
    def kept(text):
        return [c for c in text.casefold() if c.isalnum()]

    found = variants("punctuation", value)
    assert found or value.text == "Kramer"
    for variant in found:
        assert kept(variant) == kept(value.text)


@pytest.mark.parametrize("value", EXAMPLES, ids=lambda v: v.text)
def test_run_together_or_split_moves_one_blank(value):
    for variant in variants("run together or split", value):
        assert variant.replace(" ", "") == value.text.replace(" ", "")
        assert abs(variant.count(" ") - value.text.count(" ")) == 1


def test_a_compound_street_name_splits_at_its_ending():
    found = variants("run together or split", EXAMPLES[14])  # Storgatan 12
    assert found == {"Storgatan12", "Stor gatan 12"}


def test_ocr_like_errors_come_on_top_of_the_variant():
    value = EXAMPLES[0]
    clean = variants("word order", value)
    for variant in variants("word order" + words.WITH_ERRORS, value):
        assert variant not in clean
        assert any(abs(len(variant) - len(c)) <= 2 for c in clean)


def test_the_lists_are_distinct_in_each_locale():
    pytest.importorskip("faker")
    for field in (words.COMPANY, words.ADDRESS, words.PERSON):
        for make in (words.field_values, words.crowded_values):
            values = make(field, 1, per_locale=6)
            texts = [v.text for v in values]
            assert len(set(texts)) == len(texts)
            locales = collections.Counter(v.locale for v in values)
            expected = words.ADDRESS_LOCALES if field == words.ADDRESS else list(words.values.LOCALES)
            assert sorted(locales) == sorted(expected) and set(locales.values()) == {6}
