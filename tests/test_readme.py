"""The README's examples do what the README says they do. Every block that runs code
or a command, or shows what one prints, is run here and compared with what the README
shows; the few that cannot run (installs, a cluster, ten minutes of benchmarks) say so
in a comment above them. The comment above a block, an HTML comment that the README's
readers do not see, names what the test suite does with it."""
import contextlib
import doctest
import io
import re
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

import pandas as pd

import pyqorn
from pyqorn_index import Index

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
BIN = Path(sys.executable).parent

# What the tests do with the blocks under each comment, and how many blocks from the
# commented one on they take.
FIRST = "The test suite runs this example and compares its output with the block below it."
INDEX_SESSION = "The test suite runs this session as a doctest, after the example above."
CLEANING = ("The test suite writes fields.csv below, runs this command and compares the cleaned.csv it writes "
            "with the block below.")
SEVERAL_COLUMNS = ("The test suite runs this command on the files of examples/ and compares the header it writes "
                   "with the comment below it.")
ROUND_TRIP = "The test suite runs this command and compares the files it writes with the blocks below."
DASK = "The test suite saves this example as a script and runs it."
FITTING = ("The test suite writes pairs.csv below, runs these commands and the session after them, and compares "
           "what the first prints with the report further below.")
FIT_SESSION = "The test suite runs this session as a doctest, in a folder of its own."
RUNS = {FIRST: 2, INDEX_SESSION: 1, CLEANING: 3, SEVERAL_COLUMNS: 1, ROUND_TRIP: 3, DASK: 1, FITTING: 4,
        FIT_SESSION: 1}
NOT_RUN = "Not run by the test suite: "
# The blocks that run something or show what it prints; the others show files.
RUNNABLE = {"sh", "python", "pycon", "text"}


@dataclass
class Block:
    line: int  # of the opening fence, from 1
    language: str
    text: str
    marker: Optional[str]  # the comment on the line above the fence
    lead: str  # the text between the block before and this one


def read_blocks() -> List[Block]:
    blocks, end = [], 0
    for fence in re.finditer(r"^```(\w*)\n(.*?)^```$", README, re.MULTILINE | re.DOTALL):
        before = README[:fence.start()].rstrip("\n").rsplit("\n", 1)[-1]
        comment = re.fullmatch(r"<!-- (.*) -->", before)
        blocks.append(Block(README.count("\n", 0, fence.start()) + 1, fence.group(1), fence.group(2),
                            comment and comment.group(1), README[end:fence.start()]))
        end = fence.end()
    return blocks


BLOCKS = read_blocks()


def marked(marker: str) -> List[Block]:
    """The block under the comment and those after it that its test takes."""
    (start,) = [i for i, block in enumerate(BLOCKS) if block.marker == marker]
    return BLOCKS[start:start + RUNS[marker]]


def run_session(block: Block, globs: dict) -> None:
    """The block's session as a doctest; a long result may break across lines."""
    test = doctest.DocTestParser().get_doctest(block.text, globs, f"README.md:{block.line}", "README.md",
                                               block.line)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    report: List[str] = []
    runner.run(test, out=report.append, clear_globs=False)
    assert runner.tries and not runner.failures, "".join(report)


def command_lines(block: Block) -> List[List[str]]:
    """The commands of a sh block, each split into its arguments, comments left out."""
    lines = block.text.replace("\\\n", " ").splitlines()
    return [args for args in (shlex.split(line, comments=True) for line in lines) if args]


def run(args: List[str], cwd: Path) -> subprocess.CompletedProcess:
    """A command as the README gives it, with the console scripts installed beside this
    interpreter."""
    result = subprocess.run([str(BIN / args[0]), *args[1:]], cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def test_every_example_is_run_here_or_says_why_not():
    taken = {block.line for marker in RUNS for block in marked(marker)}
    for block in BLOCKS:
        if block.language in RUNNABLE:
            assert block.line in taken or (block.marker or "").startswith(NOT_RUN), (
                f"README.md, line {block.line}: a {block.language} block that no test runs and no comment "
                f"above it says why")
    for comment in re.findall(r"<!-- (.*?) -->", README, re.DOTALL):
        assert comment in RUNS or comment.startswith(NOT_RUN), f"a comment no test knows: {comment!r}"


def first_example(monkeypatch) -> tuple:
    """What the first example prints, and the names it leaves."""
    code, shown = marked(FIRST)
    # The example names its candidates file relative to the repository's root.
    monkeypatch.chdir(ROOT)
    printed, names = io.StringIO(), {}
    with contextlib.redirect_stdout(printed):
        exec(compile(code.text, "README.md", "exec"), names)
    return printed.getvalue(), shown.text, names


def test_readme_example_prints_the_output_it_shows(monkeypatch):
    printed, shown, _ = first_example(monkeypatch)
    assert printed == shown


def test_the_index_session_gives_the_results_it_shows(monkeypatch):
    _, _, names = first_example(monkeypatch)
    (session,) = marked(INDEX_SESSION)
    run_session(session, names)


def test_the_cleaning_command_writes_the_file_it_shows(tmp_path):
    command, fields, cleaned = marked(CLEANING)
    assert "`fields.csv`" in fields.lead and "`cleaned.csv`" in cleaned.lead
    assert "# or: python -m pyqorn_index ..." in command.text
    (args,) = command_lines(command)
    for folder in ("command", "module"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "fields.csv").write_text(fields.text)
        shutil.copy(ROOT / "examples" / "cities.csv", tmp_path / folder)
    run(args, tmp_path / "command")
    assert (tmp_path / "command" / "cleaned.csv").read_text() == cleaned.text
    run(["python", "-m", "pyqorn_index", *args[1:]], tmp_path / "module")
    assert (tmp_path / "module" / "cleaned.csv").read_bytes() == (tmp_path / "command" / "cleaned.csv").read_bytes()


def test_several_columns_get_the_fields_the_comment_shows(tmp_path):
    (command,) = marked(SEVERAL_COLUMNS)
    for name in ("forms.csv", "names.csv", "cities.csv"):
        shutil.copy(ROOT / "examples" / name, tmp_path)
    (args,) = command_lines(command)
    run(args, tmp_path)
    header = (tmp_path / "cleaned.csv").read_text(encoding="utf-8-sig").splitlines()[0]
    shown = command.text.splitlines()[-1]
    assert shown.startswith("# ")
    assert re.fullmatch(".*".join(map(re.escape, shown[2:].split("..."))), header), header


def test_the_spreadsheet_round_trip_writes_the_files_it_shows(tmp_path):
    block, cleaned_block, reviewed_block = marked(ROUND_TRIP)
    assert "`cleaned.csv`" in cleaned_block.lead and "`review.csv`" in reviewed_block.lead
    command, cleaned, reviewed = block.text, cleaned_block.text, reviewed_block.text
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    args = shlex.split(command.replace("\\\n", " "))
    assert args[0] == "pyqorn-match"
    result = subprocess.run([str(BIN / "pyqorn-match"), *args[1:]], cwd=tmp_path,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    export = (ROOT / "examples" / "forms.csv").read_bytes()
    assert export.startswith(b"\xef\xbb\xbf") and b"\r\n" in export
    # The export as the README shows it, in the block before the command.
    forms = BLOCKS[BLOCKS.index(block) - 1]
    assert "examples/forms.csv" in forms.lead
    assert forms.text == export.decode("utf-8-sig").replace("\r\n", "\n")
    for name, shown in (("cleaned.csv", cleaned), ("review.csv", reviewed)):
        written = (tmp_path / name).read_bytes()
        # As the export: a byte-order mark, and CR LF at the end of every line, the
        # records' own and those the command wrote.
        assert written.startswith(b"\xef\xbb\xbf")
        assert written.count(b"\n") == written.count(b"\r\n") == shown.count("\n")
        assert written.decode("utf-8-sig").replace("\r\n", "\n") == shown
    # What the spreadsheet reads back: the note in one cell, every row in its place.
    back = pd.read_csv(tmp_path / "cleaned.csv", encoding="utf-8-sig", dtype=str, keep_default_na=False)
    assert back.loc[1, "note"] == "called twice,\r\nleft a message"
    assert back["city_match_1"].tolist() == ["Oslo", "Madrid", "London", "Milan", "Lisbon", "Leeds"]


def test_the_dask_example_runs_as_a_script_and_keeps_the_rows_as_written(tmp_path):
    (script,) = marked(DASK)
    (tmp_path / "example.py").write_text(script.text)
    (tmp_path / "cities.csv").write_bytes((ROOT / "examples" / "cities.csv").read_bytes())
    readings = ["0s1o", "rnadrid", "Lonclon", "", "Mi1an"]
    # Amounts that a guessed type would rewrite, a city that pandas would take for a
    # missing value, and notes across lines.
    amounts = ["1247.00", "0042", "12.50", "NA", ""]
    for part in range(2):
        (tmp_path / f"forms-{part}.csv").write_text(
            "id,city,amount,note\n" + "".join(
                f'{part * 100 + i},{readings[i % 5]},{amounts[i % 5]},"seen {i},\nagain"\n' for i in range(100)))
    result = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr
    cleaned = pd.concat(pd.read_csv(path) for path in sorted(tmp_path.glob("cleaned-*.csv")))
    assert len(cleaned) == 200
    assert cleaned["city_best"].dropna().unique().tolist() == ["Oslo", "Madrid", "London", "Milan"]
    assert cleaned["city_best"].isna().sum() == 40
    as_written = pd.concat(pd.read_csv(path, dtype=str, keep_default_na=False)
                           for path in sorted(tmp_path.glob("cleaned-*.csv")))
    assert as_written["amount"].tolist() == amounts * 40
    assert as_written["note"].tolist() == [f"seen {i},\nagain" for i in range(100)] * 2


def test_the_fitter_writes_the_tables_and_the_report_it_shows(tmp_path, monkeypatch):
    commands, session, pairs, report = marked(FITTING)
    assert session.language == "pycon" and "`extracted`" in pairs.lead and report.language == "text"
    (tmp_path / "pairs.csv").write_text(pairs.text)
    fit, fit_bytes = command_lines(commands)
    assert "# or: python -m pyqorn_fit ..." in commands.text
    assert run(fit, tmp_path).stdout == report.text
    assert run(["python", "-m", "pyqorn_fit", *fit[1:]], tmp_path).stdout == report.text
    run(fit_bytes, tmp_path)
    monkeypatch.chdir(tmp_path)
    run_session(session, {})


def test_the_fitters_session_gives_the_results_it_shows(tmp_path, monkeypatch):
    (session,) = marked(FIT_SESSION)
    monkeypatch.chdir(tmp_path)
    run_session(session, {})
    assert (tmp_path / "transitions.csv").exists()


def test_the_demo_shows_the_text_comparison_the_command_and_the_module(tmp_path):
    # The demo finds its files beside itself, wherever it runs.
    shown = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py")], cwd=tmp_path,
                           capture_output=True, text=True, check=True).stdout
    text, command, module = shown.split("\n\n")
    assert text.startswith("The text comparison: pyqorn_index.Index")
    assert command.startswith("pyqorn-match") and module.startswith("The byte comparison of the module pyqorn")
    # "Lonclon" lies nearer "London" by the text comparison than by the bytes.
    by_text, by_bytes = Index(["London"]).match("Lonclon")[0].distance, pyqorn.distance("Lonclon", "London")
    assert by_text < by_bytes
    assert f"Lonclon    -> London ({by_text:.2f})" in text and f"Lonclon    -> London ({by_bytes:.2f})" in module
    cleaned = subprocess.run(
        [str(BIN / "pyqorn-match"), "forms.csv", "--column", "city", "--options", "cities.csv", "--key", "city",
         "--quiet"], cwd=ROOT / "examples", capture_output=True, check=True).stdout
    assert command.splitlines()[1:] == [
        f"  {line}" for line in cleaned.decode("utf-8-sig").replace("\r\n", "\n").splitlines()]
