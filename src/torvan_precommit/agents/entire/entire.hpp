// Agent telemetry adapter for checkpoints that the Entire CLI records on the
// branch entire/checkpoints/v1. Reads through git only; never writes.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/stores/lines.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/host/command_tree.hpp"
#include "torvan_precommit/util/json.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire {

inline constexpr std::string_view CHECKPOINT_BRANCH = "entire/checkpoints/v1";

// Common prefix of every histogram key that stands for a call of the product's
// own tools.
inline constexpr std::string_view TORVAN_KEY_PREFIX = "torvan:";
inline constexpr std::string_view TORVAN_MCP_PREFIX = "torvan:mcp:";
inline constexpr std::string_view TORVAN_CLI_PREFIX = "torvan:cli:";

namespace detail {

// The three results of one pass over a checkpoint's transcript lines.
struct TranscriptAnalysis {
    std::vector<std::string> skills_used;               // distinct, first-seen order
    std::optional<base::ToolUsage> torvan_tool_usage;   // null when no product skill
    std::optional<base::ToolBreakdown> tool_breakdown;  // null when no tool call
};

}  // namespace detail

class EntireAdapter {
  public:
    // The git time limits are 5 s and 10 s unless the caller sets others. Without
    // the host's command tree, shell calls of the host tool are reduced through
    // the process-wide allowlist, the fixed one-word set.
    EntireAdapter() = default;
    explicit EntireAdapter(const detail::GitLimits& limits) : limits_(limits) {}
    // Reduces them through an allowlist of its own, walked here from the tree
    // that `main` gives (the fallback set when it gives none).
    EntireAdapter(const detail::GitLimits& limits, const host::MainProvider& main);

    // True when git resolves CHECKPOINT_BRANCH in repo_root.
    static bool is_available(const std::filesystem::path& repo_root,
                             const detail::GitLimits& limits = {});

    // The coding agent's own session id for the commit, or nullopt.
    std::optional<std::string> get_agent_session_id_for_commit(
        std::string_view commit_hash, const std::filesystem::path& repo_root) const;

    // The commit's telemetry record, or nullopt when it has none worth reporting.
    std::optional<base::AgentTelemetry> get_telemetry_for_commit(
        std::string_view commit_hash, const std::filesystem::path& repo_root) const;

    // Module-private operations; public so that tests can reach them.

    // The commit's Entire-Checkpoint trailer value, or nullopt.
    std::optional<std::string> _get_checkpoint_id(std::string_view commit_hash,
                                                  const std::filesystem::path& repo_root) const;

    // The checkpoint metadata object (composed in the current layout), or nullopt.
    std::optional<util::Json> _read_checkpoint_metadata(
        std::string_view checkpoint_id, const std::filesystem::path& repo_root) const;

    // All session transcripts of the checkpoint joined into one list of lines,
    // or nullopt when none was read.
    std::optional<detail::TranscriptLines> _read_transcript_lines(
        std::string_view checkpoint_id, const std::filesystem::path& repo_root) const;

    // Skills, product tool usage and the tool histogram, in one pass; shell
    // calls of the host tool are reduced through `allowlist`, or through the
    // process-wide one.
    static detail::TranscriptAnalysis _parse_transcript(const detail::TranscriptLines& lines,
                                                        const detail::SubcommandSet& allowlist);
    static detail::TranscriptAnalysis _parse_transcript(const detail::TranscriptLines& lines);

  private:
    detail::GitLimits limits_;
    std::shared_ptr<const detail::SubcommandSet> allowlist_;  // null: the process-wide one
};

}  // namespace torvan_precommit::agents::entire

#include "torvan_precommit/agents/entire/detail.hpp"
