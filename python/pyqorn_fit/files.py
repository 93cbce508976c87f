"""Reading labelled pairs and writing a transitions file that the module reads back
exactly."""
import csv
import sys


def _text_bytes(text):
    # surrogateescape gives back the file's own bytes where they are not UTF-8.
    return text.encode("utf-8", "surrogateescape")


def read_pairs(path, extracted="extracted", desired="desired"):
    """The (extracted, desired) byte strings of every row of a CSV file of labelled
    pairs; the header names the two columns. A row without one of the columns gives
    an empty string there. A byte-order mark, as spreadsheets write it, is dropped."""
    with open(path, newline="", encoding="utf-8-sig", errors="surrogateescape") as file:
        rows = csv.reader(file)
        header = next(rows, [])
        columns = []
        for name in (extracted, desired):
            if name not in header:
                raise ValueError(f"Column {name!r} not found in the header of {path}.")
            columns.append(header.index(name))
        return [tuple(_text_bytes(row[c]) if c < len(row) else b"" for c in columns)
                for row in rows]


def quote_key(key):
    """A key as one field of a transitions file line.

    The reader treats a field that begins with a double quote as quoted (a comma is
    data in it, two double quotes stand for one); any other double quote is an
    ordinary byte. Quoting every key that holds a comma or a double quote, and the
    empty key (which would vanish at the end of a line), keeps them all intact.
    """
    if b"\n" in key or b"\r" in key:
        raise ValueError(f"A transitions file cannot hold the key {key!r}: a line ends at LF, "
                         "and a CR before it is dropped.")
    if not key or b"," in key or b'"' in key:
        return b'"' + key.replace(b'"', b'""') + b'"'
    return key


def format_weight(weight):
    """Shortest digits that read back to the same double."""
    weight = float(weight)
    # The reader's conversion reports a subnormal number as out of range and skips it,
    # skips NaN and anything not above 0, and reads "inf" back as infinity.
    if not sys.float_info.min <= weight:
        raise ValueError(f"The reader keeps only weights of at least "
                         f"{sys.float_info.min!r}, not {weight!r}.")
    return repr(weight).encode("ascii")


def transitions_content(table):
    """{desired: {extracted: weight}} as the content of a transitions file, one column
    per desired key and one row per extracted key.

    The reader adds the mirror of every pair whose mirror the file does not give,
    with the same weight; a table that holds every mirror itself reads back as it is.
    """
    columns = sorted(desired for desired, inner in table.items() if inner)
    rows = sorted({extracted for desired in columns for extracted in table[desired]})
    lines = [b",".join([b"extracted/desired"] + [quote_key(key) for key in columns])]
    for extracted in rows:
        cells = [format_weight(table[desired][extracted]) if extracted in table[desired] else b""
                 for desired in columns]
        while cells and not cells[-1]:
            cells.pop()
        lines.append(b",".join([quote_key(extracted)] + cells))
    return b"\n".join(lines) + b"\n"


def write_transitions(table, path):
    """Writes the transitions file of `table` (see transitions_content) and returns the
    number of weights it holds."""
    content = transitions_content(table)
    with open(path, "wb") as file:
        file.write(content)
    return sum(len(inner) for inner in table.values())
