// Codex rollouts: a tool call is a "response_item" line whose payload is a
// "function_call" (arguments a JSON string) or a "custom_tool_call" (apply_patch
// and the like). The "event_msg" lines that echo the same calls are not read.
// A request is an "event_msg" "token_count" with its "last_token_usage"
// ("input_tokens" counting the cached ones, "output_tokens" the reasoning),
// made by the model of the latest "turn_context" before it.
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace torvan_precommit::agents::entire::formats {

namespace {

class CodexWalker : public LineWalker<CodexWalker> {
  public:
    using LineWalker::LineWalker;

    static bool may_matter(std::string_view line) {
        return line.find("response_item") != std::string_view::npos;
    }

    static bool may_hold_request(std::string_view line) {
        return line.find("token_count") != std::string_view::npos ||
               line.find("turn_context") != std::string_view::npos;
    }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        if (!A::is_object(entry)) {
            return;
        }
        const auto type = string_member<A>(entry, "type");
        if (wants_requests() && (type == "turn_context" || type == "event_msg")) {
            read_request<A>(entry, *type);
            return;
        }
        if (type != "response_item") {
            return;
        }
        mark_recognised();
        const auto payload = object_member<A>(entry, "payload");
        if (!payload) {
            return;
        }
        const auto kind = string_member<A>(*payload, "type");
        if (kind != "function_call" && kind != "custom_tool_call") {
            return;
        }
        const auto name = string_member<A>(*payload, "name");
        if (!name) {
            return;
        }
        ToolCall call;
        call.name = *name;
        call.server = string_member<A>(*payload, "namespace").value_or(std::string_view{});
        if (is_one_of(*name, rules().shell_tools)) {
            if (const auto arguments = string_member<A>(*payload, "arguments")) {
                call.shell_command = command_of(*name, *arguments);
            }
        }
        emit(call);
    }

  private:
    template <typename A>
    void read_request(typename A::Value entry, std::string_view type) {
        const auto payload = object_member<A>(entry, "payload");
        if (!payload) {
            return;
        }
        if (type == "turn_context") {
            model_.assign(string_member<A>(*payload, "model").value_or(std::string_view{}));
            return;
        }
        if (string_member<A>(*payload, "type") != "token_count") {
            return;
        }
        const auto info = object_member<A>(*payload, "info");
        const auto last = info ? object_member<A>(*info, "last_token_usage") : std::nullopt;
        if (!last) {
            return;
        }
        // A token count that leaves the running total where it was repeats
        // the request before it (Codex writes one again when only its rate
        // limits changed).
        if (const auto total = object_member<A>(*info, "total_token_usage")) {
            const std::array<std::int64_t, 3> running = {count_member<A>(*total, "input_tokens"),
                                                         count_member<A>(*total, "output_tokens"),
                                                         count_member<A>(*total, "total_tokens")};
            if (running == last_total_) {
                return;
            }
            last_total_ = running;
        }
        base::TokenCounters tokens;
        tokens.input = count_member<A>(*last, "input_tokens");
        tokens.cache_read = std::min(count_member<A>(*last, "cached_input_tokens"), tokens.input);
        tokens.input_uncached = tokens.input - tokens.cache_read;
        tokens.output = count_member<A>(*last, "output_tokens");
        const auto timestamp = string_member<A>(entry, "timestamp");
        emit_request(
            Request{model_, timestamp ? request_epoch(*timestamp) : std::nullopt, tokens, 0, 0});
    }

    // The command line of a shell call from its arguments (a JSON text):
    // exec_command's "cmd", or the older shell's argv "command", where
    // `bash -lc <script>` stands for the script and any other argv for its
    // words joined by spaces.
    std::optional<std::string_view> command_of(std::string_view tool, std::string_view arguments) {
        arguments_ = simdjson::padded_string(arguments.data(), arguments.size());
        const auto parsed = dom_parse(arguments_parser_, arguments_);
        if (!parsed) {
            return std::nullopt;
        }
        const auto root = *parsed;
        if (tool == "exec_command") {
            return string_member<DomAccess>(root, "cmd");
        }
        const auto argv = DomAccess::member(root, "command");
        if (!argv) {
            return std::nullopt;
        }
        std::vector<std::string_view> words;
        bool all_strings = true;
        DomAccess::for_each_element(*argv, [&](DomAccess::Value word) {
            const auto text = DomAccess::string(word);
            all_strings = all_strings && text.has_value();
            if (text) {
                words.push_back(*text);
            }
        });
        if (!all_strings || words.empty()) {
            return std::nullopt;
        }
        if (words.size() == 3 && (words[0] == "bash" || words[0] == "sh") &&
            (words[1] == "-lc" || words[1] == "-c")) {
            return words[2];
        }
        joined_.clear();
        for (const auto word : words) {
            joined_.append(joined_.empty() ? "" : " ").append(word);
        }
        return joined_;
    }

    simdjson::padded_string arguments_;
    simdjson::dom::parser arguments_parser_;
    std::string joined_;
    std::string model_;  // of the latest turn_context
    std::array<std::int64_t, 3> last_total_{-1, -1, -1};
};

constexpr std::array<std::string_view, 2> SHELL = {"exec_command", "shell"};
constexpr std::array<std::string_view, 1> MCP_PREFIX = {"mcp__torvan__"};

}  // namespace

const FormatInfo& codex_format() {
    static const FormatInfo info{Agent::codex,
                                 "Codex",
                                 false,
                                 ToolRules{SHELL, {}, MCP_PREFIX, "mcp__torvan", {}},
                                 &make<CodexWalker>,
                                 &make_reference<CodexWalker>};
    return info;
}

}  // namespace torvan_precommit::agents::entire::formats
