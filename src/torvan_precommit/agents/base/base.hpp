// The host's record of one commit's agent telemetry, and the integer coercion
// that agent adapters use on loosely typed JSON counters.
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvan_precommit::agents::base {

using util::Json;

// Any JSON value as an integer; never fails. Integers as they are (unsigned ones
// beyond the signed range clamp to INT64_MAX), finite floats truncated toward
// zero (clamped to the int64 range), everything else (null, booleans, strings,
// arrays, objects, non-finite floats) 0.
std::int64_t safe_int(const Json& value);

// a + b, clamped to the int64 range instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

struct TokenCounters {
    std::int64_t input = 0;  // uncached + cache_creation + cache_read
    std::int64_t output = 0;
    std::int64_t cache_read = 0;
    std::int64_t cache_creation = 0;
    std::int64_t input_uncached = 0;

    bool operator==(const TokenCounters&) const = default;
};

struct Attribution {
    std::int64_t agent_lines = 0;
    std::int64_t human_added = 0;
    double agent_percentage = 0.0;

    bool operator==(const Attribution&) const = default;
};

// Product tool usage: the distinct product skills seen.
struct ToolUsage {
    std::vector<std::string> skills;

    bool operator==(const ToolUsage&) const = default;
};

// Tool name (or product key) to call count, in first-seen order.
using ToolBreakdown = std::vector<std::pair<std::string, std::int64_t>>;

// What a field holds when nothing was assigned: nullopt (null in JSON).
struct AgentTelemetry {
    TokenCounters tokens;
    std::int64_t api_call_count = 0;
    std::optional<std::string> model;
    std::string completeness;
    std::string session_id_match;

    std::optional<TokenCounters> subagent_tokens;
    std::optional<Attribution> agent_attribution;
    std::optional<std::vector<std::string>> files_touched;
    std::optional<std::vector<std::string>> skills_used;
    std::optional<ToolUsage> torvan_tool_usage;
    std::optional<ToolBreakdown> tool_breakdown;
};

Json to_json(const TokenCounters& counters);
Json to_json(const Attribution& attribution);
Json to_json(const ToolUsage& usage);
Json to_json(const ToolBreakdown& breakdown);

// The record as one object with exactly these members, in order: tokens,
// api_call_count, model, completeness, session_id_match, subagent_tokens,
// agent_attribution, files_touched, skills_used, torvan_tool_usage,
// tool_breakdown. Unset fields are null.
Json to_json(const AgentTelemetry& record);

}  // namespace torvan_precommit::agents::base
