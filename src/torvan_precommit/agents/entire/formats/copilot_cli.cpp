// Copilot CLI events: a tool call is an entry of an "assistant.message" line's
// "data" "toolRequests". The same calls come back in tool.execution_* and
// hook.* lines, which are not read. Requests: an "assistant.message" counts
// its output alone, so the session's usage is read from its closing
// "session.shutdown" event, per model in "data" "modelMetrics", as sums.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <array>

namespace torvan_precommit::agents::entire::formats {

namespace {

class CopilotWalker : public LineWalker<CopilotWalker> {
  public:
    using LineWalker::LineWalker;

    static bool may_matter(std::string_view line) {
        return line.find("assistant.message") != std::string_view::npos;
    }

    static bool may_hold_request(std::string_view line) {
        return line.find("modelMetrics") != std::string_view::npos;
    }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        if (!A::is_object(entry)) {
            return;
        }
        const auto type = string_member<A>(entry, "type");
        if (type == "session.shutdown" && wants_requests()) {
            read_shutdown<A>(entry);
            return;
        }
        if (type != "assistant.message") {
            return;
        }
        mark_recognised();
        const auto data = object_member<A>(entry, "data");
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
                if (const auto arguments = object_member<A>(request, "arguments")) {
                    call.shell_command = string_member<A>(*arguments, "command");
                }
            }
            emit(call);
        });
    }

  private:
    template <typename A>
    void read_shutdown(typename A::Value entry) {
        mark_recognised();
        const auto data = object_member<A>(entry, "data");
        const auto metrics = data ? object_member<A>(*data, "modelMetrics") : std::nullopt;
        if (!metrics) {
            return;
        }
        const auto timestamp = string_member<A>(entry, "timestamp");
        const auto epoch = timestamp ? request_epoch(*timestamp) : std::nullopt;
        A::for_each_member(*metrics, [&](std::string_view model, typename A::Value metric) {
            const auto usage = A::is_object(metric) ? object_member<A>(metric, "usage")
                                                    : std::nullopt;
            if (!usage) {
                return;
            }
            base::TokenCounters tokens;
            tokens.input_uncached = count_member<A>(*usage, "inputTokens");
            tokens.cache_read = count_member<A>(*usage, "cacheReadTokens");
            tokens.cache_creation = count_member<A>(*usage, "cacheWriteTokens");
            tokens.output = count_member<A>(*usage, "outputTokens");
            tokens.input = base::saturating_add(
                base::saturating_add(tokens.input_uncached, tokens.cache_read),
                tokens.cache_creation);
            emit_request(Request{model, epoch, tokens, 0, true});
        });
    }
};

constexpr std::array<std::string_view, 1> SHELL = {"bash"};
constexpr std::array<std::string_view, 1> MCP_PREFIX = {"torvan-"};

}  // namespace

const FormatInfo& copilot_cli_format() {
    static const FormatInfo info{Agent::copilot_cli,
                                 "Copilot CLI",
                                 false,
                                 ToolRules{SHELL, {}, MCP_PREFIX, {}, {}},
                                 &make<CopilotWalker>,
                                 &make_reference<CopilotWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
