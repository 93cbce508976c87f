// The distance written the plain way: the whole matrix, every pair cost looked up in
// the map, then the walk back over the finished matrix. The fuzzers hold the fast
// path to it bit for bit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qorn/transitions.hpp"

namespace qorn::fuzz {

// Fills a matrix in which each cell is the smallest of its upper, left and diagonal neighbours
// plus the pair cost, with the desired text lowered and the extracted one left as it is. A walk
// from the last cell back to the first then adds 1 for each step that is not diagonal.
inline double referenceDistance(std::string_view extracted, std::string_view desiredText,
                                const TransitionsMap& table) {
    const std::size_t p = extracted.size();
    const std::size_t q = desiredText.size();
    if (p == 0 || q == 0) return 2.0 * static_cast<double>(p + q);

    std::string desired(desiredText);
    for (char& c : desired)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    std::vector<std::vector<double>> m(p, std::vector<double>(q, 0.0));
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t k = 0; k < q; ++k) {
            const double cost = pairCost(static_cast<unsigned char>(extracted[i]),
                                         static_cast<unsigned char>(desired[k]), table);
            // A missing neighbour counts as -1, which the first real one replaces; cell (0, 0) has
            // none, so its sum starts from 0.
            double candidate = i > 0 ? m[i - 1][k] : -1.0;
            if (k > 0 && (candidate < 0 || candidate > m[i][k - 1])) candidate = m[i][k - 1];
            if (i > 0 && k > 0 && (candidate < 0 || candidate > m[i - 1][k - 1]))
                candidate = m[i - 1][k - 1];
            if (!(candidate > -1.0)) candidate = 0.0;
            m[i][k] = candidate + cost;
        }
    }

    std::size_t i = p - 1, k = q - 1;
    double result = m[i][k];
    while (i != 0 || k != 0) {
        const double up = i > 0 ? m[i - 1][k] : -1.0;
        const double left = k > 0 ? m[i][k - 1] : -1.0;
        const double diagonal = i > 0 && k > 0 ? m[i - 1][k - 1] : -1.0;
        if (up > -1.0 && up < left && up < diagonal) {
            --i;
            result += 1.0;
        } else if (left > -1.0 && left < up && left < diagonal) {
            --k;
            result += 1.0;
        } else {
            // Ties land here, as both tests above are strict. On an edge only one index moves, at
            // a charge of 1: a single row with pair costs 0, 1, 1 fills as 0, 1, 2, and two edge
            // steps make 4.
            if (i == 0 || k == 0) result += 1.0;
            if (i > 0) --i;
            if (k > 0) --k;
        }
    }
    return result;
}

}  // namespace qorn::fuzz
