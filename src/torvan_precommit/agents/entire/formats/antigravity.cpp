// Antigravity steps: a tool call is an entry of a line's "tool_calls"; every
// argument value is JSON-encoded once more, so run_command's "CommandLine"
// is decoded before it is read.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <array>

namespace torvan_precommit::agents::entire::formats {

namespace {

// Emits one ToolCall for each object in "tool_calls" whose "name" is a string; other entries are
// passed over without giving up the rest of the line.
class AntigravityWalker : public LineWalker<AntigravityWalker> {
  public:
    using LineWalker::LineWalker;

    // A plain text search, so a match inside some string value also passes; walk_line then finds
    // no such member and emits nothing.
    static bool may_matter(std::string_view line) {
        return line.find("tool_calls") != std::string_view::npos;
    }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        if (!A::is_object(entry)) {
            return;
        }
        // Marked before the calls are looked up, so an object without "tool_calls" counts as
        // recognised too.
        mark_recognised();
        const auto calls = A::member(entry, "tool_calls");
        if (!calls) {
            return;
        }
        A::for_each_element(*calls, [&](typename A::Value request) {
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
                if (const auto args = object_member<A>(request, "args")) {
                    if (const auto encoded = string_member<A>(*args, "CommandLine")) {
                        // The view points into parser_'s buffer, which the next decoding
                        // overwrites; the call is therefore emitted before the next entry is read.
                        call.shell_command = decoded_string(*encoded);
                    }
                }
            }
            emit(call);
        });
    }

  private:
    // The string that `encoded` holds as JSON text, or nullopt.
    std::optional<std::string_view> decoded_string(std::string_view encoded) {
        // Copied because dom_parse needs readable padding after the text. The text "ls -la" with
        // its quotes yields ls -la; without them it is no JSON and yields nullopt, as does a
        // number.
        encoded_ = simdjson::padded_string(encoded.data(), encoded.size());
        const auto root = dom_parse(parser_, encoded_);
        return root ? DomAccess::string(*root) : std::nullopt;
    }

    // A member, not a local, because the returned view must outlive decoded_string.
    simdjson::padded_string encoded_;
    simdjson::dom::parser parser_;
};

constexpr std::array<std::string_view, 1> SHELL = {"run_command"};

}  // namespace

const FormatInfo& antigravity_format() {
    static const FormatInfo info{Agent::antigravity,
                                 "Antigravity",
                                 false,
                                 ToolRules{SHELL, {}, {}, {}, {}},
                                 &make<AntigravityWalker>,
                                 &make_reference<AntigravityWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
