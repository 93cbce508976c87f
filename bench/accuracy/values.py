"""Reference values: what a form field expects, as an options column would hold it.

Names, cities, streets and companies come from Faker in several locales, words from
the system word list, codes (form codes, amounts, postcodes) from a generator of our
own. Every list is distinct and in a fixed order for a given seed.
"""
import hashlib
import random
import unicodedata
from pathlib import Path

WORDS = Path("/usr/share/dict/american-english")

# Locales and the language data a user would give the OCR engine for each: the
# locale's own language and English.
LOCALES = {
    "en_US": "eng", "de_DE": "deu+eng", "fr_FR": "fra+eng", "es_ES": "spa+eng",
    "pl_PL": "pol+eng", "it_IT": "ita+eng", "cs_CZ": "ces+eng", "sv_SE": "swe+eng",
    "pt_PT": "por+eng", "tr_TR": "tur+eng", "nl_NL": "nld+eng",
}
CODES_LOCALE = "en_US"  # codes are read with English language data

# (name of the list, Faker method or None, values per locale at most). A locale with
# a short list of its own (Spanish or Swedish cities) gives fewer.
FAKER_LISTS = [
    ("cities", "city", 320),
    ("surnames", "last_name", 320),
    ("first names", "first_name", 280),
    ("streets", "street_name", 280),
    ("companies", "company", 280),
]
WORD_COUNT = 4_000
CODE_COUNT = 3_000

# Letters that have no decomposition but that a writer without the key leaves out
# all the same.
_UNDECOMPOSED = {
    "ł": "l", "Ł": "L", "ø": "o", "Ø": "O", "đ": "d", "Đ": "D", "ß": "ss", "ẞ": "SS",
    "æ": "ae", "Æ": "AE", "œ": "oe", "Œ": "OE", "ı": "i", "ħ": "h", "Ħ": "H",
    "þ": "th", "Þ": "Th", "ð": "d", "Ð": "D",
}


def fold_accents(text):
    """`text` without its accents: the marks of each decomposed letter dropped, and the
    letters without a decomposition (ł, ø, đ, ß, ...) written as their plain form."""
    decomposed = unicodedata.normalize("NFKD", text)
    plain = "".join(_UNDECOMPOSED.get(c, c) for c in decomposed if not unicodedata.combining(c))
    return unicodedata.normalize("NFC", plain)


def has_accents(text):
    """Whether `text` holds a letter outside ASCII."""
    return any(not c.isascii() and c.isalpha() for c in text)


def half(text):
    """"tune" or "report", by a hash of the text's UTF-8 bytes: the same value falls in
    the same half whatever the seed or the list it is in."""
    return "tune" if hashlib.sha256(text.encode("utf-8")).digest()[0] % 2 == 0 else "report"


def stable_seed(seed, *parts):
    """A seed for one generator, from the run's seed and names (hash() is salted)."""
    digest = hashlib.sha256(repr((seed,) + parts).encode("utf-8")).digest()
    return int.from_bytes(digest[:8], "little")


def faker_list(method, per_locale, seed):
    """Distinct values of a Faker method over the locales, each with its locale:
    [(value, locale)], in locale order. A value two locales give keeps the first."""
    from faker import Faker

    found = {}
    for locale in LOCALES:
        fake = Faker(locale)
        fake.seed_instance(stable_seed(seed, method, locale))
        # The Italian provider lists its cities from a set, in an order that changes
        # with the interpreter's hash seed; sorted, a seed draws the same cities.
        for provider in fake.providers:
            if isinstance(getattr(provider, "cities", None), list):
                provider.cities = sorted(provider.cities)
        generate = getattr(fake, method)
        taken = 0
        for _ in range(per_locale * 20):
            value = unicodedata.normalize("NFC", generate().strip())
            if value and value not in found:
                found[value] = locale
                taken += 1
                if taken == per_locale:
                    break
    return list(found.items())


def words(count, seed):
    """`count` distinct words of the system word list, without possessives."""
    listed = [w for w in WORDS.read_text(encoding="utf-8").split("\n") if w.isalpha()]
    rng = random.Random(stable_seed(seed, "words"))
    return [(w, CODES_LOCALE) for w in rng.sample(list(dict.fromkeys(listed)), count)]


def _form_code(rng):
    letters = "".join(rng.choice("ABCDEFGHJKLMNPRSTUVWXYZ") for _ in range(rng.choice((1, 2, 3))))
    digits = "".join(rng.choice("0123456789") for _ in range(rng.choice((3, 4, 5))))
    shape = rng.randrange(4)
    if shape == 0:
        return f"{letters}-{digits}"
    if shape == 1:
        return f"{letters}-{digits}-{rng.choice('ABCDEFGHKLMNPRSTXZ')}"
    if shape == 2:
        return f"{letters} {digits}/{rng.randrange(10, 30)}"
    return f"{letters}{digits}"


def _amount(rng):
    value = rng.choice((rng.uniform(1, 100), rng.uniform(100, 10_000), rng.uniform(10_000, 1_000_000)))
    cents = f"{value:,.2f}"
    style = rng.randrange(4)
    if style == 0:
        return cents  # 1,234.56
    continental = cents.replace(",", " ").replace(".", ",").replace(" ", ".")
    if style == 1:
        return continental  # 1.234,56
    if style == 2:
        return f"{continental} EUR"
    return f"$ {cents}"


def codes(count, seed):
    """`count` distinct codes: form codes, amounts and postcodes of the locales, a
    third of each."""
    from faker import Faker

    rng = random.Random(stable_seed(seed, "codes"))
    fakers = []
    for locale in LOCALES:
        fake = Faker(locale)
        fake.seed_instance(stable_seed(seed, "postcode", locale))
        fakers.append(fake)
    makers = [_form_code, _amount, lambda r: r.choice(fakers).postcode()]
    found = {}
    while len(found) < count:
        found.setdefault(makers[len(found) % 3](rng), CODES_LOCALE)
    return list(found.items())


def reference_lists(seed):
    """{name: [(value, locale)]} of every list the data sets draw on."""
    lists = {name: faker_list(method, per_locale, seed) for name, method, per_locale in FAKER_LISTS}
    lists["words"] = words(WORD_COUNT, seed)
    lists["codes"] = codes(CODE_COUNT, seed)
    return lists
