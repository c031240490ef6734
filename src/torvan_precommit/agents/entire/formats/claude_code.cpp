// Claude Code lines, and the agents that write the same lines (Cursor, whose
// blocks carry no id and whose kind is in "role", and Factory AI Droid, whose
// lines are "message" entries): a tool call is a "tool_use" block of a line's
// "message" "content", or a line that is itself one.
#include "torvan_precommit/agents/entire/detail.hpp"
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvan_precommit::agents::entire {

namespace detail {

namespace {

// Escapes that could spell a letter of tool_use: \u0074 (t), \u006f (o),
// \u006c (l), \u005f (_), \u0075 (u), \u0073 (s), \u0065 (e), in either case.
bool is_tool_use_letter_escape(std::string_view escape) {
    if (escape.size() < 6 || escape.substr(0, 4) != "\\u00") {
        return false;
    }
    const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const char high = escape[4];
    const char low = lower(escape[5]);
    if (high == '7') {
        return low == '4' || low == '5' || low == '3';
    }
    if (high == '6') {
        return low == 'f' || low == 'c' || low == '5';
    }
    return high == '5' && low == 'f';
}

}  // namespace

bool may_hold_tool_call(std::string_view line) {
    // Any occurrence of the string has either a literal underscore, found as
    // part of the quoted "tool_use", or an escaped letter, found at its
    // backslash. Candidates are found sixteen bytes at a time; an escaped
    // backslash before "u0074" counts too, which only costs a parse.
    constexpr std::string_view QUOTED = "\"tool_use\"";
    const auto is_hit = [line, QUOTED](std::size_t pos) {
        if (line[pos] == '_') {
            return pos >= 5 && line.substr(pos - 5, QUOTED.size()) == QUOTED;
        }
        return is_tool_use_letter_escape(line.substr(pos, 6));
    };
    std::size_t pos = 0;
#if defined(__SSE2__)
    const __m128i underscore = _mm_set1_epi8('_');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; pos + 16 <= line.size(); pos += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + pos));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, underscore), _mm_cmpeq_epi8(chunk, backslash))));
        while (mask != 0) {
            if (is_hit(pos + static_cast<std::size_t>(__builtin_ctz(mask)))) {
                return true;
            }
            mask &= mask - 1;
        }
    }
#endif
    for (; pos < line.size(); ++pos) {
        if ((line[pos] == '_' || line[pos] == '\\') && is_hit(pos)) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

namespace formats {

namespace {

bool is_tool_use_object(const Json& value) {
    if (!value.is_object()) {
        return false;
    }
    const Json& type = util::member_or_null(value, "type");
    return type.is_string() && type.get_ref<const std::string&>() == "tool_use";
}

// What the walk reads of a line: "type", "name" and "input" ("skill",
// "command") of the line and of each tool-call block in "message" "content".
// Blocks that are not tool calls are left out of "content" as they are read,
// so a huge line costs memory for its tool calls only.
const util::JsonShape& transcript_line_shape() {
    static const util::JsonShape shape = [] {
        static const util::JsonShape leaf;
        static const util::JsonShape input{
            {{"skill", &leaf}, {"command", &leaf}}, nullptr, nullptr};
        static const util::JsonShape block{
            {{"type", &leaf}, {"name", &leaf}, {"input", &input}}, nullptr, &is_tool_use_object};
        static const util::JsonShape content{{}, &block, nullptr};
        static const util::JsonShape message{{{"content", &content}}, nullptr, nullptr};
        return util::JsonShape{
            {{"type", &leaf}, {"name", &leaf}, {"input", &input}, {"message", &message}},
            nullptr,
            nullptr};
    }();
    return shape;
}

class ClaudeLinesWalker : public LineWalker<ClaudeLinesWalker> {
  public:
    using LineWalker::LineWalker;

    // Most lines (text, reasoning, tool results) hold no tool call.
    static bool may_matter(std::string_view line) { return detail::may_hold_tool_call(line); }
    static const util::JsonShape* line_shape() { return &transcript_line_shape(); }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        for_each_tool_use_block<A>(entry, [&](typename A::Value block) { report<A>(block); });
    }

  private:
    template <typename A>
    void report(typename A::Value block) {
        const auto name = string_member<A>(block, "name");
        if (!name) {
            return;  // missing or not a string: not counted
        }
        ToolCall call;
        call.name = *name;
        const auto input = object_member<A>(block, "input");
        if (is_one_of(*name, rules().skill_tools)) {
            if (input) {
                // The skill's name, else the slash command that ran it.
                auto skill = A::member(*input, "skill");
                if (!skill || !A::truthy(*skill)) {
                    skill = A::member(*input, "command");
                }
                call.skill = skill ? A::string(*skill) : std::nullopt;
            }
        } else if (is_one_of(*name, rules().shell_tools) && input) {
            call.shell_command = string_member<A>(*input, "command");
        }
        emit(call);
    }
};

constexpr std::array<std::string_view, 1> SKILL = {"Skill"};
constexpr std::array<std::string_view, 1> MCP_PREFIX = {"mcp__torvan__"};
constexpr std::array<std::string_view, 1> CLAUDE_SHELL = {"Bash"};
constexpr std::array<std::string_view, 1> CURSOR_SHELL = {"Shell"};
constexpr std::array<std::string_view, 1> DROID_SHELL = {"Execute"};

}  // namespace

const FormatInfo& claude_code_format() {
    static const FormatInfo info{Agent::claude_code, "Claude Code", false,
                                 ToolRules{CLAUDE_SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<ClaudeLinesWalker>};
    return info;
}

const FormatInfo& cursor_format() {
    static const FormatInfo info{Agent::cursor, "Cursor", false,
                                 ToolRules{CURSOR_SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<ClaudeLinesWalker>};
    return info;
}

const FormatInfo& droid_format() {
    static const FormatInfo info{Agent::droid, "Factory AI Droid", false,
                                 ToolRules{DROID_SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<ClaudeLinesWalker>};
    return info;
}

}  // namespace formats

}  // namespace torvan_precommit::agents::entire
