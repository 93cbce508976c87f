// Many extracted strings ranked against one prepared index, on threads of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "qorn/index.hpp"

namespace qorn {

// The cores this process may run on; at least 1.
std::size_t usableCores();

// How many threads rank `queries` strings when `workers` are asked for: ranking keeps a
// core busy, so at most one per usable core (0, or any number above theirs, asks for
// one per core), and no more than there are strings, but at least one.
std::size_t rankingThreads(std::size_t workers, std::size_t queries);

// index.best(queries[i], n, within) into results[i] for each query, on up to `threads`
// threads of its own. Meanwhile the calling thread calls `interrupted` about every
// 50 ms; once it returns true, the threads stop after the queries they are ranking and
// rankMany returns false, the results of queries not reached left empty. A failure in
// a thread stops the others and is thrown here once all have stopped. The system may
// refuse a thread (a limit on threads or on address space): the work goes on with the
// threads it gave, and fails (std::runtime_error) only without any.
bool rankMany(const PreparedIndex& index, const std::vector<std::string_view>& queries, std::size_t n,
              double within, std::size_t threads, std::vector<std::vector<Ranked>>& results,
              const std::function<bool()>& interrupted);

}  // namespace qorn
