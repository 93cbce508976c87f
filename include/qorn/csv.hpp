// Line and field reading shared by the transitions file and the options file: the
// module's one-line rule.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

// The bytes of a file, read whole; nothing when it cannot be opened for reading:
// missing, unreadable, a directory, or a path holding a NUL byte (which would
// name another file). errno then says why.
std::optional<std::string> readFileBytes(const std::string& path);

// The text of a file as its lines are read: the bytes after a UTF-8 byte-order mark
// (EF BB BF) at the very start, as spreadsheets write it, or all of them when there is
// none. The result views `content`. Those bytes anywhere else are data.
std::string_view textOfFile(std::string_view content);

// The lines of a text. Lines end at LF; a CR right before the LF belongs to the line
// end; a last line without LF is read like any other. Bytes are kept as they are.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line);
    // The text after the lines read so far.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// Splits lines into fields with the usual CSV quoting, within the line: a field that
// begins with a double quote is quoted, a comma in it is data, two double quotes
// stand for one, and a single one closes it; bytes after the closing quote up to
// the next comma are kept; a line that ends inside the quotes ends the field there.
// An empty line has no fields, and a comma that ends the line adds no empty field
// after it. This is the module's rule for its own files; the files handed to the
// commands are read by the usual CSV rules, records across lines included, in
// python/pyqorn_index/rows.py (ARCHITECTURE.md says why there are two).
class FieldSplitter {
public:
    // The fields of `line`, at most `maxFields` of them. They are views into the
    // line, except quoted ones, which live in the splitter until the next call.
    const std::vector<std::string_view>& split(
        std::string_view line, std::size_t maxFields = std::numeric_limits<std::size_t>::max());

private:
    std::vector<std::string_view> fields_;
    std::string unquoted_;
};

}  // namespace qorn
