"""The rows of a CSV file as the module reads its files, for Python programs that read
CSV files of their own (the pyqorn-fit command, command-line tools). For a file that
holds the three lines `extracted,desired`, `chacm,charm` and `"1,2S0.00","1,250.00"`:

    >>> from pyqorn_index.rows import read_rows
    >>> for line_number, fields in read_rows("pairs.csv"):
    ...     print(line_number, fields)
    1 [b'extracted', b'desired']
    2 [b'chacm', b'charm']
    3 [b'1,2S0.00', b'1,250.00']

The rules are the module's own, and the fields come from its own field splitter:

- A UTF-8 byte-order mark (EF BB BF) at the very start of the file is skipped; those
  bytes anywhere else are data.
- Lines end at LF; a CR right before the LF belongs to the line end; a last line
  without LF is read like any other.
- Fields are split with the usual CSV quoting within one line: a field that begins
  with a double quote is quoted, a comma in it is data, two double quotes stand for
  one, and a line that ends inside the quotes ends the field there. A stray quote
  therefore affects its own line only.
- An empty line has no fields, and a comma that ends a line adds no empty field.
- Bytes are kept as they are: no decoding, NUL bytes included. A caller that wants
  text checks for what it cannot take.
"""
from __future__ import annotations

import contextlib
import os
import stat
import tempfile
from typing import BinaryIO, Generator, Iterator, Union

from ._core import split_fields

__all__ = ["BYTE_ORDER_MARK", "line_fields", "read_lines", "read_rows", "replaced_whole", "same_file"]

BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def read_lines(file: BinaryIO) -> Iterator[tuple[int, bytes]]:
    """(line number from 1, the line's bytes without its line end) for every line of a
    file opened in binary mode, one line at a time. The first line keeps a byte-order
    mark it begins with, so that the lines together are the file's bytes (line_fields
    leaves it out); a file that is nothing but the mark holds no line."""
    for number, line in enumerate(file, 1):
        if number == 1 and line == BYTE_ORDER_MARK:
            return
        if line.endswith(b"\n"):
            line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
        yield number, line


def line_fields(number: int, line: bytes) -> list[bytes]:
    """The fields of a line as read_lines gives it: a byte-order mark at the very start
    of the file is not part of the first field."""
    if number == 1 and line.startswith(BYTE_ORDER_MARK):
        line = line[len(BYTE_ORDER_MARK):]
    return split_fields(line)


def read_rows(
    path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]],
) -> Generator[tuple[int, list[bytes]], None, None]:
    """The lines of the file at `path` as (line number, fields), every line in order,
    an empty one as (number, []). Line numbers count from 1.

    The file is opened when the iteration begins (which raises what open() raises:
    FileNotFoundError, IsADirectoryError, PermissionError), read one line at a time,
    so memory does not grow with the file, and closed when the iteration ends or the
    iterator is closed.
    """
    with open(path, "rb") as file:
        for number, line in read_lines(file):
            yield number, line_fields(number, line)


@contextlib.contextmanager
def replaced_whole(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> Iterator[BinaryIO]:
    """A binary file to write in place of the file at `path`, which is then either left
    as it was or replaced whole: what is written goes to a new file beside it
    (`.NAME.XXXX.part`), which takes its place when the block ends normally and is
    removed otherwise, so an error or Ctrl-C leaves nothing half-written. A link is
    followed and the file it points to replaced, an existing file keeps its
    permissions, a new one gets those open() would give; a path to anything but a
    regular file (a device, a pipe) is written to directly. Errors of making, writing
    or renaming the new file name `path`."""
    target = os.path.realpath(os.fsdecode(path))
    try:
        mode: int | None = os.stat(target).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        with open(target, "wb") as file:
            yield file
        return
    directory, name = os.path.split(target)
    try:
        descriptor, temporary = tempfile.mkstemp(dir=directory, prefix=f".{name}.", suffix=".part")
    except OSError as error:
        raise OSError(error.errno, error.strerror, path) from None
    try:
        # mkstemp makes a file only its owner can read.
        if mode is None:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        os.fchmod(descriptor, stat.S_IMODE(mode))
        with open(descriptor, "wb") as file:
            yield file
        os.replace(temporary, target)
    except BaseException as error:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        if isinstance(error, OSError) and error.filename in (None, temporary):
            raise OSError(error.errno, error.strerror, path) from None
        raise


def same_file(read: str, written: str) -> bool:
    """Whether writing `written` would write over `read`: the same file, also through
    links, or the same path once resolved when either does not exist."""
    try:
        return os.path.samefile(read, written)
    except OSError:
        return os.path.realpath(read) == os.path.realpath(written)
