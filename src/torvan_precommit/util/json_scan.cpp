#include "torvan_precommit/util/json_scan.hpp"

#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_chars.hpp"
#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvan_precommit::util {

namespace {

// The first byte of a string's content at or after `at` that is a quote, a
// backslash or, with `all`, a control character or a byte of a multi-byte
// sequence; `end` when there is none. Most of a transcript line is string
// content, so it is searched sixteen bytes at a time.
template <bool all>
const char* next_special(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; end - at >= 16; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
        if (all) {
            // Signed bytes: below 0x20 are the control characters and 0x80-0xFF.
            hits = _mm_or_si128(hits, _mm_cmplt_epi8(chunk, space));
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return at + __builtin_ctz(mask);
        }
    }
#endif
    for (; at != end; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || (all && (c < 0x20 || c >= 0x80))) {
            return at;
        }
    }
    return end;
}

bool is_hex4(const char* at, const char* end) {
    if (end - at < 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (json_hex_value(at[i]) < 0) {
            return false;
        }
    }
    return true;
}

unsigned hex4(const char* at) {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
        unit = (unit << 4) | static_cast<unsigned>(json_hex_value(at[i]));
    }
    return unit;
}

// Past the closing quote of the string that opens at `at`, or nullptr when
// it is not a valid string. Every \u escape stands on its own here: a pair of
// surrogates is two valid escapes, and a lone one is valid too.
const char* checked_string_end(const char* at, const char* end) {
    ++at;  // '"'
    while (true) {
        at = next_special<true>(at, end);
        if (at == end) {
            return nullptr;
        }
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            return at + 1;
        }
        if (c == '\\') {
            ++at;
            if (at == end) {
                return nullptr;
            }
            if (json_short_escape_value(*at) != '\0') {
                ++at;
            } else if (*at == 'u' && is_hex4(at + 1, end)) {
                at += 5;
            } else {
                return nullptr;
            }
        } else if (c < 0x20) {
            return nullptr;  // control characters must be escaped
        } else {
            const std::size_t length =
                valid_utf8_sequence(std::string_view(at, static_cast<std::size_t>(end - at)));
            if (length == 0) {
                return nullptr;
            }
            at += length;
        }
    }
}

// Past the number that begins at `at`, or nullptr when there is none.
const char* checked_number_end(const char* at, const char* end) {
    const auto digits = [&] {
        const char* start = at;
        while (at != end && is_json_digit(*at)) {
            ++at;
        }
        return at != start;
    };
    if (at != end && *at == '-') {
        ++at;
    }
    if (at != end && *at == '0') {
        ++at;
    } else if (!digits()) {
        return nullptr;
    }
    if (at != end && *at == '.') {
        ++at;
        if (!digits()) {
            return nullptr;
        }
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-')) {
            ++at;
        }
        if (!digits()) {
            return nullptr;
        }
    }
    return at;
}

const char* checked_literal_end(const char* at, const char* end, std::string_view word) {
    if (static_cast<std::size_t>(end - at) < word.size() ||
        std::string_view(at, word.size()) != word) {
        return nullptr;
    }
    return at + word.size();
}

}  // namespace

namespace {

// True when simdjson refuses the number token: an integer beyond 64 bits or
// a number whose double is infinite (the general reader's values tell).
bool is_beyond_fast_parser(std::string_view number) {
    // Too few digits to leave the range: 18 (with the sign) for an integer,
    // 300 for a number without an exponent.
    if (number.find_first_of(".eE") == std::string_view::npos) {
        if (number.size() <= 18) {
            return false;
        }
    } else if (number.find_first_of("eE") == std::string_view::npos && number.size() <= 300) {
        return false;
    }
    const auto value = read_json(number, nullptr, 1);
    if (!value) {
        return false;
    }
    if (value->is_number_float()) {
        return std::isinf(value->get<double>());
    }
    return big_integer_digits(*value).has_value();
}

// True when a string (between its quotes, valid) escapes a surrogate that is
// not half of a pair, which simdjson refuses.
bool has_lone_surrogate(const char* at, const char* close) {
    if (std::string_view(at, static_cast<std::size_t>(close - at)).find('\\') ==
        std::string_view::npos) {
        return false;
    }
    for (; at != close; ++at) {
        if (*at != '\\') {
            continue;
        }
        ++at;
        if (*at != 'u') {
            continue;
        }
        const unsigned unit = hex4(at + 1);
        at += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return true;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (close - at < 7 || at[1] != '\\' || at[2] != 'u') {
                return true;
            }
            const unsigned low = hex4(at + 3);
            if (low < 0xDC00 || low > 0xDFFF) {
                return true;
            }
            at += 6;
        }
    }
    return false;
}

}  // namespace

bool is_json_document(std::string_view text, std::size_t max_depth, JsonValueEnds* ends,
                      bool* beyond_fast_parser) {
    if (beyond_fast_parser != nullptr) {
        *beyond_fast_parser = false;
    }
    // A string just checked, for the lone surrogates of beyond_fast_parser.
    const auto check_string = [&](const char* begin, const char* past) {
        if (beyond_fast_parser != nullptr && !*beyond_fast_parser &&
            has_lone_surrogate(begin + 1, past - 1)) {
            *beyond_fast_parser = true;
        }
    };
    const char* at = text.data();
    const char* const end = at + text.size();
    // The open containers, innermost last: '{' or '['; with `ends`, the index
    // of each one's span there (or none once it is full).
    std::string open;
    std::vector<std::size_t> open_spans;
    constexpr std::size_t NO_SPAN = ~std::size_t{0};
    if (ends != nullptr) {
        ends->spans.clear();
    }
    const auto close = [&] {
        if (ends != nullptr) {
            if (open_spans.back() != NO_SPAN) {
                ends->spans[open_spans.back()].second = at;
            }
            open_spans.pop_back();
        }
        open.pop_back();
    };
    at = skip_json_space(at, end);
    while (true) {
        // A value begins at `at`.
        if (at == end) {
            return false;
        }
        bool opened = false;
        switch (*at) {
            case '{':
            case '[':
                if (open.size() >= max_depth) {
                    return false;
                }
                open.push_back(*at);
                if (ends != nullptr) {
                    const bool room = ends->spans.size() < JsonValueEnds::CAP;
                    open_spans.push_back(room ? ends->spans.size() : NO_SPAN);
                    if (room) {
                        ends->spans.emplace_back(at, nullptr);
                    }
                }
                at = skip_json_space(at + 1, end);
                if (at != end && *at == (open.back() == '{' ? '}' : ']')) {
                    ++at;
                    close();
                } else {
                    opened = true;
                }
                break;
            case '"': {
                const char* begin = at;
                at = checked_string_end(at, end);
                if (at != nullptr) {
                    check_string(begin, at);
                }
                if (ends != nullptr && at != nullptr &&
                    static_cast<std::size_t>(at - begin) >= JsonValueEnds::LONG_STRING &&
                    ends->spans.size() < JsonValueEnds::CAP) {
                    ends->spans.emplace_back(begin, at);
                }
                break;
            }
            case 't':
                at = checked_literal_end(at, end, "true");
                break;
            case 'f':
                at = checked_literal_end(at, end, "false");
                break;
            case 'n':
                at = checked_literal_end(at, end, "null");
                break;
            default: {
                const char* begin = at;
                at = checked_number_end(at, end);
                if (beyond_fast_parser != nullptr && at != nullptr && !*beyond_fast_parser &&
                    is_beyond_fast_parser({begin, static_cast<std::size_t>(at - begin)})) {
                    *beyond_fast_parser = true;
                }
                break;
            }
        }
        if (at == nullptr) {
            return false;
        }
        if (!opened) {
            // After a value: a comma and the next, or the end of containers.
            while (true) {
                at = skip_json_space(at, end);
                if (open.empty()) {
                    return at == end;
                }
                if (at == end) {
                    return false;
                }
                if (*at == ',') {
                    at = skip_json_space(at + 1, end);
                    break;
                }
                if (*at != (open.back() == '{' ? '}' : ']')) {
                    return false;
                }
                ++at;
                close();
            }
        }
        if (open.back() == '{') {
            // A member: its name and colon, then its value.
            if (at == end || *at != '"') {
                return false;
            }
            const char* name = at;
            at = checked_string_end(at, end);
            if (at == nullptr) {
                return false;
            }
            check_string(name, at);
            at = skip_json_space(at, end);
            if (at == end || *at != ':') {
                return false;
            }
            at = skip_json_space(at + 1, end);
        }
    }
}

const char* skip_json_space(const char* at, const char* end) {
    while (at != end && is_json_space(*at)) {
        ++at;
    }
    return at;
}

namespace {

// Past the closing quote of a valid string that opens at `at`.
const char* string_end(const char* at, const char* end) {
    ++at;
    while (true) {
        at = next_special<false>(at, end);
        if (*at == '"') {
            return at + 1;
        }
        at += 2;  // a backslash and the character it escapes
    }
}

}  // namespace

const char* skip_json_value(const char* at, const char* end, const JsonValueEnds* ends) {
    if (ends != nullptr && (*at == '{' || *at == '[' || *at == '"')) {
        const auto& spans = ends->spans;
        const auto found =
            std::lower_bound(spans.begin(), spans.end(), at,
                             [](const std::pair<const char*, const char*>& span,
                                const char* begin) { return std::less<>()(span.first, begin); });
        if (found != spans.end() && found->first == at) {
            return found->second;
        }
    }
    switch (*at) {
        case '"':
            return string_end(at, end);
        case '{':
        case '[': {
            std::size_t depth = 0;
            do {
                const char c = *at;
                if (c == '"') {
                    at = string_end(at, end);
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    --depth;
                }
                ++at;
            } while (depth != 0);
            return at;
        }
        case 't':
        case 'n':
            return at + 4;
        case 'f':
            return at + 5;
        default:
            while (at != end && (is_json_digit(*at) || *at == '-' || *at == '+' || *at == '.' ||
                                 *at == 'e' || *at == 'E')) {
                ++at;
            }
            return at;
    }
}

std::string_view raw_json_string(const char* at, const char* end) {
    const char* close = string_end(at, end);
    return {at + 1, static_cast<std::size_t>(close - at - 2)};
}

void decode_json_string(std::string_view raw, std::string& out) {
    const char* at = raw.data();
    const char* const end = at + raw.size();
    while (at != end) {
        const char* special = next_special<false>(at, end);
        out.append(at, static_cast<std::size_t>(special - at));
        at = special;
        if (at == end) {
            return;
        }
        const char c = at[1];
        at += 2;
        if (c != 'u') {
            out.push_back(json_short_escape_value(c));  // the text is valid: c is one
            continue;
        }
        char32_t cp = hex4(at);
        at += 4;
        // A high surrogate followed by an escaped low one is one code
        // point; any other surrogate stands alone and is kept as such.
        if (cp >= 0xD800 && cp <= 0xDBFF && end - at >= 6 && at[0] == '\\' && at[1] == 'u') {
            const char32_t low = hex4(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                at += 6;
            }
        }
        append_utf8(out, cp);
    }
}

}  // namespace torvan_precommit::util
