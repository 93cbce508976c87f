"""pyqorn-match: a column of a CSV file ranked against an options file, written again
with the best candidates appended to every row."""
import errno
import fcntl
import os
import pty
import re
import resource
import signal
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

import pytest

import pyqorn
import reference
from pyqorn_index import Index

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
    gap = ranked[1][1] - ranked[0][1]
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
    summary, long_rows = result.stderr.decode().splitlines()
    assert re.fullmatch(r"pyqorn-match: read 10 rows, ranked 7, passed over 3 empty fields in "
                        r"[\d.]+ s \([\d,]+ rows/s\)", summary)
    assert long_rows == "pyqorn-match: 1 rows have more fields than the header; their new " \
                        "fields follow all of theirs"

    # Every line ends in LF alone and begins with its input line unchanged, the
    # byte-order mark included.
    written = (files / "cleaned.csv").read_bytes()
    assert written.endswith(b"\n") and b"\r\n" not in written
    out_lines = written.split(b"\n")[:-1]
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
@pytest.mark.parametrize("cap", ["inf", "2", "0"])
def test_the_margin_goes_as_far_as_its_cap(files, cap, comparison):
    result = run(*match_args("--margin-cap", cap, "--comparison", comparison), cwd=files)
    assert result.returncode == 0, result.stderr
    out = (files / "cleaned.csv").read_bytes().split(b"\n")[1:-1]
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
    for workers in ["1", "0", "3"]:
        result = run(*match_args("--workers", workers, "-N", "2", output=f"w{workers}.csv"),
                     cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        outputs[workers] = (tmp_path / f"w{workers}.csv").read_bytes()
    assert outputs["0"] == outputs["1"] == outputs["3"]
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
        (match_args("--options", "missing.csv"), "No such file or directory: 'missing.csv'"),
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


def test_ctrl_c_leaves_the_output_as_it_was(files):
    # The input is a pipe that the test holds open, so the run is still going when it
    # is interrupted.
    os.mkfifo(files / "pipe.csv")
    (files / "cleaned.csv").write_bytes(b"an earlier result\n")
    process = subprocess.Popen([sys.executable, "-m", "pyqorn_index", *match_args(fields="pipe.csv")],
                               cwd=files, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        pipe = open_for_writing(files / "pipe.csv", process)
        pipe.write(b"id,city\n" + b"1,0s1o\n" * 5000)
        pipe.flush()
        deadline = time.monotonic() + 60
        while not leftovers(files) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert leftovers(files), "the run never began its output"
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        pipe.close()
    finally:
        process.kill()
    assert process.returncode == 130
    assert stderr.decode().splitlines() == ["pyqorn-match: interrupted; cleaned.csv is left as it was"]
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
