// Work over a range split into runs, one a thread.
#pragma once

#include <cstddef>
#include <functional>

namespace torvan_precommit::util {

// Calls `work(begin, end)` for consecutive runs that together cover
// [0, count): one run on the calling thread and the others on threads of
// their own, at most `workers` in all and none shorter than `fewest_a_run`
// (save the last), so that a short range stays on the calling thread. Returns
// once every run has ended; the first exception of any passes on.
void in_parallel_runs(std::size_t count, unsigned workers, std::size_t fewest_a_run,
                      const std::function<void(std::size_t begin, std::size_t end)>& work);

}  // namespace torvan_precommit::util
