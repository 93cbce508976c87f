"""The module's rules in plain Python, written for clarity rather than speed.

The tests compare the module with these functions bit for bit. Everything works on
bytes; Python floats are IEEE doubles, so the arithmetic is the same. The fill and the
walk of a distance are the fitter's own (pyqorn_fit.alignment.walk), which aligns
pairs with them: one copy of them, checked here against the module.

The last section holds the plain values and helpers that the test files share: they
import them from here, a plain module, since conftest.py is pytest's plugin and holds
the fixtures alone.
"""
import collections.abc
import fcntl
import os
import re
import signal
import subprocess
import sys
import termios
import textwrap
import time
from pathlib import Path

from pyqorn_fit.alignment import flat_costs, lower, walk  # lower: tests call reference.lower

DATA = Path(__file__).parent / "data"


def builtin_table():
    """The built-in table as {desired: {extracted: weight}} of bytes keys."""
    table = {}
    for line in (DATA / "builtin_weights.txt").read_text().splitlines():
        if line.startswith("#"):
            continue
        key, groups = re.match(r'"([^"]*)" (.*)$', line).groups()
        inner = table.setdefault(key.encode(), {})
        for weight, keys in re.findall(r'([\d.]+): ((?:"[^"]*"(?:, )?)+)', groups):
            for extracted in re.findall(r'"([^"]*)"', keys):
                inner[extracted.encode()] = float(weight)
    return table


def letters_table():
    """Weight 1.0 for each of the letters a to z under itself, nothing else."""
    return {bytes([c]): {bytes([c]): 1.0} for c in range(ord("a"), ord("z") + 1)}


def distance(extracted, desired, table):
    """The distance under a {desired: {extracted: weight}} table."""
    return _distance(extracted, desired, flat_costs(table))


def _distance(extracted, desired, costs):
    # An empty side costs two per byte of the other; the walk needs both sides.
    if not extracted or not desired:
        return 2.0 * (len(extracted) + len(desired))
    return walk(extracted, desired, costs)[0]


# --- CSV files ---------------------------------------------------------------

def lines(content):
    """The lines of a file: a UTF-8 byte-order mark at its very start is not read; lines
    end at LF; a CR right before the LF is part of the line end."""
    if content.startswith(b"\xef\xbb\xbf"):
        content = content[3:]
    if not content:
        return []
    parts = content.split(b"\n")
    ended = parts[:-1]
    result = [line[:-1] if line.endswith(b"\r") else line for line in ended]
    if parts[-1]:
        result.append(parts[-1])
    return result


def split_fields(line):
    """CSV quoting within one line; no fields for an empty line, none after a final comma."""
    fields = []
    pos, size = 0, len(line)
    while pos < size:
        field = bytearray()
        if line[pos:pos + 1] == b'"':
            pos += 1
            while pos < size:
                if line[pos:pos + 1] == b'"':
                    if line[pos + 1:pos + 2] == b'"':
                        field += b'"'
                        pos += 2
                        continue
                    pos += 1
                    break
                field.append(line[pos])
                pos += 1
        comma = line.find(b",", pos)
        if comma < 0:
            comma = size
        field += line[pos:comma]
        fields.append(bytes(field))
        pos = comma + 1
    return fields


def csv_fields(raw, delimiter=b","):
    """The fields of a record by the usual CSV rules, byte by byte: a field that begins
    with a double quote is quoted, and in it anything but a quote is data, two quotes
    stand for one and a single one closes it; what follows up to the delimiter is data;
    no field for an empty record, nor after a delimiter that ends it."""
    fields, field = [], bytearray()
    in_quotes, at_start, pos = False, True, 0
    while pos < len(raw):
        byte = raw[pos:pos + 1]
        pos += 1
        if in_quotes:
            if byte != b'"':
                field += byte
            elif raw[pos:pos + 1] == b'"':
                field += byte
                pos += 1
            else:
                in_quotes = False
        elif byte == delimiter:
            fields.append(bytes(field))
            field, at_start = bytearray(), True
            continue
        elif byte == b'"' and at_start:
            in_quotes = True
        else:
            field += byte
        at_start = False
    if raw and not (raw.endswith(delimiter) and at_start):
        fields.append(bytes(field))
    return fields


def csv_records(content, delimiter=b","):
    """(first line, lines spanned, raw bytes, fields, unclosed) of every record of a
    file by the usual CSV rules: a record ends at an LF outside quotes, its bytes
    without that line end (a CR before it included); a byte-order mark at the very
    start is kept in the bytes but read as no field; a record whose quote is still
    open at the end of the file is its first line alone, read by the one-line rule,
    and the lines after it are read again."""
    mark = b"\xef\xbb\xbf"
    if content == mark:
        return []
    ends = [m.end() for m in re.finditer(b"\n", content)]
    starts = [0] + ends
    if starts[-1] == len(content):
        starts.pop()
    result, line = [], 0
    while line < len(starts):
        begin = starts[line] + (len(mark) if line == 0 and content.startswith(mark) else 0)
        # Find the LF that ends the record, outside quotes.
        pos, in_quotes, at_start, end = begin, False, True, None
        while pos < len(content):
            byte = content[pos:pos + 1]
            pos += 1
            if in_quotes:
                if byte == b'"':
                    if content[pos:pos + 1] == b'"':
                        pos += 1
                    else:
                        in_quotes = False
                continue
            if byte == b"\n":
                end = pos - 1
                break
            if byte == b'"' and at_start:
                in_quotes = True
            at_start = byte == delimiter
        unclosed = in_quotes
        if unclosed:
            end = ends[line] - 1 if line < len(ends) else len(content)
        elif end is None:
            end = len(content)
        raw = content[starts[line]:end]
        if end < len(content) and raw.endswith(b"\r"):
            raw = raw[:-1]
        text = raw[len(mark):] if line == 0 and raw.startswith(mark) else raw
        spanned = 1 if unclosed else content.count(b"\n", starts[line], end) + 1
        result.append((line + 1, spanned, raw, csv_fields(text, delimiter), unclosed))
        line += spanned
    return result


_NUMBER = re.compile(
    rb"[ \t\n\v\f\r]*([+-]?(?:inf(?:inity)?|nan|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))",
    re.IGNORECASE,
)


def parse_weight(cell):
    """The standard text-to-double conversion on plain decimal forms: the longest leading
    number, None when there is none or it lies outside the range of a double."""
    cell = cell.split(b"\0", 1)[0]
    match = _NUMBER.match(cell)
    if not match:
        return None
    text = match.group(1)
    value = float(text)
    mantissa = re.sub(rb"[eE].*", b"", text)
    if value in (float("inf"), float("-inf")) and b"inf" not in text.lower():
        return None
    if value == 0 and re.search(rb"[1-9]", mantissa):
        return None
    # A decimal text that lands below the normal range is out of range too (it cannot
    # be held exactly).
    if value != 0 and abs(value) < sys.float_info.min:
        return None
    return value


def read_transitions(content):
    """The table a transitions file gives, completed symmetrically, its keys in the
    order the file first gives them: the header's left to right, then the rows' labels
    top to bottom, each where a weight under it is first kept."""
    table = {}
    file_lines = lines(content)
    if not file_lines:
        return table
    header = split_fields(file_lines[0])
    columns = header[1:]
    order = {}
    for name in columns:
        table.setdefault(name, {})
        order.setdefault(name, len(order))
    for line in file_lines[1:]:
        fields = split_fields(line)
        if not fields:
            continue
        label, cells = fields[0], fields[1:]
        for j, cell in enumerate(cells):
            if j >= len(columns):
                break
            weight = parse_weight(cell)
            if weight is None or not weight > 0:
                continue
            if label not in table[columns[j]]:
                table[columns[j]][label] = weight
                order.setdefault(label, len(order))
    for desired in sorted(table):
        for extracted, weight in sorted(table[desired].items()):
            table.setdefault(extracted, {}).setdefault(desired, weight)
    return {desired: dict(sorted(inner.items(), key=lambda item: order[item[0]]))
            for desired, inner in sorted(table.items(), key=lambda item: order[item[0]])}


def restrict(table, allowed):
    if not allowed:
        return table
    return {key: dict(inner) for key, inner in table.items() if key in allowed}


# --- ranking -----------------------------------------------------------------

def rank(extracted, options, n, table):
    """The first n records of a stable sort by distance, as (value, distance) pairs."""
    costs = flat_costs(table)
    scored = [(option, _distance(extracted, option, costs)) for option in options]
    scored.sort(key=lambda record: record[1])
    return scored[:n]


def read_options(content, key):
    """The options one column of an options file lists; ValueError for an unknown key."""
    return options_list(content, key)[0]


def options_list(content, key, skip_empty=False):
    """(options, the line of the empty cell that ended the list or 0, the values after
    it) of one column of an options file: up to its first empty cell, or every
    non-empty cell with skip_empty; ValueError for an unknown key."""
    return column_options([(number, split_fields(line)) for number, line in enumerate(lines(content), 1)],
                          key, skip_empty)


def column_options(records, key, skip_empty):
    """options_list of records given as (line, fields), the first the header."""
    header = records[0][1] if records else []
    column = 1
    if key:
        if key not in header:
            raise ValueError("Key not found in options file header.")
        column = header.index(key)
    options, end_line, not_read = [], 0, 0
    for number, fields in records[1:]:
        if len(fields) <= column:
            continue
        if end_line:
            not_read += bool(fields[column])
        elif fields[column]:
            options.append(fields[column])
        elif not skip_empty:
            end_line = number
    return options, end_line, not_read


# --- shared by the test files ----------------------------------------------------

BUILTIN = builtin_table()
INF = float("inf")
# A transitions path that cannot be opened: preparing the table for it prints two lines.
MISSING = "/nonexistent/transitions.csv"


def records(matches):
    """What a list of Match objects holds, as (value, distance) pairs."""
    return [(match.value, match.distance) for match in matches]


def as_bytes(text):
    """The bytes the module reads from a str (its UTF-8 form) or a bytes object."""
    return text.encode() if isinstance(text, str) else bytes(text)


def ranking(extracted, options, n, table):
    """The reference ranking of str (or bytes) options, with values as text like the
    module gives them."""
    ranked = rank(as_bytes(extracted), [as_bytes(option) for option in options], n, table)
    return [(value.decode(), distance) for value, distance in ranked]


def many_far_candidates(rng, length, count, alphabet):
    """A stem, a reading of it, and `count` candidates of the stem's length, most of
    them random (so that the N-th nearest lies far and the bound rules out little),
    with a few near copies of the stem and a few a character longer or shorter among
    them, all drawn from `alphabet`."""
    stem = "".join(rng.choices(alphabet, k=length))

    def edited(text, edits):
        chars = list(text)
        for _ in range(edits):
            chars[rng.randrange(len(chars))] = rng.choice(alphabet)
        return "".join(chars)

    options = ["".join(rng.choices(alphabet, k=length)) for _ in range(count)]
    for _ in range(3):
        options[rng.randrange(count)] = edited(stem, rng.randrange(4))
    options += [stem[1:], stem + alphabet[0], options[0]]
    reading = edited(stem, 3)[: length + rng.choice([-1, 0, 1])]
    return reading, options


def ctrl_c_as_at_a_terminal():
    """For Popen's preexec_fn: the child starts with Ctrl-C's default disposition, as a
    program started at a terminal does. A test runner started in the background ignores
    SIGINT, and its children would inherit that and never see a Ctrl-C."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def wait_until_blocked_reading(process, pipe, timeout=60):
    """Returns once `process` has read all that was written to `pipe` (the test's
    writing end) and sleeps, waiting for more. A signal sent then finds it inside the
    read; one that comes as the read returns with data can be taken by the
    interpreter before the next read is entered, which then waits for input that
    never comes."""
    deadline = time.monotonic() + timeout
    unread = bytearray(4)
    while time.monotonic() < deadline:
        assert process.poll() is None, f"the process ended with status {process.returncode}"
        fcntl.ioctl(pipe.fileno(), termios.FIONREAD, unread)
        with open(f"/proc/{process.pid}/stat") as status:
            state = status.read().rpartition(")")[2].split()[0]
        if int.from_bytes(unread, sys.byteorder) == 0 and state == "S":
            return
        time.sleep(0.02)
    raise AssertionError("the process never waited on the pipe")


def run_apart(code, *args):
    """Runs Python code in an interpreter of its own, where a crash ends that process
    alone, and returns what it printed once it has exited cleanly."""
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"exit status {run.returncode}: {run.stderr[-3000:]}"
    return run.stdout


class Items(collections.abc.Sequence):
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return len(self.items)


class Text(str):
    """A str subclass, which the module takes as a str."""


class Data(bytes):
    """A bytes subclass, which the module takes as bytes."""
