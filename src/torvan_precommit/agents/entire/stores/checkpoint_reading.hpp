// Reading one checkpoint through an ObjectReader: where it is stored, its
// metadata and its transcripts. Both readers (one git call per read, batch)
// share this code.
#pragma once

#include "torvan_precommit/agents/entire/stores/lines.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_validate.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// After a clone the checkpoint branch exists only as origin's; named in full so
// that no other ref can be taken for it.
inline constexpr std::string_view ORIGIN_CHECKPOINT_BRANCH =
    "refs/remotes/origin/entire/checkpoints/v1";
// Newer Entire versions keep each checkpoint in a ref of its own,
// refs/entire/checkpoints/<last two characters of the id>/<id>.
inline constexpr std::string_view CHECKPOINT_REFS_PREFIX = "refs/entire/checkpoints/";
// Every ref Entire writes outside its branch lies below this one.
inline constexpr std::string_view CHECKPOINT_REFS_ROOT = "refs/entire/";

// True for the ids Entire stores in refs of their own: 12 lower-case hex
// characters, or a 26-character ULID (Crockford base 32: digits and upper-case
// letters but I, L, O and U). Only such an id ever becomes part of a ref name.
bool is_ref_checkpoint_id(std::string_view checkpoint_id);

// How well the full ref name `ref` fits as the own ref of `checkpoint_id`.
enum class RefMatch { none, other_case_shard, exact };
RefMatch match_checkpoint_ref(std::string_view ref, std::string_view checkpoint_id);

// True for a ref under CHECKPOINT_REFS_PREFIX that has the shape of a
// checkpoint's own ref (`<shard>/<id>`, a valid id whose last two characters
// are the shard in either case); refs such as v2/main or v1.1 are not.
bool is_checkpoint_ref(std::string_view ref);

enum class StoreKind { local_branch, origin_branch, own_ref };

// Where a checkpoint's files are: a revision, the checkpoint folder inside its
// tree, and the files below that folder.
struct CheckpointStore {
    StoreKind kind = StoreKind::local_branch;
    std::string rev;     // what git is handed before the ":" of every read
    std::string folder;  // "<shard>/<rest>" on the branch, "" in a ref's own tree
    // Every file below the folder, relative to it, in byte order (set_files
    // sorts them), so that a lookup costs a binary search.
    std::vector<std::string> files;

    void set_files(std::vector<std::string> listed);
    // The tree path of `name` inside the checkpoint folder.
    std::string path(std::string_view name) const;
    // The part of the tree path `path` inside the checkpoint folder, or nullopt
    // when it lies outside.
    std::optional<std::string_view> relative(std::string_view path) const;
    // True when the listing holds the file at tree path `path` (inside the folder).
    bool has_file(std::string_view path) const;
    // The entries directly in the folder `inner` ("" or "0/", relative to the
    // checkpoint folder and ending with "/"), as the listing shows them: files,
    // and folders (that hold files), each named once, in byte order.
    std::vector<TreeEntry> entries_in(std::string_view inner) const;
    // "the local branch entire/checkpoints/v1", "ref refs/entire/...", ...
    std::string describe() const;
};

// The store that holds the checkpoint: the local branch when it has the
// folder <shard>/<rest>, else origin's branch when that has it (after a clone,
// or when the local branch is behind), else the checkpoint's own ref; or, when
// none does, why not, in words (never git's own error lines).
struct StoreLookup {
    std::optional<CheckpointStore> store;
    std::string reason;  // set when store is not
    std::string detail;  // the reason without "Entire checkpoint <id> is not ...: "
    // The checkpoint is there but cannot be read (a listing timed out, was too
    // large, or its ref points at something else than a commit or tree).
    bool unreadable = false;
    // Set with a store read from origin's branch while the local branch
    // exists but lacks the checkpoint.
    bool local_branch_behind = false;
};
StoreLookup find_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                            ReadTrace* trace = nullptr);

// A file of the store parsed as one JSON document of any kind; nullopt when it
// is missing, unreadable, not valid JSON or the literal null.
std::optional<util::Json> read_json(ObjectReader& reader, std::string_view rev,
                                    std::string_view path, const GitLimits& limits);

// A file of the store, trimmed and split into lines; nullopt when it is
// missing or unreadable.
std::optional<TranscriptLines> read_lines(ObjectReader& reader, std::string_view rev,
                                          std::string_view path, const GitLimits& limits);

// The JSON bytes of a text file made into a value: CR LF and CR become LF, and
// text that is not valid JSON or the literal null gives nullopt.
std::optional<util::Json> parse_json_file(util::Buffer blob);

// Every metadata member that anything reads: the manifest's sessions and
// token usage, the identity members, and what the record takes.
// Of a session's metadata also where the checkpoint's part of its transcript
// begins and the skills it recorded.
inline constexpr std::array<std::string_view, 13> METADATA_MEMBERS = {"sessions",
                                                                      "token_usage",
                                                                      "cli_version",
                                                                      "model",
                                                                      "session_id",
                                                                      "agent",
                                                                      "turn_id",
                                                                      "files_touched",
                                                                      "initial_attribution",
                                                                      "checkpoint_transcript_start",
                                                                      "transcript_lines_at_start",
                                                                      "compact_transcript_start",
                                                                      "skill_events"};
// What transcript collection reads of the manifest.
inline constexpr std::array<std::string_view, 1> MANIFEST_SESSIONS = {"sessions"};

// Stands in for the members left out of an object that had only such members,
// so that it still counts as non-empty; nothing reads it.
inline constexpr std::string_view UNREAD_MEMBERS_KEY = "(members not read)";

// As parse_json_file, but for a document that is an object only the members
// named in `keys` are built (a session's metadata.json can be 100 MB, nearly
// all of it members nothing reads); the whole text is still validated, and the
// chosen members are exactly what parse_json_file gives them.
std::optional<util::Json> parse_json_file_members(util::Buffer blob,
                                                  std::span<const std::string_view> keys);

// read_json with parse_json_file_members, the file scanned as git writes it.
std::optional<util::Json> read_json_members(ObjectReader& reader, std::string_view rev,
                                            std::string_view path, const GitLimits& limits,
                                            std::span<const std::string_view> keys);

// A session file that the manifest lists at tree path `path`: read there when
// it names a file, otherwise once more at <n>/<file> of the checkpoint folder
// (the last two segments of `path`, when <n> is all digits and <file> is
// `file_name`). Gives the path actually read and its bytes, or nullopt.
struct SessionFile {
    std::string path;
    util::Buffer bytes;
};
std::optional<SessionFile> read_listed_file(ObjectReader& reader, const CheckpointStore& store,
                                            std::string_view path, std::string_view file_name,
                                            std::chrono::milliseconds limit, ReadTrace* trace);

// Where the bytes of a file streamed from the store go. Every try at reading
// a file begins with begin(); a try that fails ends with give_up(), after
// which the bytes it handed on count for nothing.
struct FileSink {
    std::function<void()> begin;
    ObjectReader::BlobSink bytes;
    std::function<void()> give_up;
};

// read_listed_file with the bytes handed to `sink` as git writes them: gives
// the path actually read, or nullopt.
std::optional<std::string> stream_listed_file(ObjectReader& reader, const CheckpointStore& store,
                                              std::string_view path, std::string_view file_name,
                                              std::chrono::milliseconds limit, ReadTrace* trace,
                                              const FileSink& sink);

// The members of a JSON file read as git writes it (a session's metadata.json
// can be 100 MB): sink() goes to stream_listed_file, and members() then gives
// what parse_json_file_members gives for the whole bytes of the file read, or
// nullopt when none was. The sink must not outlive this.
class StreamedJsonMembers {
  public:
    explicit StreamedJsonMembers(std::span<const std::string_view> keys);
    FileSink sink();
    std::optional<util::Json> members();

  private:
    std::span<const std::string_view> keys_;
    std::optional<util::JsonMemberScanner> scanner_;  // of the current try
};

// What reading the chunks of the transcript at tree path `path` takes, after
// its first part: when its name is full.jsonl, its chunks full.jsonl.001,
// .002, ... in number order, with a warning where one is missing (a gap in the
// numbers, a chunk that is a folder). Each chunk is split into lines on its own.
struct ChunkStep {
    std::string path;     // the chunk to read, when `warning` is empty
    std::string warning;  // what is missing, in words
};
struct ChunkPlan {
    std::vector<ChunkStep> steps;
    std::size_t chunks = 0;  // chunk files among the steps
    std::string first_name;  // the first and last numbered names, for the trace
    std::string last_name;
};
ChunkPlan plan_transcript_chunks(ObjectReader& reader, const CheckpointStore& store,
                                 std::string_view path);

// The warning that the chunk at `chunk_path` could not be read.
std::string unreadable_chunk_warning(std::string_view chunk_path, std::string_view failure);

// Logs `message` at warning level and adds it to `trace`: a part of a
// transcript is missing, and the telemetry lacks what it held.
void warn_missing_part(ReadTrace* trace, const std::string& message);

// The checkpoint metadata object (composed in the current layout), or nullopt.
// `sessions`, when given, receives each manifest entry's session metadata (null
// where it was not read), in manifest order, or in the older layout the one
// session file read.
std::optional<util::Json> read_checkpoint_metadata(ObjectReader& reader,
                                                   const CheckpointStore& store,
                                                   const GitLimits& limits,
                                                   ReadTrace* trace = nullptr,
                                                   std::vector<util::Json>* sessions = nullptr);

// Entire's agent-neutral form of a session's transcript.
inline constexpr std::string_view COMPACT_TRANSCRIPT_NAME = "transcript.jsonl";

// One session's transcript as read: its full.jsonl with its chunks, or the
// compact transcript.jsonl when the session lists that as its transcript or its
// full.jsonl is missing.
struct TranscriptSource {
    std::string path;  // the file read
    bool compact = false;
    std::size_t entry = 0;  // its place in the manifest's sessions (the probe's folder number)
    std::size_t lines = 0;  // lines it gave, its chunks' included
};

// Where the lines of a checkpoint's session transcripts go as git writes them.
class TranscriptReceiver {
  public:
    TranscriptReceiver() = default;
    TranscriptReceiver(const TranscriptReceiver&) = delete;
    TranscriptReceiver& operator=(const TranscriptReceiver&) = delete;
    virtual ~TranscriptReceiver() = default;

    // A session's lines follow, from `source` (whose line count is not known yet).
    virtual void begin(const TranscriptSource& source) = 0;
    // Its next line; with util::Buffer::PADDING readable bytes past its end,
    // valid during the call only.
    virtual void line(std::string_view text) = 0;
    // The session's lines are all there.
    virtual void end() = 0;
    // The reading of the session begun last failed part way: what its lines
    // gave counts for nothing. The session may begin again.
    virtual void abandon() = 0;
};

// Every readable session transcript of the checkpoint, in session order, each
// line handed to `receiver` as it arrives, so that no more than a line of a
// transcript is held; gives the sessions read, or nullopt when none was.
std::optional<std::vector<TranscriptSource>> stream_session_transcripts(
    ObjectReader& reader, const CheckpointStore& store, std::string_view checkpoint_id,
    const GitLimits& limits, ReadTrace* trace, TranscriptReceiver& receiver);

struct SessionTranscript {
    TranscriptSource source;
    TranscriptLines lines;
};

// The same, with the lines kept.
std::optional<std::vector<SessionTranscript>> read_session_transcripts(
    ObjectReader& reader, const CheckpointStore& store, std::string_view checkpoint_id,
    const GitLimits& limits, ReadTrace* trace = nullptr);

// All session transcripts of the checkpoint joined into one list of lines, or
// nullopt when none was read.
std::optional<TranscriptLines> read_transcript_lines(ObjectReader& reader,
                                                     const CheckpointStore& store,
                                                     std::string_view checkpoint_id,
                                                     const GitLimits& limits,
                                                     ReadTrace* trace = nullptr);

// The checkpoint's store and its usable metadata, the first step of both the
// record and the session id; or, when either is missing, why (given up in
// `trace`). `trouble_before` is the reader's trouble count before the step, so
// that a later step that finds nothing can still tell "could not be read".
struct CheckpointMetadata {
    std::optional<CheckpointStore> store;
    std::optional<util::Json> metadata;  // set, with store, when usable
    std::vector<util::Json> sessions;  // each session's metadata, as read_checkpoint_metadata gives
    NoRecordReason reason = NoRecordReason::no_usable_telemetry;  // meaningful when not
    std::string why;  // what could not be read, in words, when the reason is unreadable
    std::size_t trouble_before = 0;

    // Why nothing usable came of the checkpoint after all: unreadable when a
    // read failed since the step began.
    NoRecordReason nothing_usable(const ObjectReader& reader) const;
};
CheckpointMetadata read_usable_metadata(ObjectReader& reader, std::string_view checkpoint_id,
                                        const GitLimits& limits, ReadTrace* trace);
// read_usable_metadata after the lookup: `lookup` is what find_checkpoint gave,
// `trouble_before` the reader's trouble count before it.
CheckpointMetadata usable_metadata_of(ObjectReader& reader, std::string_view checkpoint_id,
                                      StoreLookup lookup, std::size_t trouble_before,
                                      const GitLimits& limits, ReadTrace* trace);

// telemetry_for_checkpoint after the lookup, as usable_metadata_of. A reading
// that runs out of memory or meets a line or document past its bound
// (held_bounds.hpp) gives the checkpoint unreadable with that reason.
CheckpointTelemetry telemetry_of_lookup(ObjectReader& reader, std::string_view checkpoint_id,
                                        StoreLookup lookup, std::size_t trouble_before,
                                        const GitLimits& limits, ReadTrace* trace,
                                        const SubcommandSet& allowlist);

// The coding agent's session id from the checkpoint's metadata: a string with
// at least one character that is not white space, unchanged; else nullopt.
struct CheckpointSessionId {
    std::optional<std::string> session_id;
    NoRecordReason reason = NoRecordReason::no_usable_telemetry;  // meaningful when not set
    std::string why;  // what could not be read, in words, when the reason is unreadable
};
CheckpointSessionId session_id_for_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                                              const GitLimits& limits, ReadTrace* trace = nullptr);

// Why metadata that read_checkpoint_metadata gave from `store` cannot make a
// record, in words.
std::string unusable_metadata_reason(const CheckpointStore& store, std::string_view checkpoint_id,
                                     const std::optional<util::Json>& metadata);

// Whether the repository carries checkpoints (EntireAdapter::is_available):
// the branch, origin's copy or a checkpoint ref. `failure`, when not empty,
// says why git could not tell (it could not run, timed out or died); no git
// call is made after it, so a hung git costs one time limit.
struct Availability {
    bool available = false;
    std::string failure;
};
Availability test_availability(const std::filesystem::path& repo_root, const GitLimits& limits);

// Adds a step to `trace` when there is one.
void note(ReadTrace* trace, std::string step);

// Logs `reason` at debug level and adds it to `trace`: the adapter gives up.
void give_up(ReadTrace* trace, const std::string& reason);

}  // namespace torvan_precommit::agents::entire::detail
