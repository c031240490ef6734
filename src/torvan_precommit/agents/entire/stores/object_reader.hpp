// Where the adapter's reads of checkpoint objects go, and the one entry point
// that turns a checkpoint id into a telemetry record over such a reader.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/util/memory_budget.hpp"
#include "torvan_precommit/util/process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

class RefIndex;

// An allowlist of host subcommand paths ("sync", "findings list").
using SubcommandSet = std::set<std::string, std::less<>>;

struct RequestBands;

// Time limits of the adapter's git calls, and the memory its reading of
// transcripts keeps to.
struct GitLimits {
    // Branch and ref tests, the trailer lookup, listings and JSON files.
    std::chrono::milliseconds short_call{5000};
    // Files read as lines (transcripts, which can be large).
    std::chrono::milliseconds lines_call{10000};
    // The worker's share of a run's memory budget, or none (no bound).
    util::MemoryShare* memory = nullptr;
    // When given, the transcripts' requests are read and summed by these
    // bands, for pricing (see RequestSum).
    const RequestBands* request_bands = nullptr;
    // What every git call made with these limits runs under, when given, so
    // that an interrupt ends it.
    util::ChildGuard* guard = nullptr;
};

// One entry of a folder (git tree) listing.
struct TreeEntry {
    std::string name;        // the entry's own name, no folder part
    bool is_folder = false;  // a sub-folder (tree) rather than a file (blob)
    std::string oid;         // the object id in hex, as the tree names it
};

// Bounds of one listing of every file below a folder, counting each file and
// folder every time the walk meets it: a checkpoint holds a few files per
// session, so more than this is no checkpoint Entire wrote (a tree
// can name one sub-tree many times over, and its listing doubles at each
// level). A listing that passes them fails with TOO_LARGE_TO_LIST.
inline constexpr std::size_t MAX_LISTED_ENTRIES = 250000;
inline constexpr std::size_t MAX_LISTED_PATH_BYTES = std::size_t{32} << 20;
inline constexpr std::string_view TOO_LARGE_TO_LIST = "checkpoint too large to list";

// Where the adapter's reads of checkpoint objects go: one git call per read for
// the single-commit commands, long-lived batch readers for the report.
class ObjectReader {
  public:
    ObjectReader() = default;
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;
    virtual ~ObjectReader() = default;

    // The bytes of the file `<rev>:<path>`; nullopt when it is missing, not a
    // file, or the read failed or passed `limit`.
    virtual std::optional<util::Buffer> read_blob(std::string_view rev, std::string_view path,
                                                  std::chrono::milliseconds limit) = 0;

    // Receives a file's bytes a piece at a time, in order; each view keeps
    // util::Buffer::PADDING readable bytes past its end and is valid during
    // the call only.
    using BlobSink = std::function<void(std::string_view)>;

    // Hands the bytes of the file `<rev>:<path>` to `sink` as git writes them,
    // so that no more than a piece of it is held here; false exactly when
    // read_blob would give nullopt. Bytes handed on before a read failed part
    // way were handed on all the same: the caller drops what it made of them.
    // This default reads the file whole and hands it on in one piece.
    virtual bool stream_blob(std::string_view rev, std::string_view path,
                             std::chrono::milliseconds limit, const BlobSink& sink) {
        auto blob = read_blob(rev, path, limit);
        if (!blob) {
            return false;
        }
        sink(blob->view());
        return true;
    }

    // The entries of the folder `<rev>:<path>` ("" = the root of rev's tree);
    // nullopt when it is not a folder or the read failed.
    virtual std::optional<std::vector<TreeEntry>> list_folder(std::string_view rev,
                                                              std::string_view path) = 0;

    // Whether `<rev>:<path>` is a folder ("" = whether rev's tree can be
    // listed at all). This default lists it; a reader that already knows the
    // answer gives it without asking git.
    virtual bool has_folder(std::string_view rev, std::string_view path) {
        return list_folder(rev, path).has_value();
    }

    // Every file anywhere below the folder `<rev>:<path>` ("" = the root of
    // rev's tree), as paths relative to that folder ("0/full.jsonl"), in git's
    // tree order; nullopt when it is not a folder or the read failed. One call
    // tells whether a checkpoint folder exists and which session files and
    // transcript chunks it holds. A listing beyond MAX_LISTED_ENTRIES or
    // MAX_LISTED_PATH_BYTES fails and counts as trouble, its failure
    // beginning with TOO_LARGE_TO_LIST.
    virtual std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                               std::string_view path) = 0;

    // The id, in hex, of the folder (tree) `<rev>:<path>` ("" = the root of
    // rev's tree); nullopt when it is missing, not a folder, or the read failed.
    // It changes with anything below the folder.
    virtual std::optional<std::string> tree_id(std::string_view rev, std::string_view path) = 0;

    // The type of the object `rev` names ("commit", "tree", "blob", "tag"), or
    // nullopt when it names none or the reader cannot tell.
    virtual std::optional<std::string> object_type(std::string_view /*rev*/) {
        return std::nullopt;
    }

    // The full names of the refs that begin with `prefix` (for example
    // "refs/entire/checkpoints/"); nullopt when git failed.
    virtual std::optional<std::vector<std::string>> list_refs(std::string_view prefix) = 0;

    // The refs indexed, when this reader answers list_refs from one listing
    // made for a whole report; nullptr when it asks git each time (or the
    // listing failed, which list_refs then tells).
    virtual const RefIndex* ref_index() const { return nullptr; }

    // How many reads so far failed for another reason than absence: a time-out,
    // a git that could not be started or that died. A caller compares the count
    // before and after its reads to tell "not there" from "could not be read".
    virtual std::size_t trouble_count() const = 0;

    // Why the most recent read or listing gave nothing, for debug log lines:
    // git's exit status and the first line of its standard error ("exit status
    // 128: fatal: ..."), or "timed out after 5000 ms"; empty after one that
    // succeeded.
    virtual std::string last_failure() const = 0;

    // Why the first read that counted as trouble once trouble_count() had
    // passed `trouble_before` failed; empty when none did. Reads that succeed
    // later leave it as it was: a checkpoint made unreadable by one read
    // names that read's failure, whatever was read after it.
    virtual std::string first_failure_since(std::size_t trouble_before) const = 0;
};

// Why a checkpoint gave no record.
enum class NoRecordReason { no_trailer, not_stored_here, no_usable_telemetry, unreadable };

// What the reading of one checkpoint found, step by step, in words for people
// (`torvan agent doctor`): where it was stored, which files were read, the
// fallback paths and transcript chunks used, and why a step stopped.
struct ReadTrace {
    std::vector<std::string> steps;
};

// Tokens of one model in a session.
struct ModelUsage {
    std::optional<std::string> model;
    base::TokenCounters tokens;
    std::int64_t api_call_count = 0;
};

// What a request's price can depend on besides its model, as bands: its
// time, by slots of `slot_seconds` since 1970 (UTC), and how many of `edges`
// its input passes (input > edge; sorted, distinct). A price table gives its
// own bands (price_bands); sums made for other bands cannot be priced by it.
struct RequestBands {
    std::vector<std::int64_t> edges;
    std::int64_t slot_seconds = 1800;
    bool operator==(const RequestBands&) const = default;
};

// The slot of a request whose time could not be read: it is priced at the
// time of the commit that counts its checkpoint.
inline constexpr std::int64_t NO_SLOT = INT64_MIN;

// The requests of a session's part in the checkpoint, summed per model, slot
// and band: everything their price depends on, so that nothing per request
// is kept and any table with the same bands prices them as it would each.
struct RequestSum {
    std::string model;  // as the transcript names it; empty: none
    std::int64_t slot = NO_SLOT;
    std::int64_t band = 0;
    base::TokenCounters tokens;
    std::int64_t cache_write_1h = 0;  // of tokens.cache_creation, written for an hour
    std::int64_t requests = 0;
    bool operator==(const RequestSum&) const = default;
};

// One session of a checkpoint as the report and the doctor show it.
struct SessionFigures {
    std::string agent;                 // as told from the transcript's content ("Codex")
    std::optional<std::string> label;  // the session's "agent" member, when it says otherwise
    // The session's own model and token usage, by model when it names them
    // ("by_model"), else one entry; empty when the session carried none.
    std::vector<ModelUsage> models;
    std::optional<std::string> transcript;  // the file read, when one was
    bool recognised = true;                 // the transcript had its format's shape
    bool document = false;                  // one JSON document: units are messages
    std::size_t units = 0;                  // lines, or messages
    std::size_t part_start = 0;             // where the checkpoint's part begins
    std::int64_t tool_calls = 0;            // in the whole transcript
    std::int64_t part_tool_calls = 0;       // in the checkpoint's part
    // The requests of the checkpoint's part, when read (request_bands).
    std::vector<RequestSum> requests{};
};

// The attribution's line counts that the record leaves out: Entire's share of
// agent lines is agent_lines over total_committed, which counts the lines
// people modified as well as those they added.
struct CommittedLines {
    std::int64_t human_modified = 0;
    std::optional<std::int64_t> total_committed;  // when the attribution holds a number
};

// What the checkpoint's own part of its sessions holds: the tool figures of
// the lines (or messages) each session added since its previous checkpoint;
// and beside the record, what the report reads of the checkpoint beyond it.
struct CheckpointParts {
    std::vector<std::string> skills_used;
    std::optional<base::ToolUsage> torvan_tool_usage;
    std::optional<base::ToolBreakdown> tool_breakdown;
    std::vector<SessionFigures> sessions;  // in session order
    // With the record's attribution: its other line counts.
    std::optional<CommittedLines> committed_lines{};
    // The model the sub-agent counters name, when they name one.
    std::optional<std::string> subagent_model{};
    // The bands the sessions' requests were summed by, when they were read.
    std::optional<RequestBands> request_bands{};
};

struct CheckpointTelemetry {
    std::optional<base::AgentTelemetry> record;  // set when the checkpoint gives one
    NoRecordReason reason = NoRecordReason::no_usable_telemetry;  // meaningful when not
    std::string why;  // what could not be read, in words, when the reason is unreadable
    std::optional<CheckpointParts> parts;  // set with the record, and when transcripts were read
    // The metadata's cli_version when torvan was not tested with it; warned
    // about whenever the result is used, read afresh or taken from a cache.
    std::optional<std::string> untested_cli_version{};
};

// Logs the warning about a cli_version torvan was not tested with.
void warn_untested_cli_version(std::string_view version);

// A checkpoint's result as bytes and back, for the report's cache. Both walk
// one list of the fields (telemetry_codec.cpp), so a field added to the result
// is added there once. decode gives nullopt for bytes that are not exactly
// one such encoding.
std::string encode_checkpoint_telemetry(const CheckpointTelemetry& telemetry);
std::optional<CheckpointTelemetry> decode_checkpoint_telemetry(std::string_view bytes);

// The telemetry record of one checkpoint, read through `reader`: found on the
// checkpoint branch or in the checkpoint's own ref, its metadata composed, its
// transcripts joined and analysed. `limits` are handed to every blob read;
// `trace`, when given, receives the steps; shell calls of the host tool are
// reduced through `allowlist`, the process-wide one when it is null. The
// reasons why nothing was found are logged at debug level either way.
CheckpointTelemetry telemetry_for_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                                             const GitLimits& limits = {},
                                             ReadTrace* trace = nullptr,
                                             const SubcommandSet* allowlist = nullptr);

}  // namespace torvan_precommit::agents::entire::detail
