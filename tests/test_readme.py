"""The README's examples do what the README says they do."""
import contextlib
import io
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pandas as pd

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()


def test_readme_example_prints_the_output_it_shows(monkeypatch):
    code, shown = re.search(
        r"<!-- The test suite runs this example[^\n]*\n```python\n(.*?)```.*?```text\n(.*?)```",
        README, re.DOTALL).groups()
    # The example names its candidates file relative to the repository's root.
    monkeypatch.chdir(ROOT)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), {})
    assert printed.getvalue() == shown


def test_the_spreadsheet_round_trip_writes_the_files_it_shows(tmp_path):
    command, cleaned, reviewed = re.search(
        r"<!-- The test suite runs this command[^\n]*\n```sh\n(.*?)```\s*`cleaned.csv`:\s*```\n(.*?)```"
        r".*?`review.csv`.*?```\n(.*?)```", README, re.DOTALL).groups()
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    args = shlex.split(command.replace("\\\n", " "))
    assert args[0] == "pyqorn-match"
    result = subprocess.run([str(Path(sys.executable).parent / "pyqorn-match"), *args[1:]], cwd=tmp_path,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    export = (ROOT / "examples" / "forms.csv").read_bytes()
    assert export.startswith(b"\xef\xbb\xbf") and b"\r\n" in export
    for name, shown in (("cleaned.csv", cleaned), ("review.csv", reviewed)):
        written = (tmp_path / name).read_bytes()
        # As the export: a byte-order mark, and the CR LF of the records' own lines.
        assert written.startswith(b"\xef\xbb\xbf")
        assert written.decode("utf-8-sig").replace("\r\n", "\n") == shown
    # What the spreadsheet reads back: the note in one cell, every row in its place.
    back = pd.read_csv(tmp_path / "cleaned.csv", encoding="utf-8-sig", dtype=str, keep_default_na=False)
    assert back.loc[1, "note"] == "called twice,\r\nleft a message"
    assert back["city_match_1"].tolist() == ["Oslo", "Madrid", "London", "Milan", "Lisbon", "Leeds"]


def test_the_dask_example_runs_as_a_script(tmp_path):
    script = re.search(r"<!-- The test suite saves this example as a script[^\n]*\n```python\n(.*?)```",
                       README, re.DOTALL).group(1)
    (tmp_path / "example.py").write_text(script)
    (tmp_path / "cities.csv").write_bytes((ROOT / "examples" / "cities.csv").read_bytes())
    readings = ["0s1o", "rnadrid", "Lonclon", "", "Mi1an"]
    for part in range(2):
        (tmp_path / f"forms-{part}.csv").write_text(
            "id,city\n" + "".join(f"{part * 100 + i},{readings[i % 5]}\n" for i in range(100)))
    result = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr
    cleaned = pd.concat(pd.read_csv(path) for path in sorted(tmp_path.glob("cleaned-*.csv")))
    assert len(cleaned) == 200
    assert cleaned["city_best"].dropna().unique().tolist() == ["Oslo", "Madrid", "London", "Milan"]
    assert cleaned["city_best"].isna().sum() == 40
