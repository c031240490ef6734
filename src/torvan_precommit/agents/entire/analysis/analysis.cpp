// Transcript analysis: one pass over the transcript lines yields the skills
// used, the product's own skills and the per-tool call histogram.
//
// Lines are decoded with simdjson's DOM parser, which validates the whole line.
// A line it refuses is tried once more with the general JSON reader, because
// simdjson refuses some valid JSON (integers beyond 64 bits, 1e400, lone
// surrogate escapes). That read is filtered: it validates the whole line but
// builds only the members the walk below looks at, so a huge line costs memory
// for its tool calls only, never for a tree of the whole line. The walk over
// the decoded value is written once over two small accessor sets.
//
// Duplicate keys: the last member of a name wins, in both representations (the
// general reader keeps the last one; for simdjson the fields of an object are
// walked in full rather than stopping at the first match), so a line decodes to
// the same tool calls whichever reader took it.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <simdjson.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace torvan_precommit::agents::entire {

// Lines are parsed in place: the parser may read SIMDJSON_PADDING bytes past a
// line's end, which the buffers holding the lines always provide.
static_assert(simdjson::SIMDJSON_PADDING <= detail::TranscriptLines::PADDING_AFTER_EACH_LINE);

namespace detail {

namespace {

// Accessors over simdjson's DOM elements.
struct DomAccess {
    using Value = simdjson::dom::element;

    static bool is_object(Value v) { return v.type() == simdjson::dom::element_type::OBJECT; }

    // The last member named `key` of an object, or nullopt.
    static std::optional<Value> member(Value v, std::string_view key) {
        simdjson::dom::object object;
        if (v.get_object().get(object) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        std::optional<Value> found;
        for (const auto field : object) {
            if (field.key == key) {
                found = field.value;
            }
        }
        return found;
    }

    template <typename F>
    static void for_each_element(Value v, F&& f) {
        simdjson::dom::array array;
        if (v.get_array().get(array) != simdjson::SUCCESS) {
            return;
        }
        for (const auto element : array) {
            f(element);
        }
    }

    static std::optional<std::string_view> string(Value v) {
        std::string_view text;
        if (v.get_string().get(text) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return text;
    }

    static bool truthy(Value v) {
        using simdjson::dom::element_type;
        switch (v.type()) {
            case element_type::NULL_VALUE:
                return false;
            case element_type::BOOL:
                return v.get_bool().value_unsafe();
            case element_type::INT64:
                return v.get_int64().value_unsafe() != 0;
            case element_type::UINT64:
                return v.get_uint64().value_unsafe() != 0;
            case element_type::DOUBLE:
                return v.get_double().value_unsafe() != 0.0;
            case element_type::STRING:
                return !v.get_string().value_unsafe().empty();
            case element_type::ARRAY: {
                const auto array = v.get_array().value_unsafe();
                return array.begin() != array.end();
            }
            case element_type::OBJECT: {
                const auto object = v.get_object().value_unsafe();
                return object.begin() != object.end();
            }
        }
        return true;
    }
};

// Accessors over the general reader's values.
struct JsonAccess {
    using Value = const Json*;

    static bool is_object(Value v) { return v->is_object(); }

    static std::optional<Value> member(Value v, std::string_view key) {
        const Json* found = util::find_member(*v, key);
        if (found == nullptr) {
            return std::nullopt;
        }
        return found;
    }

    template <typename F>
    static void for_each_element(Value v, F&& f) {
        if (!v->is_array()) {
            return;
        }
        for (const auto& element : *v) {
            f(&element);
        }
    }

    static std::optional<std::string_view> string(Value v) {
        if (!v->is_string()) {
            return std::nullopt;
        }
        return std::string_view(v->get_ref<const std::string&>());
    }

    static bool truthy(Value v) { return util::is_truthy(*v); }
};

template <typename A>
bool is_tool_use(typename A::Value v) {
    const auto type = A::member(v, "type");
    if (!type) {
        return false;
    }
    const auto text = A::string(*type);
    return text && *text == "tool_use";
}

// Calls f for each tool-call block of a decoded line: the nested blocks of
// "message" "content" first, then the line itself when it is a tool call.
template <typename A, typename F>
void for_each_tool_use_block(typename A::Value entry, F&& f) {
    if (!A::is_object(entry)) {
        return;
    }
    if (const auto message = A::member(entry, "message"); message && A::is_object(*message)) {
        if (const auto content = A::member(*message, "content")) {
            A::for_each_element(*content, [&](typename A::Value block) {
                if (A::is_object(block) && is_tool_use<A>(block)) {
                    f(block);
                }
            });
        }
    }
    if (is_tool_use<A>(entry)) {
        f(entry);
    }
}

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// Call counts in first-seen key order.
class Histogram {
  public:
    void add(std::string_view key) {
        if (const auto hit = index_.find(key); hit != index_.end()) {
            auto& count = counts_[hit->second].second;
            count = base::saturating_add(count, 1);
            return;
        }
        index_.emplace(std::string(key), counts_.size());
        counts_.emplace_back(std::string(key), 1);
    }
    const base::ToolBreakdown& counts() const { return counts_; }

  private:
    base::ToolBreakdown counts_;
    std::unordered_map<std::string, std::size_t, TransparentHash, std::equal_to<>> index_;
};

// Names in first-seen order, each once.
class DistinctNames {
  public:
    void add(std::string_view name) {
        if (seen_.find(name) == seen_.end()) {
            seen_.emplace(name);
            names_.emplace_back(name);
        }
    }
    std::vector<std::string>& names() { return names_; }

  private:
    std::vector<std::string> names_;
    std::unordered_set<std::string, TransparentHash, std::equal_to<>> seen_;
};

struct Analysis {
    explicit Analysis(const SubcommandSet& host_allowlist) : allowlist(host_allowlist) {}

    const SubcommandSet& allowlist;  // the host subcommands a shell call may be reduced to
    DistinctNames skills;
    DistinctNames torvan_skills;
    Histogram histogram;
    std::string scratch;  // reused for prefixed keys

    template <typename A>
    void count_block(typename A::Value block) {
        const auto name_value = A::member(block, "name");
        const auto name = name_value ? A::string(*name_value) : std::optional<std::string_view>{};
        if (!name) {
            return;  // missing or not a string: not counted
        }
        if (*name == "Skill") {
            count_skill<A>(block);
            histogram.add("Skill");
        } else if (util::starts_with(*name, TORVAN_MCP_TOOL_PREFIX)) {
            const auto tool = name->substr(TORVAN_MCP_TOOL_PREFIX.size());
            if (!tool.empty()) {
                scratch.assign(TORVAN_MCP_PREFIX).append(tool);
                histogram.add(scratch);
            }
        } else if (*name == "Bash") {
            const auto sub = bash_subcommand<A>(block);
            if (sub && !sub->empty()) {
                scratch.assign(TORVAN_CLI_PREFIX).append(*sub);
                histogram.add(scratch);
            } else {
                histogram.add("Bash");
            }
        } else if (!name->empty()) {
            histogram.add(*name);
        }
    }

    template <typename A>
    void count_skill(typename A::Value block) {
        const auto input = A::member(block, "input");
        if (!input || !A::is_object(*input)) {
            return;
        }
        auto skill = A::member(*input, "skill");
        if (!skill || !A::truthy(*skill)) {
            skill = A::member(*input, "command");
        }
        const auto text = skill ? A::string(*skill) : std::optional<std::string_view>{};
        if (!text) {
            return;
        }
        skills.add(*text);
        if (util::starts_with(*text, TORVAN_SKILL_PREFIX)) {
            torvan_skills.add(*text);
        }
    }

    // Only the allowlisted subcommand leaves here, never the command text.
    template <typename A>
    std::optional<std::string_view> bash_subcommand(typename A::Value block) {
        const auto input = A::member(block, "input");
        if (!input || !A::is_object(*input)) {
            return std::nullopt;
        }
        const auto command = A::member(*input, "command");
        const auto text = command ? A::string(*command) : std::optional<std::string_view>{};
        if (!text) {
            return std::nullopt;
        }
        return extract_subcommand(*text, allowlist);
    }

    template <typename A>
    void count_line(typename A::Value entry) {
        for_each_tool_use_block<A>(entry, [&](typename A::Value block) { count_block<A>(block); });
    }
};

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

bool is_tool_use_object(const Json& value) {
    if (!value.is_object()) {
        return false;
    }
    const Json& type = util::member_or_null(value, "type");
    return type.is_string() && type.get_ref<const std::string&>() == "tool_use";
}

// What the walk reads of a line: "type", "name" and "input" ("skill",
// "command") of the line and of each tool-call block in "message" "content".
// Blocks that are not tool calls are left out of "content" as they are read.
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

std::vector<const Json*> _iter_tool_use_blocks(const Json& entry) {
    std::vector<const Json*> blocks;
    for_each_tool_use_block<JsonAccess>(&entry,
                                        [&](const Json* block) { blocks.push_back(block); });
    return blocks;
}

base::ToolBreakdown _cap_histogram(const base::ToolBreakdown& counter) {
    if (counter.size() <= HISTOGRAM_KEY_CAP) {
        return counter;
    }
    std::vector<std::size_t> order(counter.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable: among equal counts the key seen first ranks first and is kept.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return counter[a].second > counter[b].second;
    });
    base::ToolBreakdown result;
    result.reserve(HISTOGRAM_KEY_CAP + 1);
    for (std::size_t i = 0; i < HISTOGRAM_KEY_CAP; ++i) {
        result.push_back(counter[order[i]]);
    }
    // The folded remainder, summed directly so that it cannot overflow.
    std::int64_t other = 0;
    for (std::size_t i = HISTOGRAM_KEY_CAP; i < order.size(); ++i) {
        other = base::saturating_add(other, counter[order[i]].second);
    }
    if (other > 0) {
        const auto existing = std::find_if(result.begin(), result.end(),
                                           [](const auto& pair) { return pair.first == "other"; });
        if (existing != result.end()) {
            existing->second = base::saturating_add(existing->second, other);
        } else {
            result.emplace_back("other", other);
        }
    }
    return result;
}

}  // namespace detail

detail::TranscriptAnalysis EntireAdapter::_parse_transcript(const detail::TranscriptLines& lines) {
    return _parse_transcript(lines, detail::_known_torvan_subcommands());
}

detail::TranscriptAnalysis EntireAdapter::_parse_transcript(
    const detail::TranscriptLines& lines, const detail::SubcommandSet& allowlist) {
    detail::Analysis analysis(allowlist);
    simdjson::dom::parser parser;  // reused: its buffers grow to the longest line
    for (const auto line : lines.lines()) {
        // Most lines (text, reasoning, tool results) hold no tool call: they are
        // skipped without decoding, which changes no result.
        if (line.empty() || !detail::may_hold_tool_call(line)) {
            continue;
        }
        simdjson::dom::element root;
        // In place, no copy: the line's buffer keeps the padding simdjson reads.
        if (parser.parse(line.data(), line.size(), false).get(root) == simdjson::SUCCESS) {
            analysis.count_line<detail::DomAccess>(root);
            continue;
        }
        // simdjson refuses some valid JSON; whatever the general reader also
        // refuses (including a byte-order mark and invalid UTF-8) is skipped.
        // The depth limit is simdjson's own, so that no line is lost for its depth
        // alone; the filtered read builds nothing deep.
        if (const auto parsed = util::read_json(line, &detail::transcript_line_shape(),
                                                static_cast<int>(simdjson::DEFAULT_MAX_DEPTH))) {
            analysis.count_line<detail::JsonAccess>(&*parsed);
        }
    }

    detail::TranscriptAnalysis result;
    result.skills_used = std::move(analysis.skills.names());
    if (!analysis.torvan_skills.names().empty()) {
        result.torvan_tool_usage = base::ToolUsage{std::move(analysis.torvan_skills.names())};
    }
    if (!analysis.histogram.counts().empty()) {
        result.tool_breakdown = detail::_cap_histogram(analysis.histogram.counts());
    }
    return result;
}

}  // namespace torvan_precommit::agents::entire
