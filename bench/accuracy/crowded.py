"""Crowded lists: the values a form's field holds, among tens of thousands of others of
the same kind, as a user's list of customers, suppliers or places holds them.

Each field's list mixes Faker's values of every locale of values.LOCALES, distinct and
in an order fixed by the seed; its first VALUES are the values written on the forms
(the readings are of those), the rest are others that only crowd the list.
"""
import random
import unicodedata

from . import values

# (field, Faker method)
FIELDS = [("persons", "name"), ("companies", "company"), ("cities", "city"), ("addresses", "street_address")]
VALUES = 2_500
OTHERS = 40_000
# A locale that gives no new value in this many draws in a row has given all it has
# (Faker's Spanish or Swedish cities are a few dozen).
_EXHAUSTED = 400


def _fakers(method, seed):
    from faker import Faker

    fakers = []
    for locale in values.LOCALES:
        fake = Faker(locale)
        fake.seed_instance(values.stable_seed(seed, "crowded", method, locale))
        # As in values.faker_list: the Italian provider's cities come from a set.
        for provider in fake.providers:
            if isinstance(getattr(provider, "cities", None), list):
                provider.cities = sorted(provider.cities)
        fakers.append((locale, getattr(fake, method)))
    return fakers


def crowded_list(method, seed, size=VALUES + OTHERS):
    """`size` distinct values of a Faker method, each with its locale, [(value,
    locale)]: the locales take turns, one new value each, until each has given all it
    has or the list is full; then shuffled by the seed. Addresses are kept on one line."""
    found = {}
    live = _fakers(method, seed)
    misses = {locale: 0 for locale, _ in live}
    while live and len(found) < size:
        for locale, generate in list(live):
            value = unicodedata.normalize("NFC", " ".join(generate().split()))
            if value and value not in found:
                found[value] = locale
                misses[locale] = 0
                if len(found) == size:
                    break
            else:
                misses[locale] += 1
                if misses[locale] == _EXHAUSTED:
                    live.remove((locale, generate))
    pairs = list(found.items())
    random.Random(values.stable_seed(seed, "crowded order", method)).shuffle(pairs)
    return pairs


def crowded_lists(seed):
    """{field: [(value, locale)]}: the first VALUES of each are the values read."""
    return {field: crowded_list(method, seed) for field, method in FIELDS}
