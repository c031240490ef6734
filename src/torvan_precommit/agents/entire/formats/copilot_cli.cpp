// Copilot CLI events: a tool call is an entry of an "assistant.message" line's
// "data" "toolRequests". The same calls come back in tool.execution_* and
// hook.* lines, which are not read.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <array>

namespace torvan_precommit::agents::entire::formats {

namespace {

// Reads tool calls from "assistant.message" events and emits one ToolCall for each named entry of
// "toolRequests". may_matter looks for the type's text anywhere in the line, and walk_line then
// compares the decoded "type" before it marks the line as recognised. A shell tool also gets its
// command from "arguments". copilot_cli_format joins this walker to the names it matches.
class CopilotWalker : public LineWalker<CopilotWalker> {
  public:
    using LineWalker::LineWalker;

    static bool may_matter(std::string_view line) {
        return line.find("assistant.message") != std::string_view::npos;
    }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        // A missing or non-string type is an empty optional, which compares unequal, so such lines
        // leave here too.
        if (!A::is_object(entry) || string_member<A>(entry, "type") != "assistant.message") {
            return;
        }
        mark_recognised();
        const auto data = object_member<A>(entry, "data");
        // With no "data" object the result is empty as well, so one check below covers both
        // absences.
        const auto requests = data ? A::member(*data, "toolRequests") : std::nullopt;
        if (!requests) {
            return;
        }
        A::for_each_element(*requests, [&](typename A::Value request) {
            if (!A::is_object(request)) {
                return;
            }
            const auto name = string_member<A>(request, "name");
            if (!name) {
                return;
            }
            ToolCall call;
            call.name = *name;
            if (is_one_of(*name, rules().shell_tools)) {
                // Without an "arguments" object the command stays unset, but the call is still
                // emitted.
                if (const auto arguments = object_member<A>(request, "arguments")) {
                    call.shell_command = string_member<A>(*arguments, "command");
                }
            }
            emit(call);
        });
    }
};

constexpr std::array<std::string_view, 1> SHELL = {"bash"};
constexpr std::array<std::string_view, 1> MCP_PREFIX = {"torvan-"};

}  // namespace

const FormatInfo& copilot_cli_format() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const FormatInfo info{Agent::copilot_cli,
                                 "Copilot CLI",
                                 false,
                                 ToolRules{SHELL, {}, MCP_PREFIX, {}, {}},
                                 &make<CopilotWalker>,
                                 &make_reference<CopilotWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
