/*
 * Makes numbered pieces on several threads and passes them on in index order from the calling
 * thread. Workers claim indexes from a shared counter and put results into slots, while the caller
 * waits for each slot in turn. One mutex guards the shared state and one condition variable
 * announces its changes. The first failure stops the work and is rethrown after the threads are
 * joined.
 */
#include "torvan_precommit/util/ordered_pieces.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace torvan_precommit::util {

void make_pieces_in_order(std::size_t count, unsigned workers,
                          const std::function<std::string(std::size_t)>& make,
                          const std::function<void(std::string_view)>& out) {
    if (count == 0) {
        return;
    }
    const std::size_t threads_wanted = std::min<std::size_t>(std::max(workers, 1u), count);
    // Limits how far workers run ahead of the output: with 3 threads, only pieces 0 to 5 may begin
    // until the first is handed on.
    const std::size_t window = 2 * threads_wanted;
    std::vector<std::optional<std::string>> made(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;    // the next piece a thread begins
    std::size_t handed = 0;  // pieces handed on so far
    std::exception_ptr failure;
    bool stop = false;

    const auto work = [&] {
        for (;;) {
            std::size_t piece = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < handed + window; });
                if (stop || next >= count) {
                    return;
                }
                piece = next++;
            }
            std::optional<std::string> text;
            std::exception_ptr error;
            try {
                text = make(piece);
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex);
                if (error) {
                    failure = failure ? failure : error;
                    stop = true;
                } else {
                    made[piece] = std::move(text);
                }
            }
            // One condition variable serves both the workers and the caller, so all are woken;
            // waking just one could pick a thread whose condition is still false.
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(threads_wanted);
    const auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (auto& thread : threads) {
            thread.join();
        }
    };
    try {
        for (std::size_t i = 0; i < threads_wanted; ++i) {
            threads.emplace_back(work);
        }
        for (std::size_t piece = 0; piece < count; ++piece) {
            std::string text;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return made[piece].has_value() || failure != nullptr; });
                // A failure ends the output at once, even if this piece is ready.
                if (failure) {
                    break;
                }
                text = std::move(*made[piece]);
                made[piece].reset();
            }
            // Called without the lock, so slow output does not hold up workers storing their
            // results.
            out(text);
            {
                const std::lock_guard lock(mutex);
                ++handed;
            }
            changed.notify_all();
        }
    } catch (...) {
        // Joins the threads already started when `out` or a thread's creation throws; destroying a
        // joinable thread would terminate the process.
        finish();
        throw;
    }
    finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace torvan_precommit::util
