// OpenCode exports: one JSON document whose "messages" hold the calls as
// "tool" parts: in 1.x under "parts" with the tool in "tool", in 2.x under
// "content" with the tool in "name"; the input is "state" "input". A part of
// the session is counted in messages.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <array>

namespace torvan_precommit::agents::entire::formats {

namespace {

// Reads a whole exported document and reports its tool calls and, when asked, the token use of its
// messages. The base class calls walk_document with the root; that numbers the messages, lets
// read_request look at each one and then searches both layouts for tool parts, which report turns
// into calls. Calls and requests share the message number as their unit, and set_units receives
// the total after the last message. opencode_format supplies the tool names that decide which
// inputs report reads.
class OpenCodeWalker : public DocumentWalker<OpenCodeWalker> {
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
            // Counted before the object check, so a malformed message keeps its place in the
            // numbering.
            const std::size_t here = unit++;
            if (!A::is_object(message)) {
                return;
            }
            if (wants_requests()) {
                read_request<A>(message, here);
            }
            // Both layouts are tried on every message, with no version check. Each list is paired
            // with the member that names its tool: a part under "parts" is read through "tool",
            // one under "content" through "name".
            for (const auto& place : {std::pair{"parts", "tool"}, {"content", "name"}}) {
                const std::string_view name_member = place.second;
                if (const auto parts = A::member(message, place.first)) {
                    A::for_each_element(*parts, [&](typename A::Value part) {
                        report<A>(part, name_member, here);
                    });
                }
            }
        });
        set_units(unit);
    }

  private:
    template <typename A>
    void read_request(typename A::Value message, std::size_t unit) {
        const auto info = object_member<A>(message, "info");
        const auto usage = info ? object_member<A>(*info, "tokens") : std::nullopt;
        if (!usage) {
            return;
        }
        base::TokenCounters tokens;
        // Unlike a format whose input includes the cache, nothing is subtracted here: input 10,
        // cache read 200 and cache write 50 add up to a total input of 260. Without a "cache"
        // object the total is the plain input.
        tokens.input_uncached = count_member<A>(*usage, "input");
        if (const auto cache = object_member<A>(*usage, "cache")) {
            tokens.cache_read = count_member<A>(*cache, "read");
            tokens.cache_creation = count_member<A>(*cache, "write");
        }
        tokens.input = base::saturating_add(
            base::saturating_add(tokens.input_uncached, tokens.cache_read), tokens.cache_creation);
        tokens.output = base::saturating_add(count_member<A>(*usage, "output"),
                                             count_member<A>(*usage, "reasoning"));
        std::optional<std::int64_t> epoch;
        if (const auto time = object_member<A>(*info, "time")) {
            if (const auto created = A::member(*time, "created")) {
                // The time is in milliseconds and the epoch in seconds, so 1700000000123 becomes
                // 1700000000. Zero or a negative value leaves the epoch unset, and the request is
                // emitted without a time.
                const auto millis = A::integer(*created);
                if (millis > 0) {
                    epoch = millis / 1000;
                }
            }
        }
        emit_request(Request{string_member<A>(*info, "modelID").value_or(std::string_view{}), epoch,
                             tokens, unit, 0});
    }

    template <typename A>
    void report(typename A::Value part, std::string_view name_member, std::size_t unit) {
        // A part with no "type" string compares unequal to "tool" as well, so it is skipped like
        // text and other parts.
        if (!A::is_object(part) || string_member<A>(part, "type") != "tool") {
            return;
        }
        const auto name = string_member<A>(part, name_member);
        if (!name) {
            return;
        }
        ToolCall call;
        call.name = *name;
        call.unit = unit;
        // A call lacking "state" or its "input" is still emitted, only without a skill or shell
        // command.
        const auto state = object_member<A>(part, "state");
        const auto input = state ? object_member<A>(*state, "input") : std::nullopt;
        if (input && is_one_of(*name, rules().skill_tools)) {
            call.skill = string_member<A>(*input, "name");
        } else if (input && is_one_of(*name, rules().shell_tools)) {
            call.shell_command = string_member<A>(*input, "command");
        }
        emit(call);
    }
};

// Names are compared whole and with case by is_one_of, so "bash" matches but "Bash" does not.
constexpr std::array<std::string_view, 2> SHELL = {"bash", "shell"};
constexpr std::array<std::string_view, 1> SKILL = {"skill"};
constexpr std::array<std::string_view, 1> MCP_PREFIX = {"torvan_"};

}  // namespace

const FormatInfo& opencode_format() {
    static const FormatInfo info{Agent::opencode,
                                 "OpenCode",
                                 true,
                                 ToolRules{SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<OpenCodeWalker>,
                                 &make_reference<OpenCodeWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
