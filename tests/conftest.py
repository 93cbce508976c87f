"""Fixtures shared by the test files."""
import pytest


@pytest.fixture
def write_file(tmp_path):
    """Writes bytes into a file under tmp_path and returns its path as a str.

    Writing the same name again replaces the file, so one test can edit a file
    between two calls.
    """

    def write(content, name="table.csv"):
        path = tmp_path / name
        path.write_bytes(content)
        return str(path)

    return write
