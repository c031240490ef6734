// The transcript formats of the coding agents that Entire records. Each agent
// has one file here: how its transcript names a tool call, and its shell, MCP
// and skill rules as data. The order in which formats are told apart is in
// detect.cpp, in one table.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/formats/access.hpp"
#include "torvan_precommit/agents/entire/stores/lines.hpp"
#include "torvan_precommit/util/buffer.hpp"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace torvan_precommit::agents::entire::formats {

enum class Agent {
    claude_code,
    cursor,
    droid,
    codex,
    copilot_cli,
    gemini_cli,
    opencode,
    pi,
    antigravity,
    compact,  // Entire's agent-neutral transcript.jsonl
};

// One tool call as the agent's transcript names it. The views are valid only
// during the sink call that receives it.
struct ToolCall {
    std::string_view name;          // the agent's own tool name
    std::string_view server;        // the MCP server when named apart (Codex "namespace")
    std::string_view display_name;  // the name shown to the user (Gemini "displayName")
    std::optional<std::string_view> shell_command;  // a shell tool's command line
    std::optional<std::string_view> skill;          // a skill tool's skill name
    std::size_t unit = 0;  // the line (or, in one-document formats, the message) it is in
};

using ToolCallSink = std::function<void(const ToolCall&)>;

// One model request as the transcript records it: its usage, model and time,
// nothing else. The views are valid only during the sink call.
struct Request {
    std::string_view model;             // empty: the transcript names none here
    std::optional<std::int64_t> epoch;  // seconds since 1970, UTC; nullopt: no readable time
    base::TokenCounters tokens;         // input is uncached + cache creation + cache read
    std::size_t unit = 0;               // the line (or message) it begins in
    std::int64_t cache_write_1h = 0;    // of tokens.cache_creation, written for an hour
};

using RequestSink = std::function<void(const Request&)>;

// How an agent names its shell, its skills and the product's MCP tools.
struct ToolRules {
    // Tools whose command text is a shell command line.
    std::span<const std::string_view> shell_tools;
    // Tools whose call names a skill.
    std::span<const std::string_view> skill_tools;
    // The product's MCP tools named `<prefix><tool>`.
    std::span<const std::string_view> product_mcp_prefixes;
    // Or named `<tool>` beside this server name.
    std::string_view product_mcp_server;
    // Or shown as `<tool><suffix>`.
    std::string_view product_mcp_display_suffix;
};

// Takes one transcript, a line at a time. Lines must keep the padding of
// TranscriptLines readable past their end (they are parsed in place). The
// one-document formats keep the lines and parse the document in finish();
// Pi keeps the tool calls until finish() knows the active branch.
class TranscriptWalker {
  public:
    TranscriptWalker() = default;
    TranscriptWalker(const TranscriptWalker&) = delete;
    TranscriptWalker& operator=(const TranscriptWalker&) = delete;
    virtual ~TranscriptWalker() = default;

    virtual void line(std::string_view line) = 0;
    virtual void finish() = 0;
    // Lines seen, or messages of a one-document format (after finish).
    virtual std::size_t units() const = 0;
    // False when the transcript did not have the format's shape at all (a
    // document that did not parse, no line that decoded).
    virtual bool recognised() const = 0;
    // A one-document walker walks `document`, already checked while the
    // format was told, instead of taking the lines (the same result, one
    // check fewer); false from walkers that take lines only.
    virtual bool walk_parsed(ScanAccess::Value /*document*/) { return false; }
    // Asks for each model request the transcript records, in `sink`, before
    // the first line; formats that record none ignore it.
    virtual void take_requests(const RequestSink& /*sink*/) {}
};

struct FormatInfo {
    Agent agent;
    std::string_view name;  // as people name the agent: "Claude Code", "Codex", ...
    bool whole_document;    // one JSON document rather than JSON Lines
    ToolRules rules;
    std::unique_ptr<TranscriptWalker> (*make_walker)(const ToolRules& rules, ToolCallSink sink);
    // The same walk with the lines decoded by simdjson's DOM parser and the
    // general reader, building every value: what the tests compare the
    // walkers with.
    std::unique_ptr<TranscriptWalker> (*make_reference_walker)(const ToolRules& rules,
                                                               ToolCallSink sink);
};

const FormatInfo& format_of(Agent agent);

// The format of a transcript, told by its content; `label` (the session's
// "agent" member) only decides between formats whose lines look alike.
Agent detect_format(const detail::TranscriptLines& lines, std::string_view label);

// A document checked by the scanner, to be walked in place: the text lies in
// the lines it was told from or, when they were not one buffer, in `joined`.
struct ScannedDocument {
    util::Buffer joined;
    ScannedLine scanned;
    const char* root = nullptr;
    ScanAccess::Value value() { return ScanAccess::Value{root, &scanned}; }
};

// The same, with the document for a one-document format: set when the format
// is such a one and the text is one JSON document. It is read in place, so
// telling and walking it hold nothing beyond the text but the ends of its
// first values (util::JsonValueEnds).
struct Detection {
    Agent agent = Agent::claude_code;
    std::unique_ptr<ScannedDocument> document;
    // A line, or the whole text, decoded to an object: the transcript is JSON
    // of some shape, even when no line of it holds a tool call.
    bool structured = false;
};
Detection detect(const detail::TranscriptLines& lines, std::string_view label);

// How the sniffing reads one line on its own: nullopt when simdjson would not
// decode it, else whether it is an object. Nothing is built, so a huge line
// costs no memory.
std::optional<bool> sniffed_is_object(std::string_view line);

// Every agent's format, for the one file each agent has.
// The time of a transcript's timestamp: ISO 8601 with an optional fraction of
// a second and "Z" or an offset; nullopt when it has another shape.
std::optional<std::int64_t> request_epoch(std::string_view timestamp);

const FormatInfo& claude_code_format();
const FormatInfo& cursor_format();
const FormatInfo& droid_format();
const FormatInfo& codex_format();
const FormatInfo& copilot_cli_format();
const FormatInfo& gemini_cli_format();
const FormatInfo& opencode_format();
const FormatInfo& pi_format();
const FormatInfo& antigravity_format();
const FormatInfo& compact_format();

}  // namespace torvan_precommit::agents::entire::formats
