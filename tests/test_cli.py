"""pyqorn-match: a column of a CSV file ranked against an options file, written again
with the best candidates appended to every row."""
import codecs
import errno
import fcntl
import gzip
import importlib.metadata
import io
import math
import os
import pty
import re
import resource
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time
import zipfile
from pathlib import Path

import pandas as pd
import pytest

import pyqorn
import reference
from pyqorn_index import MARGIN_DECIMALS, Index, cli, rows

# "Washington, D.C." holds a comma and Lyon "de" a double quote, so both are quoted
# when written.
OPTIONS = b'city,country\nOslo,Norway\nMadrid,Spain\nLondon,UK\n"Washington, D.C.",US\n' \
          b'"Lyon ""de""",France\nMilan,Italy\n'
CITIES = reference.read_options(OPTIONS, b"city")

# The header begins with a byte-order mark and the lines end in CRLF, as spreadsheets
# write them; the comments tell what each line shows.
FIELDS = (b"\xef\xbb\xbfid,city,note\r\n"
          b"1,0s1o,plain\r\n"
          b'2,"Washingt0n, 0.C.",quoted value with a comma\r\n'
          b"3,,empty field\r\n"
          b"4\r\n"                              # no field in the column: an empty one
          b"\r\n"                               # no fields at all
          b"5,rnadrid,\r\n"                     # a final comma, which adds no field
          b"6,Lyon de\r\n"                      # one field short
          b'7,"Mi1an\r\n'                       # ends inside quotes
          b"8,Lonclon,x,more than the header\r\n"
          b"9,L0nd0n,last line without a line end")
RANKED_ROWS = [b"1", b"2", b"5", b"6", b"7", b"8", b"9"]


def run(*args, cwd, **kwargs):
    return subprocess.run([sys.executable, "-m", "pyqorn_index", *args], cwd=cwd,
                          capture_output=True, **kwargs)


@pytest.fixture
def files(tmp_path):
    (tmp_path / "fields.csv").write_bytes(FIELDS)
    (tmp_path / "cities.csv").write_bytes(OPTIONS)
    return tmp_path


def match_args(*extra, fields="fields.csv", output="cleaned.csv"):
    return [fields, "--column", "city", "--options", "cities.csv", "--key", "city",
            "-o", output, *extra]


def leftovers(directory):
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".part"))


def appended_fields(ranked, n, cap=5.0):
    """The fields appended to a row for a ranking of (value, distance, position): with
    n = 1 the margin goes only as far as the cap."""
    fields = []
    for value, distance, position in ranked[:n]:
        fields += [value, repr(distance).encode(), str(position).encode()]
    gap = round(ranked[1][1] - ranked[0][1], MARGIN_DECIMALS)
    return fields + [repr(gap if n > 1 or gap <= cap else cap).encode()]


def best_two(value, comparison):
    """(value, distance, position) of the two nearest cities under a comparison."""
    if comparison == "bytes":
        return [(m.value.encode(), m.distance, CITIES.index(m.value.encode())) for m in pyqorn.match(value, CITIES, 2)]
    return [(CITIES[i], d, i) for _, d, i in Index(CITIES, comparison="text").match(value, 2)]


@pytest.mark.parametrize("comparison", ["text", "bytes"])
@pytest.mark.parametrize("n", [1, 2])
def test_every_row_is_written_as_it_was_with_its_best_candidates(files, n, comparison):
    result = run(*match_args("-N", str(n), "--comparison", comparison), cwd=files)
    assert result.returncode == 0, result.stderr
    candidates, table, summary, long_rows, unclosed = result.stderr.decode().splitlines()
    assert candidates == "pyqorn-match: read 6 candidates from column 'city' of cities.csv"
    assert table == "pyqorn-match: ranking with the built-in table of 688 weights"
    assert re.fullmatch(r"pyqorn-match: read 10 rows, ranked 7, passed over 3 empty fields in "
                        r"[\d.]+ s \([\d,]+ rows/s\)", summary)
    assert long_rows == "pyqorn-match: 1 row has more fields than the header; their new " \
                        "fields follow all of theirs"
    assert unclosed == "pyqorn-match: a quote opened on line 9 never closes; that row was read as " \
                       "its own line"

    # Every line ends in CR LF, as the input's lines do, the last one's too, and begins
    # with its input line unchanged, the byte-order mark included.
    written = (files / "cleaned.csv").read_bytes()
    assert written.endswith(b"\r\n") and written.count(b"\n") == written.count(b"\r\n")
    out_lines = written.split(b"\r\n")[:-1]
    # The input's own lines, the byte-order mark included (the reading rules leave it out).
    in_lines = [line[:-1] if line.endswith(b"\r") else line for line in FIELDS.split(b"\n")]
    assert len(out_lines) == len(in_lines)
    assert all(out.startswith(line) for line, out in zip(in_lines, out_lines))

    names = [f"{name}_{i}" for i in range(1, n + 1) for name in ("match", "distance", "index")]
    assert reference.split_fields(out_lines[0][3:]) == [b"id", b"city", b"note"] + \
        [name.encode() for name in names] + [b"margin"]

    ranked = []
    for line, out in zip(in_lines[1:], out_lines[1:]):
        fields, written_fields = reference.split_fields(line), reference.split_fields(out)
        # The new fields come under their names, or after all of a longer row's fields.
        assert written_fields[:len(fields)] == fields
        appended = written_fields[max(len(fields), 3):]
        value = fields[1] if len(fields) > 1 else b""
        if not value:
            assert set(appended) <= {b""}
            continue
        ranked.append(fields[0])
        best = best_two(value, comparison)
        assert appended == appended_fields(best, n)
        assert float(appended[1]) == best[0][1]
    assert ranked == RANKED_ROWS
    assert b'"Washington, D.C."' in written and b'"Lyon ""de"""' in written


@pytest.mark.parametrize("comparison", ["text", "bytes"])
@pytest.mark.parametrize("cap", ["inf", "2", "0.5"])
def test_the_margin_goes_as_far_as_its_cap(files, cap, comparison):
    result = run(*match_args("--margin-cap", cap, "--comparison", comparison), cwd=files)
    assert result.returncode == 0, result.stderr
    out = (files / "cleaned.csv").read_bytes().split(b"\r\n")[1:-1]
    for line in out:
        fields = reference.split_fields(line)
        value = fields[1] if len(fields) > 1 else b""
        if value:
            assert fields[-1] == appended_fields(best_two(value, comparison), 1, float(cap))[-1]


def test_new_field_names_step_aside_for_the_header_s_own(tmp_path):
    (tmp_path / "cities.csv").write_bytes(OPTIONS)
    (tmp_path / "fields.csv").write_bytes(b"city,margin,city_margin\nOsl0,1,2\n")
    result = run(*match_args(), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    header = (tmp_path / "cleaned.csv").read_bytes().split(b"\n")[0]
    assert header == b"city,margin,city_margin,city2_match_1,city2_distance_1,city2_index_1," \
                     b"city2_margin"


def test_results_do_not_depend_on_workers_or_chunks(tmp_path):
    (tmp_path / "cities.csv").write_bytes(OPTIONS)
    # More rows than a chunk holds, empty fields among them.
    readings = ["0s1o", "rnadrid", "Lonclon", "", "Mi1an", "Lyon de", "Washingt0n"]
    values = [readings[i % 7] + "x" * (i % 3) if readings[i % 7] else "" for i in range(9000)]
    (tmp_path / "fields.csv").write_text(
        "n,city\n" + "".join(f"{i},{value}\n" for i, value in enumerate(values)))
    outputs = {}
    # More workers than cores, and more than a thread count can hold, mean every core.
    for workers in ["1", "0", "3", str(2**63)]:
        result = run(*match_args("--workers", workers, "-N", "2", output=f"w{workers}.csv"),
                     cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        outputs[workers] = (tmp_path / f"w{workers}.csv").read_bytes()
    assert outputs["0"] == outputs["1"] == outputs["3"] == outputs[str(2**63)]
    index = Index(CITIES)
    out_lines = outputs["1"].split(b"\n")[1:-1]
    assert len(out_lines) == len(values)
    for value, out in zip(values, out_lines):
        appended = reference.split_fields(out)[2:]
        if value:
            assert appended == appended_fields([(h.value, h.distance, h.index)
                                                for h in index.match(value, 2)], 2)
        else:
            assert set(appended) <= {b""}


def test_quiet_writes_nothing_on_stderr(files):
    result = run(*match_args("--quiet"), cwd=files)
    assert result.returncode == 0 and result.stderr == b""
    assert (files / "cleaned.csv").exists()


def test_a_progress_bar_is_shown_on_a_terminal_only(files):
    def stderr_on_terminal(*extra):
        primary, secondary = pty.openpty()
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        process = subprocess.Popen([sys.executable, "-m", "pyqorn_index", *match_args(*extra)],
                                   cwd=files, stdout=subprocess.DEVNULL, stderr=secondary)
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(primary, 4096)
            except OSError:  # the terminal is gone once the process has ended
                break
            if not chunk:
                break
            shown += chunk
        os.close(primary)
        assert process.wait() == 0
        return shown.decode()

    shown = stderr_on_terminal()
    assert "100%" in shown and "10 rows" in shown and "pyqorn-match: read 10 rows" in shown
    assert stderr_on_terminal("--quiet") == ""


@pytest.mark.parametrize(
    "args, message",
    [
        (match_args(fields="missing.csv"), "No such file or directory: 'missing.csv'"),
        (match_args(fields="."), "Is a directory: '.'"),
        (["fields.csv", "--column", "city", "--options", "missing.csv", "--key", "city", "-o", "x.csv"],
         "No such file or directory: 'missing.csv'"),
        (match_args("--transitions", "missing.csv"), "No such file or directory: 'missing.csv'"),
        (["fields.csv", "--column", "town", "--options", "cities.csv", "--key", "city", "-o", "x.csv"],
         "column 'town' is not in the header of fields.csv; its header holds ['id', 'city', 'note']"),
        (["fields.csv", "--column", "city", "--options", "cities.csv", "--key", "town", "-o", "x.csv"],
         "key 'town' is not a column of cities.csv; its header holds ['city', 'country']"),
        (match_args(output="./fields.csv"), "the output ./fields.csv is the input"),
        (match_args(output="sub/../cities.csv"), "the output sub/../cities.csv is the options file"),
        (match_args("--transitions", "table.csv", output="link.csv"),
         "the output link.csv is the transitions file"),
        (match_args(output="sub"), "the output sub is a directory"),
        (match_args(output="missing/cleaned.csv"),
         "No such file or directory: 'missing/cleaned.csv'"),
    ],
)
def test_errors_are_one_line_and_exit_2(files, args, message):
    (files / "sub").mkdir()
    (files / "table.csv").write_bytes(b"x,a\nb,1\n")
    (files / "link.csv").symlink_to("table.csv")
    before = sorted(p.name for p in files.iterdir())
    result = run(*args, cwd=files)
    assert result.returncode == 2
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("pyqorn-match: ") and message in lines[0]
    assert sorted(p.name for p in files.iterdir()) == before
    assert (files / "fields.csv").read_bytes() == FIELDS


@pytest.mark.parametrize(
    "sent, status, said",
    [
        (signal.SIGINT, 130, "interrupted"),
        (signal.SIGTERM, 143, "ended by SIGTERM"),
        (signal.SIGHUP, 129, "ended by SIGHUP"),
    ],
)
def test_ctrl_c_sigterm_and_sighup_leave_the_output_as_it_was(files, sent, status, said):
    # The input is a pipe that the test holds open, so the run is still going when it
    # is stopped.
    os.mkfifo(files / "pipe.csv")
    (files / "cleaned.csv").write_bytes(b"an earlier result\n")
    process = subprocess.Popen([sys.executable, "-m", "pyqorn_index", *match_args(fields="pipe.csv")],
                               cwd=files, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=reference.ctrl_c_as_at_a_terminal)
    try:
        pipe = open_for_writing(files / "pipe.csv", process)
        pipe.write(b"id,city\n" + b"1,0s1o\n" * 5000)
        pipe.flush()
        deadline = time.monotonic() + 60
        while not leftovers(files) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert leftovers(files), "the run never began its output"
        reference.wait_until_blocked_reading(process, pipe)
        process.send_signal(sent)
        _, stderr = process.communicate(timeout=60)
        pipe.close()
    finally:
        process.kill()
    assert process.returncode == status
    assert stderr.decode().splitlines() == [f"pyqorn-match: {said}; cleaned.csv is left as it was"]
    assert (files / "cleaned.csv").read_bytes() == b"an earlier result\n"
    assert leftovers(files) == []


def open_for_writing(fifo, process):
    """The pipe's writing end, once the process has opened the reading end; a process
    that ends first fails the test rather than leave it waiting."""
    while True:
        try:
            descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            assert process.poll() is None, process.communicate()
            time.sleep(0.05)
            continue
        os.set_blocking(descriptor, True)
        return open(descriptor, "wb")


def test_a_failed_write_leaves_the_output_as_it_was(files):
    # Files may grow to 64 KiB only, so writing the output fails part way, as on a full
    # disk. (CPython ignores SIGXFSZ, so the write raises instead.)
    (files / "fields.csv").write_bytes(b"id,city\n" + b"1,0s1o\n" * 20000)
    (files / "cleaned.csv").write_bytes(b"an earlier result\n")

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, resource.RLIM_INFINITY))

    result = run(*match_args(), cwd=files, preexec_fn=limit_file_size)
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == \
        ["pyqorn-match: [Errno 27] File too large: 'cleaned.csv'"]
    assert (files / "cleaned.csv").read_bytes() == b"an earlier result\n"
    assert leftovers(files) == []


def test_the_console_script_is_installed_beside_the_interpreter():
    script = Path(sys.executable).parent / "pyqorn-match"
    result = subprocess.run([str(script), "--help"], capture_output=True, text=True)
    assert result.returncode == 0 and "--column" in result.stdout


# --- the files people have -------------------------------------------------------------

DATA = reference.DATA
BOM = b"\xef\xbb\xbf"
NAMES = b"name\nAnna Berg\nBob Stone\nCarl Lind\nDora Lind\n"


def expected_fields(value, candidates, n, cap=5.0, encoding="utf-8", decimal=b"."):
    """The fields appended for a value ranked against a list of candidates, distances
    and margins with the decimal mark given."""
    index = Index(candidates)
    ranked = [(hit.value if isinstance(hit.value, bytes) else hit.value.encode(encoding), hit.distance, hit.index)
              for hit in index.match(value, max(n, 2))]
    fields = appended_fields(ranked, n, cap) if len(ranked) > 1 else \
        [ranked[0][0], repr(ranked[0][1]).encode(), str(ranked[0][2]).encode(), b""]
    fields = fields[:-1] + [b""] * 3 * (n - len(ranked[:n])) + fields[-1:]
    numbers = set(range(1, len(fields) - 1, 3)) | {len(fields) - 1}
    return [field.replace(b".", decimal) if i in numbers else field for i, field in enumerate(fields)]


def assert_cleaned(source, written, cleaned, delimiter=b",", encoding="utf-8", decimal=b"."):
    """Every record of `source` is written with its own bytes, each of its fields in
    place, and then, for each (position, candidates, n) of `cleaned`, the fields its
    value ranks to; an empty value gets empty ones."""
    records_in = reference.csv_records(source, delimiter)
    records_out = reference.csv_records(written, delimiter)
    assert len(records_out) == len(records_in)
    width = len(records_in[0][3])
    for (_, lines, raw, fields, _), (_, written_lines, out, out_fields, _) in zip(records_in[1:], records_out[1:]):
        assert out.startswith(raw) and written_lines == lines
        assert out_fields[:len(fields)] == fields
        appended = out_fields[max(len(fields), width):]
        for position, candidates, n in cleaned:
            value = fields[position] if position < len(fields) else b""
            size = 3 * n + 1
            group, appended = appended[:size], appended[size:]
            if value:
                assert group == expected_fields(value.decode(encoding), candidates, n, encoding=encoding,
                                                decimal=decimal)
            else:
                assert set(group) == {b""}
        assert appended == []


def test_a_spreadsheet_export_keeps_its_records_whole(files):
    # A byte-order mark, CR LF line ends, a quoted field that holds a line break and
    # one that holds quotes.
    source = (DATA / "forms_spreadsheet.csv").read_bytes()
    (files / "forms.csv").write_bytes(source)
    result = run("forms.csv", "--column", "city", "--options", "cities.csv", "--key", "city", "-N", "2",
                 "-o", "cleaned.csv", cwd=files)
    assert result.returncode == 0, result.stderr
    written = (files / "cleaned.csv").read_bytes()
    assert written.startswith(BOM + b"id,name,city,note,match_1,")
    assert b'2,Bob Stone,rnadrid,"called twice,\r\nleft a message",Madrid,' in written
    assert_cleaned(source, written, [(2, CITIES, 2)])
    assert "pyqorn-match: 1 row spans several lines (quoted line breaks), written whole\n" in result.stderr.decode()


# The export's amounts have a decimal comma (1,50 and 12,00), and so the distances and
# margins written have one, unless --decimal says otherwise.
@pytest.mark.parametrize("given, decimal", [([], b","), (["--delimiter", ";"], b","), (["--decimal", "."], b".")])
def test_a_semicolon_export_is_read_and_written_with_semicolons(files, given, decimal):
    source = (DATA / "forms_semicolon.csv").read_bytes()
    (files / "forms.csv").write_bytes(source)
    result = run(*match_args(*given, fields="forms.csv"), cwd=files)
    assert result.returncode == 0, result.stderr
    written = (files / "cleaned.csv").read_bytes()
    assert written.startswith(b"id;city;amount;match_1;distance_1;index_1;margin\r\n")
    # A comma separates nothing here: a value that holds one is written unquoted.
    assert b'3;"Washingt0n, 0.C.";3;Washington, D.C.;1' + decimal + b'4;3;' in written
    assert_cleaned(source, written, [(1, CITIES, 1)], delimiter=b";", decimal=decimal)
    assert ("distances and margins are written with a decimal comma" in result.stderr.decode()) == (decimal == b",")


def test_a_delimiter_that_splits_nothing_leaves_the_column_unfound(files):
    (files / "forms.csv").write_bytes((DATA / "forms_semicolon.csv").read_bytes())
    result = run(*match_args("--delimiter", ",", fields="forms.csv"), cwd=files)
    assert result.returncode == 2
    assert result.stderr.decode() == ("pyqorn-match: column 'city' is not in the header of forms.csv; "
                                      "its header holds ['id;city;amount']\n")


LATIN1_CITIES = "city\nZürich\nKöln\nMünchen\nOslo\n".encode()


def test_latin_1_input_stops_with_the_line_and_the_way_out(files):
    (files / "forms.csv").write_bytes((DATA / "forms_latin1.csv").read_bytes())
    (files / "cities.csv").write_bytes(LATIN1_CITIES)
    result = run(*match_args(fields="forms.csv"), cwd=files)
    assert result.returncode == 2
    assert result.stderr.decode() == ("pyqorn-match: line 2 of forms.csv is not utf-8 text (byte 0xfc); give "
                                      "the file's encoding with --encoding, such as --encoding cp1252 or "
                                      "latin-1\n")
    assert not (files / "cleaned.csv").exists() and leftovers(files) == []


def test_latin_1_input_is_ranked_as_text_and_written_in_latin_1(files):
    source = (DATA / "forms_latin1.csv").read_bytes()
    (files / "forms.csv").write_bytes(source)
    (files / "cities.csv").write_bytes(LATIN1_CITIES)
    result = run(*match_args("--encoding", "latin-1", fields="forms.csv"), cwd=files)
    assert result.returncode == 0, result.stderr
    written = (files / "cleaned.csv").read_bytes()
    # Each value was ranked as its text, so an accented letter equals the candidate's
    # own (under the byte comparison, its two UTF-8 bytes would cost 1 each against
    # themselves), and the output is Latin-1 throughout.
    assert b"1,Z\xfcrich,Z\xfcrich,0.0,0," in written and b"3,M\xfcnchen,M\xfcnchen,0.0,2," in written
    candidates = reference.read_options(LATIN1_CITIES, b"city")
    assert_cleaned(source, written, [(1, [c.decode() for c in candidates], 1)], encoding="latin-1")


def test_a_match_the_encoding_cannot_hold_is_an_error(files):
    (files / "forms.csv").write_bytes(b"id,city\n1,Oslo\n2,\xa3\xf3d\xbc\n")
    (files / "cities.csv").write_bytes("city\nOslo\nŁódź\n".encode())
    result = run(*match_args("--encoding", "latin-1", fields="forms.csv"), cwd=files)
    assert result.returncode == 2
    assert result.stderr.decode() == (
        "pyqorn-match: line 3 of forms.csv: the match 'Łódź' for 'city' cannot be written in iso8859-1, the "
        "input's encoding; convert the input to UTF-8 (iconv -f iso8859-1 -t utf-8) and run again with "
        "--encoding utf-8\n")
    assert not (files / "cleaned.csv").exists()


def test_an_options_column_with_a_gap_is_reported_and_read_whole_when_asked(files):
    (files / "cities.csv").write_bytes((DATA / "options_gap.csv").read_bytes())
    (files / "fields.csv").write_bytes(b"id,city\n1,Lisb0n\n")
    result = run(*match_args(), cwd=files)
    assert result.returncode == 0, result.stderr
    said = result.stderr.decode().splitlines()
    assert said[0] == ("pyqorn-match: the empty field on line 4 of cities.csv ended the list of 'city'; 4 rows "
                       "after it with values were not read (--skip-empty reads every non-empty field)")
    assert said[1] == "pyqorn-match: read 2 candidates from column 'city' of cities.csv"
    assert b"1,Lisb0n,Lisbon," not in (files / "cleaned.csv").read_bytes()

    result = run(*match_args("--skip-empty"), cwd=files)
    assert result.returncode == 0, result.stderr
    assert result.stderr.decode().splitlines()[0] == \
        "pyqorn-match: read 6 candidates from column 'city' of cities.csv"
    assert b"1,Lisb0n,Lisbon,0.5,4," in (files / "cleaned.csv").read_bytes()


def test_several_columns_are_cleaned_in_one_run(files):
    source = (DATA / "forms_spreadsheet.csv").read_bytes()
    (files / "forms.csv").write_bytes(source)
    (files / "names.csv").write_bytes(NAMES)
    result = run("forms.csv", "--column", "name", "--options", "names.csv", "--key", "name",
                 "--column", "city", "--options", "cities.csv", "--key", "city", "-o", "cleaned.csv", cwd=files)
    assert result.returncode == 0, result.stderr
    written = (files / "cleaned.csv").read_bytes()
    header = written.split(b"\r\n")[0]
    assert header == BOM + b"id,name,city,note,name_match_1,name_distance_1," \
        b"name_index_1,name_margin,city_match_1,city_distance_1,city_index_1,city_margin"
    names = reference.read_options(NAMES, b"name")
    assert_cleaned(source, written, [(1, names, 1), (2, CITIES, 1)])
    assert re.search(r"read 5 rows, ranked 4 in name and 4 in city, passed over 1 and 1 empty fields",
                     result.stderr.decode())


@pytest.mark.parametrize(
    "args, message",
    [
        (["--column", "city", "--column", "id", "--options", "cities.csv", "--options", "cities.csv",
          "--options", "cities.csv", "--key", "city"],
         "--options is given 3 times for 2 columns: give it once for all of them or once for each, in the "
         "order of --column"),
        (["--column", "city", "--column", "city", "--options", "cities.csv", "--key", "city"],
         "--column 'city' is given twice"),
    ],
)
def test_columns_options_and_keys_pair_by_order(files, args, message):
    result = run("fields.csv", *args, "-o", "cleaned.csv", cwd=files)
    assert result.returncode == 2
    assert result.stderr.decode() == f"pyqorn-match: {message}\n"


@pytest.mark.parametrize("option", [["-N", "2"], ["--transitions", "t.csv"], ["--allowed", "ab"],
                                    ["--workers", "2"], ["--margin-cap", "2"], ["--delimiter", ";"],
                                    ["--encoding", "utf-8"], ["-o", "x.csv"], ["--quiet"], ["--skip-empty"],
                                    ["--review", "r.csv"], ["--accept-margin", "1"], ["--options-delimiter", ";"],
                                    ["--options-encoding", "cp1252"], ["--decimal", ","]])
def test_an_option_that_takes_one_value_refuses_a_second(files, option):
    result = run(*match_args(*option, *option), cwd=files)
    assert result.returncode == 2
    named = {"-o": "-o/--output", "--quiet": "-q/--quiet"}.get(option[0], option[0])
    assert f"argument {named}: may be given once only" in result.stderr.decode()
    assert not (files / "cleaned.csv").exists()


@pytest.mark.parametrize(
    "option, message",
    [
        (["--margin-cap", "0"], "the margin's cap must be a distance above 0 (inf for the exact margin), not 0.0"),
        (["--margin-cap", "nan"], "not nan"),
        (["--margin-cap", "-1"], "not -1.0"),
        (["--review", "r.csv"], "--review and --accept-margin go together"),
        (["--accept-margin", "2"], "--review and --accept-margin go together"),
        (["--review", "r.csv", "--accept-margin", "6"],
         "--accept-margin 6 is above --margin-cap 5, beyond which margins are not known"),
        (["--accept-margin", "nan", "--review", "r.csv"], "must be a distance of 0 or more, not nan"),
        (["--encoding", "utf-16"], "utf-16 does not write ASCII as ASCII"),
        (["--encoding", "klingon"], "unknown encoding 'klingon'"),
        # Its two-byte characters hold the bytes of quotes and commas.
        (["--encoding", "iso2022_jp"], "iso2022_jp writes some characters with the byte of a double quote, on "
                                       "which records are split before they are decoded"),
        (["--encoding", "iso2022-jp-2004"], "iso2022-jp-2004 writes some characters with the byte of a double"),
        (["--encoding", "utf-7"], "utf-7 does not write ASCII as ASCII"),
        # Shift JIS is taken, but its second bytes include the backslash.
        (["--encoding", "shift_jis", "--delimiter", "\\"],
         "shift_jis writes the byte of --delimiter '\\\\' within some characters too; give another"),
        (["--options-encoding", "shift_jis", "--options-delimiter", "\\"],
         "shift_jis writes the byte of --options-delimiter '\\\\' within some characters too; give another"),
        (["--options-encoding", "utf-16"], "argument --options-encoding: utf-16 does not write ASCII as ASCII"),
        (["--decimal", ";"], "argument --decimal: invalid choice: ';'"),
        (["--delimiter", '"'], "must be one ASCII character other than a double quote or a line end"),
        (["-N", "0"], "must be 1 or more, not 0"),
    ],
)
def test_options_out_of_range_are_refused(files, option, message):
    result = run(*match_args(*option), cwd=files)
    assert result.returncode == 2
    assert message in result.stderr.decode()
    assert not (files / "cleaned.csv").exists()


@pytest.mark.parametrize("command", ["pyqorn_index", "pyqorn_fit"])
def test_the_version_is_the_installed_one(command):
    result = subprocess.run([sys.executable, "-m", command, "--version"], capture_output=True, text=True)
    assert result.returncode == 0
    name = {"pyqorn_index": "pyqorn-match", "pyqorn_fit": "pyqorn-fit"}[command]
    assert result.stdout == f"{name} {importlib.metadata.version('pyqorn')}\n"


def test_standard_input_and_output(files):
    into_file = run(*match_args("-N", "2"), cwd=files)
    assert into_file.returncode == 0, into_file.stderr
    piped = run("-", "--column", "city", "--options", "cities.csv", "--key", "city", "-N", "2",
                input=FIELDS, cwd=files)
    assert piped.returncode == 0, piped.stderr
    assert piped.stdout == (files / "cleaned.csv").read_bytes()
    assert piped.stderr.decode().splitlines()[2].startswith("pyqorn-match: read 10 rows")


@pytest.mark.parametrize(
    "review, said",
    [
        ([], b""),
        # The review file would hold the rows read so far only: it is left as it was.
        (["--review", "review.csv", "--accept-margin", "3"],
         b"pyqorn-match: standard output was closed before the end; review.csv is left as it was\n"),
    ],
)
def test_a_reader_that_goes_away_ends_the_run_quietly(files, review, said):
    (files / "fields.csv").write_bytes(b"id,city\n" + b"1,0s1o\n" * 100000)
    (files / "review.csv").write_bytes(b"an earlier review\n")
    process = subprocess.Popen([sys.executable, "-m", "pyqorn_index", "fields.csv", "--column", "city",
                                "--options", "cities.csv", "--key", "city", *review],
                               cwd=files, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.read(100)
    process.stdout.close()
    # 128 + SIGPIPE, as a shell reports a command that SIGPIPE ended.
    assert process.wait(timeout=60) == 141
    assert process.stderr.read() == said
    assert (files / "review.csv").read_bytes() == b"an earlier review\n" and leftovers(files) == []


def test_rows_below_the_accepted_margin_also_go_to_the_review_file(files):
    result = run(*match_args("--review", "review.csv", "--accept-margin", "2"), cwd=files)
    assert result.returncode == 0, result.stderr
    written = (files / "cleaned.csv").read_bytes().split(b"\r\n")
    reviewed = (files / "review.csv").read_bytes().split(b"\r\n")
    assert reviewed[0] == written[0]
    below = [line for line in written[1:-1]
             if reference.split_fields(line)[-1] and float(reference.split_fields(line)[-1]) < 2]
    assert reviewed[1:-1] == below and len(below) == 1
    assert "pyqorn-match: 1 row with a margin below 2 went to review.csv too" in result.stderr.decode()


def test_the_review_file_is_neither_an_input_nor_the_output(files):
    for review, message in [("cleaned.csv", "the output cleaned.csv is the review file"),
                            ("cities.csv", "the review file cities.csv is the options file")]:
        result = run(*match_args("--review", review, "--accept-margin", "1"), cwd=files)
        assert result.returncode == 2
        assert result.stderr.decode() == f"pyqorn-match: {message}; write the result elsewhere\n"


@pytest.mark.parametrize("n", ["5", "6", "7", "2147483648", str(2**63), str(10**30)])
def test_n_beyond_the_candidates_writes_them_all(files, n):
    result = run(*match_args("-N", n), cwd=files)
    assert result.returncode == 0, result.stderr
    written = (files / "cleaned.csv").read_bytes()
    header = written.split(b"\r\n")[0]
    shown = min(int(n), len(CITIES))
    assert header.endswith(b",".join(f"{name}_{shown}".encode() for name in ("match", "distance", "index"))
                           + b",margin")
    assert_cleaned(FIELDS.replace(b'7,"Mi1an', b"7,Mi1an"), written.replace(b'7,"Mi1an"', b"7,Mi1an"),
                   [(1, CITIES, shown)])


@pytest.mark.parametrize("limit, value", [("CHUNK_ROWS", 2), ("CHUNK_BYTES", 1), ("CHUNK_HITS", 7),
                                          ("CHUNK_HITS", 1)])
def test_chunk_limits_change_nothing_written(files, monkeypatch, limit, value):
    # In-process, so that a limit can be lowered below the rows of the file.
    monkeypatch.chdir(files)

    def clean(output):
        assert cli.main(match_args("-N", "3", "--quiet", output=output)) == 0
        return (files / output).read_bytes()

    whole = clean("whole.csv")
    monkeypatch.setattr(cli, limit, value)
    assert clean("chunked.csv") == whole


def numbers_held(value):
    """How many numbers a value holds, through lists and the attributes of objects."""
    if isinstance(value, int):
        return 1
    if isinstance(value, (list, tuple, set)):
        return sum(numbers_held(item) for item in value)
    return sum(numbers_held(item) for item in vars(value).values())


def test_the_summary_holds_as_many_numbers_whatever_the_rows(files, monkeypatch, capsys):
    kept = []
    report = cli._report
    monkeypatch.setattr(cli, "_report", lambda args, columns, counts, seconds:
                        (kept.append(counts), report(args, columns, counts, seconds)))
    monkeypatch.chdir(files)
    for rows in (50, 100):
        # Rows of two lines, then rows whose quote never closes (no line after them
        # holds a quote that could close it).
        (files / "fields.csv").write_bytes(
            b"id,city,note\n" + b"".join(b'%d,Oslo,"two\nlines"\n' % i for i in range(rows))
            + b"".join(b'%d,x","\n' % i for i in range(rows // 2)))
        assert cli.main(match_args()) == 0
        said = capsys.readouterr().err.splitlines()
        # Rows of several lines are counted, not listed: an export with notes has many.
        assert f"pyqorn-match: {rows} rows span several lines (quoted line breaks), written whole" in said
        unclosed = 2 * rows + 2
        assert f"pyqorn-match: a quote opened on lines {unclosed}, {unclosed + 1}, {unclosed + 2} and " \
               f"{rows // 2 - 3} more never closes; each such row was read as its own line" in said
    assert numbers_held(kept[0]) == numbers_held(kept[1])


def test_an_encoding_whose_bytes_hold_quotes_is_refused_before_reading(files):
    (files / "jp.csv").write_bytes("id,city\n1,亂\n".encode("iso2022_jp"))
    (files / "o.csv").write_text("city\n亂\n")
    result = run("jp.csv", "--column", "city", "--options", "o.csv", "--key", "city", "--encoding", "iso2022_jp",
                 cwd=files)
    assert result.returncode == 2 and result.stdout == b""
    assert result.stderr.decode().splitlines() == [
        "pyqorn-match: argument --encoding: iso2022_jp writes some characters with the byte of a double quote, on "
        "which records are split before they are decoded; convert the file to UTF-8 first "
        "(see pyqorn-match --help)"]


def test_shift_jis_is_read_though_its_second_bytes_are_ascii(files):
    # The second byte of ソ and 表 is a backslash, of 院 a 'A'; none is one the records are split on.
    source = "id,city,note\n1,ソウノレ,表\n2,\"病院, 東京\",x\n".encode("shift_jis")
    (files / "jp.csv").write_bytes(source)
    (files / "o.csv").write_text("city\nソウル\n\"病院, 東京\"\n")
    result = run("jp.csv", "--column", "city", "--options", "o.csv", "--key", "city", "--encoding", "shift_jis",
                 "-q", cwd=files)
    assert result.returncode == 0, result.stderr
    assert_cleaned(source, result.stdout, [(1, ["ソウル", "病院, 東京"], 1)], encoding="shift_jis")
    assert result.stdout.decode("shift_jis").splitlines()[1].startswith("1,ソウノレ,表,ソウル,")


class _Shifting(codecs.IncrementalDecoder):
    """A codec that keeps a state: the byte 0xFF switches what 0x80 to 0xFE stand for
    between U+0080-U+00FE and U+0100-U+017E; ASCII is ASCII in both."""

    upper = False

    @staticmethod
    def encode(text, errors="strict"):
        written, upper = bytearray(), False
        for position, character in enumerate(text):
            point = ord(character)
            if point < 0x80:
                written.append(point)
                continue
            if not 0x80 <= point <= 0x17E or point == 0xFF:
                if errors == "ignore":
                    continue
                raise UnicodeEncodeError("shifting", text, position, position + 1, "not a character of it")
            if (point > 0xFF) != upper:
                written.append(0xFF)
                upper = not upper
            written.append(point - 0x80 if upper else point)
        return bytes(written), len(text)

    def decode(self, data, final=False):
        read = []
        for byte in bytes(data):
            if byte == 0xFF:
                self.upper = not self.upper
            else:
                read.append(chr(byte + 0x80 if self.upper and byte >= 0x80 else byte))
        return "".join(read)

    @classmethod
    def decode_whole(cls, data, errors="strict"):
        return cls().decode(data), len(data)


codecs.register(lambda name: codecs.CodecInfo(_Shifting.encode, _Shifting.decode_whole, name="shifting",
                                              incrementaldecoder=_Shifting) if name == "shifting" else None)


def test_an_encoding_that_keeps_a_state_is_refused(files, capsys):
    assert "\u0101\u0081".encode("shifting").decode("shifting") == "\u0101\u0081"
    with pytest.raises(SystemExit) as ended:
        cli.main(match_args("--encoding", "shifting"))
    assert ended.value.code == 2
    assert "shifting reads the bytes of a character by what came before them" in capsys.readouterr().err


def closing(descriptor):
    return lambda: os.close(descriptor)


@pytest.mark.parametrize(
    "closed, args, message",
    [
        (1, match_args(output="-"), "standard output is closed; give the output as a file"),
        (1, match_args("--review", "-", "--accept-margin", "1"), "standard output is closed; give the review file "
                                                                 "as a file"),
        (0, match_args(fields="-"), "standard input is closed; give the input as a file"),
    ],
)
def test_a_closed_standard_stream_is_an_error(files, closed, args, message):
    result = run(*args, cwd=files, preexec_fn=closing(closed))
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == [f"pyqorn-match: {message}"]
    assert not (files / "cleaned.csv").exists() and leftovers(files) == []


def test_a_full_standard_output_is_an_error(files):
    with open("/dev/full", "wb") as full:
        result = subprocess.run([sys.executable, "-m", "pyqorn_index", *match_args(output="-")], cwd=files,
                                stdout=full, stderr=subprocess.PIPE)
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == ["pyqorn-match: [Errno 28] No space left on device: "
                                                   "'standard output'"]


@pytest.mark.parametrize("stderr", ["closed", "/dev/full"])
@pytest.mark.parametrize("args, status", [(match_args(), 0), (match_args("-N", "0"), 2),
                                          (match_args(fields="missing.csv"), 2)])
def test_a_closed_or_full_standard_error_leaves_the_exit_status(files, stderr, args, status):
    with open(os.devnull if stderr == "closed" else stderr, "wb") as target:
        result = subprocess.run([sys.executable, "-m", "pyqorn_index", *args], cwd=files, stdout=subprocess.PIPE,
                                stderr=target, preexec_fn=closing(2) if stderr == "closed" else None)
    assert result.returncode == status and result.stdout == b""
    assert (files / "cleaned.csv").exists() == (status == 0)


@pytest.mark.parametrize(
    "command, args, message",
    [
        ("pyqorn_index", [], "the following arguments are required: input, --column, --options, --key"),
        ("pyqorn_index", ["in.csv", "--column", "c", "--options", "o.csv", "--key", "k", "--colour"],
         "unrecognized arguments: --colour"),
        ("pyqorn_index", ["in.csv", "--column", "c", "--options", "o.csv", "--key", "k", "-N", "x"],
         "argument -N: invalid int value: 'x'"),
        ("pyqorn_index", ["in.csv", "--column", "c", "--options", "o.csv", "--key", "k", "--review", "r.csv"],
         "--review and --accept-margin go together"),
        ("pyqorn_fit", ["pairs.csv"], "the following arguments are required: output"),
        ("pyqorn_fit", ["pairs.csv", "t.csv", "--comparison", "words"],
         "argument --comparison: invalid choice: 'words' (choose from 'text', 'bytes')"),
    ],
)
def test_argument_errors_are_one_line_and_help_is_whole(tmp_path, command, args, message):
    name = {"pyqorn_index": "pyqorn-match", "pyqorn_fit": "pyqorn-fit"}[command]
    result = subprocess.run([sys.executable, "-m", command, *args], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"{name}: {message} (see {name} --help)\n"
    helped = subprocess.run([sys.executable, "-m", command, "--help"], capture_output=True, text=True)
    assert helped.returncode == 0 and helped.stdout.startswith(f"usage: {name} [-h]")
    assert "--delimiter CHAR" in helped.stdout and helped.stderr == ""
    assert os.listdir(tmp_path) == []


def test_a_header_split_at_a_byte_within_characters_is_refused(files):
    # Johab writes some Hangul with a semicolon as their second byte.
    (files / "kr.csv").write_bytes("id;city\n1;서울\n".encode("johab"))
    result = run(*match_args("--encoding", "johab", fields="kr.csv"), cwd=files)
    assert result.returncode == 2
    assert result.stderr.decode() == ("pyqorn-match: the header of kr.csv is split at ';', a byte that johab writes "
                                      "within some characters too; give the field separator with --delimiter, or "
                                      "convert the file to UTF-8\n")
    assert not (files / "cleaned.csv").exists()


# --- the spreadsheet round trip ---------------------------------------------------------

# A spreadsheet of a comma-decimal locale saves its sheets with ';' between fields, in
# cp1252: the export and the candidates it comes with.
COMMA_DECIMAL = DATA / "forms_comma_decimal.csv"
CP1252_OPTIONS = DATA / "options_semicolon_cp1252.csv"
CP1252_CITIES = ["München", "Wien", "Zürich", "Köln"]


@pytest.mark.parametrize(
    "input_encoding, options_encoding, written",
    [
        # The options are read like the input: its separator told from its header, and
        # in the input's encoding, since it does not read as UTF-8.
        ("cp1252", [], "cp1252"),
        ("utf-8", ["--options-encoding", "cp1252"], "utf-8"),
        ("cp1252", ["--options-encoding", "windows-1252"], "cp1252"),
    ],
)
def test_a_semicolon_cp1252_options_file_is_read_like_the_input(files, input_encoding, options_encoding, written):
    source = COMMA_DECIMAL.read_bytes().decode("cp1252").encode(input_encoding)
    (files / "forms.csv").write_bytes(source)
    (files / "cities.csv").write_bytes(CP1252_OPTIONS.read_bytes())
    result = run(*match_args("--encoding", input_encoding, *options_encoding, fields="forms.csv"), cwd=files)
    assert result.returncode == 0, result.stderr
    assert "pyqorn-match: read 4 candidates from column 'city' of cities.csv" in result.stderr.decode()
    out = (files / "cleaned.csv").read_bytes()
    assert "1;M0nchen;4422,58;;München;".encode(written) in out
    assert_cleaned(source, out, [(1, CP1252_CITIES, 1)], delimiter=b";", encoding=written, decimal=b",")


@pytest.mark.parametrize(
    "args, message",
    [
        ([], "line 2 of cities.csv is not utf-8 text (byte 0xfc); give its encoding with --options-encoding, "
             "such as --options-encoding cp1252"),
        (["--encoding", "ascii"], "line 2 of cities.csv is neither UTF-8 nor ascii text (byte 0xfc); give its "
                                  "encoding with --options-encoding"),
        (["--options-encoding", "utf-8", "--encoding", "cp1252"],
         "line 2 of cities.csv is not utf-8 text (byte 0xfc); give its encoding with --options-encoding, such as"),
        # Told from the header, the separator is ';'; given, another one leaves the key unfound.
        (["--options-delimiter", ",", "--options-encoding", "cp1252"],
         "key 'city' is not a column of cities.csv; its header holds ['country;city']"),
    ],
)
def test_an_options_file_that_is_not_read_as_it_is_written_is_named(files, args, message):
    (files / "forms.csv").write_bytes(b"id;city\n1;Wlen\n")
    (files / "cities.csv").write_bytes(CP1252_OPTIONS.read_bytes())
    result = run(*match_args(*args, fields="forms.csv"), cwd=files)
    assert result.returncode == 2
    (said,) = result.stderr.decode().splitlines()
    assert said.startswith(f"pyqorn-match: {message}")


def with_options(args, options):
    return [options if arg == "cities.csv" else arg for arg in args]


def test_options_are_read_by_the_usual_csv_rules(files):
    # A note across lines, which the one-line rule would read as a row of its own.
    (files / "cities.csv").write_bytes(b'city,note\r\nOslo,"capital,\r\nof Norway"\r\nBergen,\r\n')
    result = run(*match_args(), cwd=files)
    assert result.returncode == 0, result.stderr
    assert "read 2 candidates from column 'city' of cities.csv" in result.stderr.decode()
    # A file of one column whose values hold commas, which no header tells apart.
    (files / "dc.csv").write_bytes(b"city\nWashington, D.C.\nBergen\n")
    result = run(*with_options(match_args("--options-delimiter", "tab"), "dc.csv"), cwd=files)
    assert result.returncode == 0, result.stderr
    assert b'2,"Washingt0n, 0.C.",quoted value with a comma,"Washington, D.C.",' in \
        (files / "cleaned.csv").read_bytes()


def test_a_comma_decimal_export_reads_back_with_numbers_where_numbers_were_written(files):
    (files / "forms.csv").write_bytes(COMMA_DECIMAL.read_bytes())
    (files / "cities.csv").write_bytes(CP1252_OPTIONS.read_bytes())
    result = run(*match_args("--encoding", "cp1252", "-N", "2", fields="forms.csv"), cwd=files)
    assert result.returncode == 0, result.stderr
    out = (files / "cleaned.csv").read_bytes()
    # Every line ends as the export's lines end, the note's own line break included.
    assert out.count(b"\n") == out.count(b"\r\n") == COMMA_DECIMAL.read_bytes().count(b"\n")
    back = pd.read_csv(files / "cleaned.csv", sep=";", decimal=",", thousands=".", encoding="cp1252")
    for column in ("amount", "distance_1", "distance_2", "margin"):
        assert back[column].dtype == "float64", column
    assert back["amount"].tolist() == [4422.58, 1250.0, 12.5, -3.75]
    assert back["match_1"].tolist() == CP1252_CITIES
    assert back["note"][1] == "paid twice;\r\nonce by card"


def test_a_decimal_comma_is_asked_for_with_commas_between_fields(files):
    # Asked for, with commas between fields, each number is quoted.
    result = run(*match_args("--decimal", ","), cwd=files)
    assert result.returncode == 0, result.stderr
    assert b'\r\n1,0s1o,plain,Oslo,"0,7",0,"2,8"\r\n' in (files / "cleaned.csv").read_bytes()
    # Not asked for, commas between fields leave the point, whatever the numbers.
    (files / "forms.csv").write_bytes(b'id,city,amount\n1,0s1o,"4422,58"\n')
    result = run(*match_args(fields="forms.csv"), cwd=files)
    assert result.returncode == 0, result.stderr
    assert (files / "cleaned.csv").read_bytes().endswith(b',Oslo,0.7,0,2.8\n')


@pytest.mark.parametrize(
    "values, comma",
    [
        ([b"4422,58"], True),
        ([b"1.250,00", b"-3,75", b"x"], True),
        # A point between groups of three digits may be either, and tells nothing.
        ([b"12,50", b"1.250"], True),
        ([b"1.250"], False),
        ([b"4422,58", b"12.5"], False),
        ([b"4422.58"], False),
        ([b"0s1o", b"12.03.2024", b"1,2,3", b"a,5"], False),
        ([], False),
    ],
)
def test_a_decimal_comma_is_told_from_the_numbers(values, comma):
    records = [rows.Record(i + 2, 1, value, [value], False) for i, value in enumerate(values)]
    assert cli.decimal_comma(records) is comma


ZIP_NAMES = {"xlsx": ["[Content_Types].xml", "xl/workbook.xml"],
             "ods": ["mimetype", "content.xml"], "zip": ["notes.txt"]}


def zip_file(kind):
    """A real, minimal zip archive of the kind: its first entries named as the
    spreadsheet writes them."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in ZIP_NAMES[kind]:
            archive.writestr(name, "application/vnd.oasis.opendocument.spreadsheet" if name == "mimetype" else "<x/>")
    return buffer.getvalue()


NOT_CSV = [
    ("xlsx", "is an Excel workbook (.xlsx), not CSV text; save the sheet as CSV"),
    ("ods", "is an OpenDocument spreadsheet (.ods), not CSV text; save the sheet as CSV"),
    ("zip", "is a zip archive, not CSV text"),
    ("xls", "is an Excel 97-2003 workbook (.xls) or another Office file, not CSV text"),
    ("pdf", "is a PDF document, not CSV text"),
    ("gzip", "is gzip-compressed, not CSV text; decompress it first"),
    ("utf-16", "is UTF-16 text, not CSV text; save it as CSV UTF-8"),
    ("binary", "is binary data (a NUL byte at offset 7), not CSV text"),
]
NOT_CSV_BYTES = {"xls": b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504), "pdf": b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n",
                 "gzip": gzip.compress(b"id,city\n"), "utf-16": "id,city\n".encode("utf-16"),
                 "binary": b"id,city\x00\x01\x02"}


@pytest.mark.parametrize("role", ["input", "standard input", "options", "transitions"])
@pytest.mark.parametrize("kind, message", NOT_CSV)
def test_a_file_that_is_no_csv_text_is_refused_for_what_it_is(files, role, kind, message):
    content = zip_file(kind) if kind in ZIP_NAMES else NOT_CSV_BYTES[kind]
    (files / "book.csv").write_bytes(content)
    args = {"input": match_args(fields="book.csv"), "standard input": match_args(fields="-"),
            "options": with_options(match_args(), "book.csv"),
            "transitions": match_args("--transitions", "book.csv")}[role]
    result = run(*args, cwd=files, input=content)
    assert result.returncode == 2
    (said,) = result.stderr.decode().splitlines()
    assert said.startswith(f"pyqorn-match: {'standard input' if role == 'standard input' else 'book.csv'} {message}")
    assert not (files / "cleaned.csv").exists()


@pytest.mark.parametrize("offset, refused", [(rows.SNIFFED_BYTES - 1, True), (rows.SNIFFED_BYTES, False)])
def test_only_the_first_block_is_looked_at_for_nul_bytes(files, offset, refused):
    start = b"id,city,note\n1,0s1o,"
    (files / "fields.csv").write_bytes(start + b"x" * (offset - len(start)) + b"\0\n")
    result = run(*match_args(), cwd=files)
    assert result.returncode == (2 if refused else 0), result.stderr
    assert (f"fields.csv is binary data (a NUL byte at offset {offset:,})" in result.stderr.decode()) == refused


TABLE = b"x,a,o,0\no,0.5,1,0.8\n0,,0.8,1\n"


@pytest.mark.parametrize(
    "content, comparison, said",
    [
        # Five weights, and the mirror of "o" under "a".
        (TABLE, "text", "ranking with the 6 weights of table.csv"),
        (TABLE, "bytes", "ranking with the 6 weights of table.csv"),
        (b"\xef\xbb\xbfx,a\r\nb,0x1p-1\r\n", "bytes", "ranking with the 2 weights of table.csv"),
        # A header that gives the text comparison's rules makes a table without weights.
        (b"text dropped=0.6 extra=0.9\n", "text", "ranking with the rules of table.csv, without weights"),
    ],
)
def test_the_summary_names_the_table_and_its_weights(files, content, comparison, said):
    (files / "table.csv").write_bytes(content)
    result = run(*match_args("--transitions", "table.csv", "--comparison", comparison), cwd=files)
    assert result.returncode == 0, result.stderr
    assert f"pyqorn-match: {said}\n" in result.stderr.decode()


@pytest.mark.parametrize(
    "content, comparison",
    [
        ((DATA / "options_people.csv").read_bytes(), "text"),  # a candidates file
        (b"name\nAnna Berg\nBob Stone\n", "text"),
        (b"x,a\nb,0\nc,-1\nd,abc\ne,,1\n", "text"),  # no weight above 0 under a column
        (b"text dropped=0.6 extra=0.9\n", "bytes"),  # rules the byte comparison does not read
        (b"", "text"),
    ],
)
def test_a_transitions_file_without_weights_is_refused(files, content, comparison):
    (files / "table.csv").write_bytes(content)
    result = run(*match_args("--transitions", "table.csv", "--comparison", comparison), cwd=files)
    assert result.returncode == 2
    assert result.stderr.decode() == ("pyqorn-match: table.csv holds no weight of a transitions file: no cell below "
                                      "its header reads as a number above 0 (such as 0.8 in the column 'a' of "
                                      "x,a,o); is it an options file?\n")
    assert not (files / "cleaned.csv").exists()


def test_the_builtin_table_holds_the_weights_the_summary_gives():
    assert cli.BUILTIN_WEIGHTS == sum(len(inner) for inner in reference.builtin_table().values())


# Cells as the module reads them: where it reads a weight w for "b" under "a", their
# distance is 1 - w; where it reads none, 1.
@pytest.mark.parametrize("cell, weight", [
    (b"0.5", 0.5), (b" 0.5", 0.5), (b"0.5abc", 0.5), (b"\t.25e0x", 0.25), (b"+.5", 0.5), (b"5.", 5.0),
    (b"0.5e", 0.5), (b"0x1p-1", 0.5), (b"0x.8", 0.5), (b"0.5\x00x", 0.5), (b"inf", math.inf), (b"INFINITY", math.inf),
    (b"nan", None), (b"0", None), (b"-0.5", None), (b"abc", None), (b"", None), (b"1e999", None), (b"-inf", None),
    (b"\x000.5", None), (b"0x", None), (b"e5", None),
])
def test_a_cell_is_a_weight_as_the_module_reads_it(tmp_path, cell, weight):
    table = tmp_path / "table.csv"
    table.write_bytes(b"x,a\nb," + cell + b"\n")
    distance = pyqorn.distance("b", "a", str(table))
    assert distance == (1.0 if weight is None else 1.0 - weight)
    assert cli._is_weight(cell) == (weight is not None)


@pytest.mark.parametrize("cell", [b"1e-300", b"1e-320", b"2.2250738585072014e-308", b"1e308", b"1.8e308", b"0.0001"])
def test_a_cell_near_the_ends_of_a_double_is_a_weight_as_the_plain_rules_read_it(cell):
    # So small that 1 - w is 1: the plain rules tell whether the module keeps them.
    weight = reference.parse_weight(cell)
    assert cli._is_weight(cell) == (weight is not None and weight > 0)


def test_every_usable_core_ranks_by_default(files, monkeypatch):
    asked = []
    monkeypatch.setattr(Index, "match_many", lambda self, queries, n, workers, within:
                        asked.append(workers) or [[] for _ in queries], raising=False)
    monkeypatch.chdir(files)
    assert cli.main(match_args("--quiet")) == 0
    assert asked and set(asked) == {len(os.sched_getaffinity(0))}
    asked.clear()
    assert cli.main(match_args("--quiet", "--workers", "1")) == 0
    assert set(asked) == {1}


def on_terminal(command, cwd):
    """The exit status of a bash command line, and what it shows on a terminal of 100
    columns that is its standard error."""
    primary, secondary = pty.openpty()
    fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    process = subprocess.Popen(["bash", "-c", command], cwd=cwd, stdout=subprocess.DEVNULL, stderr=secondary)
    os.close(secondary)
    shown = b""
    while True:
        try:
            chunk = os.read(primary, 4096)
        except OSError:  # the terminal is gone once the process has ended
            break
        if not chunk:
            break
        shown += chunk
    os.close(primary)
    return process.wait(), shown.decode()


def test_the_progress_bar_says_what_is_being_done(files):
    (files / "fields.csv").write_bytes(b"id,city\n" + b"1,0s1o\n2,Lonclon\n" * 5000)
    command = f"{shlex.quote(sys.executable)} -m pyqorn_index fields.csv --column city --options cities.csv --key city"
    status, shown = on_terminal(f"{command} --review review.csv --accept-margin 2 -o cleaned.csv", files)
    assert status == 0
    # At once what it is doing, then what it read, and then the bar, named after the
    # column, with the rows read and those sent to review.
    building = shown.index("pyqorn-match: building the index of 6 candidates from column 'city' of cities.csv...")
    read = shown.index("pyqorn-match: read 6 candidates from column 'city' of cities.csv\r\n")
    table = shown.index("pyqorn-match: ranking with the built-in table of 688 weights\r\n")
    bar = shown.index("city: ")
    assert building < read < table < bar
    assert "100%" in shown[bar:] and "10,000 rows, 5,000 to review]" in shown[bar:]
    assert shown.count("pyqorn-match: read 6 candidates") == 1

    # A reader that goes away takes the bar off the terminal; the shell sees 141.
    status, shown = on_terminal(f"{command} | head -c 10 > /dev/null; exit ${{PIPESTATUS[0]}}", files)
    assert status == 141
    assert "city: " in shown and re.search(r"\r +\r$", shown), shown


def test_help_gives_two_examples_that_run_as_given(files):
    helped = run("--help", cwd=files).stdout.decode()
    examples = helped.split("examples:\n", 1)[1].replace("\\\n", " ")
    commands = [shlex.split(line) for line in examples.splitlines() if line.strip().startswith("pyqorn-match ")]
    assert len(commands) == 2
    for command in commands:
        args = cli._arguments(command[1:])
        assert args.column and len(args.options) in (1, len(args.column))
    assert "read like the input" in helped and "--options-encoding" in helped and "--options-delimiter" in helped
