/*
 * Reads a file into memory and cuts its text into lines and comma-separated fields. The bytes are
 * copied once, into a string; after that, textOfFile and LineSplitter hand out views into it, so
 * the string must outlive them. FieldSplitter's views point into the line or, for quoted fields,
 * into its own buffer, which the next split overwrites.
 */
#include "qorn/csv.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "memory.hpp"

namespace qorn {

std::optional<std::string> readFileBytes(const std::string& path) {
    // c_str() would end at the embedded null, so fopen would open a different, shorter path.
    if (path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) return std::nullopt;
    // A directory opens without complaint and then reads nothing.
    struct stat info;
    const bool statFailed = fstat(fileno(file.get()), &info) != 0;
    if (statFailed || S_ISDIR(info.st_mode)) {
        // Saved before the file is closed, since fclose may change errno and callers read the
        // reason there.
        const int reason = statFailed ? errno : EISDIR;
        file.reset();
        errno = reason;
        return std::nullopt;
    }

    // The size is a hint only: devices and pipes report none.
    std::string bytes;
    // The extra byte lets a file of the reported size finish in one pass: for 10 bytes, 11 are
    // asked for, 10 arrive, and the short read ends the loop.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 1 << 16;
    for (;;) {
        const std::size_t used = bytes.size();
        checkAvailable(used + capacity);
        bytes.resize(used + capacity);
        const std::size_t got = std::fread(&bytes[used], 1, capacity, file.get());
        bytes.resize(used + got);
        if (got < capacity) break;
        // A full read means more may follow, so the total doubles: 65536, then 131072, then
        // 262144.
        capacity = bytes.size();
    }
    return bytes;
}

std::string_view textOfFile(std::string_view content) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) content.remove_prefix(kByteOrderMark.size());
    return content;
}

bool LineSplitter::next(std::string_view& line) {
    // Text ending in a line feed gives no extra empty line, while a blank line in the middle comes
    // out as an empty view.
    if (rest_.empty()) return false;
    const void* lf = std::memchr(rest_.data(), '\n', rest_.size());
    if (lf == nullptr) {
        line = rest_;
        rest_ = {};
        return true;
    }
    const std::size_t end = static_cast<const char*>(lf) - rest_.data();
    // Only a carriage return right before the line feed is dropped; a last line without a line
    // feed keeps its own.
    line = rest_.substr(0, end > 0 && rest_[end - 1] == '\r' ? end - 1 : end);
    rest_.remove_prefix(end + 1);
    return true;
}

const std::vector<std::string_view>& FieldSplitter::split(std::string_view line,
                                                          std::size_t maxFields) {
    fields_.clear();
    unquoted_.clear();
    // Quoted text never grows when its quotes are undone, so the views into this
    // buffer stay valid for the whole line.
    unquoted_.reserve(line.size());
    const std::size_t size = line.size();
    std::size_t pos = 0;
    // An empty line gives no fields, and text past maxFields is left unparsed.
    while (pos < size && fields_.size() < maxFields) {
        std::size_t comma;
        if (line[pos] != '"') {
            comma = line.find(',', pos);
            if (comma == std::string_view::npos) comma = size;
            fields_.push_back(line.substr(pos, comma - pos));
        } else {
            const std::size_t start = unquoted_.size();
            ++pos;
            while (pos < size) {
                if (line[pos] == '"') {
                    if (pos + 1 < size && line[pos + 1] == '"') {
                        unquoted_ += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                unquoted_ += line[pos++];
            }
            comma = line.find(',', pos);
            if (comma == std::string_view::npos) comma = size;
            // Text between the closing quote and the comma joins the field: "a""b"c,d gives a"bc,
            // then d.
            unquoted_.append(line.data() + pos, comma - pos);
            fields_.emplace_back(unquoted_.data() + start, unquoted_.size() - start);
        }
        // Past the comma; a comma that ends the line opens no further field.
        pos = comma + 1;
    }
    return fields_;
}

}  // namespace qorn
