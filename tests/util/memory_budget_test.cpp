// Workers beyond their share of a memory budget take turns; within it they
// never wait.
#include "torvan_precommit/util/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using torvan_precommit::util::MemoryBudget;
using torvan_precommit::util::MemoryHold;
using torvan_precommit::util::MemoryShare;

TEST(MemoryBudget, OneWorkerAtATimeGoesBeyondItsShare) {
    MemoryBudget budget(100);
    MemoryShare first(&budget);
    MemoryHold first_line(&first);
    first_line.set(250);  // beyond the share: takes the turn

    std::atomic<bool> given_back{false};
    std::atomic<bool> second_had_turn_early{false};
    std::atomic<bool> second_within_share_done{false};
    std::thread second([&] {
        MemoryShare share(&budget);
        MemoryHold small(&share);
        small.set(60);  // within the share: no wait
        second_within_share_done = true;
        MemoryHold large(&share);
        large.set(60);  // 120 in all: waits for the turn
        second_had_turn_early = !given_back.load();
    });
    // Give the second worker time to reach its wait; the outcome does not
    // depend on it.
    while (!second_within_share_done) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    given_back = true;
    first_line.set(40);  // back within the share: gives the turn back
    second.join();
    EXPECT_FALSE(second_had_turn_early);
    EXPECT_EQ(first.held(), 40U);
}

TEST(MemoryBudget, ALineLargerThanEverythingIsHeldWhenItsTurnComes) {
    MemoryBudget budget(10);
    for (int round = 0; round < 3; ++round) {
        MemoryShare share(&budget);
        {
            MemoryHold line(&share);
            line.set(std::size_t{1} << 40);
            EXPECT_EQ(share.held(), std::size_t{1} << 40);
        }
        EXPECT_EQ(share.held(), 0U);  // the turn went back with the line
    }
}

TEST(MemoryBudget, NoBudgetNeverWaits) {
    MemoryShare share(nullptr);
    MemoryHold one(&share);
    MemoryHold two(&share);
    one.set(std::size_t{1} << 40);
    two.set(std::size_t{1} << 40);
    EXPECT_EQ(share.held(), std::size_t{2} << 40);
}

}  // namespace
