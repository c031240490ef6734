/*
 * Looks up the sub-agents' model in a checkpoint's root metadata.json and then opens the metadata
 * file of each listed session for its model and token counters. The root comes first because it
 * names the session files and decides whether they are opened at all. A document that cannot be
 * had, or is not a JSON object, leaves the result shorter instead of raising an error here.
 */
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

// An empty string counts as no model here, unlike the session models below, which keep it.
std::optional<std::string> text_or_null(const Json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

PricingInputs read_pricing_inputs(detail::ObjectReader& reader,
                                  const detail::CheckpointStore& store) {
    PricingInputs inputs;
    const detail::GitLimits limits;
    const auto root = detail::read_json_members(reader, store.rev, store.path("metadata.json"),
                                                limits, ROOT_MEMBERS);
    if (!root || !root->is_object()) {
        return inputs;
    }
    const Json& usage = util::member_or_null(*root, "token_usage");
    // Set before the sessions are checked, so a checkpoint with a single session still returns
    // this model, with an empty session list.
    inputs.subagent_model =
        text_or_null(util::member_or_null(util::member_or_null(usage, "subagent_tokens"), "model"));
    const Json& sessions = util::member_or_null(*root, "sessions");
    if (!sessions.is_array() || sessions.size() < 2) {
        return inputs;
    }
    for (const auto& entry : sessions) {
        const auto path = detail::_session_path(entry, "metadata");
        // A skipped session leaves no placeholder: with three listed and the second unreadable,
        // `inputs.sessions` has two entries, so its positions need not match those in `sessions`.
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
        inputs.sessions.push_back(
            {model.is_string() ? std::optional<std::string>(model.get<std::string>())
                               : std::nullopt,
             detail::token_counters(util::member_or_null(*meta, "token_usage"))});
    }
    return inputs;
}

}  // namespace torvan_precommit::agents::entire::report
