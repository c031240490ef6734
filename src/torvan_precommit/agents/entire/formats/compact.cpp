// Entire's agent-neutral transcript.jsonl: a tool call is a "tool_use" block of
// a line's top-level "content". Shell calls are named Bash there (input
// "command"), except in older files of Codex sessions, which keep Codex's
// exec_command (input "cmd"); MCP calls are either mcp__<server>__<tool> or
// <server>.<tool>.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <array>

namespace torvan_precommit::agents::entire::formats {

namespace {

// Shared by the SHELL table and the input key choice in walk_line, so the name that is accepted
// and the name that selects "cmd" can't drift apart.
constexpr std::string_view CODEX_SHELL = "exec_command";

// Turns each named tool_use block of a line into one ToolCall, adding a skill or a command line
// when the tables below list the tool's name. It holds no state of its own between lines.
class CompactWalker : public LineWalker<CompactWalker> {
  public:
    using LineWalker::LineWalker;

    // A plain substring test on the undecoded line. It also passes lines that merely mention the
    // word in some text, so walk_line still checks each block.
    static bool may_matter(std::string_view line) {
        return line.find("tool_use") != std::string_view::npos;
    }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        if (!A::is_object(entry)) {
            return;
        }
        // Comes before the content lookup, so an object line without content still counts as the
        // format's shape.
        mark_recognised();
        const auto content = A::member(entry, "content");
        if (!content) {
            return;
        }
        A::for_each_element(*content, [&](typename A::Value block) {
            if (!A::is_object(block) || !is_tool_use<A>(block)) {
                return;
            }
            const auto name = string_member<A>(block, "name");
            if (!name) {
                return;
            }
            ToolCall call;
            call.name = *name;
            const auto input = object_member<A>(block, "input");
            if (input && is_one_of(*name, rules().skill_tools)) {
                // "command" is the fallback when "skill" is absent or not truthy. With neither
                // usable, the call keeps its name but has no skill.
                auto skill = A::member(*input, "skill");
                if (!skill || !A::truthy(*skill)) {
                    skill = A::member(*input, "command");
                }
                call.skill = skill ? A::string(*skill) : std::nullopt;
            } else if (input && is_one_of(*name, rules().shell_tools)) {
                // For exec_command with input {"cmd": "ls"} this gives "ls"; for Bash the same
                // input gives no command.
                call.shell_command =
                    string_member<A>(*input, *name == CODEX_SHELL ? "cmd" : "command");
            }
            // Reached even without an input object, so calls to other tools, MCP ones included,
            // are reported by name alone.
            emit(call);
        });
    }
};

constexpr std::array<std::string_view, 2> SHELL = {"Bash", CODEX_SHELL};
constexpr std::array<std::string_view, 1> SKILL = {"Skill"};
constexpr std::array<std::string_view, 2> MCP_PREFIXES = {"mcp__torvan__", "torvan."};

}  // namespace

const FormatInfo& compact_format() {
    // The rules hold spans over the arrays above, which must therefore keep static storage.
    static const FormatInfo info{Agent::compact,
                                 "compact transcript",
                                 false,
                                 ToolRules{SHELL, SKILL, MCP_PREFIXES, {}, {}},
                                 &make<CompactWalker>,
                                 &make_reference<CompactWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
