/*
 * Turns the telemetry record into JSON, one overload for each nested type. The overload for the
 * whole record calls the others and sends its optional fields through two helpers, which write
 * null for an unset field. An optional that is set but empty therefore stays distinct from one
 * that was never set.
 */
#include "torvan_precommit/agents/base/base.hpp"

namespace torvan_precommit::agents::base {

namespace {

// Works for any type that has a to_json overload here. Both branches are spelled as Json so that
// the conditional has a single type.
template <typename T>
Json optional_to_json(const std::optional<T>& field) {
    return field ? Json(to_json(*field)) : Json();
}

// String lists have no to_json overload of their own, hence this separate helper. Unset gives
// null, while a list with no entries gives an empty array.
Json strings_to_json(const std::optional<std::vector<std::string>>& field) {
    if (!field) {
        return Json();
    }
    Json array = Json::array();
    for (const auto& text : *field) {
        array.push_back(text);
    }
    return array;
}

}  // namespace

Json to_json(const TokenCounters& counters) {
    Json object = Json::object();
    object["input"] = counters.input;
    object["output"] = counters.output;
    object["cache_read"] = counters.cache_read;
    object["cache_creation"] = counters.cache_creation;
    object["input_uncached"] = counters.input_uncached;
    return object;
}

Json to_json(const Attribution& attribution) {
    Json object = Json::object();
    object["agent_lines"] = attribution.agent_lines;
    object["human_added"] = attribution.human_added;
    object["agent_percentage"] = attribution.agent_percentage;
    return object;
}

Json to_json(const ToolUsage& usage) {
    Json object = Json::object();
    object["skills"] = usage.skills;
    return object;
}

// Pairs become members, so keys are expected to be distinct: of two pairs with the same key, only
// the later count would remain.
Json to_json(const ToolBreakdown& breakdown) {
    Json object = Json::object();
    for (const auto& [key, count] : breakdown) {
        object[key] = count;
    }
    return object;
}

// Each member is assigned even when its field is unset, so readers find the same set of keys in
// every record. The assignments follow the documented member order; keep new ones in step with it.
Json to_json(const AgentTelemetry& record) {
    Json object = Json::object();
    object["tokens"] = to_json(record.tokens);
    object["api_call_count"] = record.api_call_count;
    object["model"] = record.model ? Json(*record.model) : Json();
    object["completeness"] = record.completeness;
    object["session_id_match"] = record.session_id_match;
    object["subagent_tokens"] = optional_to_json(record.subagent_tokens);
    object["agent_attribution"] = optional_to_json(record.agent_attribution);
    object["files_touched"] = strings_to_json(record.files_touched);
    object["skills_used"] = strings_to_json(record.skills_used);
    object["torvan_tool_usage"] = optional_to_json(record.torvan_tool_usage);
    object["tool_breakdown"] = optional_to_json(record.tool_breakdown);
    return object;
}

}  // namespace torvan_precommit::agents::base
