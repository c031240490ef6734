// Transcript analysis: the tool calls that each session's format walk gives
// become the skills used, the product's own skills and the per-tool call
// histogram. Sessions are walked one after another into the same tallies, so
// keys and skills keep their first-seen order across sessions; the cap is
// applied to the merged histogram.
//
// A checkpoint's part of a session (the lines, or messages, from where the
// checkpoint began) is tallied beside the whole in the same pass.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/analysis/sessions.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/formats/walkers.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace torvan_precommit::agents::entire {

namespace detail {

namespace {

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// Call counts in first-seen key order.
class Histogram {
  public:
    void add(std::string_view key, std::int64_t calls = 1) {
        if (const auto hit = index_.find(key); hit != index_.end()) {
            auto& count = counts_[hit->second].second;
            count = base::saturating_add(count, calls);
            return;
        }
        index_.emplace(std::string(key), counts_.size());
        counts_.emplace_back(std::string(key), calls);
    }
    const base::ToolBreakdown& counts() const { return counts_; }

  private:
    base::ToolBreakdown counts_;
    std::unordered_map<std::string, std::size_t, TransparentHash, std::equal_to<>> index_;
};

// Names in first-seen order, each once.
class DistinctNames {
  public:
    void add(std::string_view name) {
        if (seen_.find(name) == seen_.end()) {
            seen_.emplace(name);
            names_.emplace_back(name);
        }
    }
    std::vector<std::string>& names() { return names_; }

  private:
    std::vector<std::string> names_;
    std::unordered_set<std::string, TransparentHash, std::equal_to<>> seen_;
};

// The flat name mcp__<server>__<tool> of an MCP tool that the agent names
// beside its namespace, into `out`. A namespace of the server alone
// ("mcp__deepwiki" beside "ask_question") is joined to the name by "__"; one
// that already holds the server's "__" goes on in the name, as a connector's
// app does ("mcp__codex_apps__github" beside "_fetch_pr" is the server
// codex_apps's tool github_fetch_pr).
void flat_mcp_name(std::string_view server, std::string_view name, std::string& out) {
    constexpr std::string_view MCP = "mcp__";
    const bool holds_separator = util::starts_with(server, MCP) &&
                                 server.substr(MCP.size()).find("__") != std::string_view::npos;
    out.assign(server).append(holds_separator ? "" : "__").append(name);
}

// The product MCP tool a call stands for: the rest of a name that begins with
// one of the agent's prefixes (empty for the bare prefix), or the tool itself
// when the agent names the product's server apart; nullopt for any other call.
// `flat` is the call's flat MCP name when it is named beside a namespace.
std::optional<std::string_view> product_mcp_tool(const formats::ToolCall& call,
                                                 std::string_view flat,
                                                 const formats::ToolRules& rules) {
    for (const auto prefix : rules.product_mcp_prefixes) {
        if (util::starts_with(call.name, prefix)) {
            return call.name.substr(prefix.size());
        }
        if (!call.server.empty() && util::starts_with(flat, prefix)) {
            return flat.substr(prefix.size());
        }
    }
    if (!rules.product_mcp_server.empty() && call.server == rules.product_mcp_server) {
        return call.name;
    }
    if (!rules.product_mcp_display_suffix.empty() &&
        call.display_name.ends_with(rules.product_mcp_display_suffix)) {
        return call.name;
    }
    return std::nullopt;
}

}  // namespace

struct ToolTally::Parts {
    DistinctNames skills;
    DistinctNames torvan_skills;
    Histogram histogram;
};

ToolTally::ToolTally() : parts_(std::make_unique<Parts>()) {}
ToolTally::~ToolTally() = default;
ToolTally::ToolTally(ToolTally&&) noexcept = default;
ToolTally& ToolTally::operator=(ToolTally&&) noexcept = default;

void ToolTally::add_skill(std::string_view skill) {
    parts_->skills.add(skill);
    if (util::starts_with(skill, TORVAN_SKILL_PREFIX)) {
        parts_->torvan_skills.add(skill);
    }
}

bool ToolTally::count(const formats::ToolCall& call, const formats::ToolRules& rules,
                      const SubcommandSet& allowlist) {
    if (call.name.empty()) {
        return false;  // not counted
    }
    if (formats::is_one_of(call.name, rules.skill_tools)) {
        if (call.skill) {
            add_skill(*call.skill);
        }
        parts_->histogram.add(call.name);
        return true;
    }
    if (!call.server.empty()) {
        flat_mcp_name(call.server, call.name, flat_);
    }
    if (const auto tool = product_mcp_tool(call, flat_, rules)) {
        if (tool->empty()) {
            return false;
        }
        scratch_.assign(TORVAN_MCP_PREFIX).append(*tool);
        parts_->histogram.add(scratch_);
        return true;
    }
    if (formats::is_one_of(call.name, rules.shell_tools)) {
        // Only the allowlisted subcommand leaves here, never the command text.
        const auto sub =
            call.shell_command ? extract_subcommand(*call.shell_command, allowlist) : std::nullopt;
        if (sub && !sub->empty()) {
            scratch_.assign(TORVAN_CLI_PREFIX).append(*sub);
            parts_->histogram.add(scratch_);
        } else {
            parts_->histogram.add(call.name);
        }
        return true;
    }
    if (!call.server.empty()) {
        // An MCP tool named beside its server: the flat name the agent's older
        // versions use for it, so that both forms count under one key.
        parts_->histogram.add(flat_);
        return true;
    }
    parts_->histogram.add(call.name);
    return true;
}

void ToolTally::absorb(ToolTally&& later) {
    // The product's skills are the skills with its prefix, in the same order:
    // adding the skills again gives both.
    for (const auto& skill : later.parts_->skills.names()) {
        add_skill(skill);
    }
    for (const auto& [key, calls] : later.parts_->histogram.counts()) {
        parts_->histogram.add(key, calls);
    }
    later = ToolTally();
}

TranscriptAnalysis ToolTally::result() && {
    TranscriptAnalysis result;
    result.skills_used = std::move(parts_->skills.names());
    if (!parts_->torvan_skills.names().empty()) {
        result.torvan_tool_usage = base::ToolUsage{std::move(parts_->torvan_skills.names())};
    }
    if (!parts_->histogram.counts().empty()) {
        result.tool_breakdown = _cap_histogram(parts_->histogram.counts());
    }
    return result;
}

std::size_t session_part_start(const Json& session_metadata, bool compact) {
    const auto start_of = [&](std::string_view key) -> std::optional<std::size_t> {
        const Json* value = util::find_member(session_metadata, key);
        if (value == nullptr || !value->is_number_integer()) {
            return std::nullopt;
        }
        const auto number = base::safe_int(*value);
        return number > 0 ? static_cast<std::size_t>(number) : std::size_t{0};
    };
    if (compact) {
        return start_of("compact_transcript_start").value_or(0);
    }
    if (const auto start = start_of("checkpoint_transcript_start")) {
        return *start;
    }
    return start_of("transcript_lines_at_start").value_or(0);
}

void add_skill_events(const Json* events, std::size_t part_start, ToolTally& whole,
                      ToolTally& part) {
    if (events == nullptr || !events->is_array()) {
        return;
    }
    for (const auto& event : *events) {
        const Json& name = util::member_or_null(util::member_or_null(event, "skill"), "name");
        if (!name.is_string()) {
            continue;
        }
        const auto& skill = name.get_ref<const std::string&>();
        whole.add_skill(skill);
        // The anchor's start is the index of the event's first line, as
        // checkpoint_transcript_start is of the part's; -1 when there is none.
        const Json& start =
            util::member_or_null(util::member_or_null(event, "transcript_anchor"), "start");
        const std::int64_t line = start.is_number_integer() ? base::safe_int(start) : -1;
        if (line < 0 || static_cast<std::uint64_t>(line) >= part_start) {
            part.add_skill(skill);
        }
    }
}

CheckpointAnalysis analyse_sessions(std::span<const SessionInput> sessions,
                                    const SubcommandSet& allowlist) {
    ToolTally whole;
    ToolTally part;
    CheckpointAnalysis analysis;
    for (const auto& session : sessions) {
        auto detection = session.compact
                             ? formats::Detection{formats::Agent::compact, nullptr, true}
                             : formats::detect(*session.lines, session.label);
        const auto agent = detection.agent;
        const auto& format = formats::format_of(agent);
        SessionAnalysis figures;
        figures.agent = agent;
        figures.part_start = session.part_start;
        auto walker = format.make_walker(format.rules, [&](const formats::ToolCall& call) {
            if (whole.count(call, format.rules, allowlist)) {
                figures.tool_calls = base::saturating_add(figures.tool_calls, 1);
            }
            if (call.unit >= session.part_start && part.count(call, format.rules, allowlist)) {
                figures.part_tool_calls = base::saturating_add(figures.part_tool_calls, 1);
            }
        });
        if (!detection.document || !walker->walk_parsed(detection.document->value())) {
            for (const auto line : session.lines->lines()) {
                walker->line(line);
            }
            walker->finish();
        }
        figures.units = walker->units();
        figures.recognised = walker->recognised() || detection.structured;
        detection = {};
        add_skill_events(session.skill_events, session.skill_part_start, whole, part);
        if (!figures.recognised) {
            base::module_logger(std::string(LOGGER_NAME))
                ->debug("Session transcript {} has no shape of the {} format: no tool calls read",
                        session.name, format.name);
        }
        analysis.sessions.push_back(figures);
    }
    analysis.whole = std::move(whole).result();
    analysis.part = std::move(part).result();
    return analysis;
}

std::vector<const Json*> _iter_tool_use_blocks(const Json& entry) {
    std::vector<const Json*> blocks;
    formats::for_each_tool_use_block<formats::JsonAccess>(
        &entry, [&](const Json* block) { blocks.push_back(block); });
    return blocks;
}

base::ToolBreakdown _cap_histogram(const base::ToolBreakdown& counter) {
    if (counter.size() <= HISTOGRAM_KEY_CAP) {
        return counter;
    }
    std::vector<std::size_t> order(counter.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable: among equal counts the key seen first ranks first and is kept.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return counter[a].second > counter[b].second;
    });
    base::ToolBreakdown result;
    result.reserve(HISTOGRAM_KEY_CAP + 1);
    for (std::size_t i = 0; i < HISTOGRAM_KEY_CAP; ++i) {
        result.push_back(counter[order[i]]);
    }
    // The folded remainder, summed directly so that it cannot overflow.
    std::int64_t other = 0;
    for (std::size_t i = HISTOGRAM_KEY_CAP; i < order.size(); ++i) {
        other = base::saturating_add(other, counter[order[i]].second);
    }
    if (other > 0) {
        const auto existing = std::find_if(result.begin(), result.end(),
                                           [](const auto& pair) { return pair.first == "other"; });
        if (existing != result.end()) {
            existing->second = base::saturating_add(existing->second, other);
        } else {
            result.emplace_back("other", other);
        }
    }
    return result;
}

}  // namespace detail

detail::TranscriptAnalysis EntireAdapter::_parse_transcript(const detail::TranscriptLines& lines) {
    return _parse_transcript(lines, detail::_known_torvan_subcommands());
}

detail::TranscriptAnalysis EntireAdapter::_parse_transcript(
    const detail::TranscriptLines& lines, const detail::SubcommandSet& allowlist) {
    // The lines of Claude Code, whatever the content: the analysis of one
    // joined list of lines.
    const auto& format = formats::claude_code_format();
    detail::ToolTally tally;
    auto walker = format.make_walker(format.rules, [&](const formats::ToolCall& call) {
        tally.count(call, format.rules, allowlist);
    });
    for (const auto line : lines.lines()) {
        walker->line(line);
    }
    walker->finish();
    return std::move(tally).result();
}

}  // namespace torvan_precommit::agents::entire
