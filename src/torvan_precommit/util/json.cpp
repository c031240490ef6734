/*
 * Gives the JSON value type its shared rules: how text is parsed, how integers beyond 64 bits are
 * held, which values count as true and how a value is written as text. Parsing is handed to
 * read_json with no shape, so the whole document is built. Big integers travel as tagged binary
 * values, and is_truthy and text_form both recognise them through big_integer_digits. The member
 * lookups return pointers or references into the value they are given and copy nothing.
 */
#include "torvan_precommit/util/json.hpp"

#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace torvan_precommit::util {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::optional<Json> parse_json(std::string_view text, int max_depth) {
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        return std::nullopt;
    }
    return read_json(text, nullptr, max_depth);
}

// The digits are stored as they come, without a check, so the caller must pass a valid decimal
// integer that does not fit in 64 bits; is_truthy relies on it not being zero.
Json make_big_integer(std::string_view digits) {
    Json::binary_t::container_type bytes(digits.begin(), digits.end());
    return Json::binary(std::move(bytes), BIG_INTEGER_SUBTYPE);
}

std::optional<std::string_view> big_integer_digits(const Json& value) {
    if (!value.is_binary()) {
        return std::nullopt;
    }
    const auto& bytes = value.get_binary();
    // The subtype is what tells a big integer from other binary data, so both its presence and its
    // value are tested.
    if (!bytes.has_subtype() || bytes.subtype() != BIG_INTEGER_SUBTYPE) {
        return std::nullopt;
    }
    // The view points into the bytes of `value`, so it must not outlive that value or a change to
    // it.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool is_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // nan counts as true
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::binary:
            return big_integer_digits(value).has_value();  // never zero
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
    }
    return false;
}

// Takes the shortest digits and the decimal exponent from std::to_chars, then lays them out again
// as plain or scientific notation. Zero needs no case of its own: "0e+00" gives the digit "0" with
// exponent 0, and so "0.0".
std::string float_text(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+16".
    std::array<char, 64> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for a double
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // The part after 'e' has a sign and at least two digits, such as "+16" or "-05"; atoi reads
    // both forms.
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    // Exponents from -4 to 15 are written out in full: 0.0001 stays plain while 0.00001 becomes
    // "1e-05", and 1e15 stays plain while 1e16 becomes "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // atoi dropped the leading zero, so it is put back to give the exponent at least two
        // digits.
        if (magnitude < 10) {
            out.push_back('0');
        }
        out.append(std::to_string(magnitude));
        return out;
    }
    if (exponent < 0) {
        out.append("0.");
        // For 0.00015 the digits are "15" and the exponent is -4, so three zeros go in between:
        // "0.00015".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits);
        return out;
    }
    const auto int_digits = static_cast<std::size_t>(exponent) + 1;
    // With exponent 3 there are four integer digits. The digits "15" are filled up with two zeros
    // to "1500.0", while "12345" is split into "1234.5".
    if (digits.size() <= int_digits) {
        out.append(digits);
        out.append(int_digits - digits.size(), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, int_digits);
        out.push_back('.');
        out.append(digits, int_digits);
    }
    return out;
}

std::string text_form(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "None";
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return float_text(value.get<double>());
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::binary:
            if (const auto digits = big_integer_digits(value)) {
                // The digits go out bare, the same form that a 64-bit integer gets.
                return std::string(*digits);
            }
            break;
        case Json::value_t::array:
        case Json::value_t::object:
            break;
    }
    return to_compact_json_text(value);
}

// The pointer leads into `value` itself, so it holds only while that value lives and its members
// are not changed.
const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json& member_or_null(const Json& value, std::string_view key) {
    // One shared null serves every miss, so a reference can be returned without a temporary that
    // would die with the call.
    static const Json null_value;
    const Json* found = find_member(value, key);
    return found == nullptr ? null_value : *found;
}

}  // namespace torvan_precommit::util
