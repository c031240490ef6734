// Where checkpoints are found: the branch, origin's branch, each checkpoint's
// own ref; the ids that may name a ref; and the git calls that finding takes.
#include "entire_fixture.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"

#include <gtest/gtest.h>

#include <map>

#include <functional>

namespace entire_test {
namespace {

using entire::EntireAdapter;
namespace detail = entire::detail;

// The first two characters of an id are its folder on the branch, the last two its shard among the
// refs: this one lies at ab/cdef012345 on the branch and at 45/abcdef012345 under the ref prefix.
// The ULID below has shard HF.
const std::string HEX = "abcdef012345";
const std::string ULID = "01KXDSREBG8S07KQ15HHD21NHF";

// The files of a one-session checkpoint whose session id is `session_id`,
// under `folder` ("" for a ref's own tree), manifest paths as Entire writes
// them there.
FileTree checkpoint(const std::string& folder, const std::string& session_id) {
    // An empty folder must add no slash, or the tree paths would start with one. The manifest
    // paths do start with one: "/0/metadata.json" in a ref's own tree,
    // "/ab/cdef012345/0/metadata.json" on the branch.
    const std::string in = folder.empty() ? "" : folder + "/";
    // The 3 output tokens here and the single Read call in the transcript are the figures the
    // parameterised test expects, so changing either means changing both places.
    const Json manifest{{"cli_version", "0.9.1"},
                        {"sessions", Json::array({{{"metadata", "/" + in + "0/metadata.json"},
                                                   {"transcript", "/" + in + "0/full.jsonl"}}})},
                        {"token_usage", {{"output_tokens", 3}}}};
    // The session id stands only in the session's own metadata.json, so getting it back proves
    // that the manifest's path was followed to the right tree.
    return {{in + "metadata.json", manifest.dump()},
            {in + "0/metadata.json", Json{{"session_id", session_id}}.dump()},
            {in + "0/full.jsonl", R"({"type":"tool_use","name":"Read"})"}};
}

// A checkpoint at its place on the checkpoint branch.
FileTree on_branch(const std::string& id, const std::string& session_id) {
    // With HEX this gives the folder "ab/cdef012345". The id needs at least two characters, since
    // substr(2) throws on a shorter one.
    return checkpoint(id.substr(0, 2) + "/" + id.substr(2), session_id);
}

// One repository layout and what must be found in it. Each case gives its checkpoint a session id
// of its own, so the id that comes back tells which store was read.
struct StoreCase {
    std::string name;
    // Runs after a first commit exists and before the commit that is looked up is made.
    std::function<void(const CheckpointRepo&)> setup;
    std::string id;
    std::optional<std::string> session;  // whose checkpoint is read, or none
    // Asked of the repository alone, with no commit or id, so foreign refs must not make it true.
    bool available;
};

// Holds no state: each case builds a repository of its own, so refs left by one cannot be found by
// another.
class CheckpointStores : public testing::TestWithParam<StoreCase> {};

TEST_P(CheckpointStores, FindTheCheckpointWhereEntirePutIt) {
    CheckpointRepo repo;
    repo.commit("first");
    GetParam().setup(repo);
    const auto commit = repo.commit_for(GetParam().id);
    const EntireAdapter adapter;
    // The session id and the telemetry are asked for separately, and both must agree on whether
    // there is a checkpoint.
    EXPECT_EQ(adapter.get_agent_session_id_for_commit(commit, repo.path()), GetParam().session);
    const auto record = adapter.get_telemetry_for_commit(commit, repo.path());
    EXPECT_EQ(record.has_value(), GetParam().session.has_value());
    // EXPECT does not end the test, so without this check a missing record would be dereferenced.
    if (record) {
        // The tokens come from the manifest and the tool count from the transcript, so the two
        // checks together show that both files were read from the store.
        EXPECT_EQ(record->tokens.output, 3);
        EXPECT_EQ(record->tool_breakdown,
                  (torvan_precommit::agents::base::ToolBreakdown{{"Read", 1}}));
    }
    EXPECT_EQ(EntireAdapter::is_available(repo.path()), GetParam().available);
}

// The closing slash is part of the value: shards are appended straight to it, and the test on odd
// ids compares whole git arguments with it.
const std::string REFS = "refs/entire/checkpoints/";

// The case names are used unchanged as test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointStores,
    testing::Values(
        StoreCase{"hex_id_in_its_own_ref",
                  [](const auto& r) { r.ref(REFS + "45/" + HEX, checkpoint("", "ref-hex")); }, HEX,
                  "ref-hex", true},
        StoreCase{"ulid_in_its_own_ref",
                  [](const auto& r) { r.ref(REFS + "HF/" + ULID, checkpoint("", "ref-ulid")); },
                  ULID, "ref-ulid", true},
        StoreCase{"lower_case_shard_for_an_upper_case_ulid",
                  [](const auto& r) { r.ref(REFS + "hf/" + ULID, checkpoint("", "lower")); }, ULID,
                  "lower", true},
        StoreCase{"exact_shard_case_wins",
                  [](const auto& r) {
                      // The two refs differ only in the case of the shard. Both would do alone, as
                      // the cases above show, so this one fixes which is preferred.
                      r.ref(REFS + "hf/" + ULID, checkpoint("", "lower"));
                      r.ref(REFS + "HF/" + ULID, checkpoint("", "exact"));
                  },
                  ULID, "exact", true},
        StoreCase{"branch_before_ref",
                  [](const auto& r) {
                      // The same id lies in both stores, at ab/cdef012345 on the branch and under
                      // shard 45 as a ref; only the session ids differ.
                      r.checkpoints(on_branch(HEX, "branch"));
                      r.ref(REFS + "45/" + HEX, checkpoint("", "ref"));
                  },
                  HEX, "branch", true},
        StoreCase{"branch_without_it_then_ref",
                  [](const auto& r) {
                      // The branch exists but holds only ff/ffff000000. Finding a branch must not
                      // end the search while it lacks the id.
                      r.checkpoints(on_branch("ffffff000000", "other"));
                      r.ref(REFS + "45/" + HEX, checkpoint("", "ref"));
                  },
                  HEX, "ref", true},
        StoreCase{"origin_branch_stands_in",
                  [](const auto& r) {
                      // No local branch is made here. The remote-tracking ref has the branch's
                      // layout, with the id split after two characters, not that of a ref with its
                      // own tree.
                      r.ref("refs/remotes/origin/entire/checkpoints/v1", on_branch(HEX, "origin"));
                  },
                  HEX, "origin", true},
        StoreCase{"origin_branch_read_for_what_a_stale_local_one_lacks",
                  [](const auto& r) {
                      // A local branch without the id must not hide origin's, so the two are tried
                      // in turn for each id.
                      r.checkpoints(on_branch("ffffff000000", "other"));
                      r.ref("refs/remotes/origin/entire/checkpoints/v1", on_branch(HEX, "origin"));
                  },
                  HEX, "origin", true},
        StoreCase{"other_remotes_are_not_read",
                  [](const auto& r) {
                      // The tree is a valid one and only the remote's name is different, so the
                      // refusal rests on that name.
                      r.ref("refs/remotes/upstream/entire/checkpoints/v1",
                            on_branch(HEX, "upstream"));
                  },
                  HEX, std::nullopt, false},
        StoreCase{"foreign_refs_are_not_checkpoints",
                  [](const auto& r) {
                      // Each of these falls outside the form shard/id: the first has no id, the
                      // second lies one folder too deep though it ends in 45/abcdef012345, the
                      // third has no shard, and the fourth has the right id under a shard that is
                      // not its last two characters.
                      r.ref(REFS + "v2/main", checkpoint("", "v2"));
                      r.ref(REFS + "v2/full/45/" + HEX, checkpoint("", "v2-full"));
                      r.ref(REFS + "v1.1", checkpoint("", "v1.1"));
                      r.ref(REFS + "v2/" + HEX, checkpoint("", "wrong-shard"));
                  },
                  HEX, std::nullopt, false},
        StoreCase{"ref_under_another_shard",
                  [](const auto& r) { r.ref(REFS + "46/" + HEX, checkpoint("", "x")); }, HEX,
                  std::nullopt, false},
        StoreCase{"lower_case_ulid_is_no_ref_id",
                  [](const auto& r) {
                      // The shard does match the last two characters of the id, so only the case
                      // of the id can cause the refusal.
                      r.ref(REFS + "hf/01kxdsrebg8s07kq15hhd21nhf", checkpoint("", "x"));
                  },
                  "01kxdsrebg8s07kq15hhd21nhf", std::nullopt, false},
        StoreCase{"upper_case_hex_is_no_ref_id",
                  [](const auto& r) { r.ref(REFS + "45/ABCDEF012345", checkpoint("", "x")); },
                  "ABCDEF012345", std::nullopt, false}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(RefCheckpointId, OnlyHexAndUlidIds) {
    // Near misses differ from a valid id in one respect each. The hex ones have 11 or 13
    // characters, or 12 with a "g" or a slash among them, so both the length and every character
    // have to be checked. The lower-case ULID has the full 26 characters and fails on case alone.
    const std::vector<std::pair<std::string, bool>> cases{
        {HEX, true},
        {ULID, true},
        {"0123456789abcdefghjkmnpqrs", false},  // lower-case ULID
        {"01KXDSREBG8S07KQ15HHD21NHI", false},  // I is not Crockford
        {"01KXDSREBG8S07KQ15HHD21NHL", false},
        {"01KXDSREBG8S07KQ15HHD21NHO", false},
        {"01KXDSREBG8S07KQ15HHD21NHU", false},
        {"abcdef01234", false},
        {"abcdef0123456", false},
        {"abcdef01234g", false},
        {"../heads/main", false},
        {"abcdef/12345", false},
        {"", false}};
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(detail::is_ref_checkpoint_id(id), expected) << id;
    }
}

// Whatever a trailer holds, only the fixed prefix of the checkpoint refs ever
// reaches git as a ref name of that kind, and no id becomes one.
TEST(HostileIds, NeverBecomePartOfARefName) {
    CheckpointRepo repo;
    repo.commit("first");
    // Ids that end in "main" have "in" as their last two characters, so a shard folder of that
    // name exists and cannot be the reason that nothing is found.
    repo.ref(REFS + "in/main", checkpoint("", "x"));
    FakeGit git(FakeGit::recording_real_git());
    const EntireAdapter adapter;
    // The ids look like a path that climbs out of the prefix, like git options, or like a ref path
    // with its shard. The tab brings the last one to 26 characters, the length of a ULID, so
    // length alone would not refuse it.
    for (const std::string& id : std::vector<std::string>{
             "../heads/main", "-x", "--output=/tmp/x",
             // "\x01" ends where its hex digits do: one id, not a missing comma.
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
             "ab\x01"
             "cdef012345",
             "ain/main", "45/" + HEX, HEX + "/../../heads/main", "01KXDSREBG8S07KQ15HHD21NH\t"}) {
        const auto commit = repo.commit_for(id);
        EXPECT_EQ(adapter.get_telemetry_for_commit(commit, repo.path()), std::nullopt) << id;
        EXPECT_EQ(adapter.get_agent_session_id_for_commit(commit, repo.path()), std::nullopt);
    }
    // The search looks anywhere inside each argument, so the prefix followed by an id, or placed
    // after some other text, fails the comparison. Only the bare prefix, as used to list the refs,
    // passes.
    for (const auto& words : git.invocations(false)) {
        for (const auto& word : words) {
            if (word.find(REFS) != std::string::npos) {
                EXPECT_EQ(word, REFS) << "git " << words.front();
            }
        }
    }
}

// A checkpoint that the local branch holds at its listed paths costs the git
// calls it always did, plus one listing of its folder; the files that listing
// names are read by their ids.
TEST(GitCalls, BranchCheckpointAddsOneListing) {
    CheckpointRepo repo;
    repo.checkpoints(on_branch(HEX, "s"));
    const auto commit = repo.commit_for(HEX);
    // In git's revision:path form this names the checkpoint's folder, and with a file path
    // appended it names the blob.
    const std::string branch = "entire/checkpoints/v1:ab/cdef012345";
    std::map<std::string, std::string> ids;
    // The object ids are looked up beforehand, because the reads are expected to name blobs by id
    // and not by path.
    for (const std::string path : {"metadata.json", "0/metadata.json", "0/full.jsonl"}) {
        ids[path] = repo.repo.git({"rev-parse", branch + "/" + path});
    }
    // Recording starts after the set-up, so the rev-parse calls above stay out of the list
    // compared at the end.
    FakeGit git(FakeGit::recording_real_git());
    const EntireAdapter adapter;
    ASSERT_TRUE(adapter.get_telemetry_for_commit(commit, repo.path()).has_value());
    ASSERT_EQ(adapter.get_agent_session_id_for_commit(commit, repo.path()), "s");
    const std::vector<std::string> trailer{
        "log", "-1", "--format=%(trailers:key=Entire-Checkpoint,valueonly)", commit};
    // With -r and -t one call names files and folders at all depths, -z leaves unusual names
    // unquoted, and --full-tree makes the result independent of the directory git runs in.
    const std::vector<std::string> listing{"ls-tree", "--full-tree", "-r", "-t", "-z", branch};
    // Uses at() so that a mistyped path throws instead of adding an empty id to the map.
    const auto read = [&](const std::string& path) {
        return std::vector<std::string>{"cat-file", "blob", ids.at(path)};
    };
    // The first six calls belong to the telemetry, which reads the manifest twice: before the
    // session's metadata and again before the transcript. The last four belong to the session id,
    // which starts again from the trailer because nothing is kept between the two questions. Order
    // and number both count, so a saved or added call changes this list.
    const std::vector<std::vector<std::string>> expected{trailer,
                                                         listing,
                                                         read("metadata.json"),
                                                         read("0/metadata.json"),
                                                         read("metadata.json"),
                                                         read("0/full.jsonl"),
                                                         trailer,
                                                         listing,
                                                         read("metadata.json"),
                                                         read("0/metadata.json")};
    EXPECT_EQ(git.invocations(), expected);
}

TEST(GitObjectReader, ReadsFilesListsFoldersAndRefs) {
    CheckpointRepo repo;
    repo.checkpoints({{"ab/cd/metadata.json", "{}"}, {"ab/cd/0/full.jsonl", "x"}});
    repo.ref(REFS + "v1.1", {{"a", "1"}});
    repo.ref(REFS + "v1/x", {{"a", "1"}});
    repo.ref(REFS + "HF/" + ULID, {{"a", "1"}});
    // Names come out the same from a sub-folder of the work tree.
    std::filesystem::create_directories(repo.path() / "sub");
    detail::GitObjectReader reader(repo.path() / "sub");
    const std::string branch(entire::CHECKPOINT_BRANCH);

    EXPECT_EQ(reader.read_blob(branch, "ab/cd/0/full.jsonl", std::chrono::seconds(5))->view(), "x");
    // git show succeeds on a folder and prints its entries, so the reader itself has to tell a
    // folder from a file.
    EXPECT_FALSE(reader.read_blob(branch, "ab/cd/0", std::chrono::seconds(5)).has_value());
    EXPECT_NE(reader.last_failure().find("is a folder"), std::string::npos);
    EXPECT_FALSE(reader.read_blob(branch, "ab/cd/nope", std::chrono::seconds(5)).has_value());
    EXPECT_NE(reader.last_failure().find("exit status 128"), std::string::npos);

    // Lists one level only: "0" appears as a folder, and the transcript inside it does not.
    const auto root = reader.list_folder(branch, "ab/cd");
    ASSERT_TRUE(root.has_value());
    ASSERT_EQ(root->size(), 2u);
    EXPECT_EQ((*root)[0].name, "0");
    EXPECT_TRUE((*root)[0].is_folder);
    EXPECT_EQ((*root)[1].name, "metadata.json");
    EXPECT_FALSE((*root)[1].is_folder);
    // Goes down through all levels, leaves out the folders themselves and gives names relative to
    // the folder asked for; an empty folder name means the whole tree.
    EXPECT_EQ(reader.list_files(branch, "ab/cd"),
              (std::vector<std::string>{"0/full.jsonl", "metadata.json"}));
    EXPECT_EQ(reader.list_files(branch, ""),
              (std::vector<std::string>{"ab/cd/0/full.jsonl", "ab/cd/metadata.json"}));
    // A path that is a file gives no list at all, which keeps it apart from an empty folder.
    EXPECT_EQ(reader.list_files(branch, "ab/cd/metadata.json"), std::nullopt);
    EXPECT_EQ(reader.list_refs(REFS),
              (std::vector<std::string>{REFS + "HF/" + ULID, REFS + "v1.1", REFS + "v1/x"}));
    // Without a closing slash the prefix still matches whole path parts: v1/x is under v1, while
    // v1.1 merely begins with the same letters.
    EXPECT_EQ(reader.list_refs(REFS + "v1"), std::vector<std::string>{REFS + "v1/x"});
    // The failed reads and the refused listing above were answers from git, so none of them
    // counts.
    EXPECT_EQ(reader.trouble_count(), 0u);

    torvan_test::TempDir elsewhere;
    detail::GitObjectReader outside(elsewhere.path());
    EXPECT_EQ(outside.list_refs(REFS), std::nullopt);
    EXPECT_EQ(outside.trouble_count(), 0u);  // git said no: not trouble
}

TEST(GitObjectReader, TimeOutsCountAsTrouble) {
    FakeGit git("sleep 0.3");
    torvan_test::TempDir repo;
    const detail::GitLimits limits{std::chrono::milliseconds(30), std::chrono::milliseconds(30)};
    detail::GitObjectReader reader(repo.path(), limits);
    EXPECT_FALSE(reader.read_blob("x", "y", limits.lines_call).has_value());
    EXPECT_EQ(reader.last_failure(), "git show: timed out after 30 ms");
    EXPECT_EQ(reader.list_files("x", ""), std::nullopt);
    EXPECT_EQ(reader.trouble_count(), 2u);
    // A git that never answered says nothing about whether the checkpoint exists, so the reason
    // has to be unreadable.
    const auto result = detail::telemetry_for_checkpoint(reader, HEX, limits);
    EXPECT_FALSE(result.record.has_value());
    EXPECT_EQ(result.reason, detail::NoRecordReason::unreadable);
}

TEST(ParseLsTree, NamesMayHoldAnyCharacter) {
    // Each NUL is added as a char, since a literal would end at it. Only the first tab of an entry
    // ends its header; later tabs and line breaks belong to the name.
    const std::string output = std::string("100644 blob 1111\tta\tb\nc") + '\0' +
                               "040000 tree 2222\td" + '\0' + "160000 commit 3333\tsub" + '\0';
    const auto all = detail::parse_ls_tree(output, false);
    // Three entries go in and two come out: the submodule, of type commit, is neither file nor
    // folder and is dropped.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "ta\tb\nc");
    EXPECT_EQ(all[1].name, "d");
    EXPECT_TRUE(all[1].is_folder);
    EXPECT_EQ(detail::parse_ls_tree(output, true).size(), 1u);
}

}  // namespace
}  // namespace entire_test
