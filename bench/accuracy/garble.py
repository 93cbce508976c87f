"""Values garbled by one kind of error at a time, and by a mix of them.

Each kind returns the garbled text, or None when it cannot change the value (no
accent to drop, no letter to double), so that a set of one kind holds only values it
changed.
"""
from .values import fold_accents

# What a scanned print or a careful hand is read as, from experience with OCR output:
# (written, read). Some go one way only: a recogniser sees "m" in a worn "rn" far more
# often than "rn" in an "m"; the accent look-alikes swap one mark for a near one.
LOOKALIKES = [
    ("0", "O"), ("O", "0"), ("o", "0"), ("0", "o"), ("1", "l"), ("l", "1"), ("1", "I"), ("I", "1"),
    ("l", "I"), ("I", "l"), ("i", "l"), ("l", "i"), ("i", "j"), ("5", "S"), ("S", "5"), ("s", "5"),
    ("8", "B"), ("B", "8"), ("2", "Z"), ("Z", "2"), ("6", "b"), ("b", "6"), ("9", "g"), ("g", "9"),
    ("g", "q"), ("q", "g"), ("rn", "m"), ("m", "rn"), ("cl", "d"), ("d", "cl"), ("vv", "w"),
    ("w", "vv"), ("li", "h"), ("h", "li"), ("ri", "n"), ("in", "m"), ("e", "c"), ("c", "e"),
    ("u", "v"), ("v", "u"), ("n", "h"), ("h", "n"), ("a", "o"), ("o", "a"), ("t", "f"), ("f", "t"),
    ("E", "F"), ("F", "E"), ("P", "R"), ("C", "G"), ("G", "C"), ("D", "O"), ("O", "D"), ("U", "V"),
    ("K", "X"), ("ö", "ó"), ("ó", "ö"), ("é", "è"), ("è", "é"), ("á", "à"), ("ü", "ú"), ("ç", "g"),
    ("ß", "B"), ("ł", "t"), (",", "."), (".", ","),
]

_KEYBOARD_ROWS = ["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"]


def _keyboard_neighbours():
    """{key: keys next to it} on a QWERTY keyboard: left, right, and the nearest two
    of the rows above and below (which sit half a key to the right)."""
    where = {key: (row, column) for row, keys in enumerate(_KEYBOARD_ROWS) for column, key in enumerate(keys)}
    neighbours = {}
    for key, (row, column) in where.items():
        near = [(row, column - 1), (row, column + 1), (row - 1, column), (row - 1, column + 1),
                (row + 1, column - 1), (row + 1, column)]
        neighbours[key] = "".join(_KEYBOARD_ROWS[r][c] for r, c in near
                                  if 0 <= r < len(_KEYBOARD_ROWS) and 0 <= c < len(_KEYBOARD_ROWS[r]))
    return neighbours


KEYBOARD_NEIGHBOURS = _keyboard_neighbours()


def _letters(text):
    return [i for i, c in enumerate(text) if c.isalnum()]


def lookalikes(text, rng, count=None):
    """One or two look-alike substitutions (`count` of them if given), at places that
    do not overlap."""
    sites = [(i, written, read) for written, read in LOOKALIKES
             for i in range(len(text)) if text.startswith(written, i)]
    wanted = count or rng.choice((1, 2))
    rng.shuffle(sites)
    chosen, taken = [], set()
    for i, written, read in sites:
        span = set(range(i, i + len(written)))
        if not span & taken:
            chosen.append((i, written, read))
            taken |= span
            if len(chosen) == wanted:
                break
    if not chosen:
        return None
    for i, written, read in sorted(chosen, reverse=True):
        text = text[:i] + read + text[i + len(written):]
    return text


def dropped_letter(text, rng):
    sites = _letters(text)
    if len(sites) < 3:
        return None
    i = rng.choice(sites)
    return text[:i] + text[i + 1:]


def doubled_letter(text, rng):
    sites = _letters(text)
    if not sites:
        return None
    i = rng.choice(sites)
    return text[:i + 1] + text[i:]


def accents_dropped(text, rng):
    folded = fold_accents(text)
    return folded if folded != text else None


def case_changed(text, rng):
    """The value upper-cased, lower-cased or title-cased, one that changes it."""
    changed = [t for t in (text.upper(), text.lower(), text.title()) if t != text]
    return rng.choice(changed) if changed else None


def blanks(text, rng):
    """Blanks around the value, or a blank doubled inside it (when it has one)."""
    inside = [i for i, c in enumerate(text) if c == " "]
    if inside and rng.random() < 0.5:
        i = rng.choice(inside)
        return text[:i] + " " + text[i:]
    return " " * rng.choice((0, 1, 2)) + text + " " * rng.choice((1, 2))


def transposition(text, rng):
    """Two neighbouring letters that differ, swapped."""
    sites = [i for i in range(len(text) - 1)
             if text[i].isalnum() and text[i + 1].isalnum() and text[i] != text[i + 1]]
    if not sites:
        return None
    i = rng.choice(sites)
    return text[:i] + text[i + 1] + text[i] + text[i + 2:]


def keyboard_typo(text, rng):
    """A letter or digit struck as a key next to it, in the letter's own case."""
    sites = [i for i in _letters(text) if text[i].lower() in KEYBOARD_NEIGHBOURS]
    if not sites:
        return None
    i = rng.choice(sites)
    typed = rng.choice(KEYBOARD_NEIGHBOURS[text[i].lower()])
    return text[:i] + (typed.upper() if text[i].isupper() else typed) + text[i + 1:]


# The errors of a typed or read form field and how often each comes in a mix.
_MIX = [
    (lambda t, r: lookalikes(t, r, 1), 0.25), (keyboard_typo, 0.2), (dropped_letter, 0.15),
    (doubled_letter, 0.1), (transposition, 0.1), (accents_dropped, 0.1), (case_changed, 0.05),
    (blanks, 0.05),
]


def chained(text, rng, errors, mix):
    """`errors` errors one after another, each by a garbler of `mix` ((garbler, weight)
    pairs) drawn by weight, drawn again while it finds nothing to change (ten draws at
    the most). None where the text comes out as it went in."""
    kinds, weights = zip(*mix)
    garbled = text
    for _ in range(errors):
        for _attempt in range(10):
            changed = rng.choices(kinds, weights=weights)[0](garbled, rng)
            if changed is not None:
                garbled = changed
                break
    return garbled if garbled != text else None


def mixed_form_errors(text, rng):
    """One to three errors drawn from the mix, one after another."""
    return chained(text, rng, rng.choices((1, 2, 3), weights=(0.5, 0.35, 0.15))[0], _MIX)


# Kind of error -> garbler, in the order the report shows them.
KINDS = {
    "look-alikes": lookalikes,
    "dropped letter": dropped_letter,
    "doubled letter": doubled_letter,
    "accents dropped": accents_dropped,
    "case changed": case_changed,
    "blanks": blanks,
    "transposition": transposition,
    "mixed form errors": mixed_form_errors,
}
