// The analysis of a checkpoint's sessions, each in its own agent's format: the
// whole transcripts (what the record holds) and the checkpoint's own part of
// each (from where the checkpoint began), in one pass.
#pragma once

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/formats/format.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// Skills, product skills and the histogram of the tool calls counted into it,
// each in first-seen order.
class ToolTally {
  public:
    ToolTally();
    ~ToolTally();
    ToolTally(ToolTally&&) noexcept;
    ToolTally& operator=(ToolTally&&) noexcept;
    ToolTally(const ToolTally&) = delete;
    ToolTally& operator=(const ToolTally&) = delete;

    // Counts one call under its histogram key after the agent's rules; false
    // when the call has no key (no name, the bare product MCP prefix).
    bool count(const formats::ToolCall& call, const formats::ToolRules& rules,
               const SubcommandSet& allowlist);
    void add_skill(std::string_view skill);
    // Adds what `later` counted, as if its calls had been counted here after
    // these (sums saturate as single counts do); `later` is left empty.
    void absorb(ToolTally&& later);
    // The three results; the histogram capped.
    TranscriptAnalysis result() &&;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string scratch_;  // reused for prefixed keys
    std::string flat_;     // the flat MCP name of a call named beside its namespace
};

struct SessionInput {
    std::string_view name;  // for messages: the transcript's path
    const TranscriptLines* lines = nullptr;
    bool compact = false;                      // Entire's agent-neutral transcript.jsonl
    std::string_view label;                    // the session's "agent" member
    std::size_t part_start = 0;                // where the checkpoint's part begins
    const util::Json* skill_events = nullptr;  // the session's "skill_events", when any
    // Where the checkpoint's part begins in the full transcript's lines, which
    // the skill events' anchors count in whatever transcript was read.
    std::size_t skill_part_start = 0;
};

struct SessionAnalysis {
    formats::Agent agent = formats::Agent::claude_code;
    bool recognised = true;  // the transcript had its format's shape
    std::size_t units = 0;   // lines, or messages of a one-document format
    std::size_t part_start = 0;
    std::int64_t tool_calls = 0;       // counted in the whole transcript
    std::int64_t part_tool_calls = 0;  // counted in the checkpoint's part
    std::vector<RequestSum> requests;  // of the checkpoint's part, when asked for
};

// Adds one request to `sums` under its model, slot and band of `bands`.
void add_request(std::vector<RequestSum>& sums, const formats::Request& request,
                 const RequestBands& bands);

struct CheckpointAnalysis {
    TranscriptAnalysis whole;  // every session's whole transcript
    TranscriptAnalysis part;   // every session's part of this checkpoint
    std::vector<SessionAnalysis> sessions;
};

// Where the checkpoint's part of a session begins: "compact_transcript_start"
// for a compact transcript (absent: the file is the part alone), else
// "checkpoint_transcript_start", else the older "transcript_lines_at_start",
// else the start.
std::size_t session_part_start(const util::Json& session_metadata, bool compact);

// Adds the skills of a session's "skill_events" (`events`, when an array):
// each to `whole`, and to `part` when its anchor's line is at or after
// `part_start`, as a tool call in the part would be. An event whose anchor
// gives no line cannot be placed and is credited to the part as well.
void add_skill_events(const util::Json* events, std::size_t part_start, ToolTally& whole,
                      ToolTally& part);

CheckpointAnalysis analyse_sessions(std::span<const SessionInput> sessions,
                                    const SubcommandSet& allowlist);

}  // namespace torvan_precommit::agents::entire::detail
