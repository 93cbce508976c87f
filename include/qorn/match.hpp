// Ranking options by their distance to one extracted string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

struct Match {
    std::string value;
    double distance = 0.0;
};

// "<pyqorn.Match object for '...'>", the value inserted unchanged.
std::string shortForm(const Match& match);
// "{ value: "...", distance: "%f" }".
std::string longForm(const Match& match);

// The N options nearest to `extracted`, smallest distance first; equal distances keep
// the order of `options`. A negative N is a length error ("vector too long").
std::vector<Match> match(std::string_view extracted, const std::vector<std::string_view>& options,
                         std::int32_t N, std::string_view transitionsFilepath,
                         std::string_view allowedChars);

// `match` over the options of an options file; the file is read first.
std::vector<Match> matchf(std::string_view extracted, const std::string& filepath,
                          const std::string& key, std::int32_t N,
                          std::string_view transitionsFilepath, std::string_view allowedChars);

}  // namespace qorn
