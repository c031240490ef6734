// Transcript collection from the manifest or the older-layout probes.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

namespace entire_test {
namespace {

using entire::EntireAdapter;

struct CollectCase {
    std::string name;
    FileTree files;
    // Unset means that no transcript was read. That differs from a list with one empty line, which
    // is what an empty transcript gives.
    std::optional<std::vector<std::string>> lines;
    std::vector<std::string> log;
};

class ReadTranscriptLines : public testing::TestWithParam<CollectCase> {};

TEST_P(ReadTranscriptLines, JoinsTranscriptsInManifestOrder) {
    CheckpointRepo repo;
    FileTree files = GetParam().files;
    // Another checkpoint's transcript is there in each case and must not be picked up. It also
    // means that the case without files of its own still commits something to the branch.
    files["zz/unrelated/0/full.jsonl"] = "unrelated";
    repo.checkpoints(files);
    LogCapture log;
    // Checkpoint a1b2c3 lives in the folder a1/b2c3, which is where the cases put their files.
    const auto lines = EntireAdapter{}._read_transcript_lines("a1b2c3", repo.path());
    if (GetParam().lines) {
        ASSERT_TRUE(lines.has_value());
        EXPECT_EQ(as_strings(*lines), *GetParam().lines);
    } else {
        EXPECT_FALSE(lines.has_value());
    }
    // Compared in each case, so a transcript passed over in silence is checked as strictly as one
    // that is warned about.
    EXPECT_EQ(log.lines(), GetParam().log);
}

// Builds a manifest with one session for each path. A "-" gives a session without a transcript
// member; an empty list gives a manifest whose sessions are empty.
std::string sessions(const std::vector<std::string>& transcripts) {
    Json list = Json::array();
    for (const auto& path : transcripts) {
        list.push_back(path == "-" ? Json::object() : Json{{"transcript", path}});
    }
    return Json{{"sessions", list}}.dump();
}

// Listed paths lose their leading slashes, and one that cannot be read is passed over silently if
// another can. Once the manifest has sessions, the fixed places are not tried, even if no session
// names a usable path; they are tried, 0 before 1, when the sessions are empty or the manifest is
// absent or not JSON. The warning counts usable paths, hence 2 for three sessions. A final newline
// adds no line: "a\nb\n" gives two lines, "c\r\n\r\nd" gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTranscriptLines,
    testing::Values(
        CollectCase{
            "three_sessions_second_unreadable",
            {{"a1/b2c3/metadata.json", sessions({"/a1/b2c3/0/full.jsonl", "/a1/b2c3/1/full.jsonl",
                                                 "//a1/b2c3/2/full.jsonl"})},
             {"a1/b2c3/0/full.jsonl", "a\nb\n"},
             {"a1/b2c3/2/full.jsonl", "c\r\n\r\nd"}},
            std::vector<std::string>{"a", "b", "c", "", "d"},
            {}},
        CollectCase{
            "same_transcript_twice_is_read_twice",
            {{"a1/b2c3/metadata.json", sessions({"a1/b2c3/0/full.jsonl", "/a1/b2c3/0/full.jsonl"})},
             {"a1/b2c3/0/full.jsonl", "x"}},
            std::vector<std::string>{"x", "x"},
            {}},
        CollectCase{
            "no_transcript_members_no_probe",
            {{"a1/b2c3/metadata.json", sessions({"-", "-"})}, {"a1/b2c3/0/full.jsonl", "older"}},
            std::nullopt,
            {}},
        CollectCase{"unusable_paths_are_not_counted",
                    {{"a1/b2c3/metadata.json", sessions({"/", "a1/../etc/passwd"})},
                     {"a1/b2c3/0/full.jsonl", "older"}},
                    std::nullopt,
                    {}},
        CollectCase{"two_listed_none_readable_warns",
                    {{"a1/b2c3/metadata.json",
                      sessions({"/a1/b2c3/0/full.jsonl", "-", "/a1/b2c3/1/full.jsonl"})},
                     {"a1/b2c3/0/full.jsonl.001", "split part"}},
                    std::nullopt,
                    {"warning: Entire manifest listed 2 transcript(s) but none were readable for "
                     "checkpoint a1b2c3"}},
        CollectCase{"empty_sessions_probes_zero_first",
                    {{"a1/b2c3/metadata.json", sessions({})},
                     {"a1/b2c3/0/full.jsonl", "zero\n"},
                     {"a1/b2c3/1/full.jsonl", "one\n"}},
                    std::vector<std::string>{"zero"},
                    {}},
        CollectCase{"no_manifest_only_one",
                    {{"a1/b2c3/1/full.jsonl", "one\n"}},
                    std::vector<std::string>{"one"},
                    {}},
        CollectCase{"manifest_not_json_probes",
                    {{"a1/b2c3/metadata.json", "{oops"}, {"a1/b2c3/0/full.jsonl", "zero"}},
                    std::vector<std::string>{"zero"},
                    {}},
        CollectCase{"empty_transcript_counts_as_read",
                    {{"a1/b2c3/metadata.json", sessions({"a1/b2c3/0/full.jsonl"})},
                     {"a1/b2c3/0/full.jsonl", ""}},
                    std::vector<std::string>{""},
                    {}},
        CollectCase{"nothing", {}, std::nullopt, {}}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace entire_test
