// Telemetry assembly on real repositories: the record's fields, the version
// warning and the usable-telemetry test.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace entire_test {
namespace {

using entire::EntireAdapter;
using torvan_precommit::agents::base::AgentTelemetry;
using torvan_precommit::agents::base::Attribution;
using torvan_precommit::agents::base::TokenCounters;

// Three transcript lines for the three outcomes the tests tell apart: a torvan command that gets a
// key of its own, an ordinary shell call that stays "Bash", and a skill call. They carry no
// newline.
const std::string BASH_STATUS =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan status"}}]}})";
const std::string BASH_OTHER =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"ls"}}]}})";
const std::string SKILL_PDF =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Skill","input":{"skill":"pdf"}}]}})";

// Telemetry of a commit whose older-layout checkpoint holds `metadata` and,
// when given, `transcript`; with the log captured.
struct Outcome {
    // Empty when the checkpoint is missing or was dropped; the log then holds the reason.
    std::optional<AgentTelemetry> record;
    std::vector<std::string> log;
};

// The commit names checkpoint c0ffee12, whose folder is c0/ffee12: the first two characters, a
// slash and the rest. Without a transcript the file is left out altogether, which is not the same
// as an empty one.
Outcome telemetry_of(const std::string& metadata, const std::optional<std::string>& transcript) {
    CheckpointRepo repo;
    FileTree files{{"c0/ffee12/0/metadata.json", metadata}};
    if (transcript) {
        files["c0/ffee12/0/full.jsonl"] = *transcript;
    }
    repo.checkpoints(files);
    const auto commit = repo.commit_for("c0ffee12");
    // Capturing starts once the repository and commit exist, so the log holds what the lookup
    // itself said and tests can compare it exactly.
    LogCapture log;
    auto record = EntireAdapter{}.get_telemetry_for_commit(commit, repo.path());
    return {std::move(record), log.lines()};
}

// The complete log line with its level, since the tests compare whole lines.
const std::string DROPPED = "debug: Entire checkpoint has no usable telemetry — skipping";

TEST(GetTelemetryForCommit, BuildsTheRecordFromMetadataAndTranscript) {
    const auto outcome = telemetry_of(R"({
        "cli_version": "0.9.3", "model": "claude-opus-4-6[1m]", "session_id": "s",
        "token_usage": {"input_tokens": 100, "cache_creation_tokens": 20, "cache_read_tokens": 300,
                        "output_tokens": 50, "api_call_count": 7,
                        "subagent_tokens": {"output_tokens": 5}},
        "initial_attribution": {"agent_lines": 12, "human_added": 3, "agent_percentage": 80},
        "files_touched": ["a.go", 3, "b.go", null]})",
                                      SKILL_PDF + "\n" + BASH_STATUS + "\n" + BASH_OTHER + "\n");
    ASSERT_TRUE(outcome.record.has_value());
    const auto& record = *outcome.record;
    // The first counter is the total input: 100 plain + 20 cache creation + 300 cache read = 420.
    // The other four are output, cache read, cache creation and plain input.
    EXPECT_EQ(record.tokens, (TokenCounters{420, 50, 300, 20, 100}));
    EXPECT_EQ(record.api_call_count, 7);
    EXPECT_EQ(record.model, "claude-opus-4-6[1m]");
    EXPECT_EQ(record.completeness, "complete");
    EXPECT_EQ(record.session_id_match, "explicit");
    // Subagent tokens are kept apart: the 5 output tokens here are not added to the 50 above.
    EXPECT_EQ(record.subagent_tokens, (TokenCounters{0, 5, 0, 0, 0}));
    EXPECT_EQ(record.agent_attribution, (Attribution{12, 3, 80.0}));
    // The number and the null in the list are passed over and the strings keep their order.
    EXPECT_EQ(record.files_touched, (std::vector<std::string>{"a.go", "b.go"}));
    EXPECT_EQ(record.skills_used, std::vector<std::string>{"pdf"});
    EXPECT_EQ(record.torvan_tool_usage, std::nullopt);
    // Two Bash calls were made, but the torvan one is counted under its own key instead of under
    // Bash, so Bash stands at 1.
    EXPECT_EQ(record.tool_breakdown, (torvan_precommit::agents::base::ToolBreakdown{
                                         {"Skill", 1}, {"torvan:cli:status", 1}, {"Bash", 1}}));
    // Version 0.9.3 begins with "0." and the record is usable, so neither the version warning nor
    // the skip message appears.
    EXPECT_TRUE(outcome.log.empty());
}

TEST(GetTelemetryForCommit, ReducesShellCallsThroughTheHostTreeItWasGiven) {
    CheckpointRepo repo;
    repo.checkpoints(
        {{"c0/ffee12/0/metadata.json", R"({"token_usage": {"output_tokens": 1}})"},
         {"c0/ffee12/0/full.jsonl",
          R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan findings list --json"}}]}})"}});
    const auto commit = repo.commit_for("c0ffee12");
    // With the tree, "findings list" is recognised as a command of two words, and the --json flag
    // is left out of the key.
    const auto with_tree =
        EntireAdapter({}, host_tree()).get_telemetry_for_commit(commit, repo.path());
    ASSERT_TRUE(with_tree.has_value());
    EXPECT_EQ(with_tree->tool_breakdown,
              (torvan_precommit::agents::base::ToolBreakdown{{"torvan:cli:findings list", 1}}));
    // Built with no arguments it knows only the fixed one-word set.
    const auto without = EntireAdapter{}.get_telemetry_for_commit(commit, repo.path());
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->tool_breakdown,
              (torvan_precommit::agents::base::ToolBreakdown{{"torvan:cli:findings", 1}}));
}

// Looks at the difference between a field that is unset and one that is present but neutral. Here
// an attribution object and a list of files exist with nothing usable in them; in the second half
// they are empty or of the wrong type.
TEST(GetTelemetryForCommit, LooseFieldsStayUnsetOrNeutral) {
    const auto outcome = telemetry_of(R"({
        "model": null, "token_usage": {"output_tokens": "9", "input_tokens": 2.9,
                                       "subagent_tokens": {}},
        "initial_attribution": {"agent_percentage": "62.5"}, "files_touched": [1, 2]})",
                                      std::nullopt);
    ASSERT_TRUE(outcome.record.has_value());
    const auto& record = *outcome.record;
    // The input 2.9 is cut to 2, not rounded to 3, and the output "9" counts as 0 because it is a
    // string. The total input is 2 as well, as there are no cache tokens.
    EXPECT_EQ(record.tokens, (TokenCounters{2, 0, 0, 0, 2}));
    EXPECT_EQ(record.model, std::nullopt);
    EXPECT_EQ(record.subagent_tokens, std::nullopt);
    // The object has a member, so an attribution is given, but its percentage is a string and
    // becomes 0.
    EXPECT_EQ(record.agent_attribution, (Attribution{0, 0, 0.0}));
    // A list without any strings gives an empty list, while the plain string further down gives no
    // list at all.
    EXPECT_EQ(record.files_touched, std::vector<std::string>{});
    // Without a transcript skills and tools are unknown, which is reported as unset and not as
    // empty.
    EXPECT_EQ(record.skills_used, std::nullopt);
    EXPECT_EQ(record.tool_breakdown, std::nullopt);

    const auto other = telemetry_of(
        R"({"token_usage": {"input_tokens": 1, "subagent_tokens": [1]}, "initial_attribution": {},
            "files_touched": "a.go", "model": 5})",
        std::nullopt);
    ASSERT_TRUE(other.record.has_value());
    EXPECT_EQ(other.record->subagent_tokens, std::nullopt);
    // An empty attribution object counts as absent, unlike the one above that had an unusable
    // member.
    EXPECT_EQ(other.record->agent_attribution, std::nullopt);
    EXPECT_EQ(other.record->files_touched, std::nullopt);
    // A model that is a number is turned into its text.
    EXPECT_EQ(other.record->model, "5");
}

// An integer beyond 64 bits, a lone surrogate and a number beyond the range of a double each make
// simdjson reject the document, though the JSON grammar allows them. The metadata must still be
// read.
TEST(GetTelemetryForCommit, ValidMetadataThatSimdjsonRefusesIsNotLost) {
    const auto outcome = telemetry_of(
        R"({"model": 123456789012345678901234, "session_id": "\ud800",
            "token_usage": {"input_tokens": 1e400, "output_tokens": 99999999999999999999999}})",
        std::nullopt);
    ASSERT_TRUE(outcome.record.has_value());
    // The digits come through exactly; a detour through a double would have changed them.
    EXPECT_EQ(outcome.record->model, "123456789012345678901234");
    // A count too large for 64 bits is held at the largest value instead of wrapping round.
    EXPECT_EQ(outcome.record->tokens.output, std::numeric_limits<std::int64_t>::max());
}

struct VersionCase {
    std::string name;
    std::string version_member;  // JSON text of the member, empty for none
    // The complete expected log, so an empty list means that no warning may appear.
    std::vector<std::string> log;
};

class VersionWarning : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionWarning, OnlyForNonEmptyStringsNotBeginningWithZeroDot) {
    // The member is pasted in as raw JSON, so a case can give null, a number or an array as well
    // as a string. The comma belongs to it because token_usage follows.
    const std::string member = GetParam().version_member.empty()
                                   ? ""
                                   : R"("cli_version": )" + GetParam().version_member + ",";
    // One output token makes the checkpoint usable in each case, so the skip message cannot mix
    // with the version warning.
    const auto outcome =
        telemetry_of("{" + member + R"("token_usage": {"output_tokens": 1}})", std::nullopt);
    // The warning does not cost the commit its record.
    EXPECT_TRUE(outcome.record.has_value());
    EXPECT_EQ(outcome.log, GetParam().log);
}

// `shown` is the version as the message quotes it, with quotes and escapes already in place.
std::string warning_for(const std::string& shown) {
    return "warning: Entire checkpoint cli_version " + shown +
           " may be incompatible — torvan was tested with 0.x";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionWarning,
    testing::Values(VersionCase{"zero_dot", R"("0.9.3")", {}},
                    VersionCase{"one_dot", R"("1.0.0")", {warning_for("'1.0.0'")}},
                    VersionCase{"with_quote", R"("1.0'beta")", {warning_for("\"1.0'beta\"")}},
                    VersionCase{"control_character", R"("2\n")", {warning_for("'2\\n'")}},
                    VersionCase{"unicode_separators",
                                R"("1\u3000\ue000\u00a0\u2028\u0378\ud800")",
                                {warning_for("'1\\u3000\\ue000\\xa0\\u2028\\u0378\\ud800'")}},
                    VersionCase{"bare_zero", R"("0")", {warning_for("'0'")}},
                    VersionCase{"empty", R"("")", {}}, VersionCase{"absent", "", {}},
                    VersionCase{"null", "null", {}},
                    // Counts as true but is not a string: passed over.
                    VersionCase{"number", "1.5", {}}, VersionCase{"array", R"(["1.0"])", {}}),
    [](const auto& test_info) { return test_info.param.name; });

struct UsableCase {
    std::string name;
    std::string metadata;
    std::optional<std::string> transcript;
    bool returned;
};

class UsableTelemetry : public testing::TestWithParam<UsableCase> {};

// The two outcomes exclude each other: either a record and a silent log, or no record and just the
// skip message.
TEST_P(UsableTelemetry, DropsCheckpointsWithNothingWorthReporting) {
    const auto outcome = telemetry_of(GetParam().metadata, GetParam().transcript);
    EXPECT_EQ(outcome.record.has_value(), GetParam().returned);
    EXPECT_EQ(outcome.log,
              GetParam().returned ? std::vector<std::string>{} : std::vector<std::string>{DROPPED});
}

// The input and output counters are zero or absent, but everything around them is filled in. An
// API call count of 3 and 8 subagent tokens do not make the checkpoint worth reporting, nor do the
// model, the files or the attribution.
const std::string ZERO_WITH_EXTRAS =
    R"({"model": "m", "files_touched": ["a"], "initial_attribution": {"agent_lines": 4},
        "token_usage": {"input_tokens": 0, "api_call_count": 3, "subagent_tokens": {"output_tokens": 8}}})";

// The first four cases share one metadata text, so the transcript alone decides: none or an
// ordinary shell call is dropped, a torvan command or a skill is kept. Otherwise a single token of
// any counted sort is enough, here one cache read. Token usage that is not an object counts as
// none, and a skill can still make up for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsableTelemetry,
    testing::Values(
        UsableCase{"zero_no_transcript", ZERO_WITH_EXTRAS, std::nullopt, false},
        UsableCase{"zero_only_ordinary_tools", ZERO_WITH_EXTRAS, BASH_OTHER, false},
        UsableCase{"zero_product_key", ZERO_WITH_EXTRAS, BASH_STATUS, true},
        UsableCase{"zero_with_skills", ZERO_WITH_EXTRAS, SKILL_PDF, true},
        UsableCase{"one_token", R"({"token_usage": {"cache_read_tokens": 1}})", std::nullopt, true},
        UsableCase{"token_usage_not_an_object", R"({"token_usage": [5], "model": "m"})",
                   std::nullopt, false},
        UsableCase{"token_usage_string", R"({"token_usage": "lots"})", SKILL_PDF, true}),
    [](const auto& test_info) { return test_info.param.name; });

// No record, and at debug level the reason: the give-up point and, where git
// failed, what it said.
TEST(GetTelemetryForCommit, NoCheckpointOrEmptyMetadataGivesNothingWithTheReason) {
    CheckpointRepo repo;
    // Checkpoint e00001 has a transcript with a torvan command, which would make zero token usage
    // worth reporting, but empty metadata ends the lookup all the same. The metadata of e00002 is
    // valid JSON but an array. No files are written for e00003.
    repo.checkpoints({{"e0/0001/0/metadata.json", "{}"},
                      {"e0/0001/0/full.jsonl", BASH_STATUS},
                      {"e0/0002/0/metadata.json", "[1]"}});
    const auto plain = repo.commit("no trailer");
    // Each commit is paired with the one log line expected. The unknown commit also pins down
    // git's own exit status and message inside the reason.
    const std::vector<std::pair<std::string, std::string>> cases{
        {plain, "debug: Entire: no Entire-Checkpoint trailer for commit " + plain},
        {repo.commit_for("e00001"),
         "debug: Entire checkpoint e00001 has metadata that is an empty object"},
        {repo.commit_for("e00002"),
         "debug: Entire checkpoint e00002 has no readable metadata: its metadata files are not "
         "valid JSON objects"},
        {repo.commit_for("e00003"),
         "debug: Entire checkpoint e00003 is not in this repository: no folder e0/0003 in the "
         "branch entire/checkpoints/v1; its id is not one that Entire keeps in a ref of its "
         "own"},
        {"no-such-commit",
         "debug: Entire: no Entire-Checkpoint trailer for commit no-such-commit (git log: exit "
         "status 128: fatal: ambiguous argument 'no-such-commit': unknown revision or path not "
         "in the working tree.)"}};
    const EntireAdapter adapter;
    for (const auto& [commit, reason] : cases) {
        // A new capture for each commit, so a reason cannot be carried over into the next
        // comparison.
        LogCapture log;
        EXPECT_EQ(adapter.get_telemetry_for_commit(commit, repo.path()), std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{reason}) << commit;
    }
}

TEST(GetTelemetryForCommit, CurrentLayoutJoinsAllSessions) {
    CheckpointRepo repo;
    // The manifest's own counters are zero on purpose: that is what makes the lookup add up the
    // sessions.
    const Json manifest = Json::parse(R"({
        "cli_version": "0.5.0", "files_touched": ["x.go"],
        "token_usage": {"input_tokens": 0, "output_tokens": 0},
        "sessions": [{"metadata": "/ab/cdef01/0/metadata.json", "transcript": "/ab/cdef01/0/full.jsonl"},
                     {"metadata": "/ab/cdef01/1/metadata.json", "transcript": "/ab/cdef01/1/full.jsonl"}]})");
    repo.checkpoints(
        {{"ab/cdef01/metadata.json", manifest.dump()},
         {"ab/cdef01/0/metadata.json",
          R"({"model": "first-model", "session_id": "s0", "token_usage": {"input_tokens": 10, "output_tokens": 1}})"},
         {"ab/cdef01/1/metadata.json",
          R"({"model": "second", "token_usage": {"input_tokens": 5}})"},
         {"ab/cdef01/0/full.jsonl", SKILL_PDF + "\n"},
         {"ab/cdef01/1/full.jsonl", BASH_STATUS + "\n" + SKILL_PDF + "\n"}});
    const auto commit = repo.commit_for("abcdef01");
    const EntireAdapter adapter;
    const auto record = adapter.get_telemetry_for_commit(commit, repo.path());
    ASSERT_TRUE(record.has_value());
    // The input is 10 + 5 = 15 over the two sessions and the output is 1, as the second session
    // has none.
    EXPECT_EQ(record->tokens, (TokenCounters{15, 1, 0, 0, 15}));
    // The first session's model is taken, although the second names another.
    EXPECT_EQ(record->model, "first-model");
    EXPECT_EQ(record->files_touched, std::vector<std::string>{"x.go"});
    // Each session used the skill once, and both transcripts are counted together.
    EXPECT_EQ(record->tool_breakdown, (torvan_precommit::agents::base::ToolBreakdown{
                                          {"Skill", 2}, {"torvan:cli:status", 1}}));
    EXPECT_EQ(adapter.get_agent_session_id_for_commit(commit, repo.path()), "s0");
}

}  // namespace
}  // namespace entire_test
