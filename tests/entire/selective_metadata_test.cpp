// Metadata files read with only the members anything reads built: the same
// record as reading them whole.
#include "entire_fixture.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace entire_test {
namespace {

using entire::detail::METADATA_MEMBERS;
using entire::detail::parse_json_file_members;

torvan_precommit::util::Buffer buffer(std::string_view text) {
    torvan_precommit::util::Buffer out;
    out.append(text);
    return out;
}

TEST(SelectiveMetadata, ChosenMembersAreWhatTheWholeReadGives) {
    const std::string documents[] = {
        R"({"prompt_attributions": [1, 2, 3], "model": "a", "model": "b", "token_usage": {"input_tokens": 5}})",
        "{\r\n\"session_id\": \" s \",\r\n\"x\": 1e400, \"cli_version\": \"0.9.0\"}",
        R"({"initial_attribution": {"agent_percentage": 62.5}, "files_touched": ["a", 2]})",
    };
    for (const auto& text : documents) {
        auto whole = torvan_precommit::util::parse_json(text);
        ASSERT_TRUE(whole) << text;
        Json picked = Json::object();
        for (const auto& [key, value] : whole->items()) {
            if (std::find(METADATA_MEMBERS.begin(), METADATA_MEMBERS.end(), key) !=
                METADATA_MEMBERS.end()) {
                picked[key] = value;
            }
        }
        EXPECT_EQ(parse_json_file_members(buffer(text), METADATA_MEMBERS), picked) << text;
    }
    // Kinds and failures as the whole read has them.
    EXPECT_EQ(parse_json_file_members(buffer("[1]"), METADATA_MEMBERS), Json::array({1}));
    EXPECT_FALSE(parse_json_file_members(buffer("null"), METADATA_MEMBERS));
    EXPECT_FALSE(parse_json_file_members(buffer(R"({"model": )"), METADATA_MEMBERS));
    // A carriage return is white space between values and refused in a string.
    EXPECT_FALSE(parse_json_file_members(buffer("{\"model\": \"a\rb\"}"), METADATA_MEMBERS));
    EXPECT_EQ(parse_json_file_members(buffer("{\"model\":\r\"a\"\r}\r"), METADATA_MEMBERS),
              Json::object({{"model", "a"}}));
    // Emptiness is kept: an object of unread members still counts as non-empty.
    EXPECT_TRUE(parse_json_file_members(buffer(" { \n} "), METADATA_MEMBERS)->empty());
    EXPECT_FALSE(parse_json_file_members(buffer(R"({"other": 1})"), METADATA_MEMBERS)->empty());
}

TEST(SelectiveMetadata, AnObjectOfUnreadMembersStillGivesItsRecord) {
    CheckpointRepo repo;
    // Older layout: the probed file is the metadata; it holds nothing the record
    // reads, and the transcript holds a product tool call.
    repo.checkpoints({
        {"c0/ffee12345678/0/metadata.json", R"({"prompt_attributions": [{"i": 1}]})"},
        {"c0/ffee12345678/0/full.jsonl", R"({"type":"tool_use","name":"mcp__torvan__get_rules"})"
                                         "\n"},
    });
    const auto commit = repo.commit_for("c0ffee12345678");
    const auto record = entire::EntireAdapter().get_telemetry_for_commit(commit, repo.path());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->tool_breakdown);
    EXPECT_EQ(record->tool_breakdown->front().first, "torvan:mcp:get_rules");
}

// Current layout: a session metadata file read as git writes it. Its reading
// fails part way, after the members the record reads have passed: it counts as
// a file that could not be read, and nothing it handed on is kept.
TEST(SelectiveMetadata, ASessionFileThatFailsPartWayIsOneThatCouldNotBeRead) {
    const std::string branch(entire::CHECKPOINT_BRANCH);
    const std::string id = "abcdef012345";
    const std::string session_path = "ab/cdef012345/0/metadata.json";
    std::string session = R"({"session_id": "s", "model": "m", "prompt_attributions": [)";
    for (int i = 0; i < 5000; ++i) {
        session += (i == 0 ? "" : ", ") + std::string(R"({"prompt": "more text"})");
    }
    session += "]}";
    const Json manifest{{"cli_version", "0.9.1"},
                        {"sessions", Json::array({{{"metadata", "/" + session_path}}})},
                        {"token_usage", {{"output_tokens", 3}}}};
    CheckpointRepo repo;
    repo.checkpoints({{"ab/cdef012345/metadata.json", manifest.dump()}, {session_path, session}});
    const auto read = [&](entire::detail::ReadTrace* trace) {
        entire::detail::GitObjectReader reader(repo.path());
        return entire::detail::read_usable_metadata(reader, id, {}, trace);
    };

    const auto whole = read(nullptr);
    ASSERT_TRUE(whole.metadata);
    EXPECT_EQ(whole.metadata->value("model", ""), "m");

    const auto blob = repo.repo.git({"rev-parse", branch + ":" + session_path});
    FakeGit git("case \" $* \" in *\" cat-file blob " + blob + " \"*) " + FakeGit::real_git() +
                " \"$@\" | head -c " + std::to_string(session.size() / 2) +
                "; exit 1;; esac; exec " + FakeGit::real_git() + " \"$@\"");
    entire::detail::ReadTrace trace;
    const auto cut = read(&trace);
    ASSERT_TRUE(cut.metadata);  // the manifest alone
    EXPECT_EQ(cut.metadata->find("model"), cut.metadata->end());
    EXPECT_EQ(cut.metadata->find("session_id"), cut.metadata->end());
    EXPECT_EQ(cut.sessions, std::vector<Json>{Json()});
    EXPECT_EQ(std::count_if(trace.steps.begin(), trace.steps.end(),
                            [&](const std::string& step) {
                                return step.find(session_path + " could not be read") !=
                                       std::string::npos;
                            }),
              1);
}

}  // namespace
}  // namespace entire_test
