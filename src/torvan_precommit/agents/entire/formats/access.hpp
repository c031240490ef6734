// Reading decoded transcript values through one small set of accessors, over
// simdjson's DOM elements or over the general reader's values, so that each
// format's walk is written once for both.
//
// Duplicate keys: the last member of a name wins in both representations, so a
// line decodes to the same tool calls whichever reader took it.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/stores/lines.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/json_scan.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::agents::entire::formats {

using util::Json;

// Lines are parsed in place: the parser may read SIMDJSON_PADDING bytes past a
// line's end, which the buffers holding the lines always provide.
static_assert(simdjson::SIMDJSON_PADDING <= detail::TranscriptLines::PADDING_AFTER_EACH_LINE);

// The line a ScanAccess walks, and the strings it decoded (kept until the next
// line, as the tool calls read from them are).
struct ScannedLine {
    const char* end = nullptr;
    util::JsonValueEnds ends;
    std::deque<std::string> strings;  // never moved: views into them stay valid
    std::string key;                  // a member name being compared, decoded
};

// Accessors over a line in place, checked whole by util::is_json_document
// and never built: a value is the position of its first byte.
struct ScanAccess {
    struct Value {
        const char* at;
        ScannedLine* line;
    };

    static bool is_object(Value v) { return *v.at == '{'; }

    // The last member named `key` of an object, or nullopt.
    static std::optional<Value> member(Value v, std::string_view key) {
        if (*v.at != '{') {
            return std::nullopt;
        }
        const char* end = v.line->end;
        const char* at = util::skip_json_space(v.at + 1, end);
        std::optional<Value> found;
        while (*at == '"') {
            const auto name = util::raw_json_string(at, end);
            at = util::skip_json_space(name.data() + name.size() + 1, end);
            at = util::skip_json_space(at + 1, end);  // ':'
            if (name_is(name, key, *v.line)) {
                found = Value{at, v.line};
            }
            at = util::skip_json_space(util::skip_json_value(at, end, &v.line->ends), end);
            if (*at != ',') {
                break;
            }
            at = util::skip_json_space(at + 1, end);
        }
        return found;
    }

    // The last member named each of `keys`, found in one pass.
    template <std::size_t N>
    static std::array<std::optional<Value>, N> members(
        Value v, const std::array<std::string_view, N>& keys) {
        std::array<std::optional<Value>, N> found;
        if (*v.at != '{') {
            return found;
        }
        const char* end = v.line->end;
        const char* at = util::skip_json_space(v.at + 1, end);
        while (*at == '"') {
            const auto name = util::raw_json_string(at, end);
            at = util::skip_json_space(name.data() + name.size() + 1, end);
            at = util::skip_json_space(at + 1, end);  // ':'
            for (std::size_t i = 0; i < N; ++i) {
                if (name_is(name, keys[i], *v.line)) {
                    found[i] = Value{at, v.line};
                }
            }
            at = util::skip_json_space(util::skip_json_value(at, end, &v.line->ends), end);
            if (*at != ',') {
                break;
            }
            at = util::skip_json_space(at + 1, end);
        }
        return found;
    }

    template <typename F>
    static void for_each_element(Value v, F&& f) {
        if (*v.at != '[') {
            return;
        }
        const char* end = v.line->end;
        const char* at = util::skip_json_space(v.at + 1, end);
        if (*at == ']') {
            return;
        }
        while (true) {
            f(Value{at, v.line});
            at = util::skip_json_space(util::skip_json_value(at, end, &v.line->ends), end);
            if (*at != ',') {
                return;
            }
            at = util::skip_json_space(at + 1, end);
        }
    }

    static std::optional<std::string_view> string(Value v) {
        if (*v.at != '"') {
            return std::nullopt;
        }
        const auto raw = util::raw_json_string(v.at, v.line->end);
        if (raw.find('\\') == std::string_view::npos) {
            return raw;
        }
        auto& decoded = v.line->strings.emplace_back();
        util::decode_json_string(raw, decoded);
        return std::string_view(decoded);
    }

    static bool truthy(Value v) {
        const char* end = v.line->end;
        switch (*v.at) {
            case 'n':
            case 'f':
                return false;
            case 't':
                return true;
            case '"':
                return v.at[1] != '"';
            case '[':
                return *util::skip_json_space(v.at + 1, end) != ']';
            case '{':
                return *util::skip_json_space(v.at + 1, end) != '}';
            default: {
                // A number: its value as the general reader takes it.
                const std::string_view token(
                    v.at, static_cast<std::size_t>(util::skip_json_value(v.at, end) - v.at));
                const auto number = util::read_json(token, nullptr, 1);
                return number && util::is_truthy(*number);
            }
        }
    }

    // A number as base::safe_int takes it (truncated, clamped); 0 for any
    // other value.
    static std::int64_t integer(Value v) {
        const char first = *v.at;
        if (first != '-' && (first < '0' || first > '9')) {
            return 0;
        }
        const char* end = util::skip_json_value(v.at, v.line->end);
        const std::string_view token(v.at, static_cast<std::size_t>(end - v.at));
        std::int64_t value = 0;
        if (token.size() <= 18) {
            const auto [stop, error] =
                std::from_chars(token.data(), token.data() + token.size(), value);
            if (error == std::errc{} && stop == token.data() + token.size()) {
                return value;
            }
        }
        const auto number = util::read_json(token, nullptr, 1);
        return number ? base::safe_int(*number) : 0;
    }

  private:
    static bool name_is(std::string_view raw, std::string_view key, ScannedLine& line) {
        if (raw.find('\\') == std::string_view::npos) {
            return raw == key;
        }
        line.key.clear();
        util::decode_json_string(raw, line.key);
        return line.key == key;
    }
};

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

    static std::int64_t integer(Value v) {
        using simdjson::dom::element_type;
        switch (v.type()) {
            case element_type::INT64:
                return v.get_int64().value_unsafe();
            case element_type::UINT64: {
                const auto number = v.get_uint64().value_unsafe();
                return number > static_cast<std::uint64_t>(INT64_MAX)
                           ? INT64_MAX
                           : static_cast<std::int64_t>(number);
            }
            case element_type::DOUBLE:
                return base::safe_int(Json(v.get_double().value_unsafe()));
            default:
                return 0;
        }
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

    static std::int64_t integer(Value v) { return base::safe_int(*v); }
};

// The members named `keys` of an object, each or nullopt: in one pass where
// the accessors can (ScanAccess), else one by one.
template <typename A, std::size_t N>
std::array<std::optional<typename A::Value>, N> members_of(
    typename A::Value v, const std::array<std::string_view, N>& keys) {
    if constexpr (requires { A::members(v, keys); }) {
        return A::members(v, keys);
    } else {
        std::array<std::optional<typename A::Value>, N> found;
        for (std::size_t i = 0; i < N; ++i) {
            found[i] = A::member(v, keys[i]);
        }
        return found;
    }
}

// A member found by members_of when it is a string / an object.
template <typename A>
std::optional<std::string_view> as_string(const std::optional<typename A::Value>& v) {
    return v ? A::string(*v) : std::nullopt;
}
template <typename A>
std::optional<typename A::Value> as_object(const std::optional<typename A::Value>& v) {
    return v && A::is_object(*v) ? v : std::nullopt;
}
template <typename A>
std::int64_t as_count(const std::optional<typename A::Value>& v) {
    return v ? std::max<std::int64_t>(A::integer(*v), 0) : 0;
}

// The integer member `key` of an object as base::safe_int takes it, never
// below 0 (a count of tokens); 0 when missing or not a number.
template <typename A>
std::int64_t count_member(typename A::Value v, std::string_view key) {
    const auto member = A::member(v, key);
    return member ? std::max<std::int64_t>(A::integer(*member), 0) : 0;
}

// The string member `key` of an object, or nullopt.
template <typename A>
std::optional<std::string_view> string_member(typename A::Value v, std::string_view key) {
    const auto member = A::member(v, key);
    return member ? A::string(*member) : std::nullopt;
}

// The object member `key` of an object, or nullopt.
template <typename A>
std::optional<typename A::Value> object_member(typename A::Value v, std::string_view key) {
    auto member = A::member(v, key);
    if (!member || !A::is_object(*member)) {
        return std::nullopt;
    }
    return member;
}

template <typename A>
bool is_tool_use(typename A::Value v) {
    const auto type = string_member<A>(v, "type");
    return type && *type == "tool_use";
}

// Calls f for each tool-call block of a decoded line: the nested blocks of
// "message" "content" first, then the line itself when it is a tool call.
template <typename A, typename F>
void for_each_tool_use_block(typename A::Value entry, F&& f) {
    if (!A::is_object(entry)) {
        return;
    }
    if (const auto message = object_member<A>(entry, "message")) {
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

// simdjson's parse of `text` (with its padding readable), or nullopt when it
// refuses the text. Memory it could not get is thrown as std::bad_alloc: a
// text that found no room is not a text that is no JSON.
inline std::optional<simdjson::dom::element> dom_parse(simdjson::dom::parser& parser,
                                                       std::string_view text) {
    simdjson::dom::element root;
    const auto error = parser.parse(text.data(), text.size(), false).get(root);
    if (error == simdjson::MEMALLOC) {
        throw std::bad_alloc();
    }
    if (error != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return root;
}

// When `text` is one JSON document, calls f(ScanAccess{}, root) on it in
// place; false otherwise. It takes what with_decoded takes (the general
// reader's rules, simdjson's depth limit) and reads the same values from it,
// building no tape for the values that nothing reads.
template <typename F>
bool with_scanned(ScannedLine& line, std::string_view text, F&& f) {
    if (!util::is_json_document(text, simdjson::DEFAULT_MAX_DEPTH, &line.ends)) {
        return false;
    }
    line.end = text.data() + text.size();
    line.strings.clear();
    f(ScanAccess{}, ScanAccess::Value{util::skip_json_space(text.data(), line.end), &line});
    return true;
}

// Decodes `text` and calls f(A{}, root) with the accessors that fit: simdjson
// parses in place (the text keeps its padding); what it refuses is read once
// more by the general reader, after `shape` (nullptr: whole), because simdjson
// refuses some valid JSON (integers beyond 64 bits, 1e400, lone surrogate
// escapes). False when neither reader takes it.
template <typename F>
bool with_decoded(simdjson::dom::parser& parser, std::string_view text,
                  const util::JsonShape* shape, F&& f) {
    if (const auto root = dom_parse(parser, text)) {
        f(DomAccess{}, *root);
        return true;
    }
    // The depth limit is simdjson's own, so that nothing is lost for its depth alone.
    if (const auto parsed =
            util::read_json(text, shape, static_cast<int>(simdjson::DEFAULT_MAX_DEPTH))) {
        f(JsonAccess{}, &*parsed);
        return true;
    }
    return false;
}

}  // namespace torvan_precommit::agents::entire::formats
