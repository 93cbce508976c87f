"""A call sees its arguments as they were when each was converted.

Python code can run in the middle of a call: `N.__index__` runs after `options` was
converted. Whatever it does to the options list (clear it, shrink it, rewrite it) must
change neither what the call ranks nor make it read freed strings.
"""
import collections
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import pyqorn
from reference import records


class Meddling:
    """An N whose conversion runs `meddle` first, then reads as `n`."""

    def __init__(self, n, meddle):
        self.n = n
        self.meddle = meddle

    def __index__(self):
        self.meddle()
        return self.n


def fresh(text, kind):
    """A new string object each call, never a cached constant: freeing it frees memory."""
    made = "".join([text[:1], text[1:]])
    return made.encode() if kind is bytes else made


# What N.__index__ does to the list; `filler` makes new strings that may take the place
# of the freed ones in memory.
MUTATIONS = {
    "cleared": lambda options, filler: (options.clear(), filler()),
    "shrunk": lambda options, filler: (options.__delitem__(slice(1, None)), filler()),
    "rewritten": lambda options, filler: options.__setitem__(slice(None), filler()),
    "each_replaced": lambda options, filler: [options.__setitem__(i, value)
                                              for i, value in enumerate(filler()[:len(options)])],
    "grown": lambda options, filler: options.extend(filler()),
}


def copied(options):
    """Equal strings in new objects: the call on them must not keep the originals alive."""
    return [fresh(option, str) if isinstance(option, str) else bytes(bytearray(option)) for option in options]


def meddled_call(extracted, options, mutation, kind, n):
    """The call with N changing the list, and the same call on a copy of the list."""
    expected = records(pyqorn.match(extracted, copied(options), n))
    length = max(len(option) for option in options)
    keep = []

    def filler():
        made = [(b"Z" if kind is bytes else "Z") * length for _ in range(50)]
        keep.extend(made)
        return made

    got = pyqorn.match(extracted, options, Meddling(n, lambda: MUTATIONS[mutation](options, filler)))
    return records(got), expected


@pytest.mark.parametrize("kind", [str, bytes], ids=["str", "bytes"])
@pytest.mark.parametrize("mutation", MUTATIONS)
def test_short_options_changed_by_n_are_ranked_as_given(mutation, kind):
    options = [fresh("abcabcabc", kind), fresh("abcabcabd", kind), fresh("xbcabcabc", kind)]
    got, expected = meddled_call("abcabcabc", options, mutation, kind, 2)
    assert got == expected
    assert expected[0] == ("abcabcabc", 0.0)


# Long options live in memory of their own, which the allocator hands back to the system
# once freed: reading them afterwards is a crash more often than a wrong answer. The
# extracted string stays short, so that each distance is quick.
LONG_CALL = textwrap.dedent("""
    import sys
    sys.path.insert(0, {tests!r})
    from test_arguments_held import fresh, meddled_call
    kind = {{"str": str, "bytes": bytes}}[{kind!r}]
    options = [fresh("abc" * 100000, kind), fresh("abd" * 100000, kind), fresh("xyz" * 100000, kind)]
    got, expected = meddled_call("abcabc", options, {mutation!r}, kind, 3)
    print(got == expected, [distance for _, distance in expected])
""")


@pytest.mark.parametrize("kind", ["str", "bytes"])
@pytest.mark.parametrize("mutation", ["cleared", "rewritten"])
def test_long_options_changed_by_n_are_ranked_as_given(mutation, kind):
    script = LONG_CALL.format(tests=str(Path(__file__).parent), kind=kind, mutation=mutation)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    status, output, errors = run.returncode, run.stdout, run.stderr[-500:]
    assert status == 0, errors
    assert output.startswith("True "), output


@pytest.mark.parametrize("container", [list, collections.deque, type("Options", (list,), {})],
                         ids=["list", "deque", "list_subclass"])
def test_other_mutable_sequences_are_read_once(container):
    options = container([fresh("abd", str), fresh("xbc", str)])
    expected = records(pyqorn.match("abc", copied(options), 2))
    got = pyqorn.match("abc", options, Meddling(2, lambda: (options.clear(), options.append("abc"))))
    assert records(got) == expected


# --- random changes ------------------------------------------------------------

ALPHABET = "abcAB1lo0 é"
strings = st.text(ALPHABET, max_size=6)
changes = st.lists(st.one_of(
    st.tuples(st.just("clear")),
    st.tuples(st.just("pop"), st.integers(0, 20)),
    st.tuples(st.just("set"), st.integers(0, 20), strings),
    st.tuples(st.just("insert"), st.integers(0, 20), strings),
    st.tuples(st.just("append"), strings),
    st.tuples(st.just("reverse")),
    st.tuples(st.just("sort")),
), max_size=6)


def apply(options, change):
    name, *args = change
    if name == "pop" and options:
        options.pop(args[0] % len(options))
    elif name == "set" and options:
        options[args[0] % len(options)] = fresh(args[1] or "z", str)
    elif name == "insert":
        options.insert(args[0], fresh(args[1] or "z", str))
    elif name == "append":
        options.append(fresh(args[0] or "z", str))
    elif name in ("clear", "reverse", "sort"):
        getattr(options, name)()


@settings(max_examples=200, deadline=None)
@given(strings, st.lists(strings, max_size=30), st.integers(0, 10), changes)
def test_random_changes_from_n_leave_the_ranking_as_given(extracted, options, n, meddling):
    options = [fresh(option, str) if option else "" for option in options]
    expected = records(pyqorn.match(extracted, copied(options), n))
    got = pyqorn.match(extracted, options, Meddling(n, lambda: [apply(options, c) for c in meddling]))
    assert records(got) == expected
