"""A user's script that touches every public name of pyqorn_fit and pyqorn_index.

tests/test_typing.py checks it with `mypy --strict`, which needs the packages' py.typed
markers and the stub of pyqorn_index._core, and runs it, so that the types it states
are the ones the packages give. assert_type fails where a type is lost to Any.
"""
from __future__ import annotations

import pickle
import shutil
import sys
import tempfile
import warnings
from collections import Counter
from pathlib import Path
from typing import TYPE_CHECKING, Callable, Literal, Optional, Sequence

import pyqorn_fit
import pyqorn_index
from pyqorn_fit import (Adapted, Fit, Pairs, adapt_transitions, builtin_table, fit_transitions, read_pairs,
                        transitions_content, write_transitions)
from pyqorn_fit.adapt import Round
from pyqorn_fit.cli import main
from pyqorn_fit.text import Rules
from pyqorn_index import Hit, Index, UnreadOptionsWarning, margin
from pyqorn_index.cli import main as match_command
from pyqorn_index.frames import clean_column, clean_dask_column, result_columns
from pyqorn_index.rows import (BYTE_ORDER_MARK, DELIMITERS, Record, Records, line_fields, read_lines,
                               read_records, read_rows, record_fields)

if TYPE_CHECKING:
    from typing_extensions import assert_type
else:
    def assert_type(value, _):
        return value

assert set(pyqorn_fit.__all__) == {"Adapted", "Fit", "Pairs", "adapt_transitions", "builtin_table",
                                   "fit_transitions", "read_pairs", "transitions_content", "write_transitions"}
assert set(pyqorn_index.__all__) == {"MARGIN_DECIMALS", "Hit", "Index", "UnreadOptionsWarning", "margin"}

folder = Path(tempfile.mkdtemp())

# --- pyqorn_fit ------------------------------------------------------------------------

builtin = assert_type(builtin_table(), "dict[bytes, dict[bytes, float]]")
assert builtin[b"l"][b"1"] > 0

(folder / "pairs.csv").write_bytes(b"\xef\xbb\xbfextracted,desired\r\nchacm,charm\r\n"
                                   b'"1,2S0","1,250"\r\nrat\r\n,x\r\n')
read: Pairs = read_pairs(folder / "pairs.csv", "extracted", desired=b"desired", delimiter=None)
assert_type(read.pairs, "list[tuple[bytes, bytes]]")
assert_type(read.lines, "list[int]")
assert_type(read.too_few_fields, "list[int]")
assert_type(read.unclosed, "list[int]")
assert_type(read.rows, int)
assert (read.pairs, read.lines, read.too_few_fields) == (
    [(b"chacm", b"charm"), (b"1,2S0", b"1,250"), (b"", b"x")], [2, 3, 5], [4])

fit: Fit = fit_transitions(read.pairs, comparison="bytes", alignment="plain", smoothing=0.5, blend=0.25)
assert fit.rules is None and assert_type(fit.label, str) == "extracted/desired"
fit = fit_transitions([("rn", "m"), (b"0", b"o"), ("Zurich", "Zürich")], comparison="text", alignment=None)
assert_type(fit.table, "dict[bytes, dict[bytes, float]]")
assert_type(fit.confusions, "Counter[tuple[bytes, bytes]]")
assert_type(fit.comparison, "Literal['text', 'bytes']")
counts: tuple[int, int, int, int] = (fit.pairs, fit.skipped, fit.substitutions, fit.dropped)
positions: tuple[list[int], list[int]] = (fit.skipped_pairs, fit.dropped_pairs)
assert counts[0] == 3 and positions == ([], [])
rules = assert_type(fit.rules, "Rules | None")
assert rules is not None and fit.label == rules.label() == Rules().label()

content: bytes = transitions_content(fit.table, fit.label)
written: int = write_transitions(fit.table, folder / "fitted.csv", label=fit.label)
write_transitions({b"a": {b"o": 0.5}}, str(folder / "small.csv"))
assert (folder / "fitted.csv").read_bytes() == content and written > 0

command: Callable[[Optional[Sequence[str]]], int] = main
assert command([str(folder / "pairs.csv"), str(folder / "command.csv"), "--confusions", "0"]) == 0
assert command([str(folder / "pairs.csv"), str(folder / "command.csv"), "--comparison", "bytes",
                "--alignment", "plain"]) == 0

towns = [f"town {chr(97 + i % 26)}{chr(97 + i // 26 % 26)}{i // 676}" for i in range(300)]
adapted: Adapted = adapt_transitions([t.replace("o", "0") for t in towns], towns, comparison="text", rounds=1,
                                     seed=0, workers=1)
assert_type(adapted.table, "dict[bytes, dict[bytes, float]]")
assert_type(adapted.rules, "Rules | None")
assert_type(adapted.fit, Fit)
flags: tuple[bool, str, int] = (adapted.adapted, adapted.label, adapted.readings)
first: Round = adapted.rounds[0]
measured: tuple[int, float, float, bool] = (first.pairs, first.gain, first.noise, first.kept)
assert flags[2] == 300 and measured[0] > 0

# --- pyqorn_index ------------------------------------------------------------------------

index = Index(["Oslo", b"Bergen"], str(folder / "fitted.csv"), allowedChars="")
index = Index(iter(["Oslo", "Bergen", "Trondheim"]))
hits = assert_type(index.match("0sl0", N=2), "list[Hit]")
best: Hit = hits[0]
value = assert_type(best.value, "str | bytes")
distance = assert_type(best.distance, float)
position = assert_type(best.index, int)
assert (value, position) == ("Oslo", 0) and distance >= 0

near = assert_type(index.match("0sl0", 2, within=1.5), "list[Hit]")
lead = assert_type(margin(hits), "float | None")
assert len(near) == 1 and lead is not None and lead > 1.5

batches = assert_type(index.match_many(("0sl0", b"Bergon"), N=1, workers=0, within=None), "list[list[Hit]]")
assert [batch[0].value for batch in batches] == ["Oslo", "Bergen"]
size: int = len(index) + index.nbytes
copy: Index = pickle.loads(pickle.dumps(index))
assert len(copy) == 3
state = assert_type(index.__getstate__(),
                    "tuple[int, tuple[str | bytes, ...] | None, bytes, bytes, str, bytes]")
assert state[1] == ("Oslo", "Bergen", "Trondheim")

(folder / "cities.csv").write_bytes(b"\xef\xbb\xbfcity,country\nOslo,Norway\nRome,Italy\n")
from_file = Index.from_file(folder / "cities.csv", "city", transitionsFilepath="", allowedChars=b"")
assert [hit.value for hit in from_file.match("R0me")] == ["Rome"]
exact = Index.from_file(folder / "cities.csv", "city", comparison="bytes")
assert assert_type(exact.comparison, "Literal['text', 'bytes']") == "bytes"
(folder / "gap.csv").write_bytes(b"city\nOslo\n\"\"\nRome\n")
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    assert len(Index.from_file(folder / "gap.csv", "city")) == 1
unread = caught[0].message
assert isinstance(unread, UnreadOptionsWarning)
found: tuple[str, str, int, int] = (unread.path, unread.key, unread.line, unread.not_read)
assert found[2:] == (3, 1)
assert len(Index.from_file(folder / "gap.csv", "city", skip_empty=True)) == 2
(folder / "export.csv").write_bytes("city;note\r\nMünchen;\"two\r\nlines\"\r\n".encode("cp1252"))
spreadsheet = Index.from_file(folder / "export.csv", "city", rules="csv", delimiter=";", encoding="cp1252")
assert [hit.value for hit in spreadsheet.match("Munchen")] == ["München"]

for number, fields in read_rows(folder / "cities.csv"):
    assert_type(number, int)
    assert_type(fields, "list[bytes]")
rows = read_rows(str(folder / "pairs.csv").encode())
assert next(rows) == (1, [b"extracted", b"desired"])
rows.close()
with open(folder / "cities.csv", "rb") as lines:
    first_number, first_line = next(read_lines(lines))
    assert first_line.startswith(BYTE_ORDER_MARK)
    assert line_fields(first_number, first_line) == [b"city", b"country"]
with open(folder / "cities.csv", "rb") as lines:
    records: Records = read_records(lines, delimiter=None)
    assert_type(records.delimiter, bytes)
    header: Record = next(records)
    spanned: tuple[int, int, bytes, list[bytes], bool] = (header.line, header.lines, header.raw, header.fields,
                                                          header.unclosed)
    assert spanned[3] == [b"city", b"country"] and DELIMITERS[0] == b","
assert record_fields(b'a;"b;c"', b";") == [b"a", b"b;c"]

(folder / "forms.csv").write_bytes(b"id,city\n1,R0me\n2,0sl0\n")
command = match_command
assert command([str(folder / "forms.csv"), "--column", "city", "--options", str(folder / "cities.csv"),
                "--key", "city", "-o", str(folder / "cleaned.csv"), "--quiet"]) == 0

import pandas  # type: ignore[import-untyped, unused-ignore]  # noqa: E402  (only here: the frames take any frame)

frame = clean_column(pandas.DataFrame({"city": ["R0me", ""]}), "city", from_file, margin_cap=5.0, workers=0,
                     progress=False)
assert list(frame.columns) == ["city", *result_columns("city")]
dask_cleaning: Callable[..., object] = clean_dask_column

shutil.rmtree(folder)
print("typed usage: ok", file=sys.stderr)
