// Runs over a range cover every index once, whatever the count and the
// threads, and a failure in any run passes on.
#include "torvan_precommit/util/parallel_runs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using torvan_precommit::util::in_parallel_runs;

TEST(ParallelRuns, CoverEveryIndexOnceInRunsNoShorterThanAsked) {
    struct Shape {
        std::size_t count;
        unsigned workers;
        std::size_t fewest;
    };
    for (const auto [count, workers, fewest] :
         {Shape{0, 4, 1}, Shape{1, 8, 256}, Shape{255, 8, 256}, Shape{600, 8, 256},
          Shape{1000, 3, 10}, Shape{7, 0, 0}, Shape{100, 15, 1}}) {
        // Atomics can be neither copied nor moved, so the vector gets its final size here; the
        // counters start at zero.
        std::vector<std::atomic<int>> seen(count);
        std::atomic<std::size_t> runs{0};
        in_parallel_runs(count, workers, fewest, [&](std::size_t begin, std::size_t end) {
            ++runs;
            for (std::size_t i = begin; i < end; ++i) {
                ++seen[i];
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(seen[i].load(), 1) << count << " at " << i;
        }
        // With zero workers one run is still allowed, as Shape{7, 0, 0} needs one to cover its
        // seven indexes.
        EXPECT_LE(runs.load(), std::max(workers, 1u)) << count;
        // A fewest of 0 would divide by zero below.
        if (fewest > 0) {
            // 600 / 256 gives 2, so eight workers may make two runs at most; 255 / 256 gives 0,
            // raised to one run.
            EXPECT_LE(runs.load(), std::max<std::size_t>(count / fewest, 1)) << count;
        }
    }
}

TEST(ParallelRuns, AFailureInAnyRunPassesOn) {
    // The first and the last index, so the failure falls once in the first run and once in the
    // last.
    for (const std::size_t failing : {0u, 999u}) {
        EXPECT_THROW(in_parallel_runs(1000, 4, 1,
                                      [&](std::size_t begin, std::size_t end) {
                                          if (begin <= failing && failing < end) {
                                              throw std::runtime_error("run");
                                          }
                                      }),
                     std::runtime_error)
            << failing;
    }
}

}  // namespace
