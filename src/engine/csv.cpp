#include "qorn/csv.hpp"

#include <cstring>
#include <sys/stat.h>

namespace qorn {
namespace {
constexpr std::size_t kChunkSize = 1 << 16;
}

std::optional<LineReader> LineReader::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    LineReader reader(file);
    // A directory opens without complaint and then reads nothing.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    return reader;
}

bool LineReader::fill() {
    if (atEnd_) return false;
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + kChunkSize);
    const std::size_t got = std::fread(&buffer_[kept], 1, kChunkSize, file_.get());
    buffer_.resize(kept + got);
    if (got == 0) atEnd_ = true;
    return got > 0;
}

bool LineReader::next(std::string_view& line) {
    std::size_t searchFrom = start_;
    for (;;) {
        const char* begin = buffer_.data() + searchFrom;
        const void* lf = std::memchr(begin, '\n', buffer_.size() - searchFrom);
        if (lf != nullptr) {
            const std::size_t end = static_cast<const char*>(lf) - buffer_.data();
            std::size_t length = end - start_;
            if (length > 0 && buffer_[end - 1] == '\r') --length;
            line = std::string_view(buffer_.data() + start_, length);
            start_ = end + 1;
            return true;
        }
        const std::size_t scanned = buffer_.size() - start_;
        if (!fill()) break;
        searchFrom = start_ + scanned;
    }
    if (start_ == buffer_.size()) return false;
    line = std::string_view(buffer_.data() + start_, buffer_.size() - start_);
    start_ = buffer_.size();
    return true;
}

void splitFields(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    const std::size_t size = line.size();
    std::size_t pos = 0;
    while (pos < size) {
        std::string& field = fields.emplace_back();
        if (line[pos] == '"') {
            ++pos;
            while (pos < size) {
                if (line[pos] == '"') {
                    if (pos + 1 < size && line[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += line[pos++];
            }
        }
        std::size_t comma = line.find(',', pos);
        if (comma == std::string_view::npos) comma = size;
        field.append(line.data() + pos, comma - pos);
        // Past the comma; a comma that ends the line opens no further field.
        pos = comma + 1;
    }
}

}  // namespace qorn
