/*
 * Ranks many queries against one index on several threads. The threads draw query numbers from a
 * shared atomic counter and each result goes to its own slot, so writing results takes no lock.
 * The calling thread ranks nothing: it polls a callback about every 50 ms and joins the threads it
 * started before returning or rethrowing.
 */
#include "qorn/rank_many.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace qorn {

std::size_t usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

// With 8 cores, 0 workers and 3 queries give 3 threads; 16 workers and 100 queries give 8.
std::size_t rankingThreads(std::size_t workers, std::size_t queries) {
    const std::size_t cores = usableCores();
    return std::min(workers == 0 ? cores : std::min(workers, cores), std::max<std::size_t>(queries, 1));
}

// `results` must already hold a slot for each query. After false, some slots may be unfilled.
bool rankMany(const PreparedIndex& index, const std::vector<std::string_view>& queries, std::size_t n,
              double within, std::size_t threads, std::vector<std::vector<Ranked>>& results,
              const std::function<bool()>& interrupted) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = threads;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < queries.size();)
                results[i] = index.best(queries[i], n, within);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            // The other threads still finish the query they are on.
            stop = true;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) finished.notify_all();
    };

    bool stopped = false;
    std::exception_ptr checkFailure;  // from `interrupted`, which stops the threads as well
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::exception& error) {
            // Once a thread runs, throwing here would destroy it unjoined and terminate the
            // process, so fewer threads carry on.
            if (pool.empty()) throw std::runtime_error(std::string("could not start a thread: ") + error.what());
            break;
        }
    }
    std::unique_lock<std::mutex> lock(mutex);
    // With 5 of 8 started, 3 are taken off; otherwise `running` would never reach 0.
    running -= threads - pool.size();
    while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
        // Threads need the mutex to count themselves out while the callback runs.
        lock.unlock();
        try {
            stopped = interrupted();
        } catch (...) {
            checkFailure = std::current_exception();
            stopped = true;
        }
        if (stopped) stop = true;
        lock.lock();
        if (stopped) break;
    }
    lock.unlock();
    for (std::thread& thread : pool) thread.join();
    if (checkFailure) std::rethrow_exception(checkFailure);
    // An interruption hides a failed query.
    if (stopped) return false;
    if (failure) std::rethrow_exception(failure);
    return true;
}

}  // namespace qorn
