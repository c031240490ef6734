// The JSON text writer: its output is ASCII and reads back as the value written.
// Odd first byte: the rest is parsed as JSON and written back. Even first
// byte: the rest builds a value directly (any bytes in strings, any double),
// and what the writer documents holds: non-finite floats come back as their
// text form, lone surrogates as themselves.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace util = torvan_precommit::util;
using util::Json;

namespace {

constexpr int BUILD_MAX_DEPTH = 24;

// What the readers produce: UTF-8 in which a surrogate may stand alone (from a
// lone \ud800 escape). Such text is written and read back byte for byte; a
// high surrogate right before a low one would read back as one code point.
bool reader_text(std::string_view text) {
    bool after_high = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const auto cp = util::decode_code_point_or_surrogate(text, pos);
        if (cp == util::REPLACEMENT_CHARACTER && pos - start != 3) {
            return false;
        }
        if (after_high && cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        after_high = cp >= 0xD800 && cp <= 0xDBFF;
    }
    return true;
}

Json build(torvan_fuzz::ByteReader& bytes, int depth) {
    switch (bytes.byte() % 8) {
        case 0:
            return nullptr;
        case 1:
            return (bytes.byte() & 1) != 0;
        case 2:
            return bytes.value<std::int64_t>();
        case 3:
            return bytes.value<std::uint64_t>();
        case 4:
            return bytes.value<double>();
        case 5:
            return std::string(bytes.bytes(bytes.byte() % 32));
        case 6: {
            Json array = Json::array();
            const int n = depth < BUILD_MAX_DEPTH ? bytes.byte() % 5 : 0;
            for (int i = 0; i < n && !bytes.empty(); ++i) {
                array.push_back(build(bytes, depth + 1));
            }
            return array;
        }
        default: {
            Json object = Json::object();
            const int n = depth < BUILD_MAX_DEPTH ? bytes.byte() % 5 : 0;
            for (int i = 0; i < n && !bytes.empty(); ++i) {
                std::string key(bytes.bytes(bytes.byte() % 8));
                object[key] = build(bytes, depth + 1);
            }
            return object;
        }
    }
}

// `back` is what reading `written` gives, as the writer documents it.
bool reads_back_as(const Json& written, const Json& back) {
    switch (written.type()) {
        case Json::value_t::number_float: {
            const double d = written.get<double>();
            if (!std::isfinite(d)) {
                return back == util::float_text(d);
            }
            return back.is_number_float() && back.get<double>() == d;
        }
        case Json::value_t::string: {
            const auto& text = written.get_ref<const std::string&>();
            if (reader_text(text)) {
                return back == written;
            }
            return back.is_string();
        }
        case Json::value_t::array: {
            if (!back.is_array() || back.size() != written.size()) {
                return false;
            }
            for (std::size_t i = 0; i < written.size(); ++i) {
                if (!reads_back_as(written[i], back[i])) {
                    return false;
                }
            }
            return true;
        }
        case Json::value_t::object: {
            // Keys with invalid UTF-8 may collide once replaced: compare in order.
            if (!back.is_object() || back.size() > written.size()) {
                return false;
            }
            if (back.size() < written.size()) {
                return true;
            }
            auto w = written.items().begin();
            for (const auto& [key, member] : back.items()) {
                if (reader_text(w.key()) && key != w.key()) {
                    return false;
                }
                if (!reads_back_as(w.value(), member)) {
                    return false;
                }
                ++w;
            }
            return true;
        }
        default:
            return back == written;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torvan_fuzz::ByteReader bytes(torvan_fuzz::as_text(data, size));
    const bool parse_mode = (bytes.byte() & 1) != 0;
    Json value;
    if (parse_mode) {
        auto parsed = util::parse_json(bytes.rest());
        if (!parsed) {
            return 0;
        }
        value = std::move(*parsed);
    } else {
        value = build(bytes, 0);
    }
    const std::string text = util::to_json_text(value);
    for (const char c : text) {
        FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    }
    const auto back = util::parse_json(text);
    FUZZ_CHECK(back.has_value());
    // The compact form (the text form of arrays and objects) reads back alike.
    const auto compact = util::parse_json(util::to_compact_json_text(value));
    FUZZ_CHECK(compact.has_value() && *compact == *back);
    // Read text holds the same values, but for 1e400 and the like, which read as
    // infinite floats and are written as their text form.
    FUZZ_CHECK(reads_back_as(value, *back));
    return 0;
}
