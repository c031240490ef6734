// Both object readers hand a file's bytes on as git writes them, the same
// bytes a whole read gives; and a transcript whose reading fails part way
// counts as one that could not be read, whatever it handed on before.
#include "entire_fixture.hpp"
#include "torvan_precommit/agents/entire/stores/batch_reader.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace entire_test {
namespace {

namespace d = entire::detail;
using torvan_precommit::util::ChildGuard;

const std::string BRANCH(entire::CHECKPOINT_BRANCH);
const std::string READ = R"({"type":"tool_use","name":"Read"})";
const std::string BASH = R"({"type":"tool_use","name":"Bash","input":{"command":"ls"}})";
const std::string EDIT = R"({"type":"tool_use","name":"Edit"})";

// Stops at the first whole line that reaches `bytes`, so the text is never shorter and ends in a
// line break. A line has 34 bytes, so 3 MiB takes 92,522 lines and goes over by 20 bytes.
std::string many_lines(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += READ + "\n";
    }
    return text;
}

struct ReaderKind {
    std::string name;
    // Both kinds get the guard so that they share one signature; only the batch reader uses it.
    std::function<std::unique_ptr<d::ObjectReader>(const CheckpointRepo&, ChildGuard&)> make;
};

class StreamedBlobs : public testing::TestWithParam<ReaderKind> {};

TEST_P(StreamedBlobs, AreTheBytesAWholeReadGives) {
    CheckpointRepo repo;
    const std::string header_name = BRANCH + ":a/tree-like";
    // For a folder, git show prints "tree", the name and a blank line, then the entries. The two
    // tree files begin in the same way without the blank line, so they must come out as files with
    // all their bytes.
    repo.checkpoints({{"a/small.txt", "hello\r\n"},
                      {"a/empty", ""},
                      {"a/big.jsonl", many_lines(std::size_t{3} << 20)},
                      // What git show prints for a folder, cut short or gone astray.
                      {"a/tree-like", "tree " + header_name + "\n"},
                      {"a/tree-unlike", "tree " + BRANCH + ":a/tree-unlike\nX"},
                      {"a/sub/x", "x"}});
    // Declared before the reader, so it is destroyed after the reader that was given a reference
    // to it.
    ChildGuard guard;
    const auto reader = GetParam().make(repo, guard);
    // Reads the path whole and streamed with the same reader and returns the number of pieces. For
    // a folder or a missing name the streamed text must be empty, so no byte may be handed on
    // before the reader knows that it has a file.
    const auto check = [&](const std::string& path, bool is_file) {
        const auto whole = reader->read_blob(BRANCH, path, std::chrono::seconds(10));
        std::string streamed;
        std::size_t pieces = 0;
        const bool ok = reader->stream_blob(BRANCH, path, std::chrono::seconds(10),
                                            [&](std::string_view bytes) {
                                                // Copied at once, as the view is only relied on
                                                // during the call.
                                                streamed.append(bytes);
                                                ++pieces;
                                            });
        EXPECT_EQ(ok, is_file) << path;
        EXPECT_EQ(whole.has_value(), is_file) << path;
        EXPECT_EQ(streamed, whole ? std::string(whole->view()) : std::string()) << path;
        return pieces;
    };
    // By name first, then by the ids a listing gives.
    for (const bool listed : {false, true}) {
        if (listed) {
            ASSERT_TRUE(reader->list_files(BRANCH, "a").has_value());
        }
        for (const auto* path : {"a/small.txt", "a/empty", "a/tree-like", "a/tree-unlike"}) {
            check(path, true);
        }
        // More than one piece shows that the 3 MiB file is passed on in parts and not gathered
        // first.
        EXPECT_GT(check("a/big.jsonl", true), 1U) << "handed on whole";
        check("a/sub", false);
        check("a/missing", false);
    }
    // Asked for again after a folder and a missing name, the reader still answers.
    check("a/small.txt", true);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, StreamedBlobs,
    testing::Values(ReaderKind{"one_call_per_read",
                               [](const CheckpointRepo& repo, ChildGuard& /*guard*/) {
                                   return std::make_unique<d::GitObjectReader>(repo.path());
                               }},
                    ReaderKind{"batch",
                               [](const CheckpointRepo& repo, ChildGuard& guard) {
                                   // The refs are listed when the reader is made, so make() has to
                                   // come after the checkpoints are written; otherwise the index
                                   // would lack the branch.
                                   return std::make_unique<d::BatchObjectReader>(
                                       repo.path(), guard,
                                       std::make_shared<std::optional<d::RefIndex>>(
                                           d::list_all_refs(repo.path())));
                               }}),
    [](const auto& test) { return test.param.name; });

const std::string ID = "abcdef012345";
const std::string FOLDER = "ab/cdef012345";

// A one-session checkpoint with token usage, so that it gives a record
// whatever its transcripts hold.
FileTree session_checkpoint(const Json& session_entry, FileTree files) {
    const Json manifest{{"cli_version", "0.9.1"},
                        {"sessions", Json::array({session_entry})},
                        {"token_usage", {{"output_tokens", 3}}}};
    // emplace leaves an entry that is already there, so a caller could pass a metadata file of its
    // own in `files`.
    files.emplace(FOLDER + "/metadata.json", manifest.dump());
    files.emplace(FOLDER + "/0/metadata.json", Json{{"session_id", "s"}}.dump());
    return files;
}

// git, except that `cat-file blob <id>` writes the first `bytes` bytes of
// the blob and then fails.
std::string failing_part_way(const std::string& id, std::size_t bytes) {
    // The spaces around $* and the id make the pattern match whole words. `exit 1` sets the status
    // whatever head returned, and all other calls go on to the real git with their arguments
    // unchanged.
    return "case \" $* \" in *\" cat-file blob " + id + " \"*) " + FakeGit::real_git() +
           " \"$@\" | head -c " + std::to_string(bytes) + "; exit 1;; esac; exec " +
           FakeGit::real_git() + " \"$@\"";
}

// Counts lines that contain the text, whatever stands around it. The tests compare with 1, so a
// message given twice fails like a missing one.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST(StreamedTranscripts, AChunkThatFailsPartWayCountsAsOneThatCouldNotBeRead) {
    CheckpointRepo repo;
    const auto transcript = FOLDER + "/0/full.jsonl";
    repo.checkpoints(session_checkpoint(
        {{"metadata", "/" + FOLDER + "/0/metadata.json"}, {"transcript", "/" + transcript}},
        {{transcript, READ + "\n" + READ},
         {transcript + ".001", BASH + "\n" + BASH + "\n" + BASH},
         {transcript + ".002", EDIT}}));
    // The id is asked for before the fake git is set up, since the fake needs it to know which
    // blob to cut.
    const auto chunk_id = repo.repo.git({"rev-parse", BRANCH + ":" + transcript + ".001"});
    // BASH has 58 bytes, so 118 of the chunk's 176 bytes come through: two whole lines with their
    // line breaks. The failure thus comes after lines that could already have been counted.
    FakeGit git(failing_part_way(chunk_id, BASH.size() * 2 + 2));
    LogCapture log;
    d::GitObjectReader reader(repo.path());
    d::ReadTrace trace;
    const auto result = d::telemetry_for_checkpoint(reader, ID, {}, &trace);
    ASSERT_TRUE(result.record.has_value());
    // The two Bash lines handed on before the failure count for nothing.
    EXPECT_EQ(result.record->tool_breakdown,
              (torvan_precommit::agents::base::ToolBreakdown{{"Read", 2}, {"Edit", 1}}));
    const auto warning = "Entire transcript chunk " + transcript +
                         ".001 could not be read: git cat-file: exit status 1";
    EXPECT_EQ(count_of(log.lines(), "warning: " + warning), 1U);
    EXPECT_EQ(count_of(trace.steps, warning), 1U);
    // Two lines of the first part and one of the second chunk; nothing of the failed chunk is in
    // the sum.
    EXPECT_EQ(count_of(trace.steps, "transcript " + transcript + ": 3 line(s)"), 1U);
    // The count leaves the failed chunk out, while the range still begins with its name.
    EXPECT_EQ(count_of(trace.steps, transcript + " is followed by 1 chunk(s): full.jsonl.001 to "
                                                 "full.jsonl.002"),
              1U);
}

TEST(StreamedTranscripts, AFullTranscriptThatFailsPartWayLeavesTheCompactOne) {
    CheckpointRepo repo;
    const auto full = FOLDER + "/0/full.jsonl";
    const auto compact = FOLDER + "/0/transcript.jsonl";
    repo.checkpoints(
        session_checkpoint({{"metadata", "/" + FOLDER + "/0/metadata.json"},
                            {"transcript", "/" + full},
                            {"compact_transcript", "/" + compact}},
                           {{full, BASH + "\n" + BASH + "\n" + READ},
                            {compact, R"({"content":[{"type":"tool_use","name":"Edit"}]})"}}));
    // As above, the id is taken before the fake git, which then fails after two whole Bash lines
    // of the full transcript.
    const auto full_id = repo.repo.git({"rev-parse", BRANCH + ":" + full});
    FakeGit git(failing_part_way(full_id, BASH.size() * 2 + 2));
    d::GitObjectReader reader(repo.path());
    const auto result = d::telemetry_for_checkpoint(reader, ID);
    ASSERT_TRUE(result.record.has_value());
    // Neither the two Bash calls handed on nor the Read after the cut may appear: the compact
    // transcript replaces the full one and is not added to it.
    EXPECT_EQ(result.record->tool_breakdown,
              (torvan_precommit::agents::base::ToolBreakdown{{"Edit", 1}}));
    ASSERT_TRUE(result.parts.has_value());
    ASSERT_EQ(result.parts->sessions.size(), 1U);
    // The session must name the transcript that its figures come from, here the compact one with
    // its single line.
    EXPECT_EQ(result.parts->sessions[0].transcript, compact);
    EXPECT_EQ(result.parts->sessions[0].units, 1U);
}

}  // namespace
}  // namespace entire_test
