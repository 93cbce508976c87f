"""The module's surface: import, signatures and docstrings, registration, the arguments of distance,
the version refusal and calls from threads."""
import json
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from importlib import metadata
from pathlib import Path

import pytest

import pyqorn
import pyqorn_fit
import pyqorn_index
import reference
from pyqorn_fit import transitions_content
from reference import BUILTIN, MISSING, Data, Text

MODULE_DOC = (
    "\n"
    '        pyqorn.distance(extracted, desired, transitions="", allowed="")\n'
    '        pyqorn.match(extracted, options, numResults=1, transitions="", allowed="")\n'
    '        pyqorn.matchf(extracted, filepath, key, numResults=1, transitions="", allowed="")\n'
    "    "
)
PARAMETERS = "(extracted: str, desired: str, transitionsFilepath: str = '', allowedChars: str = '') -> float"


def docstring(*lines):
    """A function's docstring from its lines: it begins with an empty line and ends in
    the indentation of the closing quotes."""
    return "\n".join(("",) + lines + ("        ",))


# The parameters both ranking functions share, and what they return.
RANKING_TAIL = (
    "@param numResults [int] - number of results to return",
    "@param transitions [str] - file path to custom transitions CSV file",
    "@param allowed [str] - string of characters allowed in result",
    "",
    "Returns",
    "-------",
    "@out matches [List.Match] - matches with distances",
)
# Each function's signature line and docstring.
HELP = {
    "distance": (
        "distance" + PARAMETERS,
        docstring(
            "Calculate the QORN string distance between two strings.",
            "",
            "Parameters",
            "----------",
            "@param extracted [str] - extracted (handwritten) string",
            "@param desired [str] - desired/expected string to match against",
            "@param transitions [str] - file path to custom transitions Csv file",
            "@param allowed [str] - string of characters allowed in result",
            "",
            "Returns",
            "-------",
            "@out distance [double] - QORN between input strings",
        ),
    ),
    "match": (
        "match(extracted: str, options: List[str], N: int = 1, transitionsFilepath: str = '', "
        "allowedChars: str = '') -> List[pyqorn.Match]",
        docstring(
            "Find best matches for extracted string from a list of options.",
            "",
            "Parameters",
            "----------",
            "@param extracted [str] - extracted (handwritten) string",
            "@param options [List.str] - list of possible options to match against",
            *RANKING_TAIL,
        ),
    ),
    "matchf": (
        "matchf(extracted: str, filepath: str, key: str, N: int = 1, transitionsFilepath: str = '', "
        "allowedChars: str = '') -> List[pyqorn.Match]",
        docstring(
            "Find best matches for extracted string from a list of options provided in a CSV file. "
            "The options file may have multiple lists with the header representing the key.",
            "",
            "Parameters",
            "----------",
            "@param extracted [str] - extracted (handwritten) string",
            "@param filepath [str] - file path to options CSV file",
            "@param key [str] - column header for list in options file",
            *RANKING_TAIL,
        ),
    ),
}


def test_module_docstring():
    assert pyqorn.__doc__ == MODULE_DOC


def test_the_class_is_registered_before_the_functions():
    names = [name for name in vars(pyqorn) if not name.startswith("__")]
    assert names == ["Match", "distance", "match", "matchf"]


def test_the_companions_give_the_installed_version_and_the_module_registers_none():
    assert pyqorn_index.__version__ == pyqorn_fit.__version__ == metadata.version("pyqorn")
    # The module registers its documented names and nothing else; its version is the
    # distribution's, which importlib.metadata gives.
    assert not hasattr(pyqorn, "__version__")


@pytest.mark.parametrize("name", HELP)
def test_help_is_the_signature_line_then_the_docstring(name):
    signature, doc = HELP[name]
    assert getattr(pyqorn, name).__doc__ == signature + "\n\n" + doc + "\n"


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("c1ty", "city"), {}),
        (("c1ty", "city", "", ""), {}),
        ((), {"extracted": "c1ty", "desired": "city"}),
        ((), {"desired": "city", "extracted": "c1ty"}),
        (("c1ty",), {"allowedChars": "", "desired": "city", "transitionsFilepath": ""}),
    ],
)
def test_omitted_and_explicit_defaults_are_the_same_call(args, kwargs):
    assert pyqorn.distance(*args, **kwargs) == reference.distance(b"c1ty", b"city", BUILTIN)


def test_keywords_reach_their_parameters(write_file):
    path = write_file(b"x,a\nb,0.25\n")
    assert pyqorn.distance(desired="a", extracted="b", transitionsFilepath=path) == 0.75
    assert pyqorn.distance("b", "a", allowedChars="b", transitionsFilepath=path) == 1.0
    assert pyqorn.distance("d", "d", allowedChars="abc") == 1.0


@pytest.mark.parametrize(
    "convert",
    [str, lambda text: text.encode(), Text, lambda text: Data(text.encode())],
    ids=["str", "bytes", "str_subclass", "bytes_subclass"],
)
def test_str_bytes_and_their_subclasses_are_the_same_bytes(write_file, convert):
    path = write_file(b"x,a\n0,0.5\n")
    assert pyqorn.distance(convert("c1ty"), convert("City")) == reference.distance(b"c1ty", b"city", BUILTIN)
    assert pyqorn.distance(convert("0"), convert("a"), convert(path)) == 0.5
    assert pyqorn.distance(convert("d"), convert("d"), convert(""), convert("abc")) == 1.0


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("a",), {}),
        (("a", "b", MISSING, "", ""), {}),
        (("a", "b"), {"transitions": MISSING}),
        (("a", "b", MISSING), {"allowed": "abc"}),
        (("a", "b", MISSING), {"transitionsFilepath": MISSING}),
        (("a", "b", MISSING), {"bogus": ""}),
        (("a", "b", MISSING, None), {}),
        (("a", "b", None), {}),
        ((None, "b", MISSING), {}),
        (("a", 1, MISSING), {}),
        (("a", "b", MISSING, 1.5), {}),
        ((bytearray(b"a"), "b", MISSING), {}),
        (("a", "b", MISSING, bytearray(b"abc")), {}),
        ((memoryview(b"a"), "b", MISSING), {}),
        ((["a"], "b", MISSING), {}),
        (("\ud800", "b", MISSING), {}),
        (("a", "b", MISSING, "a\udc80"), {}),
    ],
)
def test_arguments_that_do_not_fit_are_refused_before_anything_runs(capfd, args, kwargs):
    with pytest.raises(TypeError) as refused:
        pyqorn.distance(*args, **kwargs)
    assert str(refused.value).startswith("distance(): incompatible function arguments.")
    assert PARAMETERS in str(refused.value)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize(
    "extracted, desired",
    [("hello", "hello"), ("abc", ""), ("", ""), ("ab", "b"), ("0", "o")],
)
def test_the_result_is_always_a_float(extracted, desired):
    assert type(pyqorn.distance(extracted, desired)) is float


@pytest.mark.parametrize(
    "extracted, desired, expected",
    [
        ("é", "é", 2.0),  # neither byte is in the built-in table
        ("é", "e", 3.0),  # two rows against one column
        ("é", "", 4.0),
        ("€", "", 6.0),
        ("é".encode("latin-1"), "e", 1.0),  # one byte when given as bytes
    ],
)
def test_a_character_counts_as_the_bytes_of_its_utf8_form(extracted, desired, expected):
    assert pyqorn.distance(extracted, desired) == expected


# --- the version refusal -------------------------------------------------------

FIND_PYTHON = Path(__file__).resolve().parent.parent / "tools" / "find-python"


# Builds for 3.9 to 3.12 link against each other's interpreters, so the module's own
# check gets to refuse them; 3.13 lacks functions they link against (and the reverse),
# so there the interpreter's loader refuses first.
LINKABLE = ["3.%d" % minor for minor in range(9, 13)]


def _another_python():
    """A CPython of another version than the running one, one the module links against
    when it can: 3.11 when it is not the running one, else any other supported 3.x
    that is installed."""
    running = "%d.%d" % sys.version_info[:2]
    preferred = ["3.11"] + LINKABLE if running in LINKABLE else ["3.11"] + ["3.%d" % minor for minor in range(9, 14)]
    for version in preferred:
        if version == running:
            continue
        found = subprocess.run([str(FIND_PYTHON), version], capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.strip():
            return found.stdout.strip()
    return None


IMPORT_SCRIPT = """
import json, sys
sys.path.insert(0, sys.argv[1])
try:
    import pyqorn
    outcome = ["imported", ""]
except BaseException as error:
    outcome = [type(error).__name__, str(error)]
print(json.dumps(outcome + [sys.version]))
"""


def test_another_python_version_refuses_the_module(tmp_path):
    other = _another_python()
    if other is None:
        pytest.skip("no CPython of another version is installed")
    shutil.copy(pyqorn.__file__, tmp_path / "pyqorn.so")
    run = subprocess.run(
        [other, "-I", "-c", IMPORT_SCRIPT, str(tmp_path)], capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stderr
    kind, message, version = json.loads(run.stdout)
    built_for = "%d.%d" % sys.version_info[:2]
    assert kind == "ImportError"
    if built_for not in LINKABLE:
        assert "undefined symbol" in message
        return
    assert message == (
        "Python version mismatch: module was compiled for Python " + built_for
        + ", but the interpreter version is incompatible: " + version + "."
    )


# --- threads -------------------------------------------------------------------


def test_calls_from_many_threads_give_the_sequential_results(write_file):
    path = write_file(transitions_content({b"a": {b"a": 3.0}, b"o": {b"0": 0.5}}))
    words = ["", "a", "0ran9e", "orange", "Banana" * 20, "b4nana" * 18, "aaaa0o"]
    calls = [
        (extracted, desired, table, allowed)
        for extracted in words
        for desired in words
        for table in ("", path)
        for allowed in ("", "abo")
    ]
    sequential = [pyqorn.distance(*call) for call in calls]
    # Switch threads as often as the interpreter allows.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        with ThreadPoolExecutor(max_workers=8) as pool:
            threaded = list(pool.map(lambda call: pyqorn.distance(*call), calls * 8))
    finally:
        sys.setswitchinterval(old)
    assert threaded == sequential * 8
