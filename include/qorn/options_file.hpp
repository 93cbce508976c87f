// The options file: one column of a CSV file read as a list of options, as matchf and
// Index.from_file read it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

// The options listed in the column of an options file whose header field is `key`
// (the second column when `key` is empty), read in place: the options are views into
// the file's bytes. By default the list ends at the first empty cell of the column, as
// matchf reads it; EmptyCells::Skipped passes over empty cells and reads every other.
class OptionsFile {
public:
    enum class EmptyCells { EndTheList, Skipped };
    // Reads the file at `filepath`; "Could not open options file." when it cannot be
    // opened, and "Key not found in options file header." when no header field is `key`.
    OptionsFile(const std::string& filepath, const std::string& key,
                EmptyCells empty = EmptyCells::EndTheList);
    // Reads the file's bytes as given; no header field being `key` is no error here,
    // but leaves no options and keyFound() false.
    struct Content {};
    OptionsFile(Content, std::string content, const std::string& key,
                EmptyCells empty = EmptyCells::EndTheList);
    OptionsFile(const OptionsFile&) = delete;
    OptionsFile& operator=(const OptionsFile&) = delete;

    const std::vector<std::string_view>& options() const { return options_; }
    bool keyFound() const { return keyFound_; }
    // The fields of the header line.
    const std::vector<std::string>& header() const { return header_; }
    // The line (from 1, the header's) whose empty cell ended the list; 0 when none did.
    std::size_t endLine() const { return endLine_; }
    // How many rows after that line hold a value in the column, none of which were
    // read. Counted when asked, so that matchf, which never asks, reads no further.
    std::size_t valuesNotRead() const;

private:
    void read(const std::string& key, EmptyCells empty);

    std::string content_;
    std::deque<std::string> unquotedCells_;  // quoted cells, once their quotes are undone
    std::vector<std::string_view> options_;
    std::vector<std::string> header_;
    bool keyFound_ = true;
    std::size_t column_ = 1;
    std::size_t endLine_ = 0;
    std::string_view unread_;  // the lines after endLine_
};

}  // namespace qorn
