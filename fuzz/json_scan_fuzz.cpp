// The JSON scanner: it takes a text exactly when the general reader does, it
// tells exactly which of those simdjson refuses, and walking the text in
// place (with and without its index of value ends) gives the document the
// general reader builds, byte for byte once written.
#include <simdjson.h>

#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/json_scan.hpp"
#include "torvan_precommit/util/json_text.hpp"

namespace util = torvan_precommit::util;
using util::Json;

namespace {

// Small enough that inputs reach it.
constexpr std::size_t MAX_DEPTH = 12;

Json rebuilt(const char* at, const char* end, const util::JsonValueEnds* ends) {
    const auto next = [&](const char* p) { return util::skip_json_space(p, end); };
    switch (*at) {
        case '{': {
            Json object = Json::object();
            at = next(at + 1);
            while (*at == '"') {
                const auto raw = util::raw_json_string(at, end);
                std::string name;
                util::decode_json_string(raw, name);
                at = next(next(raw.data() + raw.size() + 1) + 1);
                object[name] = rebuilt(at, end, ends);  // the last of a name wins
                at = next(util::skip_json_value(at, end, ends));
                at = *at == ',' ? next(at + 1) : at;
            }
            return object;
        }
        case '[': {
            Json array = Json::array();
            at = next(at + 1);
            while (*at != ']') {
                array.push_back(rebuilt(at, end, ends));
                at = next(util::skip_json_value(at, end, ends));
                at = *at == ',' ? next(at + 1) : at;
            }
            return array;
        }
        case '"': {
            std::string text;
            util::decode_json_string(util::raw_json_string(at, end), text);
            return text;
        }
        default: {
            const std::string_view token(
                at, static_cast<std::size_t>(util::skip_json_value(at, end, ends) - at));
            const auto value = util::read_json(token, nullptr, 1);
            FUZZ_CHECK(value.has_value());
            return *value;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's bytes, so that reading past them is caught.
    const std::string text(torvan_fuzz::as_text(data, size));
    const auto read = util::read_json(text, nullptr, static_cast<int>(MAX_DEPTH));
    util::JsonValueEnds ends;
    FUZZ_CHECK(util::is_json_document(text, MAX_DEPTH) == read.has_value());
    FUZZ_CHECK(util::is_json_document(text, MAX_DEPTH, &ends) == read.has_value());
    if (!read) {
        return 0;
    }
    bool beyond_fast_parser = false;
    FUZZ_CHECK(util::is_json_document(text, MAX_DEPTH, nullptr, &beyond_fast_parser));
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    const simdjson::padded_string padded(text);
    FUZZ_CHECK((parser.parse(padded).get(element) == simdjson::SUCCESS) == !beyond_fast_parser);

    const char* end = text.data() + text.size();
    const char* root = util::skip_json_space(text.data(), end);
    const auto expected = util::to_compact_json_text(*read);
    FUZZ_CHECK(util::to_compact_json_text(rebuilt(root, end, nullptr)) == expected);
    FUZZ_CHECK(util::to_compact_json_text(rebuilt(root, end, &ends)) == expected);
    FUZZ_CHECK(util::skip_json_space(util::skip_json_value(root, end, &ends), end) == end);
    return 0;
}
