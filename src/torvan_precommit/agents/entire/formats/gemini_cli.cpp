// Gemini CLI sessions: one JSON document (pretty-printed, whatever the file
// name says) whose "messages" carry "toolCalls"; a part of the session is
// counted in messages. A request is a message with "tokens": "input" counts
// the "cached" ones, "thoughts" are billed as output beside "output", and
// "tool" (the tools' part of the prompt) as input.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <algorithm>
#include <array>

namespace torvan_precommit::agents::entire::formats {

namespace {

// Turns a session document into tool calls and requests with token counts. The base class gathers
// the lines and calls walk_document when the input ends, or directly for a document that is
// already parsed. walk_document numbers the messages and passes each to read_request, when
// requests are wanted, and then its tool calls to report. Both results carry the number of their
// message, and the total goes to set_units last. A malformed message or call is skipped without
// stopping the walk.
class GeminiWalker : public DocumentWalker<GeminiWalker> {
  public:
    using DocumentWalker::DocumentWalker;

    template <typename A>
    void walk_document(A /*access*/, typename A::Value root) {
        const auto messages = A::is_object(root) ? A::member(root, "messages") : std::nullopt;
        if (!messages) {
            return;
        }
        std::size_t unit = 0;
        A::for_each_element(*messages, [&](typename A::Value message) {
            // The number is taken before any check, so a message that is no object or has no calls
            // still uses one up and later positions stay right.
            const std::size_t here = unit++;
            if (wants_requests() && A::is_object(message)) {
                read_request<A>(message, here);
            }
            const auto calls =
                A::is_object(message) ? A::member(message, "toolCalls") : std::nullopt;
            if (!calls) {
                return;
            }
            A::for_each_element(*calls,
                                [&](typename A::Value request) { report<A>(request, here); });
        });
        set_units(unit);
    }

  private:
    template <typename A>
    void read_request(typename A::Value message, std::size_t unit) {
        const auto usage = object_member<A>(message, "tokens");
        if (!usage) {
            return;
        }
        base::TokenCounters tokens;
        const auto input = count_member<A>(*usage, "input");
        // Capped at the input, so the subtraction below cannot go under zero when a session
        // reports more cached tokens than input.
        tokens.cache_read = std::min(count_member<A>(*usage, "cached"), input);
        // With input 100, cached 30 and tool 5, this gives 70 + 5 = 75 uncached, and the total
        // input becomes 75 + 30 = 105.
        tokens.input_uncached =
            base::saturating_add(input - tokens.cache_read, count_member<A>(*usage, "tool"));
        tokens.input = base::saturating_add(tokens.input_uncached, tokens.cache_read);
        tokens.output = base::saturating_add(count_member<A>(*usage, "output"),
                                             count_member<A>(*usage, "thoughts"));
        const auto timestamp = string_member<A>(message, "timestamp");
        // A missing model becomes an empty name and a missing timestamp leaves the time unset; the
        // request is still emitted, so its tokens count.
        emit_request(Request{string_member<A>(message, "model").value_or(std::string_view{}),
                             timestamp ? request_epoch(*timestamp) : std::nullopt, tokens, unit,
                             0});
    }

    template <typename A>
    void report(typename A::Value request, std::size_t unit) {
        if (!A::is_object(request)) {
            return;
        }
        const auto name = string_member<A>(request, "name");
        if (!name) {
            return;
        }
        ToolCall call;
        call.name = *name;
        call.unit = unit;
        call.display_name = string_member<A>(request, "displayName").value_or(std::string_view{});
        const auto args = object_member<A>(request, "args");
        // Only skill and shell tools have an argument read; other calls, and those without an
        // "args" object, are emitted with the name alone.
        if (args && is_one_of(*name, rules().skill_tools)) {
            call.skill = string_member<A>(*args, "name");
        } else if (args && is_one_of(*name, rules().shell_tools)) {
            call.shell_command = string_member<A>(*args, "command");
        }
        emit(call);
    }
};

constexpr std::array<std::string_view, 1> SHELL = {"run_shell_command"};
constexpr std::array<std::string_view, 1> SKILL = {"activate_skill"};
constexpr std::array<std::string_view, 1> MCP_PREFIX = {"torvan__"};

}  // namespace

const FormatInfo& gemini_cli_format() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; walkers too hold their ToolRules by reference.
    static const FormatInfo info{Agent::gemini_cli,
                                 "Gemini CLI",
                                 true,
                                 ToolRules{SHELL, SKILL, MCP_PREFIX, {}, " (torvan MCP Server)"},
                                 &make<GeminiWalker>,
                                 &make_reference<GeminiWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
