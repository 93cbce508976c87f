"""Thousands of calls, failing ones among them, must leave the process's memory flat.

Run it with the interpreter that has the module: `.venv/bin/python tests/leakcheck.py`.
It makes every call of CALLS for a warm-up, notes the resident set size, makes them
for many more rounds and fails when the resident set grew by more than SLACK_KIB.
The inputs are large enough that a table, a row buffer, an options list or a copy of
a long argument lost per call would add up to far more than the slack; the failing
calls run several times a round. A reference kept to an argument would not show in
the resident set, so the arguments' reference counts must not change either.
"""
import gc
import os
import sys
import tempfile
import warnings
from pathlib import Path

import pickle

import pyqorn
from pyqorn_index import Index, UnreadOptionsWarning

WARMUP_ROUNDS = 200
ROUNDS = 2000
FAILING_REPEATS = 10
SLACK_KIB = 2048

KEYS = "abcdefghijklmnopqrstuvwxyz0123456789"


def rss_kib():
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def write_files(directory):
    """A transitions file of a few thousand weights, an options file of two columns, one
    that is not UTF-8 and one whose first column has an empty cell."""
    transitions = Path(directory, "transitions.csv")
    rows = ["x," + ",".join(KEYS)]
    for i, label in enumerate(KEYS + KEYS.upper()):
        rows.append(label + "," + ",".join(f"0.{(i * j) % 9 + 1}" for j in range(len(KEYS))))
    transitions.write_text("\n".join(rows) + "\n")

    options = Path(directory, "options.csv")
    lines = ["city,code"] + [f"city{i:04d}x,c{i * 7919 % 10007}" for i in range(300)]
    options.write_text("\n".join(lines) + "\n")

    latin1 = Path(directory, "latin1.csv")
    latin1.write_bytes(b"name\nZ\xfcrich\nK\xf6ln\n")

    gap = Path(directory, "gap.csv")
    gap.write_text("city,code\n" + "".join(f"{'' if i == 100 else f'city{i:04d}'},{i}\n" for i in range(300)))
    return str(transitions), str(options), str(latin1), str(gap)


def read_with_warnings(action, *args, **kwargs):
    """Index.from_file with UnreadOptionsWarning ignored or raised."""
    with warnings.catch_warnings():
        warnings.simplefilter(action, UnreadOptionsWarning)
        return Index.from_file(*args, **kwargs)


def calls(transitions, options_file, latin1, gap):
    """(call, the exception it must raise or None), each a fresh call of the module, and
    the arguments whose reference counts must stay as they are."""
    extracted = "c1ty0042x " * 30
    desired = "city0042x " * 30
    long = "c1ty0042x " * 300
    options = [f"city{i:04d}x" for i in range(300)]
    missing = os.path.join(os.path.dirname(options_file), "missing.csv")

    index = Index(options, transitions)

    def value_of_undecodable():
        return pyqorn.matchf("zurich", latin1, "name")[0].value

    succeeding = [
        lambda: pyqorn.distance(extracted, desired),
        lambda: pyqorn.distance(extracted.encode(), desired.encode(), transitions),
        lambda: pyqorn.distance(extracted, desired, "", "abcxyz0123"),
        lambda: pyqorn.distance(extracted, desired, transitions, "abcxyz0123"),
        lambda: pyqorn.distance(extracted, desired, missing),  # falls back, with two lines on stderr
        lambda: pyqorn.distance("", desired),
        lambda: pyqorn.distance(long, "city"),
        lambda: pyqorn.distance("city", long.encode(), "", "city0123456789"),
        lambda: pyqorn.match("city0042x", options, 5),
        lambda: pyqorn.match("city0042x", tuple(options), 2**31 - 1, transitions, "city0123456789x"),
        lambda: pyqorn.matchf("city0042x", options_file, "city", 3, transitions),
        lambda: pyqorn.matchf("c42", options_file, "", 300),
        lambda: [repr(m) + str(m) for m in pyqorn.match("city", options[:20], 20)],
        # The index: built, ranking on threads, pickled, read from files.
        lambda: index.match("city0042x", 5),
        lambda: index.match_many([extracted, "c1ty7", long], 3, workers=2),
        lambda: Index(options, transitions, "city0123456789x").match(long, 2),
        lambda: pickle.loads(pickle.dumps(index)).match("c1ty", 1),
        lambda: Index.from_file(latin1, "name").match("zurich", 2),
        lambda: read_with_warnings("ignore", gap, "city").match("city0042", 2),
        lambda: read_with_warnings("error", gap, "city", skip_empty=True).match("city0242", 2),
    ]
    failing = [
        (lambda: pyqorn.matchf("x", missing, "city"), RuntimeError),
        (lambda: pyqorn.matchf("x", options_file, "no such key"), ValueError),
        (lambda: pyqorn.match("x", options, -1), ValueError),
        (lambda: pyqorn.matchf("x", options_file, "city", -2**31), ValueError),
        (lambda: pyqorn.match("x", options, 2**31), TypeError),
        (lambda: pyqorn.match("x", options + [3]), TypeError),
        (lambda: pyqorn.match("x", "not a list"), TypeError),
        (lambda: pyqorn.match(long, options + [long, None]), TypeError),
        (lambda: pyqorn.distance(long, None), TypeError),
        (lambda: pyqorn.distance(long, long, transitions, bytearray(b"city")), TypeError),
        (lambda: pyqorn.distance(long, "\ud800" + long), TypeError),
        (lambda: pyqorn.distance(long), TypeError),
        (lambda: pyqorn.distance(long, long, transitions=transitions), TypeError),
        (lambda: pyqorn.Match(1), TypeError),
        (value_of_undecodable, UnicodeDecodeError),
        (lambda: Index(options, missing), FileNotFoundError),
        (lambda: Index.from_file(options_file, "no such key"), ValueError),
        (lambda: Index(options + [None]), TypeError),
        (lambda: index.match("x", -1), ValueError),
        (lambda: index.match_many([long, 3], 1), TypeError),
        (lambda: read_with_warnings("error", gap, "city"), UnreadOptionsWarning),
    ]
    arguments = [extracted, desired, long, options, transitions, options_file, latin1, gap]
    return [(call, None) for call in succeeding] + failing * FAILING_REPEATS, arguments


def run(round_calls, rounds):
    for _ in range(rounds):
        for call, error in round_calls:
            try:
                call()
            except Exception as raised:  # noqa: BLE001 - checked right below
                if error is None or not isinstance(raised, error):
                    raise
            else:
                if error is not None:
                    raise AssertionError(f"{call} did not raise {error.__name__}")


def main():
    with tempfile.TemporaryDirectory() as directory:
        round_calls, arguments = calls(*write_files(directory))
        # The fall-back to the built-in table writes to stderr on every call.
        saved_stderr = os.dup(2)
        with open(os.devnull, "w") as devnull:
            os.dup2(devnull.fileno(), 2)
        try:
            run(round_calls, WARMUP_ROUNDS)
            gc.collect()
            before = rss_kib()
            references_before = [sys.getrefcount(argument) for argument in arguments]
            run(round_calls, ROUNDS)
            gc.collect()
            after = rss_kib()
            references_after = [sys.getrefcount(argument) for argument in arguments]
        finally:
            os.dup2(saved_stderr, 2)
            os.close(saved_stderr)

    total = ROUNDS * len(round_calls)
    print(f"leakcheck: {total} calls after {WARMUP_ROUNDS * len(round_calls)} warm-up calls; "
          f"resident set {before} KiB before, {after} KiB after ({after - before:+d} KiB, "
          f"slack {SLACK_KIB} KiB)")
    failed = False
    if after - before > SLACK_KIB:
        print("leakcheck: FAILED, the resident set grew")
        failed = True
    if references_after != references_before:
        print(f"leakcheck: FAILED, the arguments' reference counts went from {references_before} "
              f"to {references_after}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
