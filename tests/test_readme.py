"""The README's worked example prints what the README says it prints."""
import contextlib
import io
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def test_readme_example_prints_the_output_it_shows(monkeypatch):
    readme = (ROOT / "README.md").read_text()
    code, shown = re.search(
        r"<!-- The test suite runs this example[^\n]*\n```python\n(.*?)```.*?```text\n(.*?)```",
        readme, re.DOTALL).groups()
    # The example names its candidates file relative to the repository's root.
    monkeypatch.chdir(ROOT)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), {})
    assert printed.getvalue() == shown
