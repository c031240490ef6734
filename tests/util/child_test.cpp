/*
 * Checks starting a child process in two steps: plan_spawn settles whether the program, arguments
 * and folder can be used, then spawn_child takes the plan and the descriptors for input, output
 * and errors. The tests follow a child to its end, either by closing its input so that it exits,
 * or by killing its group after a wait that ran out.
 */
#include "torvan_precommit/util/child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "torvan_precommit/util/spawn_setup.hpp"

namespace {

using namespace torvan_precommit::util;
using namespace std::chrono_literals;

// A long-lived child fed through its standard input: the shape of a batch
// reader that asks questions and reads answers over pipes.
TEST(SpawnChild, TalksToAChildThroughBothPipes) {
    torvan_test::TempDir tmp;
    const std::vector<std::string> argv{"cat"};
    const auto planned = plan_spawn(argv, tmp.path());
    ASSERT_TRUE(planned.plan);
    UniqueFd in_read;
    UniqueFd in_write;
    UniqueFd out_read;
    UniqueFd out_write;
    ASSERT_TRUE(make_pipe(in_read, in_write));
    ASSERT_TRUE(make_pipe(out_read, out_write));
    auto child = spawn_child(*planned.plan, argv, in_read.get(), out_write.get(), -1);
    ASSERT_TRUE(child);
    // The parent's copies of the child's ends must be closed: while out_write is open here, the
    // read loop below would not see end of file, even after cat has exited.
    in_read.reset();
    out_write.reset();

    const std::string question = "HEAD:file\n";
    ASSERT_EQ(::write(in_write.get(), question.data(), question.size()),
              static_cast<ssize_t>(question.size()));
    in_write.reset();  // end of input: cat answers and exits
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = ::read(out_read.get(), chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer, question);
    int status = -1;
    EXPECT_EQ(wait_for_exit(*child, SteadyClock::now() + 5s, status), WaitResult::exited);
    EXPECT_EQ(status, 0);
}

TEST(SpawnChild, KilledGroupIsReaped) {
    torvan_test::TempDir tmp;
    const std::vector<std::string> argv{"/bin/sh", "-c", "sleep 30"};
    const auto planned = plan_spawn(argv, tmp.path());
    ASSERT_TRUE(planned.plan);
    auto child = spawn_child(*planned.plan, argv, -1, -1, -1);
    ASSERT_TRUE(child);
    int status = 0;
    // Timing out leaves the child running, so the kill that follows is needed. It goes to the
    // whole group because the shell may run sleep as a process of its own.
    EXPECT_EQ(wait_for_exit(*child, SteadyClock::now() + 50ms, status), WaitResult::timed_out);
    kill_group_and_reap(*child);
    int ignored = 0;
    // A result of 0 would mean that the child still runs, and its pid that it had been left
    // unreaped until now.
    EXPECT_EQ(::waitpid(child->pid, &ignored, WNOHANG), -1);  // reaped already: not ours now
}

TEST(PlanSpawn, RefusesWhatCannotStart) {
    torvan_test::TempDir tmp;
    EXPECT_EQ(plan_spawn({}, tmp.path()).failure, SpawnFailure::program_not_found);
    EXPECT_EQ(plan_spawn({"no-such-program-here"}, tmp.path()).failure,
              SpawnFailure::program_not_found);
    // The length 3 keeps the NUL inside the string. Program arguments end at their first NUL, so
    // the child would receive just "a"; the plan refuses instead.
    EXPECT_EQ(plan_spawn({"/bin/sh", std::string("a\0b", 3)}, tmp.path()).failure,
              SpawnFailure::spawn_failed);
    EXPECT_EQ(plan_spawn({"/bin/sh"}, tmp.path() / "missing").failure,
              SpawnFailure::bad_working_dir);
}

}  // namespace
