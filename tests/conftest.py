"""Fixtures shared by the test files. The plain helpers they share live in
reference.py, which the test files import."""
from pathlib import Path

import pytest

import pyqorn
import reference
from pyqorn_fit import transitions_content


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


class Module:
    """The module's functions with tables given as {desired: {extracted: weight}}
    (None for the built-in table), written to a transitions file for each call, and
    rankings given as records."""

    def __init__(self, write_file):
        self._write_file = write_file

    def _path(self, table):
        return "" if table is None else self._write_file(transitions_content(table), "impl_table.csv")

    def distance(self, extracted, desired, table=None, allowed=""):
        return pyqorn.distance(extracted, desired, self._path(table), allowed)

    def match(self, extracted, options, n=1, table=None, allowed=""):
        return reference.records(pyqorn.match(extracted, options, n, self._path(table), allowed))

    def matchf(self, extracted, path, key, n=1, table=None, allowed=""):
        return reference.records(pyqorn.matchf(extracted, path, key, n, self._path(table), allowed))


class Reference:
    """The reference behind the same calls. A table goes through the content of its
    file and the reference's reading of it, so both sides see the same weights."""

    @staticmethod
    def _table(table, allowed):
        read = reference.BUILTIN if table is None else reference.read_transitions(transitions_content(table))
        return reference.restrict(read, reference.as_bytes(allowed))

    def distance(self, extracted, desired, table=None, allowed=""):
        return reference.distance(reference.as_bytes(extracted), reference.as_bytes(desired),
                                  self._table(table, allowed))

    def match(self, extracted, options, n=1, table=None, allowed=""):
        return reference.ranking(extracted, options, n, self._table(table, allowed))

    def matchf(self, extracted, path, key, n=1, table=None, allowed=""):
        options = reference.read_options(Path(path).read_bytes(), reference.as_bytes(key))
        return self.match(extracted, options, n, table, allowed)


@pytest.fixture(params=["module", "reference"])
def impl(request, write_file):
    """The module, then the reference, behind one interface: a worked example run
    through both catches a reference that drifts from the module as well."""
    return Module(write_file) if request.param == "module" else Reference()
