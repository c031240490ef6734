// Pi sessions: a tree of entries linked by "parentId", in which abandoned
// branches stay. A tool call is a "toolCall" block of a "message" entry's
// "message" "content"; only the active branch (from the last entry back to
// the root) counts, so the calls are kept until the end of the file. Requests
// count on every branch (an abandoned one was paid for too), as their lines
// go by: "message" "usage" with "input" without the cache, "cacheRead",
// "cacheWrite" (both lifetimes; "cacheWrite1h" the hour's part), "output".
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvan_precommit::agents::entire::formats {

namespace {

struct KeptCall {
    std::string name;
    std::optional<std::string> shell_command;
};

struct Entry {
    std::string id;
    std::optional<std::string> parent;
    std::size_t unit = 0;
    std::vector<KeptCall> calls;
};

class PiWalker : public LineWalker<PiWalker> {
  public:
    PiWalker(const ToolRules& rules, ToolCallSink sink)
        : LineWalker(rules, [this](const ToolCall& call) { pass_on(call); }),
          out_(std::move(sink)) {}

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        if (!A::is_object(entry)) {
            return;
        }
        const auto id = string_member<A>(entry, "id");
        if (!id) {
            return;
        }
        mark_recognised();
        Entry kept{std::string(*id), std::nullopt, units() - 1, {}};
        if (const auto parent = string_member<A>(entry, "parentId")) {
            kept.parent = std::string(*parent);
        }
        const auto message = object_member<A>(entry, "message");
        const auto content = message ? A::member(*message, "content") : std::nullopt;
        if (content && string_member<A>(entry, "type") == "message") {
            A::for_each_element(*content, [&](typename A::Value block) {
                if (!A::is_object(block) || string_member<A>(block, "type") != "toolCall") {
                    return;
                }
                const auto name = string_member<A>(block, "name");
                if (!name) {
                    return;
                }
                KeptCall call{std::string(*name), std::nullopt};
                if (is_one_of(*name, rules().shell_tools)) {
                    if (const auto arguments = object_member<A>(block, "arguments")) {
                        if (const auto command = string_member<A>(*arguments, "command")) {
                            call.shell_command = std::string(*command);
                        }
                    }
                }
                kept.calls.push_back(std::move(call));
            });
        }
        if (wants_requests() && message) {
            if (const auto usage = object_member<A>(*message, "usage")) {
                Request request;
                request.model = string_member<A>(*message, "model").value_or(std::string_view{});
                const auto timestamp = string_member<A>(entry, "timestamp");
                request.epoch = timestamp ? request_epoch(*timestamp) : std::nullopt;
                auto& tokens = request.tokens;
                tokens.input_uncached = count_member<A>(*usage, "input");
                tokens.cache_read = count_member<A>(*usage, "cacheRead");
                tokens.cache_creation = count_member<A>(*usage, "cacheWrite");
                tokens.output = count_member<A>(*usage, "output");
                tokens.input = base::saturating_add(
                    base::saturating_add(tokens.input_uncached, tokens.cache_read),
                    tokens.cache_creation);
                request.cache_write_1h =
                    std::min(count_member<A>(*usage, "cacheWrite1h"), tokens.cache_creation);
                emit_request(request);
            }
        }
        entries_.push_back(std::move(kept));
    }

    void finish() override {
        std::unordered_map<std::string_view, std::size_t> by_id;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            by_id[entries_[i].id] = i;  // a repeated id: the later entry
        }
        std::vector<bool> active(entries_.size(), false);
        // From the last entry back; a cycle ends at an entry already marked.
        for (std::size_t at = entries_.size(); at > 0;) {
            const std::size_t i = at - 1;
            if (active[i]) {
                break;
            }
            active[i] = true;
            const auto parent = entries_[i].parent ? by_id.find(*entries_[i].parent) : by_id.end();
            at = parent == by_id.end() ? 0 : parent->second + 1;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!active[i]) {
                continue;
            }
            for (const auto& kept : entries_[i].calls) {
                ToolCall call;
                call.name = kept.name;
                if (kept.shell_command) {
                    call.shell_command = *kept.shell_command;
                }
                call.unit = entries_[i].unit;
                out_(call);
            }
        }
        entries_.clear();
    }

  private:
    void pass_on(const ToolCall& /*call*/) {}  // calls leave only through finish()

    ToolCallSink out_;
    std::vector<Entry> entries_;
};

constexpr std::array<std::string_view, 1> SHELL = {"bash"};

}  // namespace

const FormatInfo& pi_format() {
    static const FormatInfo info{Agent::pi,       "Pi",
                                 false,           ToolRules{SHELL, {}, {}, {}, {}},
                                 &make<PiWalker>, &make_reference<PiWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
