// The rows an export writes for one repository, built from the report's
// per-commit results: a pure function, so that tests can check the rows
// without a database. Columns are listed once here; the writer makes its
// statements from the lists, with repository_id first and digest last.
#pragma once

#include "torvan_precommit/agents/entire/exporting/database.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::exporting {

using Values = std::vector<Value>;

inline constexpr std::array COMMIT_COLUMNS = {"hash",         "author_name",     "author_email",
                                              "committed_at", "committed_epoch", "checkpoint_id",
                                              "has_figures",  "reason"};
inline constexpr std::array LINK_COLUMNS = {"commit_hash", "position", "checkpoint_id",
                                            "shared_with"};
inline constexpr std::array CHECKPOINT_COLUMNS = {"checkpoint_id",
                                                  "counted_by",
                                                  "counted_epoch",
                                                  "has_record",
                                                  "reason",
                                                  "model",
                                                  "input_tokens",
                                                  "output_tokens",
                                                  "cache_read_tokens",
                                                  "cache_creation_tokens",
                                                  "input_uncached_tokens",
                                                  "api_call_count",
                                                  "subagent_input_tokens",
                                                  "subagent_output_tokens",
                                                  "subagent_cache_read_tokens",
                                                  "subagent_cache_creation_tokens",
                                                  "subagent_input_uncached_tokens",
                                                  "agent_lines",
                                                  "human_added",
                                                  "human_modified",
                                                  "committed_lines",
                                                  "agent_percentage",
                                                  "files_touched",
                                                  "skills_used",
                                                  "part_skills",
                                                  "part_tool_calls",
                                                  "part_product_tool_calls",
                                                  "cost_usd",
                                                  "cost_complete",
                                                  "prices",
                                                  "cost_basis"};
inline constexpr std::array SESSION_COLUMNS = {"checkpoint_id",
                                               "session",
                                               "model_position",
                                               "agent",
                                               "label",
                                               "transcript",
                                               "model",
                                               "input_tokens",
                                               "output_tokens",
                                               "cache_read_tokens",
                                               "cache_creation_tokens",
                                               "input_uncached_tokens",
                                               "api_call_count",
                                               "tool_calls",
                                               "part_tool_calls"};
inline constexpr std::array TOOL_COLUMNS = {"checkpoint_id", "tool_key", "calls"};
inline constexpr std::array MODEL_COLUMNS = {"checkpoint_id",
                                             "position",
                                             "model",
                                             "input_tokens",
                                             "output_tokens",
                                             "cache_read_tokens",
                                             "cache_creation_tokens",
                                             "input_uncached_tokens",
                                             "api_call_count",
                                             "subagent_input_tokens",
                                             "subagent_output_tokens",
                                             "subagent_cache_read_tokens",
                                             "subagent_cache_creation_tokens",
                                             "subagent_input_uncached_tokens",
                                             "cost_usd"};

// What cost_basis holds for a cost taken from the sessions' token figures,
// and for one priced request by request from the transcripts.
inline constexpr std::string_view SESSION_COST_BASIS = "session";
inline constexpr std::string_view REQUESTS_COST_BASIS = "requests";

// A commit row with the checkpoints it names; `digest` covers them all.
struct CommitRows {
    std::string hash;
    Values row;                 // COMMIT_COLUMNS
    std::vector<Values> links;  // LINK_COLUMNS
    std::string digest;
};

// A checkpoint row, counted by one commit, with its sessions, tool calls and
// tokens by model; `digest` covers them all, so a checkpoint re-priced or
// read afresh differs from the stored one.
struct CheckpointRows {
    std::string id;
    Values row;                    // CHECKPOINT_COLUMNS
    std::vector<Values> sessions;  // SESSION_COLUMNS
    std::vector<Values> tools;     // TOOL_COLUMNS
    std::vector<Values> models;    // MODEL_COLUMNS
    std::string digest;
};

struct RepositoryRows {
    std::vector<CommitRows> commits;
    std::vector<CheckpointRows> checkpoints;  // each id once
};

// The rows of `commits` (priced when `prices` names the price table used).
RepositoryRows repository_rows(const std::vector<report::CommitResult>& commits,
                               const std::optional<std::string>& prices);

// Text as stored: valid UTF-8 byte for byte, each invalid byte as U+FFFD
// (PostgreSQL refuses text that is not UTF-8).
std::string stored_text(std::string_view text);

}  // namespace torvan_precommit::agents::entire::exporting
