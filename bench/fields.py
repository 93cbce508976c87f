"""Realistic recognised fields for the benchmarks: candidate lists of words, person
names, company names, street addresses with their city, and lines of text, and
queries made from some of them as a recogniser might read them.

Everything comes from a fixed seed, so every run measures the same inputs.
"""
import random
from pathlib import Path

SEED = 20261216
QUERIES_PER_CLASS = 40
WORDS = Path("/usr/share/dict/american-english")

# (name, number of candidates) in the order the reports show them.
CLASSES = [
    ("dictionary words", 60_000),
    ("person names", 71_000),
    ("company names", 69_000),
    ("street address + city", 50_000),
    ("lines of text", 20_000),
]

# What a recogniser reads for a character it gets wrong: the confusions handwriting
# and print recognisers make most, and case slips.
CONFUSIONS = {
    "l": ["1", "I", "|"], "i": ["1", "l", "j"], "o": ["0", "a", "c"], "O": ["0", "Q", "D"],
    "m": ["rn", "nn"], "n": ["ri", "h"], "e": ["c", "o"], "a": ["o", "e", "d"], "s": ["5", "S"],
    "c": ["e", "o"], "d": ["cl", "a"], "h": ["b", "n"], "u": ["v", "n"], "w": ["vv"],
    "b": ["6", "h"], "g": ["9", "q"], "t": ["f", "1"], "r": ["n", "v"], "0": ["O", "o"],
    "1": ["l", "I"], "5": ["S"], "8": ["B"], "2": ["Z"], " ": ["", "  ", "."], ",": [".", ""],
}


def _faker(seed):
    from faker import Faker

    fake = Faker("en_US")
    fake.seed_instance(seed)
    return fake


def _unique(generate, count):
    seen = {}
    while len(seen) < count:
        seen.setdefault(generate(), None)
    return list(seen)


def candidates(name, count, seed=SEED):
    """`count` distinct candidates of a class, in a fixed order."""
    rng = random.Random(seed)
    if name == "dictionary words":
        words = [w for w in WORDS.read_text(encoding="utf-8").split("\n") if w and w.isascii()]
        return rng.sample(list(dict.fromkeys(words)), count)
    fake = _faker(seed)
    if name == "person names":
        return _unique(fake.name, count)
    if name == "company names":
        return _unique(fake.company, count)
    if name == "street address + city":
        return _unique(lambda: f"{fake.street_address()}, {fake.city()}", count)
    if name == "lines of text":
        return _unique(lambda: fake.sentence(nb_words=14)[:96], count)
    raise ValueError(name)


def garbled(text, rng, rate):
    """`text` as a recogniser might read it: each character confused at `rate`."""
    out = []
    for c in text:
        if rng.random() < rate:
            choices = CONFUSIONS.get(c) or CONFUSIONS.get(c.lower()) or [c.swapcase()]
            out.append(rng.choice(choices))
        else:
            out.append(c)
    return "".join(out)


def queries(options, count=QUERIES_PER_CLASS, seed=SEED, rate=0.12):
    """Recognised readings of `count` candidates drawn from `options`, each with at
    least one confusion."""
    rng = random.Random(seed + 1)
    result = []
    for text in rng.sample(options, count):
        reading = garbled(text, rng, rate)
        while reading == text:
            reading = garbled(text, rng, max(rate, 1.0 / max(1, len(text))))
        result.append(reading)
    return result


def field_classes(scale=1.0, seed=SEED):
    """{class name: (candidates, queries)}; `scale` shrinks the candidate lists."""
    result = {}
    for name, count in CLASSES:
        options = candidates(name, max(100, int(count * scale)), seed)
        result[name] = (options, queries(options, seed=seed))
    return result
