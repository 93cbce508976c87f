"""pyqorn-fit --unlabelled: a table adapted to a column of readings and the candidates
of an options file, written as adapt_transitions gives it, with a report of what
changed; and what the command refuses."""
import csv
import subprocess
import sys

import pytest

from pyqorn_fit import adapt_transitions, transitions_content
from pyqorn_fit.adapt import MIN_READINGS
from pyqorn_index import Index
from test_adapt import confused_readings


def run_fit(*args, cwd):
    return subprocess.run([sys.executable, "-m", "pyqorn_fit", *args], cwd=cwd, capture_output=True, text=True)


def write_csv(path, header, rows, **options):
    with open(path, "w", newline="", **options) as file:
        writer = csv.writer(file)
        writer.writerow(header)
        writer.writerows(rows)


@pytest.fixture
def confused(tmp_path):
    """readings.csv (the readings in its second column, 'read') and options.csv (the
    candidates in 'name') of a recognizer that reads every "r" as "x"; returns the
    readings and the candidates."""
    readings, candidates, _ = confused_readings()
    write_csv(tmp_path / "readings.csv", ["id", "read"], enumerate(readings))
    write_csv(tmp_path / "options.csv", ["name"], [(c,) for c in candidates])
    return readings, candidates


ADAPT = ["--unlabelled", "readings.csv", "--options", "options.csv", "--key", "name", "--column", "read"]


@pytest.mark.parametrize("comparison", ["text", "bytes"])
def test_the_command_writes_the_table_adapt_transitions_gives(tmp_path, confused, comparison):
    readings, candidates = confused
    result = run_fit(*ADAPT, "adapted.csv", "--comparison", comparison, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    adapted = adapt_transitions(readings, candidates, comparison=comparison)
    assert (tmp_path / "adapted.csv").read_bytes() == transitions_content(adapted.table, adapted.label)
    lines = result.stdout.splitlines()
    assert lines[:2] == ["Used 600 of 600 readings in column 'read'.",
                         "Ranked them against 750 candidates in column 'name' of options.csv."]
    done = adapted.rounds[0]
    assert (f"Round 1: fitted to {done.pairs} sure picks; the held-out readings' mean relative margin "
            f"{done.held_out_margin:.4f}, a gain of {done.gain:+.4f} (standard error {done.noise:.4f}): kept."
            in lines)
    assert any(line.startswith("Most frequent confusions (desired as read): 'r' as 'x' ") for line in lines)
    assert any(line.startswith("Rules: ") for line in lines) == (comparison == "text")
    hits = Index(candidates, str(tmp_path / "adapted.csv"), comparison=comparison).match_many(readings)
    assert [top[0].index for top in hits] == list(range(len(readings)))


def test_readings_with_nothing_to_learn_keep_the_builtin_table(tmp_path):
    candidates = confused_readings()[1]
    write_csv(tmp_path / "options.csv", ["name"], [(c,) for c in candidates])
    result = run_fit("--unlabelled", "options.csv", "--options", "options.csv", "--key", "name", "kept.csv",
                     cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "not kept, since the gain is not above 2.5 standard errors." in result.stdout
    assert "the built-in table, which no fitted table bettered" in result.stdout
    assert "Rules: dropped=0.6 extra=0.9 repeated=inf accent=0.3, the defaults." in result.stdout
    probes = [c[1:] + "q" for c in candidates]
    assert Index(candidates, str(tmp_path / "kept.csv")).match_many(probes, 3) == \
        Index(candidates).match_many(probes, 3)


def test_readings_are_read_by_the_usual_csv_rules(tmp_path, confused):
    readings, candidates = confused
    # Semicolons, a byte-order mark and CR LF, as a spreadsheet writes them; a reading
    # with a line break in quotes (lines 602 and 603), an empty one, one of blanks, and
    # rows that end before the column (a separator that ends a line opens no field).
    rows = [(n, r) for n, r in enumerate(readings)] + [(900, "a\nb")]
    with open(tmp_path / "readings.csv", "w", newline="", encoding="utf-8-sig") as file:
        writer = csv.writer(file, delimiter=";")
        writer.writerow(["id", "read"])
        writer.writerows(rows)
        file.write('901;""\r\n902;  \r\n903\r\n904;\r\n')
    result = run_fit(*ADAPT, "adapted.csv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[:3] == [
        "Used 601 of 605 readings in column 'read' (2 with too few fields, 2 with an empty reading left out).",
        "Rows with too few fields: lines 606, 607.",
        "Rows with an empty reading: lines 604, 605.",
    ]
    adapted = adapt_transitions(readings + ["a\nb"], candidates)
    assert (tmp_path / "adapted.csv").read_bytes() == transitions_content(adapted.table, adapted.label)


def test_the_first_column_holds_the_readings_unless_one_is_named(tmp_path, confused):
    readings, candidates = confused
    write_csv(tmp_path / "first.csv", ["read", "id"], [(r, n) for n, r in enumerate(readings)])
    first = run_fit("--unlabelled", "first.csv", "--options", "options.csv", "--key", "name", "first_out.csv",
                    cwd=tmp_path)
    named = run_fit(*ADAPT, "named_out.csv", cwd=tmp_path)
    assert [first.returncode, named.returncode] == [0, 0], first.stderr + named.stderr
    assert first.stdout.splitlines()[0] == "Used 600 of 600 readings in column 'read'."
    assert (tmp_path / "first_out.csv").read_bytes() == (tmp_path / "named_out.csv").read_bytes()


@pytest.mark.parametrize("skip_empty, reported", [
    ([], "Ranked them against 750 candidates in column 'name' of options.csv (the empty field on line 752 "
         "ended the list; 2 rows after it were not read: --skip-empty reads every non-empty field)."),
    (["--skip-empty"], "Ranked them against 752 candidates in column 'name' of options.csv."),
])
def test_the_candidates_are_read_as_pyqorn_match_reads_them(tmp_path, confused, skip_empty, reported):
    _, candidates = confused
    write_csv(tmp_path / "options.csv", ["name"], [(c,) for c in candidates] + [("",), ("zzzz",), ("qqqq",)])
    result = run_fit(*ADAPT, "adapted.csv", *skip_empty, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == reported


@pytest.mark.parametrize("order", [
    ["--unlabelled", "readings.csv", "adapted.csv", "--options", "options.csv", "--key", "name"],
    ["adapted.csv", "--unlabelled", "readings.csv", "--options", "options.csv", "--key", "name"],
])
def test_the_output_may_stand_anywhere_among_the_options(tmp_path, confused, order):
    result = run_fit(*order, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "adapted.csv").exists()


def test_options_may_stand_between_the_files_of_a_labelled_fit(tmp_path):
    (tmp_path / "pairs.csv").write_text("extracted,desired\n" + "cat,rat\n" * 5)
    result = run_fit("pairs.csv", "--comparison", "bytes", "fitted.csv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "fitted.csv").read_bytes().startswith(b"extracted/desired,")


@pytest.mark.parametrize("args, message", [
    (["pairs.csv", "adapted.csv", "--key", "name"], "--key is for --unlabelled readings"),
    (["pairs.csv", "adapted.csv", "--skip-empty"], "--skip-empty is for --unlabelled readings"),
    (ADAPT + ["adapted.csv", "--smoothing", "1"], "--smoothing is for labelled pairs, not --unlabelled readings"),
    (ADAPT + ["pairs.csv", "adapted.csv"], "with --unlabelled, give the transitions file to write alone, "
                                           "not pairs.csv too"),
    (["--unlabelled", "readings.csv", "--key", "name", "adapted.csv"],
     "--unlabelled needs --options and --key"),
    (["pairs.csv"], "the following arguments are required: output"),
    (ADAPT + ["readings.csv"], "the output readings.csv is the file of readings; writing it would overwrite it"),
    (ADAPT + ["options.csv"], "the output options.csv is the options file; writing it would overwrite it"),
    (ADAPT[:-1] + ["reading", "adapted.csv"], "Column 'reading' not found in the header of readings.csv; "
                                              "its fields are ['id', 'read']."),
    (ADAPT[:5] + ["title", "adapted.csv"], "key 'title' is not a column of options.csv"),
    (ADAPT + ["adapted.csv", "--rounds", "0"], "rounds must be at least 1, not 0"),
])
def test_what_cannot_be_adapted_is_refused(tmp_path, confused, args, message):
    (tmp_path / "pairs.csv").write_text("extracted,desired\ncat,rat\n")
    result = run_fit(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("pyqorn-fit: ") and result.stderr.count("\n") == 1, result.stderr
    assert message in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["options.csv", "pairs.csv", "readings.csv"]


@pytest.mark.parametrize("usable, refused", [(MIN_READINGS - 1, True), (MIN_READINGS, False)])
def test_too_few_readings_are_refused_and_leave_the_old_table(tmp_path, confused, usable, refused):
    readings, _ = confused
    write_csv(tmp_path / "readings.csv", ["id", "read"], enumerate(readings[:usable] + [""]))
    (tmp_path / "adapted.csv").write_bytes(b"old")
    result = run_fit(*ADAPT, "adapted.csv", cwd=tmp_path)
    if refused:
        assert result.returncode == 2
        assert (f"adapting needs at least {MIN_READINGS} readings that are not empty, not {usable}"
                in result.stderr)
        assert (tmp_path / "adapted.csv").read_bytes() == b"old"
    else:
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "adapted.csv").read_bytes() != b"old"
