"""pyqorn-match --adapt: each column's table adapted to that column's own values before
they are ranked, read in a first pass over the input (a bounded sample of them), and
what changed said in the summary; standard input refused."""
import csv
import subprocess
import sys

import pytest

import pyqorn_index._adapt
from pyqorn_index import cli
from test_adapt import confused_readings


def run(*args, cwd, **kwargs):
    return subprocess.run([sys.executable, "-m", "pyqorn_index", *args], cwd=cwd, capture_output=True, text=True,
                          **kwargs)


def write_csv(path, header, rows):
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(header)
        writer.writerows(rows)


def picks(path, column="match_1"):
    with open(path, newline="") as file:
        return [row[column] for row in csv.DictReader(file)]


@pytest.fixture
def confused(tmp_path):
    """forms.csv: the column read holds readings that read every "r" as "x" (the first
    150 nearer a neighbour without the "r" under the built-in table), the column exact
    the true values; names.csv: the candidates."""
    readings, candidates, truths = confused_readings()
    write_csv(tmp_path / "forms.csv", ["read", "exact"], zip(readings, candidates))
    write_csv(tmp_path / "names.csv", ["name"], [(c,) for c in candidates])
    return [candidates[t] for t in truths]


def clean(*extra, cwd, output="cleaned.csv", column="read"):
    return run("forms.csv", "--column", column, "--options", "names.csv", "--key", "name", "-o", output, *extra,
               cwd=cwd)


def test_a_column_ranked_under_a_table_adapted_to_its_own_values(tmp_path, confused):
    plain, adapted = clean(cwd=tmp_path, output="plain.csv"), clean("--adapt", cwd=tmp_path)
    assert [plain.returncode, adapted.returncode] == [0, 0], plain.stderr + adapted.stderr
    assert picks(tmp_path / "cleaned.csv", "match_1") == confused
    assert sum(a != b for a, b in zip(picks(tmp_path / "plain.csv"), confused)) == 150
    said = adapted.stderr.splitlines()
    line = next(s for s in said if s.startswith("pyqorn-match: adapting the table of 'read' to 600 values: "))
    assert "ranks the held-out values better" in line and "takes its place" in line
    assert "'r' as 'x'" in line and "rules dropped=0.6" in line


def test_each_column_is_adapted_to_its_own_values(tmp_path, confused):
    # One options file for both: the exact values teach nothing and rank as without.
    result = run("forms.csv", "--column", "read", "--column", "exact", "--options", "names.csv", "--key", "name",
                 "--adapt", "-o", "cleaned.csv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert picks(tmp_path / "cleaned.csv", "read_match_1") == confused
    assert picks(tmp_path / "cleaned.csv", "exact_match_1") == confused
    assert "takes its place" in next(s for s in result.stderr.splitlines() if "table of 'read'" in s)
    exact = next(s for s in result.stderr.splitlines() if "table of 'exact'" in s)
    assert "no fitted table ranked the held-out values better" in exact and exact.endswith("so it is as it was")


def test_too_few_values_leave_the_table_as_it_was(tmp_path, confused):
    with open(tmp_path / "forms.csv") as file:
        (tmp_path / "few.csv").write_text("".join(file.readlines()[:51]))
    result = run("few.csv", "--column", "read", "--options", "names.csv", "--key", "name", "--adapt",
                 "-o", "adapted.csv", cwd=tmp_path)
    plain = run("few.csv", "--column", "read", "--options", "names.csv", "--key", "name", "-o", "plain.csv",
                cwd=tmp_path)
    assert [result.returncode, plain.returncode] == [0, 0], result.stderr
    said = next(s for s in result.stderr.splitlines() if "adapting the table of 'read'" in s)
    assert "adapting needs at least 200 readings that are not empty, not 50" in said
    assert said.endswith("; it is as it was")
    assert (tmp_path / "adapted.csv").read_bytes() == (tmp_path / "plain.csv").read_bytes()


@pytest.mark.parametrize("source", ["-", "pipe"])
def test_an_input_that_cannot_be_read_twice_is_refused(tmp_path, confused, source):
    if source == "pipe":
        result = subprocess.run(f"{sys.executable} -m pyqorn_index <(cat forms.csv) --column read "
                                f"--options names.csv --key name --adapt -o cleaned.csv",
                                shell=True, executable="/bin/bash", cwd=tmp_path, capture_output=True, text=True)
        message = "is no file that can be read again (a pipe?): give the input as a file"
    else:
        with open(tmp_path / "forms.csv") as stdin:
            result = run(
                "-", "--column", "read", "--options", "names.csv", "--key", "name", "--adapt", "-o", "cleaned.csv",
                cwd=tmp_path, stdin=stdin)
        message = "--adapt reads the input twice, first for the values to adapt to, and standard input can be " \
                  "read once: give the input as a file"
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and message in result.stderr
    assert not (tmp_path / "cleaned.csv").exists()


@pytest.mark.parametrize("values, sampled", [(249, 249), (251, 250)])
def test_a_bounded_sample_of_the_values_is_adapted_to(tmp_path, monkeypatch, values, sampled):
    readings, candidates, _ = confused_readings(count=values)
    write_csv(tmp_path / "forms.csv", ["read"], [(r,) for r in readings])
    write_csv(tmp_path / "names.csv", ["name"], [(c,) for c in candidates])
    monkeypatch.setattr(cli, "ADAPT_SAMPLE", 250)
    given = []
    adapted_with = pyqorn_index._adapt.adapted_with
    monkeypatch.setattr(cli, "adapted_with", lambda index, sample, **options: (
        given.append(list(sample)), adapted_with(index, sample, **options))[1])
    monkeypatch.chdir(tmp_path)
    assert cli.main(["forms.csv", "--column", "read", "--options", "names.csv", "--key", "name", "--adapt",
                     "-o", "cleaned.csv"]) == 0
    assert len(given) == 1 and len(given[0]) == sampled
    assert set(given[0]) <= {r.encode() for r in readings} and len(set(given[0])) == sampled
