// Telemetry assembly: one record per commit from its checkpoint's metadata and
// transcripts, or nothing when the checkpoint carries nothing worth reporting.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"
#include "torvan_precommit/agents/entire/analysis/sessions.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

namespace torvan_precommit::agents::entire::detail {

// A string shown in its quoted literal form ('1.2.0'); built only when a
// message that holds it is actually emitted.
struct QuotedLiteral {
    // This is a view and owns nothing, so the text behind it must outlive the log call that
    // formats it.
    std::string_view text;
};

}  // namespace torvan_precommit::agents::entire::detail

// The specialisation has to stand outside the project's namespaces and before the first message
// that formats a QuotedLiteral. Inheriting from the string_view formatter takes over its parse(),
// so format specifications such as a width apply to the quoted text.
template <>
struct fmt::formatter<torvan_precommit::agents::entire::detail::QuotedLiteral>
    : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const torvan_precommit::agents::entire::detail::QuotedLiteral& value,
                FormatContext& ctx) const {
        // The literal is held in a named local because the string_view passed on the next line
        // points into it until format() has written it out.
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

// Turns one usage object into counters. It serves the checkpoint's totals, the subagent's share,
// and each session's and model's usage, so all of them read the same member names.
base::TokenCounters token_counters(const Json& usage) {
    base::TokenCounters counters;
    counters.input_uncached = base::safe_int(util::member_or_null(usage, "input_tokens"));
    counters.cache_creation = base::safe_int(util::member_or_null(usage, "cache_creation_tokens"));
    counters.cache_read = base::safe_int(util::member_or_null(usage, "cache_read_tokens"));
    counters.output = base::safe_int(util::member_or_null(usage, "output_tokens"));
    // The total input is derived, not read, so the three parts must be set first: 100 uncached, 20
    // cache creation and 300 cache read give 420. Output stays out of it. The sums go through
    // saturating_add because plain signed addition would be undefined on overflow, and these
    // numbers come from a file.
    counters.input =
        base::saturating_add(base::saturating_add(counters.input_uncached, counters.cache_creation),
                             counters.cache_read);
    return counters;
}

namespace {

// Accepts the pointer of a find_member lookup as it comes, so a missing member, a value of another
// type and an empty object all count as absent.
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
    // Only the prefix "0." passes quietly: "0.9.1" gives nullopt, while "1.2.0", and also a bare
    // "0", is warned about and returned.
    if (text.empty() || util::starts_with(text, "0.")) {
        return std::nullopt;
    }
    warn_untested_cli_version(text);
    return text;
}

// Looks at the keys alone, whatever figure stands beside them. A missing breakdown counts as
// having no such key.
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

// Each session's agent, models and tool figures, in session order: the
// sessions the metadata names, with what their transcripts gave.
std::vector<SessionFigures> session_figures(const std::vector<Json>& session_metas,
                                            const std::vector<TranscriptSource>& transcripts,
                                            const CheckpointAnalysis& analysis) {
    // Joins two lists that need not match in length: metadata is found by its position in the
    // manifest, transcripts by the `entry` they carry. An entry can have either one, both or
    // neither.
    std::vector<SessionFigures> result;
    // Builds one session's row. `meta` may be null; `transcript` and `walked` must be both null or
    // both set, because the walked branch reads transcript->path unchecked.
    const auto figures_of = [&](const Json* meta, const TranscriptSource* transcript,
                                const SessionAnalysis* walked) {
        SessionFigures figures;
        // The Json() arm makes the whole conditional a temporary, and binding it to a const
        // reference keeps it alive to the end of the lambda. The string references taken from it
        // below depend on that.
        const Json& label = meta != nullptr ? util::member_or_null(*meta, "agent") : Json();
        const bool has_label = label.is_string() && !label.get_ref<const std::string&>().empty();
        if (walked != nullptr) {
            const auto& format = formats::format_of(walked->agent);
            figures.agent = std::string(format.name);
            figures.document = format.whole_document;
            figures.recognised = walked->recognised;
            figures.units = walked->units;
            figures.part_start = walked->part_start;
            figures.tool_calls = walked->tool_calls;
            figures.part_tool_calls = walked->part_tool_calls;
            figures.requests = walked->requests;
            figures.transcript = transcript->path;
            if (walked->agent == formats::Agent::compact && has_label) {
                figures.agent = label.get<std::string>();  // the compact form is every agent's
            }
        } else {
            figures.agent = has_label ? label.get<std::string>() : "unknown";
        }
        // The label is kept apart only when it disagrees with the agent chosen above. Without a
        // transcript, or with a labelled compact one, the agent was taken from the label, so
        // nothing is stored here.
        if (has_label && label.get_ref<const std::string&>() != figures.agent) {
            figures.label = label.get<std::string>();
        }
        if (meta != nullptr) {
            const Json* usage = util::find_member(*meta, "token_usage");
            if (usage != nullptr && usage->is_object() && !usage->empty()) {
                const Json* by_model = util::find_member(*usage, "by_model");
                // A filled by_model array gives one row for each of its objects and skips other
                // values: two objects and a number give two rows. The session's own model and
                // totals are then not added as well, which would count the same tokens twice.
                if (by_model != nullptr && by_model->is_array() && !by_model->empty()) {
                    for (const auto& entry : *by_model) {
                        if (entry.is_object()) {
                            figures.models.push_back(
                                {_safe_str(util::member_or_null(entry, "model")),
                                 token_counters(entry),
                                 base::safe_int(util::member_or_null(entry, "api_call_count"))});
                        }
                    }
                } else {
                    // Reached when by_model is missing, empty or not an array: the session's whole
                    // usage becomes a single row under the session's model.
                    figures.models.push_back(
                        {_safe_str(util::member_or_null(*meta, "model")), token_counters(*usage),
                         base::safe_int(util::member_or_null(*usage, "api_call_count"))});
                }
            }
        }
        return figures;
    };
    // Index of the next transcript not yet placed. One forward pass is enough because
    // stream_session_transcripts appends its sources in rising entry order.
    std::size_t next_transcript = 0;
    // The last transcript has the highest entry, so two metadata items and transcripts for entries
    // 0 and 3 give a count of 4. The empty() test must come first, as back() on an empty vector is
    // undefined.
    const std::size_t count =
        std::max(session_metas.size(), transcripts.empty() ? 0 : transcripts.back().entry + 1);
    for (std::size_t entry = 0; entry < count; ++entry) {
        const Json* meta = entry < session_metas.size() && session_metas[entry].is_object()
                               ? &session_metas[entry]
                               : nullptr;
        const bool has_transcript =
            next_transcript < transcripts.size() && transcripts[next_transcript].entry == entry;
        // An entry with neither usable metadata nor a transcript leaves no row, so a position in
        // the result is not necessarily the manifest's entry number.
        if (meta == nullptr && !has_transcript) {
            continue;
        }
        if (has_transcript) {
            // The analysis is indexed by the transcript's position, not by its entry. This needs
            // exactly one analysed session per transcript returned, in the same order, with
            // abandoned sessions leaving none.
            result.push_back(figures_of(meta, &transcripts[next_transcript],
                                        &analysis.sessions[next_transcript]));
            ++next_transcript;
        } else {
            result.push_back(figures_of(meta, nullptr, nullptr));
        }
    }
    return result;
}

// The analysis of each session's lines as they are read, with what the
// session's metadata says of its agent, its part and its skills.
class AnalysedSessions final : public TranscriptReceiver {
  public:
    // The metadata is held by reference and must outlive this object.
    AnalysedSessions(const std::vector<Json>& session_metas, const SubcommandSet& allowlist,
                     util::MemoryShare* memory, const RequestBands* bands)
        : session_metas_(session_metas),
          stream_(allowlist, memory, MAX_TRANSCRIPT_DOCUMENT, bands) {}

    // Can run more than once for a session: when a chunk fails after handing on lines, the reader
    // calls abandon() and begins the same session again.
    void begin(const TranscriptSource& source) override {
        const Json* meta =
            source.entry < session_metas_.size() && session_metas_[source.entry].is_object()
                ? &session_metas_[source.entry]
                : nullptr;
        // Copied because `source` is a local of the reading loop, whose path may be reassigned
        // after the read and which is gone when the loop's pass ends.
        name_ = source.path;
        SessionInput input;
        input.name = name_;
        input.compact = source.compact;
        if (meta != nullptr) {
            const Json& label = util::member_or_null(*meta, "agent");
            input.label = label.is_string() ? std::string_view(label.get_ref<const std::string&>())
                                            : std::string_view{};
            // The part's start is asked for twice because it depends on the form of the
            // transcript. For a compact one the second call still asks for the position in the
            // full form; otherwise both calls have the same arguments.
            input.part_start = session_part_start(*meta, source.compact);
            input.skill_part_start = session_part_start(*meta, false);
            input.skill_events = util::find_member(*meta, "skill_events");
        }
        // When the entry has no metadata object, the label, the part starts and the skill events
        // go in with the defaults of SessionInput.
        stream_.begin_session(input);
    }
    void line(std::string_view text) override { stream_.line(text); }
    void end() override { stream_.end_session(); }
    void abandon() override { stream_.abandon_session(); }

    // Consumes the stream, so it may be called only once the last session has ended or been
    // abandoned.
    CheckpointAnalysis result() && { return std::move(stream_).result(); }

  private:
    const std::vector<Json>& session_metas_;
    SessionsStream stream_;
    std::string name_;  // the session's transcript, for messages
};

// The record from the checkpoint's metadata and transcripts, or nullopt when
// it carries nothing worth reporting; `parts` receives the checkpoint's part.
std::optional<base::AgentTelemetry> assemble_record(
    ObjectReader& reader, const CheckpointStore& store, std::string_view checkpoint_id,
    const Json& metadata, const std::vector<Json>& session_metas, const GitLimits& limits,
    ReadTrace* trace, const SubcommandSet& allowlist, std::optional<CheckpointParts>& parts) {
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

    std::optional<std::string> subagent_model;
    if (const Json* subagent = util::find_member(*token_usage, "subagent_tokens");
        is_nonempty_object(subagent)) {
        record.subagent_tokens = token_counters(*subagent);
        const Json& model = util::member_or_null(*subagent, "model");
        // An empty or non-string model leaves subagent_model unset, although the subagent's tokens
        // are still recorded.
        if (model.is_string() && !model.get_ref<const std::string&>().empty()) {
            subagent_model = model.get<std::string>();
        }
    }
    std::optional<CommittedLines> committed_lines;
    if (const Json* attribution = util::find_member(metadata, "initial_attribution");
        is_nonempty_object(attribution)) {
        record.agent_attribution =
            base::Attribution{base::safe_int(util::member_or_null(*attribution, "agent_lines")),
                              base::safe_int(util::member_or_null(*attribution, "human_added")),
                              _safe_float(util::member_or_null(*attribution, "agent_percentage"))};
        // The total is kept only when it is a JSON number, so that a missing total stays distinct
        // from a total of 0.
        const Json& total = util::member_or_null(*attribution, "total_committed");
        committed_lines = CommittedLines{
            base::safe_int(util::member_or_null(*attribution, "human_modified")),
            total.is_number() ? std::optional<std::int64_t>(base::safe_int(total)) : std::nullopt};
    }
    if (const Json* files = util::find_member(metadata, "files_touched");
        files != nullptr && files->is_array()) {
        // An array sets the field even when it holds no strings, giving an empty list; a missing
        // or non-array member leaves it unset. ["a.cpp", 3, "b.cpp"] gives two names.
        std::vector<std::string> names;
        for (const auto& file : *files) {
            if (file.is_string()) {
                names.push_back(file.get<std::string>());
            }
        }
        record.files_touched = std::move(names);
    }

    AnalysedSessions analysed(session_metas, allowlist, limits.memory, limits.request_bands);
    const auto transcripts =
        stream_session_transcripts(reader, store, checkpoint_id, limits, trace, analysed);
    // Taken only after the streaming above has returned, since the receiver is fed during that
    // call.
    auto analysis = std::move(analysed).result();
    // The record gets the figures of the whole transcripts; those of this checkpoint's part go
    // into `parts` below. Empty skills and an empty breakdown are left unset rather than stored as
    // empty.
    if (transcripts && !transcripts->empty()) {
        auto& whole = analysis.whole;
        if (!whole.skills_used.empty()) {
            record.skills_used = std::move(whole.skills_used);
        }
        if (whole.torvan_tool_usage) {
            record.torvan_tool_usage = std::move(whole.torvan_tool_usage);
        }
        if (whole.tool_breakdown && !whole.tool_breakdown->empty()) {
            record.tool_breakdown = std::move(whole.tool_breakdown);
        }
    }
    // Dereferencing `transcripts` here relies on the analysis holding only sessions that ended:
    // when the streaming returns nullopt, no session reached end(), so the loop has nothing to
    // visit.
    for (std::size_t i = 0; i < analysis.sessions.size(); ++i) {
        const auto& session = analysis.sessions[i];
        const auto& format = formats::format_of(session.agent);
        note(trace, fmt::format("transcript {} read as {}: {} {}, {} tool call(s); this "
                                "checkpoint's part from {} on: {} tool call(s){}",
                                (*transcripts)[i].path, format.name, session.units,
                                format.whole_document ? "message(s)" : "line(s)",
                                session.tool_calls, session.part_start, session.part_tool_calls,
                                session.recognised ? "" : " (no known shape: nothing read)"));
    }
    static const std::vector<TranscriptSource> no_transcripts;
    // The part's members are moved from while session_figures still reads `analysis`. That works
    // because it touches only analysis.sessions, which must not be moved before this point.
    parts = CheckpointParts{
        std::move(analysis.part.skills_used), std::move(analysis.part.torvan_tool_usage),
        std::move(analysis.part.tool_breakdown),
        session_figures(session_metas, transcripts ? *transcripts : no_transcripts, analysis)};
    parts->committed_lines = committed_lines;
    parts->subagent_model = std::move(subagent_model);
    if (limits.request_bands != nullptr) {
        parts->request_bands = *limits.request_bands;
    }

    // Reads the record's breakdown, so it must come after the move out of `whole` above.
    const bool has_torvan_calls = has_torvan_key(record.tool_breakdown);
    const bool no_skills = !record.skills_used || record.skills_used->empty();
    const bool no_tool_usage = !record.torvan_tool_usage;
    // Any one of the four is enough to keep the record: zero tokens with a single prefixed tool
    // key are reported, zero tokens with only other tools are not. Model, attribution, touched
    // files and subagent tokens do not count towards it.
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
    // Taken before the lookup so that a read failing inside find_checkpoint counts as well. If the
    // count is 2 here and the lookup adds a third failure, that one is the first since 2.
    const auto trouble_before = reader.trouble_count();
    auto lookup = find_checkpoint(reader, checkpoint_id, trace);
    return telemetry_of_lookup(reader, checkpoint_id, std::move(lookup), trouble_before, limits,
                               trace,
                               allowlist != nullptr ? *allowlist : _known_torvan_subcommands());
}

namespace {

// Does the reading without handling exceptions; telemetry_of_lookup wraps it and turns resource
// failures into an unreadable result.
CheckpointTelemetry read_telemetry_of_lookup(ObjectReader& reader, std::string_view checkpoint_id,
                                             StoreLookup lookup, std::size_t trouble_before,
                                             const GitLimits& limits, ReadTrace* trace,
                                             const SubcommandSet& allowlist) {
    const auto found =
        usable_metadata_of(reader, checkpoint_id, std::move(lookup), trouble_before, limits, trace);
    if (!found.metadata) {
        return {std::nullopt, found.reason, found.why, std::nullopt};
    }
    CheckpointTelemetry result;
    // Done before the record is assembled, so the version is warned about and returned even when
    // the checkpoint yields no record.
    result.untested_cli_version = warn_on_untested_version(*found.metadata);
    result.record = assemble_record(reader, *found.store, checkpoint_id, *found.metadata,
                                    found.sessions, limits, trace, allowlist, result.parts);
    if (result.record) {
        // The reason is filled in even beside a record, so callers must test `record` first and
        // read the reason only when it is empty.
        result.reason = NoRecordReason::no_usable_telemetry;
    } else {
        // assemble_record fills the parts before it decides whether there is a record, so they are
        // dropped here to keep parts from being returned without one.
        result.parts.reset();
        result.reason = found.nothing_usable(reader);
        result.why = reader.first_failure_since(trouble_before);
    }
    return result;
}

}  // namespace

// Entry point for a caller that has already looked the checkpoint up. `trouble_before` must be the
// reader's trouble count from before that lookup, or failures during it would not be found as the
// reason.
CheckpointTelemetry telemetry_of_lookup(ObjectReader& reader, std::string_view checkpoint_id,
                                        StoreLookup lookup, std::size_t trouble_before,
                                        const GitLimits& limits, ReadTrace* trace,
                                        const SubcommandSet& allowlist) {
    try {
        return read_telemetry_of_lookup(reader, checkpoint_id, std::move(lookup), trouble_before,
                                        limits, trace, allowlist);
    } catch (...) {
        // A want of memory, or a line or document past its bound, is the
        // checkpoint's: unreadable with that reason, never read as something
        // else, and the caller goes on with the next one.
        auto why = resource_failure_reason(std::current_exception());
        if (!why) {
            // A bare throw passes on the original exception with its type intact; anything that is
            // not a resource failure leaves this way.
            throw;
        }
        base::module_logger(std::string(LOGGER_NAME))
            ->debug("Checkpoint {} unreadable: {}", checkpoint_id, *why);
        note(trace, "the checkpoint could not be read: " + *why);
        // Starts from a fresh result, so nothing gathered before the failure, such as the untested
        // version, is returned with it.
        CheckpointTelemetry unreadable;
        unreadable.reason = NoRecordReason::unreadable;
        // Moved only now because the log line and the trace note above still read the text.
        unreadable.why = std::move(*why);
        return unreadable;
    }
}

}  // namespace detail

// Goes from commit to checkpoint id to telemetry and hands back the record alone: the reason, the
// explanation and the parts are dropped, so a caller cannot tell a missing checkpoint from an
// unreadable one.
std::optional<base::AgentTelemetry> EntireAdapter::get_telemetry_for_commit(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    const auto checkpoint_id =
        detail::checkpoint_id_or_give_up(commit_hash, repo_root, limits_, nullptr).checkpoint_id;
    if (!checkpoint_id) {
        return std::nullopt;
    }
    detail::GitObjectReader reader(repo_root, limits_);
    // A null allowlist_ is allowed here: telemetry_for_checkpoint then falls back to the known
    // subcommands.
    return detail::telemetry_for_checkpoint(reader, *checkpoint_id, limits_, nullptr,
                                            allowlist_.get())
        .record;
}

}  // namespace torvan_precommit::agents::entire
