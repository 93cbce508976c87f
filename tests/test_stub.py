"""The type stub says what the module accepts and returns.

stubtest checks that the stub and the module hold the same names, but it cannot read
the signatures of compiled functions, so they are compared here with the signature
line that the binding writes at the top of each docstring.
"""
import ast
import re
from pathlib import Path

import pytest

import pyqorn

STUB = ast.parse((Path(__file__).resolve().parent.parent / "pyqorn.pyi").read_text())

# How a type of the binding's signature lines reads in the stub. Every string argument
# takes bytes as well; what comes back is the type Python sees.
ARGUMENT = {"str": "str | bytes", "List[str]": "Sequence[str | bytes]", "int": "int",
            "float": "float"}
RESULT = {"str": "str", "float": "float", "None": "None", "List[pyqorn.Match]": "list[Match]"}

FUNCTIONS = sorted(name for name, item in vars(pyqorn).items()
                   if callable(item) and not isinstance(item, type) and not name.startswith("_"))


def binding_form(function, method=False):
    """([(keyword or None when positional only, stub type, has default)], stub result)
    read from the binding's signature line; a method's first parameter is left out."""
    line = re.sub(r"^\w*\(", "def f(", function.__doc__.splitlines()[0])
    node = ast.parse(line + ": ...").body[0]
    parameters = node.args.args[1:] if method else node.args.args
    first_default = len(parameters) - len(node.args.defaults)
    # The binding names a parameter without a keyword argN.
    return ([(None if re.fullmatch(r"arg\d+", p.arg) else p.arg, ARGUMENT[ast.unparse(p.annotation)],
              i >= first_default) for i, p in enumerate(parameters)],
            RESULT[ast.unparse(node.returns)])


def stub_form(node, method=False):
    arguments = node.args
    assert not (arguments.vararg or arguments.kwonlyargs or arguments.kwarg)
    parameters = [(None, p) for p in arguments.posonlyargs] + [(p.arg, p) for p in arguments.args]
    first_default = len(parameters) - len(arguments.defaults)
    form = [(keyword, p, i >= first_default) for i, (keyword, p) in enumerate(parameters)]
    # A method's first parameter, self, has no annotation.
    return ([(keyword, ast.unparse(p.annotation), default)
             for keyword, p, default in (form[1:] if method else form)],
            ast.unparse(node.returns))


def stub_definitions(body):
    """name -> the definitions of that name, in stub order (a property has two)."""
    found = {}
    for node in body:
        name = node.target.id if isinstance(node, ast.AnnAssign) else getattr(node, "name", None)
        found.setdefault(name, []).append(node)
    return found


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_gives_each_function_its_keywords_defaults_and_types(name):
    (node,) = stub_definitions(STUB.body).get(name, [None])
    assert node is not None, f"{name} is missing from the stub"
    assert stub_form(node) == binding_form(getattr(pyqorn, name))


def test_stub_gives_match_its_constructor_and_attributes():
    (match_class,) = stub_definitions(STUB.body)["Match"]
    members = stub_definitions(match_class.body)

    (init,) = members["__init__"]
    assert stub_form(init, method=True) == binding_form(pyqorn.Match.__init__, method=True)

    getter, setter = members["value"]
    assert stub_form(getter, method=True) == binding_form(pyqorn.Match.value.fget, method=True)
    assert stub_form(setter, method=True) == binding_form(pyqorn.Match.value.fset, method=True)

    # A plain annotation claims the same type for reading and writing.
    (distance,) = members["distance"]
    annotation = ast.unparse(distance.annotation)
    assert binding_form(pyqorn.Match.distance.fget, method=True) == ([], annotation)
    assert binding_form(pyqorn.Match.distance.fset, method=True) == ([(None, annotation, False)], "None")

