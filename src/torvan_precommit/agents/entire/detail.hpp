// Module-private functions and constants of the Entire adapter, reachable by
// tests through the detail namespace.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/agents/entire/stores/lines.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/host/command_tree.hpp"
#include "torvan_precommit/util/json.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

using util::Json;

// The module's logger, named after the module path.
inline constexpr std::string_view LOGGER_NAME = "torvan_precommit.agents.entire";

// ---- git access -------------------------------------------------------------

inline constexpr std::string_view CHECKPOINT_TRAILER_FORMAT =
    "--format=%(trailers:key=Entire-Checkpoint,valueonly)";

// A commit's Entire-Checkpoint trailer value, or why there is none: git's
// failure when it failed, else empty.
struct TrailerLookup {
    std::optional<std::string> checkpoint_id;
    std::string failure;
    bool trouble = false;  // git could not be run or timed out
};
TrailerLookup read_checkpoint_trailer(std::string_view commit_hash,
                                      const std::filesystem::path& repo_root,
                                      const GitLimits& limits);

// The trailer lookup of the commit; when it gives no id, the reason is logged
// at debug level and added to `trace`.
TrailerLookup checkpoint_id_or_give_up(std::string_view commit_hash,
                                       const std::filesystem::path& repo_root,
                                       const GitLimits& limits, ReadTrace* trace);

// The file at `path` on the checkpoint branch, trimmed and split into lines;
// nullopt when git fails, times out or cannot be run.
std::optional<TranscriptLines> _git_show_lines(std::string_view path,
                                               const std::filesystem::path& repo_root,
                                               const GitLimits& limits = {});

// The file at `path` on the checkpoint branch parsed as one JSON document of any
// kind; nullopt when git fails or the text is not valid JSON.
std::optional<Json> _git_show_json(std::string_view path, const std::filesystem::path& repo_root,
                                   const GitLimits& limits = {});

// ---- token usage ------------------------------------------------------------

inline constexpr std::array<std::string_view, 5> TOKEN_KEYS = {
    "input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens",
    "api_call_count"};

double _safe_float(const Json& val);
std::optional<std::string> _safe_str(const Json& val);
bool _tu_nonzero(const Json& token_usage);
Json _sum_token_usages(const std::vector<Json>& token_usages);
// The token usage to report, or a JSON null.
Json _resolve_tokens(const Json& root_tu, const std::vector<Json>& session_tus);
// The record's counters of one token usage object; input is uncached input
// plus cache creation plus cache read.
base::TokenCounters token_counters(const Json& usage);

// ---- checkpoint metadata ----------------------------------------------------

inline constexpr std::array<std::string_view, 5> IDENTITY_KEYS = {"model", "session_id", "agent",
                                                                  "initial_attribution", "turn_id"};

// Shard (first two characters, counted as code points) and the rest of an id.
struct CheckpointFolder {
    std::string shard;
    std::string rest;
    std::string file(std::string_view name) const;  // "<shard>/<rest>/<name>"
};
CheckpointFolder checkpoint_folder(std::string_view checkpoint_id);

std::optional<std::string> _norm_checkpoint_path(const Json& path);
std::optional<std::string> _session_path(const Json& session, std::string_view key);
Json _compose_metadata(const Json& root, const Json* session0,
                       const std::vector<Json>& session_metas);

// True for metadata that a record can be built from: a non-empty object.
bool is_usable_metadata(const std::optional<Json>& metadata);

// ---- subcommand allowlist ---------------------------------------------------

inline constexpr std::array<std::string_view, 16> STATIC_SUBCOMMAND_FALLBACK_NAMES = {
    "sync",    "attest", "status", "check",  "project", "log",      "state", "rules",
    "context", "spec",   "skills", "memory", "auth",    "findings", "setup", "mcp"};
inline constexpr std::array<std::string_view, 5> SHELL_STOPS = {"-", "|", ";", "&&", "||"};
inline constexpr std::string_view TORVAN_COMMAND_PREFIX = "torvan ";

// Bounds of the command-tree walk; a deeper or larger tree counts as faulty.
inline constexpr std::size_t COMMAND_TREE_MAX_DEPTH = 64;
inline constexpr std::size_t COMMAND_TREE_MAX_ENTRIES = 100000;

const SubcommandSet& STATIC_SUBCOMMAND_FALLBACK();

// Every subcommand path of the tree under `root`, or nullopt when the tree is
// faulty (refers to itself, is absurdly deep or large).
std::optional<SubcommandSet> walk_command_tree(const host::CommandObject& root);

// The allowlist from the root that `provider` gives: the walked set, or the
// fallback when the provider throws, the tree is faulty or the set is empty.
SubcommandSet known_subcommands_from(
    const std::function<std::shared_ptr<const host::CommandObject>()>& provider);

// The process-wide allowlist, for callers that hand over no host command tree:
// the fixed fallback set, built once per process.
const SubcommandSet& _known_torvan_subcommands();

// The allowlisted subcommand a shell command line runs, or nullopt; the result
// views into `allowlist`.
std::optional<std::string_view> extract_subcommand(std::string_view command,
                                                   const SubcommandSet& allowlist);
std::optional<std::string> _extract_torvan_subcommand(const Json& command);

// ---- transcript analysis ----------------------------------------------------

inline constexpr std::size_t HISTOGRAM_KEY_CAP = 50;
inline constexpr std::string_view TORVAN_MCP_TOOL_PREFIX = "mcp__torvan__";
inline constexpr std::string_view TORVAN_SKILL_PREFIX = "torvan-";

// The tool-call blocks of one decoded line, in order: nested ones first, then
// the line itself when it is a tool call.
std::vector<const Json*> _iter_tool_use_blocks(const Json& entry);

base::ToolBreakdown _cap_histogram(const base::ToolBreakdown& counter);

// False only when the raw line cannot hold the JSON string "tool_use": neither
// literally (quotes included) nor with one of its letters written as a \u
// escape. Such a line yields no tool call whether or not it is valid JSON.
bool may_hold_tool_call(std::string_view line);

// The same, or the JSON string "usage" (literally or with a \u escape).
bool may_hold_tool_call_or_usage(std::string_view line);

}  // namespace torvan_precommit::agents::entire::detail
