// Telemetry assembly: one record per commit from its checkpoint's metadata and
// transcripts, or nothing when the checkpoint carries nothing worth reporting.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

namespace torvan_precommit::agents::entire::detail {

// A string shown in its quoted literal form ('1.2.0'); built only when a
// message that holds it is actually emitted.
struct QuotedLiteral {
    std::string_view text;
};

}  // namespace torvan_precommit::agents::entire::detail

template <>
struct fmt::formatter<torvan_precommit::agents::entire::detail::QuotedLiteral>
    : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const torvan_precommit::agents::entire::detail::QuotedLiteral& value,
                FormatContext& ctx) const {
        const auto literal = torvan_precommit::util::quoted_literal(value.text);
        return fmt::formatter<std::string_view>::format(std::string_view(literal), ctx);
    }
};

namespace torvan_precommit::agents::entire {

namespace detail {

void warn_untested_cli_version(std::string_view version) {
    base::module_logger(std::string(LOGGER_NAME))
        ->warn("Entire checkpoint cli_version {} may be incompatible — torvan was tested with 0.x",
               QuotedLiteral{version});
}

namespace {

base::TokenCounters token_counters(const Json& source) {
    base::TokenCounters counters;
    counters.input_uncached = base::safe_int(util::member_or_null(source, "input_tokens"));
    counters.cache_creation = base::safe_int(util::member_or_null(source, "cache_creation_tokens"));
    counters.cache_read = base::safe_int(util::member_or_null(source, "cache_read_tokens"));
    counters.output = base::safe_int(util::member_or_null(source, "output_tokens"));
    counters.input =
        base::saturating_add(base::saturating_add(counters.input_uncached, counters.cache_creation),
                             counters.cache_read);
    return counters;
}

bool is_nonempty_object(const Json* value) {
    return value != nullptr && value->is_object() && !value->empty();
}

// The metadata's cli_version when it is one torvan was not tested with, warned
// about here.
std::optional<std::string> warn_on_untested_version(const Json& metadata) {
    const Json* version = util::find_member(metadata, "cli_version");
    // A version that counts as true but is not a string (a number, say) is not
    // something Entire writes; it is passed over without a warning rather than
    // guessed at.
    if (version == nullptr || !version->is_string()) {
        return std::nullopt;
    }
    const auto& text = version->get_ref<const std::string&>();
    if (text.empty() || util::starts_with(text, "0.")) {
        return std::nullopt;
    }
    warn_untested_cli_version(text);
    return text;
}

bool has_torvan_key(const std::optional<base::ToolBreakdown>& breakdown) {
    if (!breakdown) {
        return false;
    }
    return std::any_of(breakdown->begin(), breakdown->end(), [](const auto& pair) {
        return util::starts_with(pair.first, TORVAN_KEY_PREFIX);
    });
}

bool all_zero(const base::TokenCounters& tokens) {
    return tokens == base::TokenCounters{};
}

// The record from the checkpoint's metadata and transcripts, or nullopt when
// it carries nothing worth reporting.
std::optional<base::AgentTelemetry> assemble_record(ObjectReader& reader,
                                                    const CheckpointStore& store,
                                                    std::string_view checkpoint_id,
                                                    const Json& metadata, const GitLimits& limits,
                                                    ReadTrace* trace,
                                                    const SubcommandSet& allowlist) {
    // A token usage that counts as true but is not an object (an array, a
    // number) carries no counters we could read: it is taken as an empty object.
    static const Json empty_object = Json::object();
    const Json* token_usage = util::find_member(metadata, "token_usage");
    if (token_usage == nullptr || !token_usage->is_object()) {
        token_usage = &empty_object;
    }

    base::AgentTelemetry record;
    record.tokens = token_counters(*token_usage);
    record.api_call_count = base::safe_int(util::member_or_null(*token_usage, "api_call_count"));
    record.model = _safe_str(util::member_or_null(metadata, "model"));
    record.completeness = "complete";
    record.session_id_match = "explicit";

    if (const Json* subagent = util::find_member(*token_usage, "subagent_tokens");
        is_nonempty_object(subagent)) {
        record.subagent_tokens = token_counters(*subagent);
    }
    if (const Json* attribution = util::find_member(metadata, "initial_attribution");
        is_nonempty_object(attribution)) {
        record.agent_attribution =
            base::Attribution{base::safe_int(util::member_or_null(*attribution, "agent_lines")),
                              base::safe_int(util::member_or_null(*attribution, "human_added")),
                              _safe_float(util::member_or_null(*attribution, "agent_percentage"))};
    }
    if (const Json* files = util::find_member(metadata, "files_touched");
        files != nullptr && files->is_array()) {
        std::vector<std::string> names;
        for (const auto& file : *files) {
            if (file.is_string()) {
                names.push_back(file.get<std::string>());
            }
        }
        record.files_touched = std::move(names);
    }

    if (const auto lines = read_transcript_lines(reader, store, checkpoint_id, limits, trace)) {
        auto analysis = EntireAdapter::_parse_transcript(*lines, allowlist);
        if (!analysis.skills_used.empty()) {
            record.skills_used = std::move(analysis.skills_used);
        }
        if (analysis.torvan_tool_usage) {
            record.torvan_tool_usage = std::move(analysis.torvan_tool_usage);
        }
        if (analysis.tool_breakdown && !analysis.tool_breakdown->empty()) {
            record.tool_breakdown = std::move(analysis.tool_breakdown);
        }
    }

    const bool has_torvan_calls = has_torvan_key(record.tool_breakdown);
    const bool no_skills = !record.skills_used || record.skills_used->empty();
    const bool no_tool_usage = !record.torvan_tool_usage;
    if (all_zero(record.tokens) && no_skills && no_tool_usage && !has_torvan_calls) {
        base::module_logger(std::string(LOGGER_NAME))
            ->debug("Entire checkpoint has no usable telemetry — skipping");
        note(trace, "no tokens, no skills and no product tool calls: no usable telemetry");
        return std::nullopt;
    }
    return record;
}

}  // namespace

CheckpointTelemetry telemetry_for_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                                             const GitLimits& limits, ReadTrace* trace,
                                             const SubcommandSet* allowlist) {
    const auto trouble_before = reader.trouble_count();
    auto lookup = find_checkpoint(reader, checkpoint_id, trace);
    return telemetry_of_lookup(reader, checkpoint_id, std::move(lookup), trouble_before, limits,
                               trace,
                               allowlist != nullptr ? *allowlist : _known_torvan_subcommands());
}

CheckpointTelemetry telemetry_of_lookup(ObjectReader& reader, std::string_view checkpoint_id,
                                        StoreLookup lookup, std::size_t trouble_before,
                                        const GitLimits& limits, ReadTrace* trace,
                                        const SubcommandSet& allowlist) {
    const auto found =
        usable_metadata_of(reader, checkpoint_id, std::move(lookup), trouble_before, limits, trace);
    if (!found.metadata) {
        return {std::nullopt, found.reason, found.why, std::nullopt};
    }
    CheckpointTelemetry result;
    result.untested_cli_version = warn_on_untested_version(*found.metadata);
    result.record = assemble_record(reader, *found.store, checkpoint_id, *found.metadata, limits,
                                    trace, allowlist);
    if (result.record) {
        result.reason = NoRecordReason::no_usable_telemetry;
    } else {
        result.reason = found.nothing_usable(reader);
        result.why = reader.last_failure();
    }
    return result;
}

}  // namespace detail

std::optional<base::AgentTelemetry> EntireAdapter::get_telemetry_for_commit(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    const auto checkpoint_id =
        detail::checkpoint_id_or_give_up(commit_hash, repo_root, limits_, nullptr).checkpoint_id;
    if (!checkpoint_id) {
        return std::nullopt;
    }
    detail::GitObjectReader reader(repo_root, limits_);
    return detail::telemetry_for_checkpoint(reader, *checkpoint_id, limits_, nullptr,
                                            allowlist_.get())
        .record;
}

}  // namespace torvan_precommit::agents::entire
