#include "torvan_precommit/util/parallel_runs.hpp"

#include <algorithm>
#include <future>
#include <vector>

namespace torvan_precommit::util {

void in_parallel_runs(std::size_t count, unsigned workers, std::size_t fewest_a_run,
                      const std::function<void(std::size_t begin, std::size_t end)>& work) {
    if (count == 0) {
        return;
    }
    const std::size_t runs = std::clamp<std::size_t>(count / std::max<std::size_t>(fewest_a_run, 1),
                                                     1, std::max(workers, 1u));
    const std::size_t run_length = (count + runs - 1) / runs;
    // A future of std::async waits for its thread when destroyed, so every
    // run has ended before an exception leaves this function.
    std::vector<std::future<void>> others;
    for (std::size_t begin = run_length; begin < count; begin += run_length) {
        others.push_back(
            std::async(std::launch::async, work, begin, std::min(begin + run_length, count)));
    }
    work(0, std::min(run_length, count));
    for (auto& run : others) {
        run.get();
    }
}

}  // namespace torvan_precommit::util
