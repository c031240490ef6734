// Claude Code lines, and the agents that write the same lines (Cursor, whose
// blocks carry no id and whose kind is in "role", and Factory AI Droid, whose
// lines are "message" entries): a tool call is a "tool_use" block of a line's
// "message" "content", or a line that is itself one.
#include "torvan_precommit/agents/entire/detail.hpp"
#include "torvan_precommit/agents/entire/formats/walkers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvan_precommit::agents::entire {

namespace detail {

namespace {

// Escapes that could spell a letter of tool_use: \u0074 (t), \u006f (o),
// \u006c (l), \u005f (_), \u0075 (u), \u0073 (s), \u0065 (e), in either case;
// with USAGE, those of usage as well: \u0061 (a), \u0067 (g).
template <bool USAGE>
bool is_letter_escape(std::string_view escape) {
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
        return low == 'f' || low == 'c' || low == '5' || (USAGE && (low == '1' || low == '7'));
    }
    return high == '5' && low == 'f';
}

// True when the string "tool_use" (with USAGE, or "usage") is spelt out from
// `pos`: the "l_" of the literal string, quotes included (the "u" of
// "usage"), or the "\\u" of an escaped letter.
template <bool USAGE>
bool is_hit(std::string_view line, std::size_t pos) {
    constexpr std::string_view QUOTED = "\"tool_use\"";
    constexpr std::string_view QUOTED_USAGE = "\"usage\"";
    if (line[pos] == 'l') {
        return pos >= 4 && line.substr(pos - 4, QUOTED.size()) == QUOTED;
    }
    if (USAGE && line[pos] == 'u') {
        return pos >= 1 && line.substr(pos - 1, QUOTED_USAGE.size()) == QUOTED_USAGE;
    }
    return is_letter_escape<USAGE>(line.substr(pos, 6));
}

// Candidates are found a vector at a time: a byte followed by "_us" (of the
// quoted string; with USAGE also by "sag") or by "u00" and a digit 4 to 7
// (the escapes of its letters), all rare in transcript text; is_hit tells the
// true ones. The vectors go from `pos` on while they fit with four bytes
// more; returns where they stopped, or npos on a hit.
#if defined(__x86_64__)
__attribute__((target("avx2"))) __m256i eq(const char* at, char c) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                             _mm256_set1_epi8(c));
}

template <bool USAGE>
__attribute__((target("avx2"))) __m256i candidates(const char* at) {
    __m256i literal =
        _mm256_and_si256(_mm256_and_si256(eq(at + 1, '_'), eq(at + 2, 'u')), eq(at + 3, 's'));
    if constexpr (USAGE) {
        literal = _mm256_or_si256(
            literal,
            _mm256_and_si256(_mm256_and_si256(eq(at + 1, 's'), eq(at + 2, 'a')), eq(at + 3, 'g')));
    }
    // '4' to '7' are the bytes that are '7' with their two low bits set.
    const __m256i digit = _mm256_cmpeq_epi8(
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 4)),
                        _mm256_set1_epi8(3)),
        _mm256_set1_epi8('7'));
    const __m256i escape = _mm256_and_si256(_mm256_and_si256(eq(at + 1, 'u'), eq(at + 2, '0')),
                                            _mm256_and_si256(eq(at + 3, '0'), digit));
    return _mm256_or_si256(literal, escape);
}

template <bool USAGE>
__attribute__((target("avx2"))) std::size_t scan_avx2(std::string_view line, std::size_t pos) {
    for (; pos + 68 <= line.size(); pos += 64) {
        const char* at = line.data() + pos;
        const __m256i low = candidates<USAGE>(at);
        const __m256i high = candidates<USAGE>(at + 32);
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high)) != 0) {
            continue;
        }
        auto mask =
            (static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32) |
            static_cast<unsigned>(_mm256_movemask_epi8(low));
        while (mask != 0) {
            if (is_hit<USAGE>(line, pos + static_cast<std::size_t>(__builtin_ctzll(mask)))) {
                return std::string_view::npos;
            }
            mask &= mask - 1;
        }
    }
    return pos;
}
#endif

#if defined(__SSE2__)
template <bool USAGE>
std::size_t scan_sse2(std::string_view line, std::size_t pos) {
    const auto eq = [](const char* at, char c) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                              _mm_set1_epi8(c));
    };
    for (; pos + 20 <= line.size(); pos += 16) {
        const char* at = line.data() + pos;
        __m128i literal =
            _mm_and_si128(_mm_and_si128(eq(at + 1, '_'), eq(at + 2, 'u')), eq(at + 3, 's'));
        if constexpr (USAGE) {
            literal = _mm_or_si128(
                literal,
                _mm_and_si128(_mm_and_si128(eq(at + 1, 's'), eq(at + 2, 'a')), eq(at + 3, 'g')));
        }
        const __m128i digit =
            _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4)),
                                        _mm_set1_epi8(3)),
                           _mm_set1_epi8('7'));
        const __m128i escape = _mm_and_si128(_mm_and_si128(eq(at + 1, 'u'), eq(at + 2, '0')),
                                             _mm_and_si128(eq(at + 3, '0'), digit));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(literal, escape)));
        while (mask != 0) {
            if (is_hit<USAGE>(line, pos + static_cast<std::size_t>(__builtin_ctz(mask)))) {
                return std::string_view::npos;
            }
            mask &= mask - 1;
        }
    }
    return pos;
}
#endif

template <bool USAGE>
bool may_hold(std::string_view line) {
    // Any occurrence of a string has either no escape, and then the quoted
    // string is there with its "l_" (its "us"), or an escaped letter, found
    // at its "\\u". An escaped backslash before "u0074" counts too, which
    // only costs a parse.
    std::size_t pos = 0;
#if defined(__x86_64__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2") != 0;
    if (has_avx2) {
        pos = scan_avx2<USAGE>(line, pos);
    }
#endif
#if defined(__SSE2__)
    if (pos != std::string_view::npos) {
        pos = scan_sse2<USAGE>(line, pos);
    }
#endif
    if (pos == std::string_view::npos) {
        return true;
    }
    for (; pos + 1 < line.size(); ++pos) {
        if (((line[pos] == 'l' && line[pos + 1] == '_') ||
             (line[pos] == '\\' && line[pos + 1] == 'u') ||
             (USAGE && line[pos] == 'u' && line[pos + 1] == 's')) &&
            is_hit<USAGE>(line, pos)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool may_hold_tool_call(std::string_view line) {
    return may_hold<false>(line);
}

bool may_hold_tool_call_or_usage(std::string_view line) {
    return may_hold<true>(line);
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
        static const util::JsonShape creation{
            {{"ephemeral_1h_input_tokens", &leaf}}, nullptr, nullptr};
        static const util::JsonShape usage{{{"input_tokens", &leaf},
                                            {"cache_creation", &creation},
                                            {"output_tokens", &leaf},
                                            {"cache_creation_input_tokens", &leaf},
                                            {"cache_read_input_tokens", &leaf}},
                                           nullptr,
                                           nullptr};
        static const util::JsonShape message{{{"content", &content},
                                              {"usage", &usage},
                                              {"model", &leaf},
                                              {"id", &leaf},
                                              {"role", &leaf}},
                                             nullptr,
                                             nullptr};
        return util::JsonShape{{{"type", &leaf},
                                {"name", &leaf},
                                {"input", &input},
                                {"message", &message},
                                {"requestId", &leaf},
                                {"timestamp", &leaf}},
                               nullptr,
                               nullptr};
    }();
    return shape;
}

// One request is one (message id, request id) pair: the content blocks of a
// message come on lines of their own that repeat its usage, the later ones
// with the output counted further, so the last line of a run gives it. A pair
// met again after other requests is the same request and is not counted
// again; what is kept for that is a digest of each pair.
class ClaudeLinesWalker : public LineWalker<ClaudeLinesWalker> {
  public:
    using LineWalker::LineWalker;

    // Most lines (text, reasoning, tool results) hold no tool call.
    static bool may_matter(std::string_view line) { return detail::may_hold_tool_call(line); }
    // With requests asked for, the lines that may hold a tool call or a
    // request's "usage", told in one pass.
    static bool may_matter_or_hold_request(std::string_view line) {
        return detail::may_hold_tool_call_or_usage(line);
    }
    static const util::JsonShape* line_shape() { return &transcript_line_shape(); }

    template <typename A>
    void walk_line(A /*access*/, typename A::Value entry) {
        for_each_tool_use_block<A>(entry, [&](typename A::Value block) { report<A>(block); });
        if (wants_requests()) {
            read_request<A>(entry);
        }
    }

    void finish() override {
        flush();
        seen_.clear();
    }

  private:
    template <typename A>
    void read_request(typename A::Value entry) {
        if (!A::is_object(entry)) {
            return;
        }
        static constexpr std::array<std::string_view, 4> ENTRY = {"message", "type", "requestId",
                                                                  "timestamp"};
        static constexpr std::array<std::string_view, 4> MESSAGE = {"usage", "role", "id", "model"};
        // "input_tokens" leaves the cache out; "cache_creation" splits the
        // writes by lifetime.
        static constexpr std::array<std::string_view, 5> USAGE = {
            "input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens",
            "output_tokens", "cache_creation"};
        const auto line = members_of<A>(entry, ENTRY);
        const auto message = as_object<A>(line[0]);
        if (!message) {
            return;
        }
        const auto fields = members_of<A>(*message, MESSAGE);
        const auto usage = as_object<A>(fields[0]);
        if (!usage ||
            (as_string<A>(line[1]) != "assistant" && as_string<A>(fields[1]) != "assistant")) {
            return;
        }
        const auto model = as_string<A>(fields[3]).value_or(std::string_view{});
        if (model == "<synthetic>") {
            return;  // written by Claude Code itself (an error shown as a reply): no request
        }
        const auto counts = members_of<A>(*usage, USAGE);
        base::TokenCounters tokens;
        tokens.input_uncached = as_count<A>(counts[0]);
        tokens.cache_creation = as_count<A>(counts[1]);
        tokens.cache_read = as_count<A>(counts[2]);
        tokens.output = as_count<A>(counts[3]);
        tokens.input = base::saturating_add(
            base::saturating_add(tokens.input_uncached, tokens.cache_creation), tokens.cache_read);
        std::int64_t hour = 0;
        if (const auto creation = as_object<A>(counts[4])) {
            hour = std::min(count_member<A>(*creation, "ephemeral_1h_input_tokens"),
                            tokens.cache_creation);
        }
        const auto id = as_string<A>(fields[2]);
        const auto request_id = as_string<A>(line[2]);
        const auto timestamp = as_string<A>(line[3]);
        const auto epoch = timestamp ? request_epoch(*timestamp) : std::nullopt;
        if (!id && !request_id) {
            // Nothing tells its lines apart: each is a request of its own.
            flush();
            emit_request(Request{model, epoch, tokens, 0, hour});
            return;
        }
        std::uint64_t key = std::hash<std::string_view>{}(id.value_or(std::string_view{}));
        key = key * 0x9E3779B97F4A7C15ULL ^
              std::hash<std::string_view>{}(request_id.value_or(std::string_view{}));
        if (pending_ && pending_key_ == key) {
            pending_tokens_ = tokens;  // the later line has counted more of the output
            pending_hour_ = hour;
            return;
        }
        flush();
        if (seen_.contains(key)) {
            return;
        }
        pending_ = true;
        pending_key_ = key;
        pending_model_.assign(model);
        pending_epoch_ = epoch;
        pending_tokens_ = tokens;
        pending_hour_ = hour;
        pending_unit_ = current_unit();
    }

    void flush() {
        if (!pending_) {
            return;
        }
        pending_ = false;
        seen_.insert(pending_key_);
        emit_request_at(Request{pending_model_, pending_epoch_, pending_tokens_, 0, pending_hour_},
                        pending_unit_);
    }

    bool pending_ = false;
    std::uint64_t pending_key_ = 0;
    std::string pending_model_;
    std::optional<std::int64_t> pending_epoch_;
    base::TokenCounters pending_tokens_;
    std::int64_t pending_hour_ = 0;
    std::size_t pending_unit_ = 0;
    std::unordered_set<std::uint64_t> seen_;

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
    static const FormatInfo info{Agent::claude_code,
                                 "Claude Code",
                                 false,
                                 ToolRules{CLAUDE_SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<ClaudeLinesWalker>,
                                 &make_reference<ClaudeLinesWalker>};
    return info;
}

const FormatInfo& cursor_format() {
    static const FormatInfo info{Agent::cursor,
                                 "Cursor",
                                 false,
                                 ToolRules{CURSOR_SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<ClaudeLinesWalker>,
                                 &make_reference<ClaudeLinesWalker>};
    return info;
}

const FormatInfo& droid_format() {
    static const FormatInfo info{Agent::droid,
                                 "Factory AI Droid",
                                 false,
                                 ToolRules{DROID_SHELL, SKILL, MCP_PREFIX, {}, {}},
                                 &make<ClaudeLinesWalker>,
                                 &make_reference<ClaudeLinesWalker>};
    return info;
}

}  // namespace formats

}  // namespace torvan_precommit::agents::entire
