"""pyqorn_fit and pyqorn_index as typed packages: a user's script that uses every
public name passes `mypy --strict` and runs, and so do the installed packages
themselves; the stub of pyqorn_index._core gives the binding's parameters. mypy comes
with the test extra (pyproject.toml)."""
import ast
import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

import pyqorn_index
from pyqorn_index import _core

SCRIPT = Path(__file__).resolve().parent / "data" / "typed_usage.py"
# The stub as installed beside the extension.
CORE_STUB = ast.parse((Path(pyqorn_index.__file__).parent / "_core.pyi").read_text())

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="mypy cannot be imported; the test extra installs it")


def mypy(tmp_path, *args):
    # Run from an empty folder, so that no configuration file or source tree of the
    # checkout is taken for the installed packages.
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), *args],
        cwd=tmp_path, capture_output=True, text=True)


@needs_mypy
def test_a_users_script_passes_mypy_strict(tmp_path):
    result = mypy(tmp_path, str(SCRIPT))
    assert result.returncode == 0, result.stdout + result.stderr


@needs_mypy
def test_the_installed_packages_pass_mypy_strict(tmp_path):
    result = mypy(tmp_path, "-p", "pyqorn_fit", "-p", "pyqorn_index")
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_script_runs_with_the_types_it_states(tmp_path):
    result = subprocess.run([sys.executable, str(SCRIPT)], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stderr == "typed usage: ok\n"


# --- the stub of the compiled part ------------------------------------------------------
# stubtest cannot read the signatures of compiled functions, so each is compared with
# the signature line the binding writes at the top of its docstring: the same
# parameters, keywords (None where a parameter takes none) and defaults. The types
# differ on purpose: the binding names a path "object" and a string "str".


def parameters(arguments, skip_first=False):
    """[(keyword or None, default or None)] of an ast.arguments; a keyword-only
    parameter's keyword is marked with a leading "*"."""
    assert not (arguments.vararg or arguments.kwarg)
    listed = [(None, p) for p in arguments.posonlyargs] + [(p.arg, p) for p in arguments.args]
    defaults = [None] * (len(listed) - len(arguments.defaults)) + arguments.defaults
    form = [(None if keyword is None or re.fullmatch(r"arg\d+", keyword) else keyword,
             None if default is None else ast.literal_eval(default))
            for (keyword, _), default in zip(listed, defaults)]
    keyword_only = [("*" + p.arg, None if default is None else ast.literal_eval(default))
                    for p, default in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return (form[1:] if skip_first else form) + keyword_only


def binding_parameters(function, method):
    line = re.sub(r"^\w*\(", "def f(", function.__doc__.splitlines()[0])
    return parameters(ast.parse(line + ": ...").body[0].args, skip_first=method)


def stub_members(body):
    return {node.name: node for node in body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def test_the_core_stub_names_what_the_binding_has():
    stub = stub_members(CORE_STUB.body)
    assert set(stub) == {name for name in dir(_core) if not name.startswith("__")}
    members = stub_members(stub["Index"].body)
    runtime = {name for name in vars(_core.Index) if not name.startswith("_")}
    assert set(members) == runtime | {"__init__", "__len__", "__getstate__", "__setstate__"}
    assert {"__init__", "__len__", "__getstate__", "__setstate__"} <= set(vars(_core.Index))


@pytest.mark.parametrize("name", ["split_fields", "_use_hit_type"])
def test_the_core_stub_gives_each_function_its_parameters(name):
    node = stub_members(CORE_STUB.body)[name]
    assert parameters(node.args) == binding_parameters(getattr(_core, name), method=False)


@pytest.mark.parametrize("name", ["__init__", "from_file", "match", "match_many", "__len__",
                                  "__getstate__", "__setstate__"])
def test_the_core_stub_gives_each_method_its_parameters(name):
    node = stub_members(stub_members(CORE_STUB.body)["Index"].body)[name]
    static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list)
    assert static == isinstance(vars(_core.Index)[name], staticmethod)
    assert (parameters(node.args, skip_first=not static)
            == binding_parameters(getattr(_core.Index, name), method=not static))


@pytest.mark.parametrize("name", ["__init__", "from_file", "match", "match_many", "__len__", "__setstate__"])
def test_the_binding_documents_every_method_below_its_signature(name):
    signature, _, text = getattr(_core.Index, name).__doc__.partition("\n")
    assert signature.startswith(f"{name}(") and len(text.strip()) > 20


def test_the_binding_documents_the_class_and_its_property():
    assert "pickles" in _core.Index.__doc__ and "match_many" in _core.Index.__doc__
    assert "candidate" in _core.Index.nbytes.__doc__
