/*
 * Reads JSON text by recursive descent, in one pass over a single position that every parsing
 * method moves forward. A shape chooses which parts become values, while the rest goes through the
 * same grammar checks without being built, so validity does not depend on the shape. Each method
 * starts at the first character of its token and leaves the position just behind it; the callers
 * skip the white space between tokens. An error at any depth throws Invalid, which read_json turns
 * into nullopt.
 */
#include "torvan_precommit/util/json_reader.hpp"

#include "torvan_precommit/util/json_chars.hpp"
#include "torvan_precommit/util/json_object_builder.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace torvan_precommit::util {

namespace {

// Carries no details, because the caller learns only that the text is not valid.
struct Invalid {};

[[noreturn]] void fail() {
    throw Invalid{};
}

// Reads one document and is then spent, since the position is not reset. It holds a view, so the
// text must outlive it. Containers pass their depth plus one to their children, which bounds the
// recursion.
class Reader {
  public:
    Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    Json document(const JsonShape* shape) {
        skip_space();
        Json value = this->value(shape, true, 0);
        skip_space();
        if (pos_ != text_.size()) {
            fail();  // a second value, garbage, or a NUL byte after the value
        }
        return value;
    }

  private:
    // Gives '\0' at the end of the text, so callers can compare without a bounds check. A real NUL
    // byte looks the same but is no valid token either: value() sends both to number(), which
    // fails for want of a digit.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    bool at_end() const { return pos_ >= text_.size(); }

    void skip_space() {
        while (pos_ < text_.size() && is_json_space(text_[pos_])) {
            ++pos_;
        }
    }

    void expect(char c) {
        if (at_end() || text_[pos_] != c) {
            fail();
        }
        ++pos_;
    }

    void literal(std::string_view word) {
        // Near the end of the text substr gives a shorter piece, which cannot equal the word, so a
        // cut-off "tru" fails here.
        if (text_.substr(pos_, word.size()) != word) {
            fail();
        }
        pos_ += word.size();
    }

    void open_container(int depth) const {
        // The outermost container has depth 0, so max_depth is the number of levels allowed: with
        // 1, "[1]" passes and "[[1]]" fails. Scalars are not counted.
        if (depth >= max_depth_) {
            fail();
        }
    }

    // The value at pos_. `build` false: read and validate only (the result is
    // null). `shape`: what of it to build when `build` is true.
    Json value(const JsonShape* shape, bool build, int depth) {
        switch (peek()) {
            case '{':
                return object(shape, build, depth);
            case '[':
                return array(shape, build, depth);
            case '"': {
                if (!build) {
                    // Without an output the string is still checked in full, escapes and UTF-8
                    // included.
                    string(nullptr);
                    return Json();
                }
                std::string text;
                string(&text);
                return Json(std::move(text));
            }
            case 't':
                literal("true");
                return build ? Json(true) : Json();
            case 'f':
                literal("false");
                return build ? Json(false) : Json();
            case 'n':
                literal("null");
                return Json();
            default:
                // Any character that starts no other value ends up here, so number() also rejects
                // garbage and a missing value.
                return number(build);
        }
    }

    // Works in one of three ways: builds all members when there is no shape, builds only those the
    // shape names, or only validates. When a shape names no members, the result tells no more than
    // whether the object was empty.
    Json object(const JsonShape* shape, bool build, int depth) {
        open_container(depth);
        ++pos_;  // '{'
        const bool whole = build && shape == nullptr;
        const bool picked = build && shape != nullptr && !shape->members.empty();
        detail::ObjectBuilder members;
        bool any = false;
        skip_space();
        if (peek() == '}') {
            ++pos_;
        } else {
            while (true) {
                skip_space();
                if (peek() != '"') {
                    fail();
                }
                std::string key;
                // The name is decoded only when it will be stored or compared; otherwise it is
                // just validated.
                string(whole || picked ? &key : nullptr);
                skip_space();
                expect(':');
                skip_space();
                any = true;
                if (whole) {
                    Json member = value(nullptr, true, depth + 1);
                    members.add(std::move(key), std::move(member));
                } else if (picked) {
                    const JsonShape* member_shape = nullptr;
                    bool wanted = false;
                    for (const auto& [name, sub] : shape->members) {
                        if (name == key) {
                            wanted = true;
                            // The sub-shape may be null, which means that this member is built
                            // whole; that is why `wanted` is kept as a separate flag.
                            member_shape = sub;
                            break;
                        }
                    }
                    // A member that is not wanted still has to be read, to validate it and to
                    // reach the next one. Its null result is dropped.
                    Json member = value(member_shape, wanted, depth + 1);
                    if (wanted) {
                        // The builder settles repeated names: for {"a":1,"b":2,"a":3} the member
                        // "a" stays first and takes the value 3.
                        members.add(std::move(key), std::move(member));
                    }
                } else {
                    value(nullptr, false, depth + 1);
                }
                skip_space();
                if (peek() == ',') {
                    ++pos_;
                    // The next round demands a quote, so a trailing comma as in {"a":1,} fails.
                    continue;
                }
                expect('}');
                break;
            }
        }
        if (!build) {
            return Json();
        }
        if (whole || picked) {
            return members.into_object();
        }
        Json stand_in(Json::value_t::object);
        if (any) {
            stand_in[""] = nullptr;
        }
        return stand_in;
    }

    // Builds all elements when there is no shape, builds and filters them when the shape describes
    // its elements, and otherwise only validates them.
    Json array(const JsonShape* shape, bool build, int depth) {
        open_container(depth);
        ++pos_;  // '['
        const bool whole = build && shape == nullptr;
        const JsonShape* element_shape = build && shape != nullptr ? shape->elements : nullptr;
        Json result(Json::value_t::array);
        auto* elements = &result.get_ref<Json::array_t&>();
        bool any = false;
        skip_space();
        if (peek() == ']') {
            ++pos_;
        } else {
            while (true) {
                skip_space();
                any = true;
                if (whole) {
                    elements->push_back(value(nullptr, true, depth + 1));
                } else if (element_shape != nullptr) {
                    Json element = value(element_shape, true, depth + 1);
                    // The filter runs on the element as built, so it sees only those parts that
                    // the element's shape selects. Without a filter all elements stay.
                    if (element_shape->keep == nullptr || element_shape->keep(element)) {
                        elements->push_back(std::move(element));
                    }
                } else {
                    // After a comma a value is required, so in "[1,]" the ']' reaches number() and
                    // fails.
                    value(nullptr, false, depth + 1);
                }
                skip_space();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect(']');
                break;
            }
        }
        if (!build) {
            return Json();
        }
        if (!whole && element_shape == nullptr && any) {
            elements->emplace_back(nullptr);  // stand-in: non-empty
        }
        return result;
    }

    unsigned hex4() {
        // Checked once up front, so the loop can read four characters without testing for the end.
        if (pos_ + 4 > text_.size()) {
            fail();
        }
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = json_hex_value(text_[pos_++]);
            if (digit < 0) {
                fail();
            }
            // Each digit shifts the earlier ones up by four bits: "00e9" ends as 0xE9.
            unit = (unit << 4) | static_cast<unsigned>(digit);
        }
        return unit;
    }

    // One escape after its backslash; appends its character to `out` if given.
    void escape(std::string* out) {
        if (at_end()) {
            fail();
        }
        const char c = text_[pos_++];
        if (c == 'u') {
            char32_t cp = hex4();
            // A high surrogate followed by an escaped low one is one code
            // point; any other surrogate stands alone and is kept as such.
            if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                const std::size_t save = pos_;
                pos_ += 2;
                const char32_t low = hex4();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    // The second escape is no low surrogate, so the position goes back to its
                    // backslash and string() reads it as a character of its own.
                    pos_ = save;
                }
            }
            if (out != nullptr) {
                append_utf8(*out, cp);
            }
            return;
        }
        const char plain = json_short_escape_value(c);
        if (plain == '\0') {
            fail();
        }
        if (out != nullptr) {
            out->push_back(plain);
        }
    }

    // Length of the valid UTF-8 sequence at pos_ (lead byte >= 0x80), or fails.
    std::size_t utf8_sequence() const {
        const std::size_t length = valid_utf8_sequence(text_.substr(pos_));
        if (length == 0) {
            fail();
        }
        return length;
    }

    // The string at pos_ (its opening quote); decoded into `out` if given.
    void string(std::string* out) {
        ++pos_;  // '"'
        while (true) {
            const std::size_t run = pos_;
            while (pos_ < text_.size()) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative
                // there and be taken for control characters.
                const auto c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
                    break;
                }
                ++pos_;
            }
            if (out != nullptr) {
                // Plain ASCII is copied a whole run at a time; the run is empty when two special
                // characters follow each other.
                out->append(text_.data() + run, pos_ - run);
            }
            if (at_end()) {
                fail();
            }
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return;
            }
            if (c == '\\') {
                ++pos_;
                escape(out);
            } else if (c < 0x20) {
                fail();  // control characters must be escaped
            } else {
                const std::size_t length = utf8_sequence();
                if (out != nullptr) {
                    out->append(text_.data() + pos_, length);
                }
                pos_ += length;
            }
        }
    }

    // Returns how many digits were passed. None is not an error here; the callers decide that.
    std::size_t digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_json_digit(text_[pos_])) {
            ++pos_;
        }
        return pos_ - start;
    }

    Json number(bool build) {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) {
            ++pos_;
        }
        const std::size_t int_start = pos_;
        // A leading zero stands alone: in "01" the number ends after the 0, and whoever reads on
        // fails at the 1.
        if (peek() == '0') {
            ++pos_;
        } else if (digits() == 0) {
            fail();
        }
        const std::size_t int_end = pos_;
        bool is_integer = true;
        if (peek() == '.') {
            ++pos_;
            if (digits() == 0) {
                fail();
            }
            // A fraction or an exponent makes the number a float even when its value is whole, as
            // in 1.0 or 1e3.
            is_integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') {
                ++pos_;
            }
            if (digits() == 0) {
                fail();
            }
            is_integer = false;
        }
        if (!build) {
            return Json();
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        if (is_integer) {
            // The digits go along without their sign, since they are parsed as an unsigned
            // magnitude.
            return integer(token, text_.substr(int_start, int_end - int_start), negative);
        }
        return floating(token);
    }

    static Json integer(std::string_view token, std::string_view magnitude_digits, bool negative) {
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(
            magnitude_digits.data(), magnitude_digits.data() + magnitude_digits.size(), magnitude);
        (void)end;
        // The digits are known to be there and valid, so the one possible error is a magnitude
        // beyond 64 bits, which goes on to the big integer below.
        if (ec == std::errc{}) {
            // Non-negative integers are unsigned numbers, -0 included, as the
            // fast parser's values are converted too.
            if (!negative || magnitude == 0) {
                return Json(magnitude);
            }
            constexpr auto LIMIT = std::uint64_t{1} << 63;
            if (magnitude < LIMIT) {
                return Json(-static_cast<std::int64_t>(magnitude));
            }
            // The magnitude 2^63 has no positive std::int64_t to negate, so the lowest value is
            // given directly. One step further, -9223372036854775809 becomes a big integer.
            if (magnitude == LIMIT) {
                return Json(std::numeric_limits<std::int64_t>::min());
            }
        }
        // The whole token is kept, so a minus sign stays in front of the digits.
        return make_big_integer(token);
    }

    static Json floating(std::string_view token) {
        double value = 0.0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        (void)end;
        // from_chars reports the same error for too large and too small and leaves `value`
        // unchanged, so the token itself has to tell which it was.
        if (ec == std::errc::result_out_of_range) {
            value = out_of_range_value(token);
        }
        return Json(value);
    }

    // The value of a number too large or too small for a double: an infinity or
    // a zero, with its sign. The decimal exponent of its first significant digit
    // tells which.
    static double out_of_range_value(std::string_view token) {
        const bool negative = token.front() == '-';
        const std::size_t e_pos = token.find_first_of("eE");
        const std::string_view mantissa =
            token.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0));
        long long exponent = 0;
        if (e_pos != std::string_view::npos) {
            std::string_view exp_text = token.substr(e_pos + 1);
            const bool exp_negative = exp_text.front() == '-';
            if (exp_text.front() == '+' || exp_negative) {
                exp_text.remove_prefix(1);
            }
            for (const char c : exp_text) {
                // The cap keeps a very long exponent from overflowing the sum, and a billion is
                // already far outside the range of a double.
                exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
            }
            if (exp_negative) {
                exponent = -exponent;
            }
        }
        const std::size_t dot = mantissa.find('.');
        const std::size_t int_digits = dot == std::string_view::npos ? mantissa.size() : dot;
        long long magnitude = 0;
        for (std::size_t i = 0; i < mantissa.size(); ++i) {
            if (mantissa[i] >= '1' && mantissa[i] <= '9') {
                // Gives the power of ten of the first non-zero digit: 2 for the 1 in "123", -3 for
                // the 1 in "0.001".
                magnitude = i < int_digits ? static_cast<long long>(int_digits - i) - 1
                                           : -static_cast<long long>(i - int_digits);
                break;
            }
        }
        // The sign of the sum is enough, because only numbers outside a double's range get here:
        // 1e400 gives 0 + 400 and so infinity, 0.001e-400 gives -3 - 400 and so zero.
        const bool overflow = magnitude + exponent > 0;
        const double result = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -result : result;
    }

    std::string_view text_;
    // Never passes text_.size(), so text_.substr(pos_) cannot throw.
    std::size_t pos_ = 0;
    int max_depth_;
};

}  // namespace

std::optional<Json> read_json(std::string_view text, const JsonShape* shape, int max_depth) {
    try {
        // Only Invalid is caught; other exceptions, such as a failed allocation, go on to the
        // caller.
        return Reader(text, max_depth).document(shape);
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

}  // namespace torvan_precommit::util
