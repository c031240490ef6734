/*
 * Runs real child processes and checks their exit status, captured or streamed output, time
 * limits, program lookup, working folder and inherited state, then checks the Buffer that holds
 * captured output. A typical process test makes a temporary folder, runs a small shell script or
 * standard tool in it, and reads the outcome: result is set when the run succeeded, otherwise
 * failure names the reason. Process groups, signal masks and open descriptors are observed through
 * /proc, which ties those tests to Linux. The environment, the current folder and signal
 * dispositions belong to the whole test process, so tests that change them undo it afterwards.
 */
#include "torvan_precommit/util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using namespace torvan_precommit::util;
using namespace std::chrono_literals;
using torvan_test::read_file;
using torvan_test::TempDir;
namespace fs = std::filesystem;

RunOutcome run_sh(const std::string& script, const fs::path& dir, std::chrono::milliseconds limit) {
    return run_process({"/bin/sh", "-c", script}, dir, limit);
}

// The permissions replace whatever mode write_file left; execution is granted to the owner alone,
// which is the user running the tests.
fs::path write_executable(const TempDir& tmp, const fs::path& relative, const std::string& text) {
    auto path = tmp.write_file(relative, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
}

// True while any process of the group is still running (zombies excluded:
// orphans are reaped by whatever runs as init, which may take its time).
bool group_has_live_member(pid_t pgid) {
    // Signal 0 delivers nothing and just probes; a negative pid addresses the group. ESRCH means
    // not even a zombie is left, while other errors fall through to the scan.
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // In /proc the entries made up of digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // The command name sits in parentheses and may itself hold spaces or a ')', so the fields
        // are counted from the last one. A process that ended since the listing leaves stat empty
        // and is skipped.
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        // Skips ") ": from "12 (a) b) S 1 12" this leaves "S 1 12", that is state, parent and
        // group.
        std::istringstream fields(stat.substr(close_paren + 2));
        char state = 0;
        long parent = 0;
        long group = 0;
        fields >> state >> parent >> group;
        if (group == pgid && state != 'Z' && state != 'X') {
            return true;
        }
    }
    return false;
}

// Polls up to 200 times with 10 ms between, so about two seconds at least, because killed
// processes take a moment to disappear.
bool group_gone_soon(pid_t pgid) {
    for (int i = 0; i < 200; ++i) {
        if (!group_has_live_member(pgid)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The iterator's own descriptor is counted too, so the result is meant for comparing two calls and
// not as an exact number.
std::size_t open_descriptor_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Exit status and captured output

struct ExitCase {
    const char* name;
    const char* script;
    // A child ended by a signal is expected as the negated signal number, so SIGTERM gives
    // -SIGTERM.
    int exit_status;
    // A std::string, not a C string, so that expected output can hold a NUL byte.
    std::string out;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure would dump the raw bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, CapturesStatusAndBothStreams) {
    TempDir tmp;
    const auto& c = GetParam();
    auto outcome = run_sh(c.script, tmp.path(), 5s);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->exit_status, c.exit_status);
    EXPECT_EQ(outcome.result->out.view(), c.out);
    EXPECT_EQ(outcome.result->err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessCases, ProcessExit,
    ::testing::Values(ExitCase{"success", "printf hello", 0, "hello", ""},
                      ExitCase{"failure", "printf out; echo oops >&2; exit 3", 3, "out", "oops\n"},
                      ExitCase{"signal", "printf x; kill -TERM $$", -SIGTERM, "x", ""},
                      ExitCase{"nul_bytes", "printf 'a\\000b\\r\\n'", 0, std::string("a\0b\r\n", 5),
                               ""},
                      ExitCase{"silent", "exit 0", 0, "", ""}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ProcessArgs, WordsReachTheChildExactly) {
    TempDir tmp;
    const std::vector<std::string> words{"a b", "\"q\" 'r'", "$HOME", "x;echo hi", "",
                                         "*",   "`id`",      "-n",    "\\n"};
    // The trailing "sh" becomes $0, so the words start at $1 and "$@" yields them unsplit. Passing
    // them as arguments of printf's %s keeps "-n" and "\\n" plain data.
    std::vector<std::string> argv{"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
                                  "sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto outcome = run_process(argv, tmp.path(), 5s);
    ASSERT_TRUE(outcome.result.has_value());
    std::string expected;
    // The brackets make the empty word show up as [] and mark where words begin and end.
    for (const auto& w : words) {
        expected += "[" + w + "]";
    }
    EXPECT_EQ(outcome.result->out.view(), expected);
}

TEST(ProcessArgs, WordWithNulByteIsRefused) {
    TempDir tmp;
    // The explicit length keeps the NUL inside the word. Program arguments end at the first NUL,
    // so the child could at best receive "a"; a refusal is expected instead.
    auto outcome = run_process({"/bin/echo", std::string("a\0b", 3)}, tmp.path(), 5s);
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.failure, RunFailure::spawn_failed);
}

TEST(ProcessRun, RunsInTheWorkingFolder) {
    TempDir tmp;
    auto outcome = run_process({"/bin/pwd", "-P"}, tmp.path(), 5s);
    ASSERT_TRUE(outcome.result.has_value());
    // pwd -P prints the path with links resolved, so the expected side has to be made canonical as
    // well.
    EXPECT_EQ(outcome.result->out.view(), fs::canonical(tmp.path()).string() + "\n");
}

// ---------------------------------------------------------------------------
// Large outputs

TEST(ProcessOutput, StderrFloodBeforeStdoutDoesNotBlock) {
    // Eight million bytes are far more than a pipe holds. A reader that waited for stdout to end
    // before draining stderr would block the child, and this run would time out.
    TempDir tmp;
    auto outcome =
        run_sh("head -c 8000000 /dev/zero | tr '\\0' e >&2; printf done", tmp.path(), 30s);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->exit_status, 0);
    EXPECT_EQ(outcome.result->out.view(), "done");
    // Stderr is cut to STDERR_KEEP bytes. Since the flood is one repeated letter, this checks the
    // length but not which end is kept.
    EXPECT_EQ(outcome.result->err, std::string(STDERR_KEEP, 'e'));
}

TEST(ProcessOutput, LargeStdoutArrivesIntactWithStderrInterleaved) {
    TempDir tmp;
    std::string content;
    content.reserve(20 << 20);
    // The product makes the lines differ, so a lost or swapped stretch shows up. Every seventh
    // line ends in CR LF, which must arrive unchanged: running a child does not normalize
    // newlines.
    for (std::size_t i = 0; content.size() < (20u << 20); ++i) {
        content += std::to_string(i * 2654435761u) + (i % 7 == 0 ? "\r\n" : "\n");
    }
    const auto file = tmp.write_file("big.txt", content);
    auto outcome = run_sh("cat big.txt; echo warn >&2; cat big.txt", tmp.path(), 30s);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->exit_status, 0);
    ASSERT_EQ(outcome.result->out.size(), content.size() * 2);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print some 40 MB of text on a mismatch.
    EXPECT_TRUE(outcome.result->out.view() == content + content);
    EXPECT_EQ(outcome.result->err, "warn\n");
    // simdjson-style readers may look past the end: those bytes are there and zero.
    const char* end = outcome.result->out.data() + outcome.result->out.size();
    EXPECT_EQ(std::string(end, Buffer::PADDING), std::string(Buffer::PADDING, '\0'));
}

// Streamed output: every byte handed on once, in order, never kept; the cap
// counts what was handed on; a sink that throws ends the child.
TEST(ProcessStreaming, HandsOnEveryByteInOrderAndKeepsNone) {
    TempDir tmp;
    std::string content;
    for (std::size_t i = 0; content.size() < (5u << 20); ++i) {
        content += std::to_string(i * 2654435761u) + "\n";
    }
    tmp.write_file("big.txt", content);
    std::string streamed;
    std::size_t pieces = 0;
    bool padded = true;
    auto outcome = run_process_streaming(
        {"/bin/sh", "-c", "cat big.txt; echo warn >&2; cat big.txt"}, tmp.path(), 30s,
        [&](std::string_view piece) {
            ++pieces;
            // Checked while the piece is being handed on, so the padding must follow every piece
            // and not just the last one.
            padded = padded && std::string_view(piece.data() + piece.size(), Buffer::PADDING) ==
                                   std::string(Buffer::PADDING, '\0');
            streamed.append(piece);
        });
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->exit_status, 0);
    EXPECT_EQ(outcome.result->out.size(), 0u);
    EXPECT_EQ(outcome.result->err, "warn\n");
    EXPECT_TRUE(streamed == content + content);
    // More than one piece shows that output is passed on in parts and not gathered until the end.
    EXPECT_GT(pieces, 1u);
    EXPECT_TRUE(padded);
}

TEST(ProcessStreaming, TheCapCountsWhatWasHandedOn) {
    TempDir tmp;
    std::size_t handed = 0;
    auto outcome = run_process_streaming(
        {"/bin/sh", "-c", "head -c 3000000 /dev/zero"}, tmp.path(), 30s,
        [&](std::string_view piece) { handed += piece.size(); }, 1000000);
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.failure, RunFailure::output_too_large);
    // More than the cap, not up to it: the piece that crosses the limit still reaches the sink
    // before the run fails.
    EXPECT_GT(handed, 1000000u);
}

TEST(ProcessStreaming, ASinkThatThrowsEndsTheChildAndPassesOn) {
    TempDir tmp;
    const auto start = std::chrono::steady_clock::now();
    // The x gives the sink something to throw at. The sleep of 30 seconds is longer than the 20
    // allowed below, so waiting for the child to finish by itself would fail the test.
    EXPECT_THROW(run_process_streaming({"/bin/sh", "-c", "printf x; sleep 30"}, tmp.path(), 60s,
                                       [](std::string_view) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// ---------------------------------------------------------------------------
// Time limit

struct TimeoutCase {
    const char* name;
    const char* script;  // writes its pid (= its process group) to "pid" first
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ProcessTimeout, KillsTheWholeGroupAndReturnsPromptly) {
    TempDir tmp;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_sh(GetParam().script, tmp.path(), 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.failure, RunFailure::timed_out);
    // The scripts with a sleep leave something running for 30 seconds and the loop never ends, so
    // returning this soon requires the limit to act.
    EXPECT_LT(elapsed, 5s);

    const std::string pid_text = read_file(tmp.path() / "pid");
    // The script has to get as far as writing its pid before the limit strikes; without it there
    // is no group to look for.
    ASSERT_FALSE(pid_text.empty());
    const pid_t pgid = static_cast<pid_t>(std::stol(pid_text));
    EXPECT_TRUE(group_gone_soon(pgid)) << "process group " << pgid << " still running";
}

// The cases part the two things a run waits for, end of output and exit. When the shell exits but
// a sleep keeps the pipe open, its exit alone does not finish the run; when the shell closes its
// pipes, output ends at once and the limit must still cover the wait for exit. With endless output
// there is nearly always something to read, so the limit must hold between reads too.
INSTANTIATE_TEST_SUITE_P(
    ProcessCases, ProcessTimeout,
    ::testing::Values(
        TimeoutCase{"sleeping_child", "echo $$ > pid; sleep 30"},
        TimeoutCase{"grandchild_holds_pipe", "echo $$ > pid; sleep 30 & sleep 30"},
        TimeoutCase{"child_exited_grandchild_holds_pipe", "echo $$ > pid; sleep 30 & exit 0"},
        TimeoutCase{"child_closed_its_pipes", "echo $$ > pid; exec >&- 2>&-; sleep 30"},
        TimeoutCase{"endless_output", "echo $$ > pid; while :; do echo x; done"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ProcessTimeout, ZeroLimitTimesOutAChildThatWouldRun) {
    TempDir tmp;
    auto outcome = run_sh("sleep 30", tmp.path(), 0ms);
    EXPECT_EQ(outcome.failure, RunFailure::timed_out);
}

// ---------------------------------------------------------------------------
// PATH lookup

class FindOnPath : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Copied, since a later setenv may invalidate the pointer from getenv. An unset PATH is
        // kept apart from an empty one so that TearDown can restore either.
        saved_path_ = path == nullptr ? std::nullopt : std::optional<std::string>(path);
        saved_cwd_ = fs::current_path();
    }
    void TearDown() override {
        // TearDown runs before tmp_ is destroyed, so the process has left the temporary folder by
        // the time that goes away.
        fs::current_path(saved_cwd_);
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    static void set_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

    TempDir tmp_;

  private:
    std::optional<std::string> saved_path_;
    fs::path saved_cwd_;
};

TEST_F(FindOnPath, RelativeEntriesAreNeverSearched) {
    // Leaves a file named "ran" next to itself, so a planted copy that was started is noticed even
    // if its output is lost.
    const std::string plant = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho planted\n";
    write_executable(tmp_, "fakeprog", plant);
    write_executable(tmp_, "rel/fakeprog", plant);
    // Both the parent's and the child's folder hold the planted program.
    fs::current_path(tmp_.path());
    // Covers ".", a bare relative name, "./rel" and empty entries at the start and the end; by
    // convention an empty PATH entry means the current folder.
    set_path(":.:rel:./rel::");

    EXPECT_EQ(find_on_path("fakeprog"), std::nullopt);
    auto outcome = run_process({"fakeprog"}, tmp_.path(), 5s);
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.failure, RunFailure::program_not_found);
    EXPECT_FALSE(fs::exists(tmp_.path() / "ran"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "rel" / "ran"));

    const auto real = write_executable(tmp_, "abs/fakeprog", "#!/bin/sh\necho real\n");
    // The relative entries come first and must be passed over, and the slash at the end of the
    // absolute one must not spoil the match.
    set_path(".::rel:" + (tmp_.path() / "abs").string() + "/");
    EXPECT_EQ(find_on_path("fakeprog"), real);
    outcome = run_process({"fakeprog"}, tmp_.path(), 5s);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->out.view(), "real\n");
    EXPECT_FALSE(fs::exists(tmp_.path() / "ran"));
}

TEST_F(FindOnPath, SkipsFoldersAndFilesThatCannotRun) {
    tmp_.write_file("a/tool", "not executable");
    // A folder usually carries execute bits, so testing the permission alone would accept this
    // one.
    fs::create_directories(tmp_.path() / "b" / "tool");
    const auto real = write_executable(tmp_, "c/tool", "#!/bin/sh\n");
    set_path((tmp_.path() / "a").string() + ":" + (tmp_.path() / "b").string() + ":" +
             (tmp_.path() / "c").string());
    EXPECT_EQ(find_on_path("tool"), real);
}

TEST_F(FindOnPath, NamesThatAreNotPlainProgramNamesAreNotFound) {
    set_path("/bin:/usr/bin");
    // Shows that this PATH works, so the names refused below fail because of what they are;
    // "bin/sh" and "/bin/sh" are refused although sh itself is found.
    EXPECT_NE(find_on_path("sh"), std::nullopt);
    for (const char* name : {"", "no-such-program-torvan", "bin/sh", "/bin/sh", "..", "."}) {
        EXPECT_EQ(find_on_path(name), std::nullopt) << name;
    }
    EXPECT_EQ(run_process({"no-such-program-torvan"}, tmp_.path(), 5s).failure,
              RunFailure::program_not_found);
    EXPECT_EQ(run_process({}, tmp_.path(), 5s).failure, RunFailure::program_not_found);
}

// ---------------------------------------------------------------------------
// Working folder and spawn failures

struct BadDirCase {
    const char* name;
    const char* relative;  // nullptr: the empty path
};

void PrintTo(const BadDirCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessWorkingDir : public ::testing::TestWithParam<BadDirCase> {};

TEST_P(ProcessWorkingDir, IsCheckedBeforeSpawning) {
    TempDir tmp;
    tmp.write_file("file", "x");
    // The null case needs a branch of its own: joining "" to the temporary folder would still name
    // that folder, not the empty path.
    const fs::path dir =
        GetParam().relative == nullptr ? fs::path() : tmp.path() / GetParam().relative;
    auto outcome = run_sh("touch \"$0\"", dir, 5s);
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.failure, RunFailure::bad_working_dir);
}

INSTANTIATE_TEST_SUITE_P(ProcessCases, ProcessWorkingDir,
                         ::testing::Values(BadDirCase{"missing", "missing"},
                                           BadDirCase{"missing_parent", "missing/deeper"},
                                           BadDirCase{"regular_file", "file"},
                                           BadDirCase{"empty_path", nullptr}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ProcessSpawn, ScriptWithoutInterpreterLineIsAFailureNotACrash) {
    TempDir tmp;
    const auto script = write_executable(tmp, "noshebang", "echo hi\n");
    auto outcome = run_process({script.string()}, tmp.path(), 5s);
    // Either outcome is accepted: the kernel refuses a script with no interpreter line, but some C
    // library launch functions then hand it to the shell. What must not appear is a failure with
    // another reason.
    if (!outcome.result) {
        EXPECT_EQ(outcome.failure, RunFailure::spawn_failed);
    }
}

TEST(ProcessSpawn, ProgramWithoutExecutePermissionFailsToSpawn) {
    TempDir tmp;
    const auto file = tmp.write_file("plain", "#!/bin/sh\necho hi\n");
    auto outcome = run_process({file.string()}, tmp.path(), 5s);
    EXPECT_FALSE(outcome.result.has_value());
    // The program is given by its full path, so the missing permission shows up when spawning and
    // is not reported as program_not_found.
    EXPECT_EQ(outcome.failure, RunFailure::spawn_failed);
}

// ---------------------------------------------------------------------------
// What the child inherits

TEST(ProcessInheritance, SignalDispositionsAndMaskAreReset) {
    TempDir tmp;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    struct sigaction old_term {};
    // Ignored signals stay ignored across exec, unlike handlers, so without a reset the child
    // would start with these two ignored.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old_term), 0);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // The signal mask also survives exec; SIGUSR1 is blocked here so that there is something to
    // clear.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

    // sed is started directly, so /proc/self is the spawned child itself with no shell in between
    // to alter its signals. It prints the two hexadecimal masks, blocked first and ignored second,
    // in the order of the status file.
    auto outcome = run_process(
        {"/bin/sed", "-n", "s/^Sig\\(Blk\\|Ign\\):\t//p", "/proc/self/status"}, tmp.path(), 5s);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    // Checked after the parent's signal state is restored, because a failing ASSERT leaves the
    // test at once.
    ASSERT_TRUE(outcome.result.has_value());
    std::istringstream lines{std::string(outcome.result->out.view())};
    // Starting from all ones makes empty output fail the checks below, where zeros would pass.
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    lines >> std::hex >> blocked >> ignored;
    EXPECT_EQ(blocked, 0u) << outcome.result->out.view();
    // Signals 32 and 33 belong to the C library's threads: its spawn code leaves
    // them ignored whatever the attributes say, and no program may use them.
    const unsigned long long c_library_signals = (1ULL << 31) | (1ULL << 32);
    // Bit n - 1 stands for signal n: SIGPIPE, 13 on Linux, would show as 1 << 12 and SIGTERM, 15,
    // as 1 << 14.
    EXPECT_EQ(ignored & ~c_library_signals, 0u) << outcome.result->out.view();
}

TEST(ProcessInheritance, SetEntriesReplaceTheInheritedOnesAndTheRestStays) {
    TempDir tmp;
    ASSERT_EQ(::setenv("TORVAN_TEST_REPLACED", "inherited", 1), 0);
    ASSERT_EQ(::setenv("TORVAN_TEST_KEPT", "kept", 1), 0);
    // Begins with the name of a replaced variable, so matching names without their "=" would
    // wrongly drop it.
    ASSERT_EQ(::setenv("TORVAN_TEST_REPLACED_TOO", "prefix of no other", 1), 0);
    // In "TORVAN_TEST_NEW=a=b" the name ends at the first "=", and the value "a=b" must come
    // through whole.
    auto outcome = run_process({"/usr/bin/env"}, tmp.path(), 5s, NO_OUTPUT_CAP, nullptr,
                               {"TORVAN_TEST_REPLACED=set", "TORVAN_TEST_NEW=a=b"});
    // A second run with no set entries shows that the first one left the parent's own environment
    // alone.
    auto inherited = run_process({"/usr/bin/env"}, tmp.path(), 5s);
    ::unsetenv("TORVAN_TEST_REPLACED");
    ::unsetenv("TORVAN_TEST_KEPT");
    ::unsetenv("TORVAN_TEST_REPLACED_TOO");
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_TRUE(inherited.result.has_value());
    std::vector<std::string> lines;
    std::istringstream in{std::string(outcome.result->out.view())};
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("TORVAN_TEST_")) {
            lines.push_back(line);
        }
    }
    // The order of the environment is not part of the check. Comparing the full list also catches
    // a variable that appears twice.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"TORVAN_TEST_KEPT=kept", "TORVAN_TEST_NEW=a=b",
                                               "TORVAN_TEST_REPLACED=set",
                                               "TORVAN_TEST_REPLACED_TOO=prefix of no other"}));
    EXPECT_NE(inherited.result->out.view().find("TORVAN_TEST_REPLACED=inherited\n"),
              std::string_view::npos);
}

TEST(ProcessInheritance, ChildGetsNoDescriptorsBeyondTheStandardThree) {
    TempDir tmp;
    const int plain = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(plain, 0);
    // dup2 leaves close-on-exec off in the copy. A number well above the others catches a cleanup
    // that stops after the low descriptors.
    const int high = ::dup2(plain, 57);
    ASSERT_EQ(high, 57);
    // The listing is of /proc/$$/fd, the shell's own descriptors; ls listing itself would add the
    // one it opens to read the folder.
    auto outcome =
        run_sh("for fd in " + std::to_string(plain) +
                   " 57; do [ -e /proc/self/fd/$fd ] && echo leaked $fd; done; ls /proc/$$/fd",
               tmp.path(), 5s);
    ::close(high);
    ::close(plain);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->out.view(), "0\n1\n2\n");
}

TEST(ProcessInheritance, NoDescriptorLeaksInTheParentOnAnyPath) {
    TempDir tmp;
    tmp.write_file("file", "x");
    // Counted once the folder and file exist. The runs below take a normal exit, two kinds of
    // timeout, a failed spawn, a bad working folder and an unknown program, and must together
    // leave the count unchanged.
    const auto before = open_descriptor_count();
    run_sh("echo out; echo err >&2", tmp.path(), 5s);
    run_sh("sleep 30 & sleep 30", tmp.path(), 100ms);
    run_sh("exec >&- 2>&-; sleep 30", tmp.path(), 100ms);
    run_process({(tmp.path() / "file").string()}, tmp.path(), 5s);
    run_process({"/bin/sh"}, tmp.path() / "file", 5s);
    run_process({"no-such-program-torvan"}, tmp.path(), 5s);
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(ProcessWait, IgnoredSigchldNeverReportsAFakeSuccess) {
    TempDir tmp;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_chld {};
    // With SIGCHLD ignored the kernel reaps children by itself, so waiting for one can fail and
    // its status be lost. The run must then report the true status 3 or wait_failed, never an exit
    // status of 0.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old_chld), 0);
    auto outcome = run_sh("exit 3", tmp.path(), 5s);
    ::sigaction(SIGCHLD, &old_chld, nullptr);
    if (outcome.result) {
        EXPECT_EQ(outcome.result->exit_status, 3);
    } else {
        EXPECT_EQ(outcome.failure, RunFailure::wait_failed);
    }
}

TEST(ProcessThreads, ConcurrentRunsKeepTheirOwnOutput) {
    TempDir tmp;
    // Sized before the threads start, so each writes its own element without a lock and nothing
    // moves. A failed run leaves its element empty, which the comparison at the end catches.
    std::vector<std::string> outputs(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        threads.emplace_back([&, i] {
            auto outcome = run_sh(
                "head -c 300000 /dev/zero | tr '\\0' " + std::string(1, static_cast<char>('a' + i)),
                tmp.path(), 30s);
            if (outcome.result) {
                outputs[i] = std::string(outcome.result->out.view());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_TRUE(outputs[i] == std::string(300000, static_cast<char>('a' + i))) << i;
    }
}

// ---------------------------------------------------------------------------
// Newlines and the buffer

struct NewlineCase {
    std::string in;
    std::string out;
};

// PrintToString escapes control characters, so \r and \n stay visible in failure messages and test
// listings.
void PrintTo(const NewlineCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.in);
}

class NormalizeNewlines : public ::testing::TestWithParam<NewlineCase> {};

TEST_P(NormalizeNewlines, TurnsCrLfAndLoneCrIntoLf) {
    Buffer buffer;
    buffer.append(GetParam().in);
    normalize_newlines(buffer);
    EXPECT_EQ(buffer.view(), GetParam().out);
    // The empty case may leave the buffer without storage, and then there is no padding to read.
    if (buffer.data() != nullptr) {
        EXPECT_EQ(std::string(buffer.data() + buffer.size(), Buffer::PADDING),
                  std::string(Buffer::PADDING, '\0'));
    }
}

// A CR directly before an LF forms one newline with it; any other CR counts alone. So "a\r\r\nb"
// gives two newlines, and "a\n\rb" gives two as well because the pair is in the wrong order. A CR
// as the last byte has no partner and still turns into LF.
INSTANTIATE_TEST_SUITE_P(
    NormalizeCases, NormalizeNewlines,
    ::testing::Values(NewlineCase{"", ""}, NewlineCase{"plain\n", "plain\n"},
                      NewlineCase{"a\r\nb", "a\nb"}, NewlineCase{"a\rb", "a\nb"},
                      NewlineCase{"a\r\r\nb", "a\n\nb"}, NewlineCase{"a\n\rb", "a\n\nb"},
                      NewlineCase{"\r", "\n"}, NewlineCase{"\r\n", "\n"},
                      NewlineCase{"\r\r", "\n\n"}, NewlineCase{"x\r", "x\n"},
                      NewlineCase{"\r\n\r\nend\r\n", "\n\nend\n"},
                      NewlineCase{std::string("a\0\rb", 4), std::string("a\0\nb", 4)}));

TEST(NormalizeNewlinesEmpty, BufferNeverWrittenStaysEmpty) {
    Buffer buffer;
    normalize_newlines(buffer);
    EXPECT_EQ(buffer.view(), "");
}

TEST(Buffer, KeepsZeroedPaddingAfterEveryChange) {
    Buffer buffer;
    const auto padding_is_zero = [&buffer] {
        return std::string(buffer.data() + buffer.size(), Buffer::PADDING) ==
               std::string(Buffer::PADDING, '\0');
    };
    buffer.append("abc");
    EXPECT_TRUE(padding_is_zero());
    // prepare gives room without changing the size; commit then adds just the bytes it names, so
    // the size goes from 3 to 13. The other 990 written bytes lie behind the new end, where commit
    // has to zero the padding again.
    char* room = buffer.prepare(1000);
    std::memset(room, 'x', 1000);  // more written than committed
    buffer.commit(10);
    EXPECT_EQ(buffer.view(), "abc" + std::string(10, 'x'));
    EXPECT_TRUE(padding_is_zero());
    buffer.truncate(2);
    EXPECT_EQ(buffer.view(), "ab");
    EXPECT_TRUE(padding_is_zero());
    for (int i = 0; i < 1000; ++i) {
        buffer.append(std::string(997, 'y'));  // many growths
    }
    EXPECT_EQ(buffer.size(), 2u + 997u * 1000u);
    EXPECT_EQ(buffer.view().substr(0, 3), "aby");
    EXPECT_TRUE(padding_is_zero());
    // Committing more than the room there is must throw instead of moving the end past the
    // storage.
    EXPECT_THROW(buffer.commit(std::size_t{1} << 40), std::length_error);
}

TEST(Buffer, MoveTransfersContentsAndEmptiesTheSource) {
    Buffer first;
    first.append("hello");
    Buffer second(std::move(first));
    EXPECT_EQ(second.view(), "hello");
    EXPECT_EQ(first.view(), "");  // NOLINT(bugprone-use-after-move): moved-from state is defined
    Buffer third;
    third.append("other");
    // The target already holds "other", which must be replaced and not appended to.
    third = std::move(second);
    EXPECT_EQ(third.view(), "hello");
    EXPECT_EQ(second.view(), "");  // NOLINT(bugprone-use-after-move)
    // A moved-from buffer is empty but still usable.
    first.append("again");
    EXPECT_EQ(first.view(), "again");
}

}  // namespace

namespace {

TEST(ProcessOutput, OutputPastItsCapEndsTheChildLikeATimeOut) {
    TempDir tmp;
    const auto start = std::chrono::steady_clock::now();
    // Without the cap this would write for ever.
    auto outcome = run_process({"/bin/sh", "-c", "yes"}, tmp.path(), 20s, 100000);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.failure, RunFailure::output_too_large);
    // Well under the time limit of 20 seconds, so it was the cap that ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Exactly as many bytes as the cap allows still succeeds: five bytes with a cap of 5.
    outcome = run_process({"/bin/sh", "-c", "printf 12345"}, tmp.path(), 20s, 5);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->out.view(), "12345");
}

TEST(Buffer, ShrinksToWhatItHoldsWithItsPadding) {
    Buffer buffer;
    // Room is prepared but nothing is committed, so the size stays 0 and shrink_to_fit has a large
    // unused rest to give back.
    buffer.prepare(1 << 20);
    buffer.append("tiny");
    buffer.shrink_to_fit();
    EXPECT_EQ(buffer.view(), "tiny");
    // The padding after the end stays readable and zeroed.
    for (std::size_t i = 0; i < Buffer::PADDING; ++i) {
        EXPECT_EQ(buffer.data()[buffer.size() + i], '\0');
    }
    // Growing again after the shrink must keep the old contents counted: 4 + 100000.
    buffer.append(std::string(100000, 'x'));
    EXPECT_EQ(buffer.size(), 100004u);
}

}  // namespace
