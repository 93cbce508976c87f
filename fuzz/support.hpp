// What the fuzz targets share: a scratch file for fuzzed file contents, failure
// reports, and rewrites of a CSV text that must not change what it reads as.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cpu.hpp"

namespace qorn::fuzz {

// `text` `times` times over: a long field that keeps the fuzzer's bytes.
inline std::string repeated(const std::string& text, std::size_t times) {
    std::string longer;
    longer.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) longer += text;
    return longer;
}

// The form of the lock-step fills an input runs: AVX-512 where the processor has it,
// AVX2, or the portable one, as `choice` picks.
inline void useFillForm(std::uint8_t choice) {
    cpu::limitWidth(choice % 3 == 0 ? cpu::Width::avx512 : choice % 3 == 1 ? cpu::Width::avx2 : cpu::Width::portable);
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// Doubles compared as bit patterns: -0.0 differs from 0.0, and a NaN equals only the
// same NaN.
inline bool sameBits(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// A file in memory, rewritten for every input and opened by path like any file. On disk,
// truncating and rewriting a file for every input would wait on the disk.
class ScratchFile {
public:
    explicit ScratchFile(const char* name) : fd_(memfd_create(name, 0)) {
        if (fd_ < 0) fail("cannot create the scratch file");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~ScratchFile() { close(fd_); }

    const std::string& write(std::string_view content) {
        if (ftruncate(fd_, 0) != 0) fail("cannot write the scratch file");
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t written = pwrite(fd_, content.data() + done, content.size() - done,
                                           static_cast<off_t>(done));
            if (written <= 0) fail("cannot write the scratch file");
            done += static_cast<std::size_t>(written);
        }
        return path_;
    }

    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// Holds an index's ranking of n options to the plain one: every option's distance
// (plain distances, read as the index reports them by `reported`), stably sorted. Then
// `near`, the ranking within `within` of the nearest, to the same ranking cut where
// the plain distances lie farther than `within` (in plain units) from the nearest.
template <class Ranked, class Plain, class Reported>
void checkRanking(const std::vector<Ranked>& ranked, std::vector<std::pair<Plain, std::size_t>> plain, std::size_t n,
                  const std::vector<Ranked>& near, Plain within, Reported&& reported) {
    std::stable_sort(plain.begin(), plain.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    check(ranked.size() == std::min(n, plain.size()), "the index returned another number of results");
    for (std::size_t r = 0; r < ranked.size(); ++r) {
        check(ranked[r].position == plain[r].second, "the index ranked another option here");
        check(sameBits(ranked[r].distance, reported(plain[r].first)), "the index reported another distance");
    }
    std::size_t expected = ranked.size();
    while (expected > 0 && plain[expected - 1].first > plain[0].first + within) --expected;
    check(near.size() == expected, "within kept another number of results");
    for (std::size_t r = 0; r < near.size(); ++r)
        check(near[r].position == ranked[r].position && sameBits(near[r].distance, ranked[r].distance),
              "within ranked another option here");
}

// The same text with CR LF line ends; only meaningful for a text without CR bytes.
inline std::string withCrLf(std::string_view content) {
    std::string converted;
    converted.reserve(content.size() * 2);
    for (const char c : content) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// The UTF-8 byte-order mark, which the readers skip at the very start of a file only.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline bool startsWithByteOrderMark(std::string_view content) {
    return content.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

// The same text after a byte-order mark; only meaningful for a text that does not
// begin with one, since a second mark is data.
inline std::string withByteOrderMark(std::string_view content) {
    std::string marked(kByteOrderMark);
    marked += content;
    return marked;
}

}  // namespace qorn::fuzz
