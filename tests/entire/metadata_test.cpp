// Checkpoint metadata: paths, composition and both layouts on a real branch.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

namespace entire_test {
namespace {

using entire::EntireAdapter;
namespace detail = entire::detail;

TEST(CheckpointFolder, ShardIsTheFirstTwoCharacters) {
    EXPECT_EQ(detail::checkpoint_folder("a1b2c3").file("metadata.json"), "a1/b2c3/metadata.json");
    // A one-character id leaves nothing for the rest, and the empty segment is kept: "a" gives
    // "a//0/full.jsonl", not "a/0/full.jsonl".
    EXPECT_EQ(detail::checkpoint_folder("a").file("0/full.jsonl"), "a//0/full.jsonl");
    // Characters, not bytes: a two-byte first character stays whole.
    const auto folder = detail::checkpoint_folder(
        "\xC3\xA9"
        "ab12");
    // The bytes stand in a literal of their own because a hex escape takes every hex digit after
    // it: written as one literal, "\xA9ab12" would be a single oversized escape. The shard here is
    // three bytes but two characters.
    EXPECT_EQ(folder.shard,
              "\xC3\xA9"
              "a");
    EXPECT_EQ(folder.rest, "b12");
}

// Only slashes at the front are stripped; a "." segment, a doubled slash inside and a trailing
// slash come back unchanged. The result is empty when nothing is left after stripping ("/" or ""),
// when the value is not a string, or when a whole segment is "..". Two dots inside a longer name,
// as in "a..b/c", are an ordinary name.
TEST(NormCheckpointPath, DropsLeadingSlashesAndRefusesDotDot) {
    const std::vector<std::pair<Json, std::optional<std::string>>> cases{
        {Json("/a1/b2c3/0/metadata.json"), "a1/b2c3/0/metadata.json"},
        {Json("//x"), "x"},
        {Json("/"), std::nullopt},
        {Json(""), std::nullopt},
        {Json("a/../b"), std::nullopt},
        {Json(".."), std::nullopt},
        {Json("/a/.."), std::nullopt},
        {Json("a..b/c"), "a..b/c"},
        {Json("a/./b//c/"), "a/./b//c/"},
        {Json(5), std::nullopt},
        {Json(nullptr), std::nullopt}};
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(detail::_norm_checkpoint_path(path), expected) << path.dump();
    }
    // The helper looks up the named member of a session entry and normalises it like the paths
    // above, so the leading slash goes. A member that is absent, or an entry that is not an
    // object, gives no path instead of an error.
    EXPECT_EQ(detail::_session_path(Json::parse(R"({"metadata": "/a/m.json"})"), "metadata"),
              "a/m.json");
    EXPECT_EQ(detail::_session_path(Json::parse(R"({"metadata": "/a/m.json"})"), "transcript"),
              std::nullopt);
    EXPECT_EQ(detail::_session_path(Json::array({"/a/m.json"}), "metadata"), std::nullopt);
}

TEST(ComposeMetadata, IdentityFromTheSessionTokensResolved) {
    const auto root = Json::parse(
        R"({"model": "root-model", "token_usage": {"input_tokens": 0}, "files_touched": ["a"], "cli_version": "0.4"})");
    const auto session0 = Json::parse(
        R"({"model": null, "session_id": "s-1", "agent": "Claude Code", "other": 1, "token_usage": {"output_tokens": 3}})");
    const auto second = Json::parse(R"({"token_usage": {"output_tokens": 4}})");
    // The session passed by pointer supplies the identity members, while the list supplies the
    // sessions whose tokens are added up. The first session is in both, as it has both roles.
    const auto composed = detail::_compose_metadata(root, &session0, {session0, second});
    // A member that is present but null in the session still replaces the root's value, so
    // "root-model" does not show through.
    EXPECT_TRUE(composed["model"].is_null());
    EXPECT_EQ(composed["session_id"], "s-1");
    EXPECT_EQ(composed["agent"], "Claude Code");
    // Only a fixed set of members is taken from the session: "other" is not one of them, and
    // "turn_id", which the session lacks, is not created as null.
    EXPECT_FALSE(composed.contains("other"));
    EXPECT_FALSE(composed.contains("turn_id"));
    EXPECT_EQ(composed["files_touched"], root["files_touched"]);
    // The root's usage holds nothing but a zero, so the total comes from the sessions: 3 + 4 = 7.
    EXPECT_EQ(composed["token_usage"]["output_tokens"], 7);
    EXPECT_EQ(root["model"], "root-model");  // the root is not modified

    // With no session at all the root's own members stay and token_usage is still added, as null.
    // Comparing the dumped text tells that null from a missing member.
    const auto alone = detail::_compose_metadata(Json::parse(R"({"a": 1})"), nullptr, {});
    EXPECT_EQ(alone.dump(), R"({"a":1,"token_usage":null})");
}

// Builds a root file in the current layout, listing one metadata and one transcript path for each
// number in `sessions`, whether or not a test writes those files. The default usage is all zero so
// that a test sees the sessions' tokens; pass a non-zero one to see the root's. Both `id` and
// `token_usage` are put into JSON text as they stand, so they must need no escaping and be valid
// JSON respectively.
std::string manifest(const std::string& id, const std::vector<int>& sessions,
                     const std::string& token_usage = R"({"input_tokens": 0})") {
    // Splits by bytes, which equals the split by characters only for ASCII ids; an id shorter than
    // two bytes makes substr(2) throw.
    std::string shard = id.substr(0, 2), rest = id.substr(2);
    Json root = Json::parse(R"({"checkpoint_id": ")" + id + R"(", "cli_version": "0.4.1"})");
    root["sessions"] = Json::array();
    for (const int n : sessions) {
        const std::string folder = "/" + shard + "/" + rest + "/" + std::to_string(n) + "/";
        root["sessions"].push_back(
            {{"metadata", folder + "metadata.json"}, {"transcript", folder + "full.jsonl"}});
    }
    root["token_usage"] = Json::parse(token_usage);
    return root.dump(2);
}

TEST(ReadCheckpointMetadata, CurrentLayoutSkipsAnUnreadableFirstSession) {
    CheckpointRepo repo;
    // Session 0 is listed but has no file, session 1 is sound and session 2 is an array. Identity
    // must come from the first session that can be read, not the first listed, and the token total
    // of 6 is session 1's alone.
    repo.checkpoints(
        {{"a1/b2c3/metadata.json", manifest("a1b2c3", {0, 1, 2})},
         {"a1/b2c3/1/metadata.json",
          R"({"session_id": "second", "model": "m2", "token_usage": {"output_tokens": 6}})"},
         {"a1/b2c3/2/metadata.json", R"(["not", "an", "object"])"}});
    const auto commit = repo.commit_for("a1b2c3");
    const EntireAdapter adapter;
    const auto metadata = adapter._read_checkpoint_metadata("a1b2c3", repo.path());
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ((*metadata)["session_id"], "second");
    EXPECT_EQ((*metadata)["model"], "m2");
    EXPECT_EQ((*metadata)["cli_version"], "0.4.1");
    EXPECT_EQ((*metadata)["token_usage"]["output_tokens"], 6);
    EXPECT_EQ(adapter.get_agent_session_id_for_commit(commit, repo.path()), "second");
}

TEST(ReadCheckpointMetadata, SessionsListedNoneReadableComposesTheRootAlone) {
    CheckpointRepo repo;
    repo.checkpoints({{"a1/b2c3/metadata.json", manifest("a1b2c3", {0}, R"({"output_tokens": 2})")},
                      // The older-layout probe must not be tried here.
                      {"a1/b2c3/1/metadata.json", R"({"session_id": "older"})"}});
    const auto metadata = EntireAdapter{}._read_checkpoint_metadata("a1b2c3", repo.path());
    ASSERT_TRUE(metadata.has_value());
    EXPECT_FALSE(metadata->contains("session_id"));
    EXPECT_EQ((*metadata)["token_usage"], Json::parse(R"({"output_tokens": 2})"));
}

// One set of files for checkpoint a1b2c3 and the metadata they must give; no value means that no
// metadata is found. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct OlderLayoutCase {
    std::string name;
    FileTree files;
    std::optional<Json> expected;
};

class OlderLayout : public testing::TestWithParam<OlderLayoutCase> {};

TEST_P(OlderLayout, ProbesZeroThenOne) {
    CheckpointRepo repo;
    FileTree files = GetParam().files;
    // Puts at least one file on the branch, so that "nothing_at_all" tests a checkpoint missing
    // from a branch that has content.
    files["zz/unrelated/metadata.json"] = "{}";
    repo.checkpoints(files);
    EXPECT_EQ(EntireAdapter{}._read_checkpoint_metadata("a1b2c3", repo.path()),
              GetParam().expected);
}

// Used both as file contents and as the expected result: a probed file is returned as it is, with
// its zero token count kept and no token_usage added where it has none.
const std::string OLD0 = R"({"session_id": "zero", "token_usage": {"input_tokens": 0}})";
const std::string OLD1 = R"({"session_id": "one"})";

// An absent root, or one whose sessions are an empty array or not an array, leads to the probe of
// 0 and then 1. A probed file that is not an object is passed over like a missing one. A root
// object without sessions is itself the answer when neither probe finds anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlderLayout,
    testing::Values(
        OlderLayoutCase{"no_root_zero_present",
                        {{"a1/b2c3/0/metadata.json", OLD0}, {"a1/b2c3/1/metadata.json", OLD1}},
                        Json::parse(OLD0)},
        OlderLayoutCase{"only_one_present", {{"a1/b2c3/1/metadata.json", OLD1}}, Json::parse(OLD1)},
        OlderLayoutCase{"zero_not_an_object",
                        {{"a1/b2c3/0/metadata.json", "[1]"}, {"a1/b2c3/1/metadata.json", OLD1}},
                        Json::parse(OLD1)},
        OlderLayoutCase{"empty_sessions",
                        {{"a1/b2c3/metadata.json", R"({"sessions": []})"},
                         {"a1/b2c3/0/metadata.json", OLD0},
                         {"a1/b2c3/1/metadata.json", OLD1}},
                        Json::parse(OLD0)},
        OlderLayoutCase{"sessions_not_array",
                        {{"a1/b2c3/metadata.json", R"({"sessions": {"0": 1}})"},
                         {"a1/b2c3/1/metadata.json", OLD1}},
                        Json::parse(OLD1)},
        OlderLayoutCase{"root_without_sessions",
                        {{"a1/b2c3/metadata.json", R"({"model": "x"})"}},
                        Json::parse(R"({"model": "x"})")},
        OlderLayoutCase{
            "root_not_object_nothing_else", {{"a1/b2c3/metadata.json", "[1, 2]"}}, std::nullopt},
        OlderLayoutCase{"nothing_at_all", {}, std::nullopt}),
    [](const auto& test_info) { return test_info.param.name; });

// An id counts when it is a string with at least one character that is not white space, Unicode
// spaces included, and it is then returned untrimmed: "  spaced  " keeps its spaces. No checkpoint
// is written for aa0009, so that commit names one that the branch does not hold.
TEST(GetAgentSessionId, UsableIdsOnly) {
    CheckpointRepo repo;
    repo.checkpoints({{"aa/0001/0/metadata.json", R"({"session_id": "  spaced  "})"},
                      {"aa/0002/0/metadata.json", R"({"session_id": " \t "})"},
                      {"aa/0003/0/metadata.json", R"({"session_id": 42})"},
                      {"aa/0004/metadata.json", R"({"checkpoint_id": "aa0004"})"},
                      {"aa/0005/0/metadata.json", R"({})"},
                      {"aa/0006/0/metadata.json", R"({"session_id": "\u00a0\u3000\u2028"})"},
                      {"aa/0007/0/metadata.json", "{\"session_id\": \"\u00a0s\u00a0\"}"}});
    const EntireAdapter adapter;
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"aa0001", "  spaced  "}, {"aa0002", std::nullopt},   {"aa0003", std::nullopt},
        {"aa0004", std::nullopt}, {"aa0005", std::nullopt},   {"aa0009", std::nullopt},
        {"aa0006", std::nullopt}, {"aa0007", "\u00a0s\u00a0"}};
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(adapter.get_agent_session_id_for_commit(repo.commit_for(id), repo.path()),
                  expected)
            << id;
    }
    EXPECT_EQ(adapter.get_agent_session_id_for_commit(repo.commit("no trailer"), repo.path()),
              std::nullopt);
}

}  // namespace
}  // namespace entire_test
