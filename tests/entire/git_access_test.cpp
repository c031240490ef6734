// Branch test, trailer lookup and the two branch-file readers, against real
// repositories and against fake git executables.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace entire_test {
namespace {

using entire::EntireAdapter;
namespace detail = entire::detail;

// A repository with commits but no checkpoint branch counts as unavailable, and a folder that does
// not exist gives false rather than an exception.
TEST(IsAvailable, FollowsTheCheckpointBranch) {
    CheckpointRepo repo;
    repo.commit("first");
    EXPECT_FALSE(EntireAdapter::is_available(repo.path()));
    repo.checkpoints({{"a1/b2c3/metadata.json", "{}"}});
    EXPECT_TRUE(EntireAdapter::is_available(repo.path()));
    EXPECT_FALSE(EntireAdapter::is_available(repo.path() / "no-such-folder"));
}

TEST(GetCheckpointId, ReadsTheTrailerValue) {
    CheckpointRepo repo;
    // The commits stack up on main, so only no_break is the tip when the lookups run. A lookup
    // that ignored its hash and read the tip would give a1b2c3 for `without` and `twice` too, and
    // fail there.
    const auto with = repo.commit_for("a1b2c3");
    const auto without = repo.commit("Plain commit\n\nNo trailer here.\n");
    const auto twice = repo.commit("Two\n\nEntire-Checkpoint: aaaaaa\nEntire-Checkpoint: bbbbbb\n");
    // Unicode white space around the value is trimmed like the ASCII kind.
    const auto no_break = repo.commit("NBSP\n\nEntire-Checkpoint: \u3000a1b2c3\u00a0\n");
    const EntireAdapter adapter;
    EXPECT_EQ(adapter._get_checkpoint_id(no_break, repo.path()), "a1b2c3");
    EXPECT_EQ(adapter._get_checkpoint_id(with, repo.path()), "a1b2c3");
    EXPECT_EQ(adapter._get_checkpoint_id(with.substr(0, 8), repo.path()), "a1b2c3");
    EXPECT_EQ(adapter._get_checkpoint_id(without, repo.path()), std::nullopt);
    // One value per line, kept together as one (unusable) id.
    EXPECT_EQ(adapter._get_checkpoint_id(twice, repo.path()), "aaaaaa\nbbbbbb");
    // A well-formed id that names no commit. Git's exit status is not examined for this lookup, so
    // it is the empty standard output that gives nullopt.
    EXPECT_EQ(adapter._get_checkpoint_id("0123456789abcdef0123456789abcdef01234567", repo.path()),
              std::nullopt);
    EXPECT_EQ(adapter._get_checkpoint_id("no-such-ref", repo.path()), std::nullopt);
}

struct ShowLinesCase {
    std::string name;
    std::string contents;
    std::vector<std::string> lines;
};

class GitShowLines : public testing::TestWithParam<ShowLinesCase> {};

TEST_P(GitShowLines, TrimsTheWholeTextAndSplitsAtLineBreaks) {
    CheckpointRepo repo;
    repo.checkpoints({{"a1/b2c3/full.jsonl", GetParam().contents}});
    const auto lines = detail::_git_show_lines("a1/b2c3/full.jsonl", repo.path());
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(as_strings(*lines), GetParam().lines);
}

// White space is cut from the two ends of the whole text only, and the split comes after. In
// white_space_around the leading "\n  " and the trailing " \n\n" go, while the two spaces after
// the brace and the one before c stay. Text that trims to nothing still gives one empty line, not
// zero lines, and \r\n counts as one break.
INSTANTIATE_TEST_SUITE_P(
    Cases, GitShowLines,
    testing::Values(ShowLinesCase{"inner_empty_line", "a\n\nb\n", {"a", "", "b"}},
                    ShowLinesCase{"empty_file", "", {""}},
                    ShowLinesCase{"only_white_space", " \n\t\n\n", {""}},
                    ShowLinesCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                    ShowLinesCase{"lone_cr", "x\ry", {"x", "y"}},
                    ShowLinesCase{
                        "white_space_around", "\n  {\"a\": 1}  \n c \n\n", {"{\"a\": 1}  ", " c"}},
                    ShowLinesCase{"no_final_break", "one\ntwo", {"one", "two"}}),
    [](const auto& test_info) { return test_info.param.name; });

struct ShowJsonCase {
    std::string name;
    std::string contents;
    std::optional<Json> expected;
};

class GitShowJson : public testing::TestWithParam<ShowJsonCase> {};

TEST_P(GitShowJson, ParsesAnyKindOrGivesNothing) {
    CheckpointRepo repo;
    repo.checkpoints({{"a1/b2c3/metadata.json", GetParam().contents}});
    EXPECT_EQ(detail::_git_show_json("a1/b2c3/metadata.json", repo.path()), GetParam().expected);
}

// nullopt stands for a literal null as well as for text that does not parse, so callers cannot
// tell the two apart. A number too large for a double becomes infinity instead of failing the
// parse. nul_padding passes the length 11, 8 characters of JSON and 3 NULs, because a conversion
// from the bare literal would stop at the first NUL and lose the padding under test.
INSTANTIATE_TEST_SUITE_P(
    Cases, GitShowJson,
    testing::Values(ShowJsonCase{"object", "{\"b\": 1, \"a\": [true]}\n",
                                 Json::parse(R"({"b": 1, "a": [true]})")},
                    ShowJsonCase{"array", "[1, 2]", Json::parse("[1, 2]")},
                    ShowJsonCase{"string", "\"x\"", Json("x")},
                    ShowJsonCase{"crlf_inside", "{\r\n\"a\": 1\r\n}\r\n",
                                 Json::parse(R"({"a":1})")},
                    ShowJsonCase{"null_literal", "null", std::nullopt},
                    ShowJsonCase{"empty", "", std::nullopt},
                    ShowJsonCase{"malformed", "{\"a\": ", std::nullopt},
                    ShowJsonCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
                    ShowJsonCase{"two_documents", "{} {}", std::nullopt},
                    ShowJsonCase{"number_beyond_double", "[1e400]",
                                 Json::array({std::numeric_limits<double>::infinity()})},
                    ShowJsonCase{"nul_padding", std::string("{\"a\": 1}\0\0\0", 11), std::nullopt}),
    [](const auto& test_info) { return test_info.param.name; });

// The first pair fails because the branch is missing, the second because the branch exists but
// holds only metadata.json.
TEST(GitShow, MissingPathOrBranchGivesNothing) {
    CheckpointRepo repo;
    repo.commit("first");
    EXPECT_EQ(detail::_git_show_json("a1/b2c3/metadata.json", repo.path()), std::nullopt);
    EXPECT_FALSE(detail::_git_show_lines("a1/b2c3/full.jsonl", repo.path()).has_value());
    repo.checkpoints({{"a1/b2c3/metadata.json", "{}"}});
    EXPECT_EQ(detail::_git_show_json("a1/b2c3/other.json", repo.path()), std::nullopt);
    EXPECT_FALSE(detail::_git_show_lines("a1/b2c3/full.jsonl", repo.path()).has_value());
}

TEST(GitCommands, ArgumentWordsAreExactlyTheTable) {
    FakeGit git(FakeGit::record_line() + "; echo '{}'");
    torvan_test::TempDir repo;
    const EntireAdapter adapter;
    EntireAdapter::is_available(repo.path());
    adapter._get_checkpoint_id("HEAD~1", repo.path());
    detail::_git_show_lines("a1/b2c3/full.jsonl", repo.path());
    detail::_git_show_json("a b/$HOME;x.json", repo.path());
    // invocations() has already checked and removed the settings words. The path with a space, $
    // and ; must arrive as one unchanged word, which shows that no shell splits or expands it.
    const std::vector<std::vector<std::string>> expected{
        {"rev-parse", "--verify", "entire/checkpoints/v1"},
        {"log", "-1", "--format=%(trailers:key=Entire-Checkpoint,valueonly)", "HEAD~1"},
        {"show", "entire/checkpoints/v1:a1/b2c3/full.jsonl"},
        {"show", "entire/checkpoints/v1:a b/$HOME;x.json"}};
    EXPECT_EQ(git.invocations(), expected);
}

TEST(GitCommands, CommitHashBeginningWithDashNeverReachesGit) {
    // This git would answer a1b2c3 to whatever it is asked, so nullopt can only come from turning
    // the hash away first; git log would take a word such as -p for an option. No run means no
    // record file, which invocations() reads as an empty list.
    FakeGit git(FakeGit::record_line() + "; echo a1b2c3");
    torvan_test::TempDir repo;
    const EntireAdapter adapter;
    for (const char* hash : {"-", "--output=/tmp/x", "-p"}) {
        EXPECT_EQ(adapter._get_checkpoint_id(hash, repo.path()), std::nullopt) << hash;
        EXPECT_EQ(adapter.get_telemetry_for_commit(hash, repo.path()), std::nullopt) << hash;
        EXPECT_EQ(adapter.get_agent_session_id_for_commit(hash, repo.path()), std::nullopt);
    }
    EXPECT_TRUE(git.invocations().empty());
}

TEST(GitCommands, ExitStatusIsExaminedExceptForTheTrailerLookup) {
    // The output would be usable by the readers below, so their failures come from exit status 3
    // alone; the trailer lookup keeps the text and returns it as the id.
    FakeGit git("echo '{\"a\": 1}'; exit 3");
    torvan_test::TempDir repo;
    const EntireAdapter adapter;
    EXPECT_FALSE(EntireAdapter::is_available(repo.path()));
    EXPECT_EQ(adapter._get_checkpoint_id("HEAD", repo.path()), "{\"a\": 1}");
    EXPECT_EQ(detail::_git_show_json("x.json", repo.path()), std::nullopt);
    EXPECT_FALSE(detail::_git_show_lines("x.jsonl", repo.path()).has_value());
}

TEST(GitCommands, MissingGitGivesTheFailureValues) {
    torvan_test::TempDir empty_bin;
    torvan_test::TempDir repo;
    // With only an empty folder on PATH git cannot be started, and that must give the same values
    // as a failed run, not an exception.
    PathOverride path(empty_bin.path().string());
    const EntireAdapter adapter;
    EXPECT_FALSE(EntireAdapter::is_available(repo.path()));
    EXPECT_EQ(adapter._get_checkpoint_id("HEAD", repo.path()), std::nullopt);
    EXPECT_EQ(detail::_git_show_json("x.json", repo.path()), std::nullopt);
    EXPECT_FALSE(detail::_git_show_lines("x.jsonl", repo.path()).has_value());
    EXPECT_EQ(adapter.get_telemetry_for_commit("HEAD", repo.path()), std::nullopt);
}

TEST(GitCommands, RelativePathEntriesNeverRunAGitInsideTheRepository) {
    torvan_test::TempDir repo;
    const auto planted = repo.write_file("git", "#!/bin/sh\ntouch ran\necho '{}'\n");
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    torvan_test::TempDir empty_bin;
    // An empty PATH entry means the current folder, just as "." does, so three of these four
    // entries would lead to the planted git if the search ran from inside the repository. It
    // prints {} and exits with 0, so a run would make the branch test true and the JSON reader
    // return an object.
    PathOverride path(".:" + empty_bin.path().string() + "::");
    EXPECT_FALSE(EntireAdapter::is_available(repo.path()));
    EXPECT_EQ(detail::_git_show_json("x.json", repo.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "ran"));
}

// The limits are 5 s for the branch test, the trailer lookup and JSON files and
// 10 s for files read as lines. The behaviour is shown with both scaled down,
// by a git that takes longer than the short limit and less than the long one.
TEST(GitCommands, TimeLimitsAreFiveAndTenSeconds) {
    const detail::GitLimits defaults;
    EXPECT_EQ(defaults.short_call, std::chrono::seconds(5));
    EXPECT_EQ(defaults.lines_call, std::chrono::seconds(10));

    // The 200 ms sleep is well past the 50 ms limit, so the short calls fail, and it leaves the
    // line reader about 400 ms to spare for starting the script.
    const detail::GitLimits limits{std::chrono::milliseconds(50), std::chrono::milliseconds(600)};
    FakeGit git("sleep 0.2; echo '{\"a\": 1}'");
    torvan_test::TempDir repo;
    EXPECT_FALSE(EntireAdapter::is_available(repo.path(), limits));
    EXPECT_EQ(EntireAdapter(limits)._get_checkpoint_id("HEAD", repo.path()), std::nullopt);
    EXPECT_EQ(detail::_git_show_json("x.json", repo.path(), limits), std::nullopt);
    const auto lines = detail::_git_show_lines("x.jsonl", repo.path(), limits);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(as_strings(*lines), std::vector<std::string>{"{\"a\": 1}"});
}

// The script stalls once the standard error pipe is full, so a reader that waited on standard
// output alone would never get a line.
TEST(GitCommands, FloodOfStandardErrorAndLargeOutputAreHandled) {
    // 4 MB of standard error before anything on standard output, then 20 MB of
    // lines: neither stream may block the other, and stderr never mixes in.
    FakeGit git(
        "head -c 4000000 /dev/zero | tr '\\0' e >&2; "
        "i=0; while [ $i -lt 20 ]; do head -c 999999 /dev/zero | tr '\\0' x; echo; i=$((i+1)); "
        "done");
    torvan_test::TempDir repo;
    const auto lines = detail::_git_show_lines("x.jsonl", repo.path());
    ASSERT_TRUE(lines.has_value());
    // Each round writes 999999 x and a line break, so 20 rounds make 20,000,000 bytes; the last
    // break is trimmed, which leaves 20 lines and not 21.
    ASSERT_EQ(lines->size(), 20u);
    for (const auto line : lines->lines()) {
        EXPECT_EQ(line.size(), 999999u);
        EXPECT_EQ(line.find_first_not_of('x'), std::string_view::npos);
    }
}

}  // namespace
}  // namespace entire_test
