"""Reading a CSV file by the module's rules, one line at a time, so that a file of any
size streams: lines end at LF, a CR right before the LF belongs to the line end, and
fields are split by the module's own splitter (quoting within one line)."""
from typing import BinaryIO, Iterator, List, Tuple

from ._core import split_fields

BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def read_lines(file: BinaryIO) -> Iterator[Tuple[int, bytes]]:
    """(line number from 1, the line's bytes without its line end) for every line of a
    file opened in binary mode. The first line keeps a byte-order mark it begins with,
    so that the lines together are the file's bytes; line_fields leaves it out."""
    for number, line in enumerate(file, 1):
        if line.endswith(b"\n"):
            line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
        yield number, line


def line_fields(number: int, line: bytes) -> List[bytes]:
    """The fields of a line as read_lines gives it: a UTF-8 byte-order mark at the very
    start of the file, as spreadsheets write it, is not part of the first field."""
    if number == 1 and line.startswith(BYTE_ORDER_MARK):
        line = line[len(BYTE_ORDER_MARK):]
    return split_fields(line)


def read_rows(path) -> Iterator[Tuple[int, List[bytes]]]:
    """(line number from 1, fields as bytes) for every line of the file at `path`, the
    header included."""
    with open(path, "rb") as file:
        for number, line in read_lines(file):
            yield number, line_fields(number, line)
