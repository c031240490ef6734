#include "torvan_precommit/agents/entire/report/session_usage.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/util/json.hpp"

#include <array>

namespace torvan_precommit::agents::entire::report {

namespace {

using util::Json;

constexpr std::array<std::string_view, 2> ROOT_MEMBERS = {"sessions", "token_usage"};
constexpr std::array<std::string_view, 2> SESSION_MEMBERS = {"model", "token_usage"};

// The counters of a token usage object, read as the record reads them.
base::TokenCounters usage_counters(const Json& usage) {
    base::TokenCounters counters;
    counters.input_uncached = base::safe_int(util::member_or_null(usage, "input_tokens"));
    counters.cache_creation = base::safe_int(util::member_or_null(usage, "cache_creation_tokens"));
    counters.cache_read = base::safe_int(util::member_or_null(usage, "cache_read_tokens"));
    counters.output = base::safe_int(util::member_or_null(usage, "output_tokens"));
    counters.input =
        base::saturating_add(base::saturating_add(counters.input_uncached, counters.cache_creation),
                             counters.cache_read);
    return counters;
}

std::optional<std::string> text_or_null(const Json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

PricingInputs read_pricing_inputs(detail::ObjectReader& reader, std::string_view checkpoint_id) {
    PricingInputs inputs;
    const detail::GitLimits limits;
    const auto lookup = detail::find_checkpoint(reader, checkpoint_id);
    if (!lookup.store) {
        return inputs;
    }
    const auto& store = *lookup.store;
    const auto root = detail::read_json_members(reader, store.rev, store.path("metadata.json"),
                                                limits, ROOT_MEMBERS);
    if (!root || !root->is_object()) {
        return inputs;
    }
    const Json& usage = util::member_or_null(*root, "token_usage");
    inputs.subagent_model =
        text_or_null(util::member_or_null(util::member_or_null(usage, "subagent_tokens"), "model"));
    const Json& sessions = util::member_or_null(*root, "sessions");
    if (!sessions.is_array() || sessions.size() < 2) {
        return inputs;
    }
    for (const auto& entry : sessions) {
        const auto path = detail::_session_path(entry, "metadata");
        if (!path || path->empty()) {
            continue;
        }
        auto file = detail::read_listed_file(reader, store, *path, "metadata.json",
                                             limits.short_call, nullptr);
        if (!file) {
            continue;
        }
        const auto meta = detail::parse_json_file_members(std::move(file->bytes), SESSION_MEMBERS);
        if (!meta || !meta->is_object()) {
            continue;
        }
        // The model as the session names it, an empty name included, so that
        // its tokens meet the same row by model.
        const Json& model = util::member_or_null(*meta, "model");
        inputs.sessions.push_back({model.is_string()
                                       ? std::optional<std::string>(model.get<std::string>())
                                       : std::nullopt,
                                   usage_counters(util::member_or_null(*meta, "token_usage"))});
    }
    return inputs;
}

}  // namespace torvan_precommit::agents::entire::report
