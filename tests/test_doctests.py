"""The examples in the docstrings of pyqorn_index and pyqorn_fit run as doctests, so
that what help() shows is what the code gives. The compiled Index is the package's
own class, so its docstring's session is among pyqorn_index's."""
import doctest
import importlib
import pkgutil

import pytest

import pyqorn_fit
import pyqorn_index

# Every module of both packages but the command lines' __main__, which would run them.
MODULES = [package.__name__ for package in (pyqorn_index, pyqorn_fit)] + [
    f"{package.__name__}.{module.name}" for package in (pyqorn_index, pyqorn_fit)
    for module in pkgutil.iter_modules(package.__path__) if module.name != "__main__"]

# The file read_rows's example reads, as its docstring describes it.
PAIRS = b'extracted,desired\nchacm,charm\n"1,2S0.00","1,250.00"\n'


def examples(name):
    return [test for test in doctest.DocTestFinder().find(importlib.import_module(name), name) if test.examples]


@pytest.mark.parametrize("name", MODULES)
def test_the_examples_of_a_modules_docstrings_give_what_they_show(name, tmp_path, monkeypatch):
    (tmp_path / "pairs.csv").write_bytes(PAIRS)
    monkeypatch.chdir(tmp_path)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for test in examples(name):
        runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)


def test_the_sessions_of_help_index_and_of_the_packages_are_run():
    run = {test.name for name in MODULES for test in examples(name)}
    assert {"pyqorn_index", "pyqorn_index.Index", "pyqorn_index.rows"} <= run
