// Telling an agent's transcript format by its content, in one place. The
// session's "agent" label is not reliable (real sessions labelled Gemini CLI
// hold Claude Code lines); it only decides between formats whose lines look
// alike.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

namespace torvan_precommit::agents::entire::formats {

namespace {

// A line read in place for the sniffing, when simdjson would take it: the
// formats have always been told from lines that it decodes, and reading
// nothing into a tape keeps a huge first line from costing memory.
struct SniffedLine {
    ScannedLine scanned;

    std::optional<ScanAccess::Value> decode(std::string_view text) {
        bool beyond_fast_parser = false;
        if (!util::is_json_document(text, simdjson::DEFAULT_MAX_DEPTH, &scanned.ends,
                                    &beyond_fast_parser) ||
            beyond_fast_parser) {
            return std::nullopt;
        }
        scanned.end = text.data() + text.size();
        scanned.strings.clear();
        return ScanAccess::Value{util::skip_json_space(text.data(), scanned.end), &scanned};
    }
};

// What the sniffing looks at: the transcript as one document, its first
// non-blank line, and its first line that decodes to an object.
struct Sniff {
    std::optional<ScanAccess::Value> first_line;       // the first non-blank line, decoded
    std::optional<ScanAccess::Value> first_object;     // the first line that is an object
    bool first_line_is_document = false;               // the whole text is that one object
    std::optional<ScanAccess::Value> spread_document;  // or one object over lines
};

using Test = bool (*)(const Sniff&);

std::optional<std::string_view> type_of(const std::optional<ScanAccess::Value>& value) {
    return value ? string_member<ScanAccess>(*value, "type") : std::nullopt;
}

bool has(const std::optional<ScanAccess::Value>& value, std::string_view key) {
    return value && ScanAccess::member(*value, key).has_value();
}

bool document_has(const Sniff& s, std::string_view key) {
    if (s.spread_document) {
        return ScanAccess::member(*s.spread_document, key).has_value();
    }
    return s.first_line_is_document && has(s.first_line, key);
}

bool is_opencode(const Sniff& s) {
    return document_has(s, "info") && document_has(s, "messages");
}

bool is_gemini(const Sniff& s) {
    return document_has(s, "sessionId") && document_has(s, "messages") && !document_has(s, "info");
}

// A positive integer that simdjson reads as a signed 64-bit one: digits
// alone (no fraction, no exponent) up to its maximum.
bool is_positive_int64(ScanAccess::Value v) {
    const char* end = util::skip_json_value(v.at, v.line->end, &v.line->ends);
    const std::string_view token(v.at, static_cast<std::size_t>(end - v.at));
    std::int64_t number = 0;
    const auto [past, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    return ec == std::errc{} && past == token.data() + token.size() && number > 0;
}

bool is_pi(const Sniff& s) {
    if (type_of(s.first_line) != "session") {
        return false;
    }
    const auto version = ScanAccess::member(*s.first_line, "version");
    return version && is_positive_int64(*version);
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
           object_member<ScanAccess>(*s.first_object, "message").has_value();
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

std::optional<bool> sniffed_is_object(std::string_view line) {
    bool beyond_fast_parser = false;
    if (!util::is_json_document(line, simdjson::DEFAULT_MAX_DEPTH, nullptr, &beyond_fast_parser) ||
        beyond_fast_parser) {
        return std::nullopt;
    }
    return *util::skip_json_space(line.data(), line.data() + line.size()) == '{';
}

Agent detect_format(const detail::TranscriptLines& lines, std::string_view label) {
    return detect(lines, label).agent;
}

Detection detect(const detail::TranscriptLines& lines, std::string_view label) {
    Sniff sniff;
    SniffedLine first_line;
    SniffedLine later_line;
    // A document spread over lines, checked whole by the scanner and handed
    // on with the result when its format walks the document.
    auto spread = std::make_unique<ScannedDocument>();

    std::size_t first = 0;
    while (first < lines.size() && util::trim(lines[first]).empty()) {
        ++first;
    }
    if (first == lines.size()) {
        return {lines_agent(label), nullptr, false};
    }
    const auto first_text = lines[first];
    if (const auto decoded = first_line.decode(first_text)) {
        sniff.first_line = decoded;
        if (ScanAccess::is_object(*decoded)) {
            sniff.first_object = decoded;
            sniff.first_line_is_document = true;  // a one-line document
        }
    } else if (util::starts_with(util::trim(first_text), "{")) {
        // A document spread over lines: its first line is not JSON on its own.
        // Lines of one buffer a line break apart are read where they are.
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
                    spread->joined.append("\n");
                }
                spread->joined.append(lines[i]);
            }
            whole = spread->joined.view();
        }
        // Taken as simdjson would take it, as the formats have always been
        // told; read in place, so a large document costs no tape.
        SniffedLine document;
        if (const auto root = document.decode(whole); root && ScanAccess::is_object(*root)) {
            spread->scanned = std::move(document.scanned);
            spread->root = root->at;
            sniff.spread_document = spread->value();
        }
    }
    for (std::size_t i = first + 1; !sniff.first_object && i < lines.size() && i < first + 64;
         ++i) {
        const auto decoded = later_line.decode(lines[i]);
        if (decoded && ScanAccess::is_object(*decoded)) {
            sniff.first_object = decoded;
        }
    }
    const bool structured = sniff.first_object.has_value() || sniff.spread_document.has_value();
    for (const auto& rule : SNIFFING_ORDER) {
        if (!rule.test(sniff)) {
            continue;
        }
        if (!format_of(rule.agent).whole_document) {
            return {rule.agent, nullptr, structured};
        }
        if (sniff.spread_document) {
            return {rule.agent, std::move(spread), structured};
        }
        // A one-line document, checked when it was sniffed: walked in place.
        auto document = std::make_unique<ScannedDocument>();
        document->root = sniff.first_line->at;
        document->scanned = std::move(first_line.scanned);
        return {rule.agent, std::move(document), structured};
    }
    return {lines_agent(label), nullptr, structured};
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
