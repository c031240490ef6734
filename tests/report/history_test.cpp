// The history listing: git log's -z output parsed into commits, on text
// captured from git 2.39, and the words handed to git.
#include "torvan_precommit/agents/entire/stores/history.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace torvan_precommit::agents::entire::detail;
using namespace std::string_literals;

std::string hash(char c) {
    return std::string(40, c);
}

// A commit is five fields, each ended by a NUL: hash, date, name, email and trailer values. The s
// suffix keeps the NULs inside the literals. The one before a date stands in a literal of its own,
// since "\02026" would be read as the octal escape \020 and the digits 26.
TEST(History, ParsesCapturedOutputWithOneAndSeveralTrailerValues) {
    // As captured: the commit without a trailer, then one with two values.
    const std::string output = hash('4') + "\0"s + "2026-12-24T11:22:03+00:00\0Ann\0ann@x\0\0"s +
                               hash('a') + "\0"s +
                               "2026-12-24T12:22:03+01:00\0Bo B\0bo@y\0aaa111\nbbb222\n\0"s;
    // Tells output that cannot be parsed, which gives no value, from a list of commits.
    const auto commits = parse_history(output);
    ASSERT_TRUE(commits);
    ASSERT_EQ(commits->size(), 2u);
    EXPECT_EQ((*commits)[0].hash, hash('4'));
    EXPECT_EQ((*commits)[0].checkpoint_id, "");
    EXPECT_TRUE((*commits)[0].trailer_values.empty());
    EXPECT_EQ((*commits)[1].committed_at, "2026-12-24T12:22:03+01:00");
    EXPECT_EQ((*commits)[0].author_name, "Ann");
    EXPECT_EQ((*commits)[1].author_name, "Bo B");
    EXPECT_EQ((*commits)[1].author_email, "bo@y");
    // 12:22:03 at +01:00 is the same instant as 11:22:03 UTC.
    EXPECT_EQ((*commits)[1].committed_epoch, (*commits)[0].committed_epoch);
    // The single-commit lookup trims the whole field: one id with a line break.
    EXPECT_EQ((*commits)[1].checkpoint_id, "aaa111\nbbb222");
    EXPECT_EQ((*commits)[1].trailer_values, (std::vector<std::string>{"aaa111", "bbb222"}));
}

// One field is read in two ways. The id is the whole field, trimmed and with CRLF turned into LF;
// the values are its lines, each trimmed, without empty ones or repeats, in order of first
// appearance.
TEST(History, ReadsTheTrailerFieldAsTheSingleCommitLookupDoes) {
    struct Case {
        std::string field;
        std::string id;
        std::vector<std::string> values;
    };
    // " a" in the second line of "a\n a\n" keeps its blank in the id, while as a value it is
    // trimmed and so equals the first. The control characters of the last case are trimmed like
    // blanks, which leaves no id.
    const Case cases[] = {
        {"8c31f29c864b\n", "8c31f29c864b", {"8c31f29c864b"}},
        {"  8c31f29c864b  \n", "8c31f29c864b", {"8c31f29c864b"}},
        {"8c31f29c864b\r\n", "8c31f29c864b", {"8c31f29c864b"}},
        {"a\r\nb\r\n", "a\nb", {"a", "b"}},
        // The same id twice is one checkpoint of the commit.
        {"a\nb\na\n", "a\nb\na", {"a", "b"}},
        {"a\n a\n", "a\n a", {"a"}},
        {"\nabc\n", "abc", {"abc"}},
        {"two words\n", "two words", {"two words"}},
        {"\x1f\x1e", "", {}},
    };
    for (const auto& c : cases) {
        const auto commits =
            parse_history(hash('1') + "\0"s + "2026-01-01T00:00:00Z\0a\0a@b\0"s + c.field + "\0"s);
        ASSERT_TRUE(commits) << c.field;
        ASSERT_EQ(commits->size(), 1u);
        EXPECT_EQ(commits->front().checkpoint_id, c.id) << c.field;
        EXPECT_EQ(commits->front().trailer_values, c.values) << c.field;
    }
}

// A record that lacks fields or has an empty hash voids the whole output, as the bounds of what
// follows could not be relied on.
TEST(History, RefusesOutputOfAnotherShape) {
    for (const std::string& output : {hash('1') + "\0"s + "2026-01-01T00:00:00Z\0"s,  // cut short
                                      "\0"s + "2026-01-01T00:00:00Z\0\0"s}) {
        EXPECT_FALSE(parse_history(output)) << output;
    }
    // No output is a valid answer, a range without commits, and gives an empty list.
    EXPECT_EQ(parse_history("")->size(), 0u);
}

TEST(History, DatesOfAnotherShapeMakeOnlyTheirCommitUndated) {
    // What git 2.39 prints for %cI of a committer line with a timestamp past
    // the year 9999, an offset of five digits, a negative, missing or
    // unparsable timestamp.
    for (const std::string& date : {"10000-01-01T00:00:00+00:00"s, "2023-11-20T01:58:20+123:45"s,
                                    "%cI"s, ""s, "not a date"s}) {
        const auto commits =
            parse_history(hash('1') + "\0"s + date + "\0Ann\0ann@x\0abc\n\0"s + hash('2') + "\0"s +
                          "2026-01-01T00:00:00Z\0Bo\0bo@y\0\0"s);
        ASSERT_TRUE(commits) << date;
        // A second, sound commit follows the odd one, to show that a date that cannot be read
        // shifts no field and costs no other commit its place.
        ASSERT_EQ(commits->size(), 2u);
        EXPECT_EQ((*commits)[0].committed_epoch, std::nullopt) << date;
        EXPECT_EQ((*commits)[0].committed_at, "") << date;
        // The trailer survives, so a commit without a date can still lead to its checkpoint.
        EXPECT_EQ((*commits)[0].checkpoint_id, "abc");
        // 2026-01-01T00:00:00Z in seconds since 1970.
        EXPECT_EQ((*commits)[1].committed_epoch, 1767225600);
    }
}

TEST(History, ParsesStrictIsoDates) {
    EXPECT_EQ(parse_iso8601_epoch("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parse_iso8601_epoch("1970-01-01T01:00:00+01:00"), 0);
    EXPECT_EQ(parse_iso8601_epoch("2023-11-14T22:13:20+00:00"), 1700000000);
    // A negative offset is added to reach UTC: 16:43:20 + 5:30 = 22:13:20, the same instant as the
    // line above.
    EXPECT_EQ(parse_iso8601_epoch("2023-11-14T16:43:20-05:30"), 1700000000);
    // 29 February exists in 2024, so the day count has to know leap years.
    EXPECT_EQ(parse_iso8601_epoch("2024-02-29T00:00:00Z"), 1709164800);
    // In turn: a blank in place of the T, a thirteenth month, no offset, and an offset without its
    // colon.
    for (const auto* bad : {"2023-11-14 22:13:20+00:00", "2023-13-01T00:00:00Z",
                            "2023-11-14T22:13:20", "2023-11-14T22:13:20+0000", ""}) {
        EXPECT_FALSE(parse_iso8601_epoch(bad)) << bad;
    }
}

// The revision "-n" looks like an option, but after --end-of-options git takes it as a name. The
// closing double dash keeps a revision from being taken for a path. A limit that is not set adds
// no word.
TEST(History, RevisionsFollowEndOfOptionsAndAreClosedByADoubleDash) {
    const auto words =
        history_command({"-n", "main..feature"}, std::string("2 weeks ago"), std::nullopt, 5);
    const std::vector<std::string> expected{"log",
                                            "-z",
                                            std::string(HISTORY_FORMAT),
                                            "--since=2 weeks ago",
                                            "--max-count=5",
                                            "--end-of-options",
                                            "-n",
                                            "main..feature",
                                            "--"};
    EXPECT_EQ(words, expected);
    // With neither revisions nor a choice of branches, HEAD is put in by name.
    const auto plain = history_command({}, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(std::vector<std::string>(plain.end() - 3, plain.end()),
              (std::vector<std::string>{"--end-of-options", "HEAD", "--"}));
}

TEST(History, FiltersAreGluedToTheirOptionsAndPathsFollowTheDoubleDash) {
    HistoryFilters filters;
    filters.author = "--all";  // a pattern, never an option
    filters.no_merges = true;
    filters.branches = "feat*";
    filters.paths = {"-n1", "src"};
    // --exclude must stand before --branches, because git applies it to the next such option after
    // it. The path "-n1" is harmless behind the double dash.
    const auto words = history_command({}, std::nullopt, std::nullopt, std::nullopt, filters);
    const std::vector<std::string> expected{"log",
                                            "-z",
                                            std::string(HISTORY_FORMAT),
                                            "--author=--all",
                                            "--no-merges",
                                            "--exclude=entire/checkpoints/v1",
                                            "--branches=feat*",
                                            "--end-of-options",
                                            "--",
                                            "-n1",
                                            "src"};
    EXPECT_EQ(words, expected);  // no HEAD beside --branches
    // As the user gave them, for the report's heading.
    EXPECT_EQ(filter_words(filters),
              (std::vector<std::string>{"--author=--all", "--no-merges", "--branches=feat*", "--",
                                        "-n1", "src"}));
}

// One name to a line; the final line break adds no empty name.
TEST(History, ParsesRefNames) {
    EXPECT_EQ(parse_ref_names("refs/heads/main\nrefs/entire/checkpoints/HF/01KX\n"),
              (std::vector<std::string>{"refs/heads/main", "refs/entire/checkpoints/HF/01KX"}));
    EXPECT_TRUE(parse_ref_names("").empty());
}

}  // namespace
