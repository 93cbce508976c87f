"""What the package's two commands, pyqorn-match and pyqorn-fit, share besides their
files: a parser whose errors are one line, options that refuse to be given twice,
--version and --delimiter, lines on standard error that a closed one does not turn
into a traceback, the way their reports list lines, and SIGTERM and SIGHUP taken like
Ctrl-C, so that a command stopped by either still removes the output it was writing."""
from __future__ import annotations

import argparse
import contextlib
import signal
import sys
import threading
from importlib import metadata
from typing import Any, Iterator, List, NoReturn, Optional, Sequence, Union

# How many line numbers a report lists.
SHOWN_LINES = 3
# The signals that end a command the way Ctrl-C does; it then exits with 128 + the
# signal's number, as a process killed by it would report.
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


def say(prog: str, message: str) -> None:
    """`prog: message` on standard error; nothing where it is closed or cannot be
    written to, since there is nowhere else to tell it."""
    if sys.stderr is None:
        return
    with contextlib.suppress(OSError):
        print(f"{prog}: {message}", file=sys.stderr, flush=True)


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, as the commands' other errors are:
    `prog: message (see prog --help)`, with exit status 2; --help is whole."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")

    def _print_message(self, message: str, file: Any = None) -> None:
        # Help, usage and errors, to a standard stream that is None when closed; one
        # that cannot be written to leaves only the exit status to tell.
        if message and file is not None:
            with contextlib.suppress(OSError):
                file.write(message)
                file.flush()


class Once(argparse.Action):
    """An option that takes one value, and refuses a second rather than keep the last."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None], option_string: Optional[str] = None) -> None:
        given = vars(namespace).setdefault("_given", set())
        if self.dest in given:
            raise argparse.ArgumentError(self, "may be given once only")
        given.add(self.dest)
        setattr(namespace, self.dest, True if self.nargs == 0 else values)


def add_flag(parser: argparse.ArgumentParser, *names: str, help: str) -> None:
    """An option without a value, refused when given twice like the others."""
    parser.add_argument(*names, action=Once, nargs=0, default=False, help=help)


def add_version(parser: argparse.ArgumentParser) -> None:
    """--version: the version of the installed distribution."""
    parser.add_argument("--version", action="version",
                        version=f"%(prog)s {metadata.version('pyqorn')}")


def delimiter(text: str) -> bytes:
    """--delimiter: one ASCII character, or 'tab'."""
    given = "\t" if text in ("tab", "\\t") else text
    if len(given) != 1 or not given.isascii() or given in '"\r\n':
        raise argparse.ArgumentTypeError(f"must be one ASCII character other than a double quote or "
                                         f"a line end, or 'tab', not {text!r}")
    return given.encode("ascii")


def add_delimiter(parser: argparse.ArgumentParser, what: str, name: str = "--delimiter", whose: str = "its") -> None:
    parser.add_argument(name, type=delimiter, default=None, metavar="CHAR", action=Once,
                        help=f"the field separator of {what}, 'tab' for a tab (default: the comma, "
                             f"semicolon or tab that splits {whose} header into the most fields)")


class NotedLines:
    """How many lines were noted, and the first SHOWN_LINES of them: what a report
    lists, in memory that does not grow with the input."""

    def __init__(self) -> None:
        self.count = 0
        self.first: List[int] = []

    def add(self, number: int) -> None:
        self.count += 1
        if len(self.first) < SHOWN_LINES:
            self.first.append(number)

    def __len__(self) -> int:
        return self.count


def lines(numbers: Union[Sequence[int], NotedLines]) -> str:
    """The first few line numbers: 'line 7', 'lines 7, 12, 30 and 4 more'."""
    count = len(numbers)
    first = numbers.first if isinstance(numbers, NotedLines) else numbers[:SHOWN_LINES]
    shown = ", ".join(str(n) for n in first)
    more = f" and {count - SHOWN_LINES:,} more" if count > SHOWN_LINES else ""
    return f"{'line' if count == 1 else 'lines'} {shown}{more}"


class Ended(BaseException):
    """SIGTERM or SIGHUP arrived; like KeyboardInterrupt, it passes through the handlers
    of ordinary errors, so that what is being written is removed on the way out."""

    def __init__(self, number: int) -> None:
        super().__init__(number)
        self.number = number
        self.name = signal.Signals(number).name

    @property
    def exit_status(self) -> int:
        return 128 + self.number


@contextlib.contextmanager
def ending_signals_raise() -> Iterator[None]:
    """Within the block, SIGTERM and SIGHUP raise Ended; their handlers are put back at
    its end. Python takes signals only on its main thread, so elsewhere nothing
    changes."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def end(number: int, frame: object) -> None:
        raise Ended(number)

    earlier = {number: signal.signal(number, end) for number in ENDING_SIGNALS}
    try:
        yield
    finally:
        for number, handler in earlier.items():
            signal.signal(number, handler)
