// Line and field reading shared by the transitions file and the options file.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

// Reads a file line by line. Lines end at LF; a CR right before the LF belongs to
// the line end; a last line without LF is read like any other. Bytes are kept as
// they are.
class LineReader {
public:
    // Nothing when the file cannot be opened for reading: missing, unreadable, a
    // directory, or a path holding a NUL byte (it would name another file).
    static std::optional<LineReader> open(const std::string& path);

    // The next line, valid until the next call; false at the end of the file.
    bool next(std::string_view& line);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    explicit LineReader(std::FILE* file) : file_(file) {}
    bool fill();

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool atEnd_ = false;
};

// Splits one line into its fields with the usual CSV quoting, within the line: a
// field that begins with a double quote is quoted, a comma in it is data, two
// double quotes stand for one, and a single one closes it; bytes after the closing
// quote up to the next comma are kept; a line that ends inside the quotes ends the
// field there. An empty line has no fields, and a comma that ends the line adds no
// empty field after it.
void splitFields(std::string_view line, std::vector<std::string>& fields);

}  // namespace qorn
