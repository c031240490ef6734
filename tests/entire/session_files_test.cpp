// Session files the manifest lists at paths that name no file, and transcripts
// stored in chunks, on the branch and in a checkpoint's own ref.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

namespace entire_test {
namespace {

using entire::EntireAdapter;

// FOLDER splits this id after its first two characters, and OWN_REF puts its last two before the
// whole id. Both pieces are spelled out by hand, so another id means changing the two constants
// and the listed paths in the cases as well.
const std::string ID = "bd247e41d7dd";
const std::string FOLDER = "bd/247e41d7dd/";
const std::string OWN_REF = "refs/entire/checkpoints/dd/" + ID;

// A manifest listing one session with these metadata and transcript paths.
std::string manifest(const std::string& metadata, const std::string& transcript) {
    // Json::array makes the one session an element of an array; with bare braces the library would
    // have to guess between an array and an object.
    return Json{{"sessions", Json::array({{{"metadata", metadata}, {"transcript", transcript}}})},
                {"token_usage", {{"output_tokens", 1}}}}
        .dump();
}

struct FallbackCase {
    std::string name;
    bool in_own_ref;  // else on the branch, under FOLDER
    FileTree files;   // paths inside the checkpoint folder, or "=path" for a branch path
    // Empty when the metadata must come back without a session_id. manifest() never writes one, so
    // an id can only come from the session's own file.
    std::optional<std::string> session_id;
    // Empty means that no transcript is found, which differs from a transcript with no lines.
    std::optional<std::vector<std::string>> lines;
};

// Where a case falls back, the number and the file name at the end of the listed path are kept:
// /bd/247e41d7dd/x/1/full.jsonl is read from 1/full.jsonl in the checkpoint folder. A listed path
// that does name a file is read where it is, even when the folder holds a session of that number,
// so the lookup as listed has to come first.
class ListedPaths : public testing::TestWithParam<FallbackCase> {};

// Metadata and transcript are read and checked apart, so a fallback that works for one of the two
// files and not for the other shows up.
TEST_P(ListedPaths, NamingNoFileAreTriedInTheSessionFolder) {
    CheckpointRepo repo;
    FileTree files;
    for (const auto& [path, contents] : GetParam().files) {
        // A leading = is taken off and the rest used from the root of the branch. Other paths get
        // FOLDER before them on the branch and nothing in an own ref, whose tree is the checkpoint
        // folder itself: 0/full.jsonl becomes bd/247e41d7dd/0/full.jsonl on the branch and stays
        // 0/full.jsonl in the ref. front() needs a path that is not empty.
        const bool absolute = path.front() == '=';
        files[absolute ? path.substr(1) : (GetParam().in_own_ref ? "" : FOLDER) + path] = contents;
    }
    // An own-ref case hands its files to the ref and not to the checkpoint branch, so a read that
    // succeeds has found them in the ref.
    if (GetParam().in_own_ref) {
        repo.commit("first");
        repo.ref(OWN_REF, files);
    } else {
        repo.checkpoints(files);
    }
    const EntireAdapter adapter;
    const auto metadata = adapter._read_checkpoint_metadata(ID, repo.path());
    // Holds even in the cases where no session file is read, since the manifest is there in all of
    // them. A failure stops the test before the pointer is followed.
    ASSERT_TRUE(metadata.has_value());
    const auto* sid = torvan_precommit::util::find_member(*metadata, "session_id");
    // A missing member becomes an empty optional, so a case states absence in the same way as a
    // value.
    EXPECT_EQ(sid == nullptr ? std::nullopt : std::optional<std::string>(sid->get<std::string>()),
              GetParam().session_id);
    const auto lines = adapter._read_transcript_lines(ID, repo.path());
    EXPECT_EQ(lines ? std::optional(as_strings(*lines)) : std::nullopt, GetParam().lines);
}

const std::string SESSION = R"({"session_id": "s0"})";
// The checkpoint folder written twice, then session 0. No file of the cases lies at this path; the
// one meant is at bd/247e41d7dd/0/.
const std::string DOUBLED = "/bd/247e41d7dd/bd/247e41d7dd/0/";

// The cases that expect nothing mark the limits of the fallback. The segment before the file must
// be a number (s0 and 0x are not), the file must be called metadata.json or full.jsonl, and a path
// with .. is not followed. Nor is another session taken instead: with 0 listed and only 1 stored,
// nothing is read. A folder at the listed path counts as no file. gtest puts the name of a case
// into the test's name, so it may hold only letters, digits and underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListedPaths,
    testing::Values(
        FallbackCase{
            "doubled_prefix_on_the_branch",
            false,
            {{"metadata.json", manifest(DOUBLED + "metadata.json", DOUBLED + "full.jsonl")},
             {"0/metadata.json", SESSION},
             {"0/full.jsonl", "t"}},
            "s0",
            std::vector<std::string>{"t"}},
        FallbackCase{"branch_paths_in_an_own_ref",
                     true,
                     {{"metadata.json",
                       manifest("/bd/247e41d7dd/0/metadata.json", "/bd/247e41d7dd/0/full.jsonl")},
                      {"0/metadata.json", SESSION},
                      {"0/full.jsonl", "t"}},
                     "s0",
                     std::vector<std::string>{"t"}},
        FallbackCase{"ref_paths_as_listed_in_an_own_ref",
                     true,
                     {{"metadata.json", manifest("/2/metadata.json", "/2/full.jsonl")},
                      {"2/metadata.json", SESSION},
                      {"2/full.jsonl", "two"}},
                     "s0",
                     std::vector<std::string>{"two"}},
        FallbackCase{"listed_path_names_a_folder_inside",
                     false,
                     {{"metadata.json", manifest("/bd/247e41d7dd/x/1/metadata.json",
                                                 "/bd/247e41d7dd/x/1/full.jsonl")},
                      {"x/1/metadata.json/a", "{}"},
                      {"x/1/full.jsonl/a", "folder"},
                      {"1/metadata.json", SESSION},
                      {"1/full.jsonl", "one"}},
                     "s0",
                     std::vector<std::string>{"one"}},
        FallbackCase{
            "listed_path_names_a_folder_elsewhere_on_the_branch",
            false,
            {{"metadata.json", manifest("/zz/other/0/metadata.json", "/zz/other/0/full.jsonl")},
             {"=zz/other/0/metadata.json/a", "{}"},
             {"=zz/other/0/full.jsonl/a", "folder"},
             {"0/metadata.json", SESSION},
             {"0/full.jsonl", "zero"}},
            "s0",
            std::vector<std::string>{"zero"}},
        FallbackCase{
            "a_file_elsewhere_on_the_branch_is_read_there",
            false,
            {{"metadata.json", manifest("/zz/other/0/metadata.json", "/zz/other/0/full.jsonl")},
             {"=zz/other/0/metadata.json", R"({"session_id": "elsewhere"})"},
             {"=zz/other/0/full.jsonl", "far"},
             {"0/metadata.json", SESSION},
             {"0/full.jsonl", "zero"}},
            "elsewhere",
            std::vector<std::string>{"far"}},
        FallbackCase{"segment_before_the_file_not_a_number",
                     false,
                     {{"metadata.json", manifest("/bd/247e41d7dd/bd/s0/metadata.json",
                                                 "/bd/247e41d7dd/bd/0x/full.jsonl")},
                      {"s0/metadata.json", SESSION},
                      {"0x/full.jsonl", "t"}},
                     std::nullopt,
                     std::nullopt},
        FallbackCase{
            "other_file_names_are_not_redirected",
            false,
            {{"metadata.json", manifest(DOUBLED + "session.json", DOUBLED + "transcript.jsonl")},
             {"0/metadata.json", SESSION},
             {"0/full.jsonl", "t"}},
            std::nullopt,
            std::nullopt},
        FallbackCase{"dot_dot_paths_stay_unread",
                     false,
                     {{"metadata.json", manifest("/bd/x/../247e41d7dd/0/metadata.json",
                                                 "/bd/x/../247e41d7dd/0/full.jsonl")},
                      {"0/metadata.json", SESSION},
                      {"0/full.jsonl", "t"}},
                     std::nullopt,
                     std::nullopt},
        FallbackCase{
            "session_folder_missing_too",
            false,
            {{"metadata.json", manifest(DOUBLED + "metadata.json", DOUBLED + "full.jsonl")},
             {"1/metadata.json", SESSION}},
            std::nullopt,
            std::nullopt}),
    [](const auto& test_info) { return test_info.param.name; });

struct ChunkCase {
    std::string name;
    bool in_own_ref;
    FileTree files;  // as in FallbackCase
    std::optional<std::vector<std::string>> lines;
};

// A chunk lies in the same folder as full.jsonl and adds a dot and a number of at least three
// digits. Chunks go by number, not by name: as text .1000 sorts before .999, yet its line must
// come last. A gap in the numbers, or a folder in the place of a chunk, is passed over and the
// chunks after it still count.
class TranscriptChunks : public testing::TestWithParam<ChunkCase> {};

// Expects one flat list over all parts, so a wrong order, a part left out and a wrong split each
// change the result.
TEST_P(TranscriptChunks, FollowTheFirstPartInNumberOrder) {
    CheckpointRepo repo;
    FileTree files;
    for (const auto& [path, contents] : GetParam().files) {
        const bool absolute = path.front() == '=';
        files[absolute ? path.substr(1) : (GetParam().in_own_ref ? "" : FOLDER) + path] = contents;
    }
    if (GetParam().in_own_ref) {
        repo.commit("first");
        repo.ref(OWN_REF, files);
    } else {
        repo.checkpoints(files);
    }
    const auto lines = EntireAdapter{}._read_transcript_lines(ID, repo.path());
    EXPECT_EQ(lines ? std::optional(as_strings(*lines)) : std::nullopt, GetParam().lines);
}

// On the branch this path names its file directly, so the cases that use it test chunks without
// the fallback.
const std::string LISTED =
    manifest("/bd/247e41d7dd/0/metadata.json", "/bd/247e41d7dd/0/full.jsonl");

// Chunks are looked for beside the transcript that was read, not beside the listed path: after a
// fallback they come from 0/, and for a transcript elsewhere from zz/other/0/. Each part is
// trimmed at both ends as a whole and then split, so "\n b \r\nc" gives "b " and "c", the space
// inside the part staying, and an empty part gives one empty line. A transcript of another name,
// such as log.jsonl, gets no chunks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptChunks,
    testing::Values(
        ChunkCase{"parts_in_number_order",
                  false,
                  {{"metadata.json", LISTED},
                   {"0/full.jsonl.002", "e"},
                   {"0/full.jsonl", "a\nb"},
                   {"0/full.jsonl.001", "c\nd"}},
                  std::vector<std::string>{"a", "b", "c", "d", "e"}},
        ChunkCase{"every_chunk_past_a_missing_number",
                  false,
                  {{"metadata.json", LISTED},
                   {"0/full.jsonl", "a"},
                   {"0/full.jsonl.001", "b"},
                   {"0/full.jsonl.003", "d"}},
                  std::vector<std::string>{"a", "b", "d"}},
        ChunkCase{"every_chunk_past_one_that_is_a_folder",
                  false,
                  {{"metadata.json", LISTED},
                   {"0/full.jsonl", "a"},
                   {"0/full.jsonl.001/x", "b"},
                   {"0/full.jsonl.002", "c"},
                   {"0/full.jsonl.1000", "e"},
                   {"0/full.jsonl.999", "d"}},
                  std::vector<std::string>{"a", "c", "d", "e"}},
        ChunkCase{"other_names_are_no_chunks",
                  false,
                  {{"metadata.json", LISTED},
                   {"0/full.jsonl", "a"},
                   {"0/full.jsonl.1", "x"},
                   {"0/full.jsonl.001.bak", "y"},
                   {"0/full.jsonl.abc", "z"},
                   {"0/sub/full.jsonl.001", "w"},
                   {"1/full.jsonl.001", "v"}},
                  std::vector<std::string>{"a"}},
        // Entire names chunk k "%03d": .0001 beside .001 is not chunk 1 again,
        // and .000, .0002 or .01000 are no chunk at all.
        ChunkCase{"only_the_writers_spelling_of_a_number",
                  false,
                  {{"metadata.json", LISTED},
                   {"0/full.jsonl", "a"},
                   {"0/full.jsonl.000", "z"},
                   {"0/full.jsonl.001", "b"},
                   {"0/full.jsonl.0001", "b again"},
                   {"0/full.jsonl.0002", "y"},
                   {"0/full.jsonl.002", "c"},
                   {"0/full.jsonl.01000", "w"}},
                  std::vector<std::string>{"a", "b", "c"}},
        ChunkCase{"each_part_split_like_a_whole_file",
                  false,
                  {{"metadata.json", LISTED},
                   {"0/full.jsonl", "a\r\n\r\n"},
                   {"0/full.jsonl.001", "\n b \r\nc"},
                   {"0/full.jsonl.002", ""}},
                  std::vector<std::string>{"a", "b ", "c", ""}},
        ChunkCase{"after_the_older_layout_probe",
                  false,
                  {{"1/full.jsonl", "one"}, {"1/full.jsonl.001", "two"}},
                  std::vector<std::string>{"one", "two"}},
        ChunkCase{"in_an_own_ref",
                  true,
                  {{"metadata.json", manifest("/0/metadata.json", "/0/full.jsonl")},
                   {"0/full.jsonl", "a"},
                   {"0/full.jsonl.001", "b"}},
                  std::vector<std::string>{"a", "b"}},
        ChunkCase{"after_a_fallback_path",
                  true,
                  {{"metadata.json", manifest(DOUBLED + "metadata.json", DOUBLED + "full.jsonl")},
                   {"0/full.jsonl", "a"},
                   {"0/full.jsonl.001", "b"}},
                  std::vector<std::string>{"a", "b"}},
        ChunkCase{
            "of_a_transcript_elsewhere_on_the_branch",
            false,
            {{"metadata.json", manifest("/zz/other/0/metadata.json", "/zz/other/0/full.jsonl")},
             {"=zz/other/0/full.jsonl", "a"},
             {"=zz/other/0/full.jsonl.001", "b"}},
            std::vector<std::string>{"a", "b"}},
        ChunkCase{"only_after_full_jsonl",
                  false,
                  {{"metadata.json",
                    manifest("/bd/247e41d7dd/0/metadata.json", "/bd/247e41d7dd/0/log.jsonl")},
                   {"0/log.jsonl", "a"},
                   {"0/log.jsonl.001", "b"}},
                  std::vector<std::string>{"a"}}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace entire_test
