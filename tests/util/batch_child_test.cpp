// The long-lived child of the report's readers, the terminal width of text
// and the progress bar's line.
#include "torvan_precommit/util/batch_child.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/display_width.hpp"
#include "torvan_precommit/util/progress_bar.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using namespace torvan_precommit::util;
using namespace std::chrono_literals;

// `cat` echoes each write, a line and then five bytes with no newline. Neither read may lose or
// keep the other's bytes: an unread "12345" would make the second line "12345two".
TEST(BatchChild, AnswersRequestsInTurn) {
    ChildGuard guard;
    auto child = BatchChild::start({"cat"}, "/", guard);
    ASSERT_TRUE(child);
    std::string line;
    for (const std::string word : {"one", "two"}) {
        ASSERT_EQ(child->write_all(word + "\n12345", 1s), BatchIo::ok);
        ASSERT_EQ(child->read_line(line, 1s), BatchIo::ok);
        EXPECT_EQ(line, word);
        Buffer bytes;
        ASSERT_EQ(child->read_exact(5, bytes, 1s), BatchIo::ok);
        EXPECT_EQ(bytes.view(), "12345");
    }
    // A large answer goes straight into the buffer, across many reads.
    const std::string big(3 << 20, 'x');
    Buffer bytes;
    // Needs its own thread: `cat` stops taking input while its output goes unread, so writing all
    // 3145728 bytes before the first read could stall.
    std::thread writer([&] { EXPECT_EQ(child->write_all(big, 5s), BatchIo::ok); });
    EXPECT_EQ(child->read_exact(big.size(), bytes, 5s), BatchIo::ok);
    writer.join();
    EXPECT_EQ(bytes.size(), big.size());
}

TEST(BatchChild, AHungChildIsKilledAtTheIdleLimit) {
    ChildGuard guard;
    auto child = BatchChild::start({"sleep", "30"}, "/", guard);
    ASSERT_TRUE(child);
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    // `sleep` prints nothing, so the 200 ms run out. The 5 s bound allows for a slow machine but
    // stays far below the child's 30 s.
    EXPECT_EQ(child->read_line(line, 200ms), BatchIo::idle);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(child->alive());
    EXPECT_EQ(child->read_line(line, 200ms), BatchIo::closed);
}

TEST(BatchChild, AChildThatEndsReadsAsClosed) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Writing to a child that has gone raises SIGPIPE, which by default ends the whole test
    // process; blocked, the write fails with an error instead.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // as the report's workers do
    ChildGuard guard;
    auto child = BatchChild::start({"sh", "-c", "echo oops >&2; exit 3"}, "/", guard);
    ASSERT_TRUE(child);
    std::string line;
    EXPECT_EQ(child->read_line(line, 2s), BatchIo::closed);
    EXPECT_EQ(child->write_all("more\n", 1s), BatchIo::closed);
    // A missing program or working folder shows at the start, not as a child that later reads as
    // closed.
    EXPECT_FALSE(BatchChild::start({"no-such-program-anywhere"}, "/", guard));
    EXPECT_FALSE(BatchChild::start({"cat"}, "/no/such/folder", guard));
}

TEST(DisplayWidth, CountsTerminalColumns) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("\xe6\xa8\xa1\xe5\x9e\x8b"), 4u);  // two wide characters
    EXPECT_EQ(display_width("e\xcc\x81"), 1u);                 // e and a combining accent
    EXPECT_EQ(display_width("\xff"), 1u);                      // one replacement character
    // The character is three bytes but two columns, so two spaces go in front. Text already too
    // wide is returned uncut.
    EXPECT_EQ(pad_to_width("\xe6\xa8\xa1", 4, true), "  \xe6\xa8\xa1");
    EXPECT_EQ(pad_to_width("abcdef", 3, false), "abcdef");
}

TEST(ProgressBar, LineFitsTheWidth) {
    EXPECT_EQ(ProgressBar::line(0, 300, 80),
              "[>                                       ] 0/300 commits");
    EXPECT_EQ(ProgressBar::line(300, 300, 80),
              "[========================================] 300/300 commits");
    // The counts and their space take 16 columns and the brackets 2; 11 cells make 29, one short
    // of the width. Half of 11 rounds down to five "=" before the ">".
    EXPECT_EQ(ProgressBar::line(150, 300, 30), "[=====>     ] 150/300 commits");
    EXPECT_EQ(ProgressBar::line(5, 10, 12), "5/10 commits");  // no room for a bar
    // A total of zero draws a full bar, so it must not be divided by.
    EXPECT_EQ(ProgressBar::line(0, 0, 80).substr(0, 3), "[==");
    // Over several repositories the counts name the one being read.
    EXPECT_EQ(ProgressBar::line(150, 300, 46, ", repository 2/5"),
              "[=====>     ] 150/300 commits, repository 2/5");
}

}  // namespace
