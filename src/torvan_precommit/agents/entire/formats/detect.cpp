// Telling an agent's transcript format by its content, in one place. The
// session's "agent" label is not reliable (real sessions labelled Gemini CLI
// hold Claude Code lines); it only decides between formats whose lines look
// alike.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <array>
#include <memory>

namespace torvan_precommit::agents::entire::formats {

namespace {

// What the sniffing looks at: the transcript as one document, its first
// non-blank line, and its first line that decodes to an object.
struct Sniff {
    std::optional<simdjson::dom::element> document;      // the whole text, when one object
    std::optional<simdjson::dom::element> first_line;    // the first non-blank line, decoded
    std::optional<simdjson::dom::element> first_object;  // the first line that is an object
};

using Test = bool (*)(const Sniff&);

std::optional<std::string_view> type_of(const std::optional<simdjson::dom::element>& value) {
    return value ? string_member<DomAccess>(*value, "type") : std::nullopt;
}

bool has(const std::optional<simdjson::dom::element>& value, std::string_view key) {
    return value && DomAccess::member(*value, key).has_value();
}

bool is_opencode(const Sniff& s) {
    return has(s.document, "info") && has(s.document, "messages");
}

bool is_gemini(const Sniff& s) {
    return has(s.document, "sessionId") && has(s.document, "messages") && !has(s.document, "info");
}

bool is_pi(const Sniff& s) {
    if (type_of(s.first_line) != "session") {
        return false;
    }
    const auto version = DomAccess::member(*s.first_line, "version");
    std::int64_t number = 0;
    return version && version->get_int64().get(number) == simdjson::SUCCESS && number > 0;
}

bool is_codex(const Sniff& s) {
    const auto type = type_of(s.first_object);
    return type == "session_meta" || type == "response_item" || type == "event_msg" ||
           type == "turn_context";
}

bool is_copilot(const Sniff& s) {
    const auto type = type_of(s.first_object);
    return type == "session.start" || type == "user.message" || type == "assistant.message" ||
           type == "tool.execution_complete";
}

bool is_droid(const Sniff& s) {
    if (type_of(s.first_object) == "session_start") {
        return true;  // Droid's own header line
    }
    return type_of(s.first_object) == "message" && s.first_object &&
           object_member<DomAccess>(*s.first_object, "message").has_value();
}

bool is_antigravity(const Sniff& s) {
    return has(s.first_object, "step_index") && type_of(s.first_object).has_value();
}

// The order matters: each test assumes the ones before it failed.
struct Rule {
    Test test;
    Agent agent;
};
constexpr std::array<Rule, 7> SNIFFING_ORDER = {{
    {&is_opencode, Agent::opencode},
    {&is_gemini, Agent::gemini_cli},
    {&is_pi, Agent::pi},
    {&is_codex, Agent::codex},
    {&is_copilot, Agent::copilot_cli},
    {&is_droid, Agent::droid},
    {&is_antigravity, Agent::antigravity},
}};

// Claude Code and Cursor write the same lines; the label tells them apart.
Agent lines_agent(std::string_view label) {
    if (label == "Cursor") {
        return Agent::cursor;
    }
    if (label == "Factory AI Droid") {
        return Agent::droid;
    }
    return Agent::claude_code;
}

}  // namespace

Agent detect_format(const detail::TranscriptLines& lines, std::string_view label) {
    return detect(lines, label).agent;
}

Detection detect(const detail::TranscriptLines& lines, std::string_view label) {
    Sniff sniff;
    // The first line and, when it is not JSON on its own, the whole document;
    // handed on with the result when it holds the document.
    auto document_parser = std::make_unique<simdjson::dom::parser>();
    simdjson::dom::parser object_parser;
    util::Buffer joined;

    std::size_t first = 0;
    while (first < lines.size() && util::trim(lines[first]).empty()) {
        ++first;
    }
    if (first == lines.size()) {
        return {lines_agent(label), nullptr, std::nullopt, false};
    }
    const auto first_text = lines[first];
    simdjson::dom::element element;
    if (document_parser->parse(first_text.data(), first_text.size(), false).get(element) ==
        simdjson::SUCCESS) {
        sniff.first_line = element;
        if (element.is_object()) {
            sniff.first_object = element;
            sniff.document = element;  // a one-line document
        }
    } else if (util::starts_with(util::trim(first_text), "{")) {
        // A document spread over lines: its first line is not JSON on its own.
        // Lines of one buffer a line break apart are parsed where they are.
        const auto last = lines[lines.size() - 1];
        std::string_view whole(
            lines[0].data(), static_cast<std::size_t>(last.data() + last.size() - lines[0].data()));
        bool contiguous = true;
        for (std::size_t i = 1; contiguous && i < lines.size(); ++i) {
            contiguous = lines[i].data() == lines[i - 1].data() + lines[i - 1].size() + 1 &&
                         lines[i - 1].data()[lines[i - 1].size()] == '\n';
        }
        if (!contiguous) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i != 0) {
                    joined.append("\n");
                }
                joined.append(lines[i]);
            }
            whole = joined.view();
        }
        if (document_parser->parse(whole.data(), whole.size(), false).get(element) ==
                simdjson::SUCCESS &&
            element.is_object()) {
            sniff.document = element;
        }
    }
    for (std::size_t i = first + 1; !sniff.first_object && i < lines.size() && i < first + 64;
         ++i) {
        if (object_parser.parse(lines[i].data(), lines[i].size(), false).get(element) ==
                simdjson::SUCCESS &&
            element.is_object()) {
            sniff.first_object = element;
        }
    }
    const bool structured = sniff.first_object.has_value() || sniff.document.has_value();
    for (const auto& rule : SNIFFING_ORDER) {
        if (rule.test(sniff)) {
            if (format_of(rule.agent).whole_document) {
                return {rule.agent, std::move(document_parser), sniff.document, structured};
            }
            return {rule.agent, nullptr, std::nullopt, structured};
        }
    }
    return {lines_agent(label), nullptr, std::nullopt, structured};
}

const FormatInfo& format_of(Agent agent) {
    switch (agent) {
        case Agent::claude_code:
            return claude_code_format();
        case Agent::cursor:
            return cursor_format();
        case Agent::droid:
            return droid_format();
        case Agent::codex:
            return codex_format();
        case Agent::copilot_cli:
            return copilot_cli_format();
        case Agent::gemini_cli:
            return gemini_cli_format();
        case Agent::opencode:
            return opencode_format();
        case Agent::pi:
            return pi_format();
        case Agent::antigravity:
            return antigravity_format();
        case Agent::compact:
            return compact_format();
    }
    return claude_code_format();
}

}  // namespace torvan_precommit::agents::entire::formats
