#include "torvan_precommit/util/json_members.hpp"

#include "torvan_precommit/util/json_object_builder.hpp"
#include "torvan_precommit/util/json_reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>

namespace torvan_precommit::util {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The general value of a DOM element. Non-negative integers become unsigned
// numbers, as the general reader makes them.
Json from_element(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
        case element_type::OBJECT: {
            simdjson::dom::object object;
            if (element.get_object().get(object) != simdjson::SUCCESS) {
                break;
            }
            detail::ObjectBuilder members;
            for (const auto field : object) {
                members.add(std::string(field.key), from_element(field.value));
            }
            return members.into_object();
        }
        case element_type::ARRAY: {
            Json array(Json::value_t::array);
            auto& elements = array.get_ref<Json::array_t&>();
            simdjson::dom::array children;
            if (element.get_array().get(children) != simdjson::SUCCESS) {
                break;
            }
            for (const auto child : children) {
                elements.push_back(from_element(child));
            }
            return array;
        }
        case element_type::STRING: {
            std::string_view text;
            if (element.get_string().get(text) != simdjson::SUCCESS) {
                break;
            }
            return Json(std::string(text));
        }
        case element_type::INT64: {
            const std::int64_t number = element.get_int64().value_unsafe();
            if (number >= 0) {
                return Json(static_cast<std::uint64_t>(number));
            }
            return Json(number);
        }
        case element_type::UINT64:
            return Json(element.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return Json(element.get_double().value_unsafe());
        case element_type::BOOL:
            return Json(element.get_bool().value_unsafe());
        case element_type::NULL_VALUE:
            break;
    }
    return Json();
}

// The deepest nesting of a valid JSON text, counted over its brackets outside
// strings. simdjson's own depth limit counts a scalar inside the innermost
// container as one more level, so it cannot draw the same line as parse_json.
bool deeper_than(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool is_chosen(std::string_view key, std::span<const std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::optional<Json> general_read(std::string_view text, std::span<const std::string_view> keys,
                                 int max_depth) {
    // A document that is not an object is returned whole.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') {
        return parse_json(text, max_depth);
    }
    JsonShape shape;
    for (const auto key : keys) {
        shape.members.emplace_back(std::string(key), nullptr);
    }
    // No chosen key: the shape would read as "any object"; a name that cannot
    // occur in valid text keeps it a selection of nothing.
    if (shape.members.empty()) {
        shape.members.emplace_back(std::string("\xFF"), nullptr);
    }
    return read_json(text, &shape, max_depth);
}

}  // namespace

std::optional<Json> parse_json_members(std::string_view text,
                                       std::span<const std::string_view> keys, int max_depth,
                                       std::size_t readable_padding) {
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        return std::nullopt;
    }
    if (max_depth < 1) {
        return general_read(text, keys, max_depth);
    }
    simdjson::dom::parser parser;
    const bool copy_first = readable_padding < simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    // simdjson counts at least every container as a level, so a text it takes
    // within max_depth levels is within parse_json's limit too, and the slow
    // scan of deeper_than is needed only for a text right at the limit.
    if (parser.allocate(text.size(), static_cast<std::size_t>(max_depth)) != simdjson::SUCCESS) {
        return general_read(text, keys, max_depth);
    }
    auto error = parser.parse(text.data(), text.size(), copy_first).get(root);
    bool at_the_limit = false;
    if (error == simdjson::DEPTH_ERROR) {
        if (parser.allocate(text.size(), static_cast<std::size_t>(max_depth) + 1) !=
            simdjson::SUCCESS) {
            return general_read(text, keys, max_depth);
        }
        error = parser.parse(text.data(), text.size(), copy_first).get(root);
        at_the_limit = true;
    }
    if (error != simdjson::SUCCESS) {
        // Refused: invalid, or valid JSON beyond what simdjson takes.
        return general_read(text, keys, max_depth);
    }
    if (at_the_limit && deeper_than(text, max_depth)) {
        return std::nullopt;
    }
    if (root.type() != simdjson::dom::element_type::OBJECT) {
        return from_element(root);
    }
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    detail::ObjectBuilder members;
    for (const auto field : object) {
        if (is_chosen(field.key, keys)) {
            members.add(std::string(field.key), from_element(field.value));
        }
    }
    return members.into_object();
}

}  // namespace torvan_precommit::util
