// Which token usage a checkpoint reports, and the loose coercions of metadata
// values into a number or a text.
#include "torvan_precommit/agents/entire/entire.hpp"

#include <charconv>
#include <cmath>

namespace torvan_precommit::agents::entire::detail {

namespace {

const Json& member_of(const Json& object, std::string_view key) {
    return util::member_or_null(object, key);
}

}  // namespace

double _safe_float(const Json& val) {
    switch (val.type()) {
        case Json::value_t::number_integer:
            return static_cast<double>(val.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(val.get<std::uint64_t>());
        case Json::value_t::number_float:
            return val.get<double>();
        case Json::value_t::binary:  // an integer beyond 64 bits: the nearest double
            if (const auto digits = util::big_integer_digits(val)) {
                double number = 0.0;
                const auto [end, ec] =
                    std::from_chars(digits->data(), digits->data() + digits->size(), number);
                (void)end;
                if (ec == std::errc::result_out_of_range) {
                    number = digits->front() == '-' ? -HUGE_VAL : HUGE_VAL;
                }
                return number;
            }
            return 0.0;
        default:  // booleans, strings (never parsed), null, arrays, objects
            return 0.0;
    }
}

std::optional<std::string> _safe_str(const Json& val) {
    if (val.is_null()) {
        return std::nullopt;
    }
    return util::text_form(val);
}

bool _tu_nonzero(const Json& token_usage) {
    if (!token_usage.is_object()) {
        return false;
    }
    for (const auto key : TOKEN_KEYS) {
        if (base::safe_int(member_of(token_usage, key)) != 0) {
            return true;
        }
    }
    return false;
}

Json _sum_token_usages(const std::vector<Json>& token_usages) {
    std::array<std::int64_t, TOKEN_KEYS.size()> totals{};
    for (const auto& usage : token_usages) {
        if (!usage.is_object()) {
            continue;
        }
        for (std::size_t i = 0; i < TOKEN_KEYS.size(); ++i) {
            totals[i] =
                base::saturating_add(totals[i], base::safe_int(member_of(usage, TOKEN_KEYS[i])));
        }
    }
    Json sum = Json::object();
    for (std::size_t i = 0; i < TOKEN_KEYS.size(); ++i) {
        sum[std::string(TOKEN_KEYS[i])] = totals[i];
    }
    return sum;
}

Json _resolve_tokens(const Json& root_tu, const std::vector<Json>& session_tus) {
    if (_tu_nonzero(root_tu)) {
        return root_tu;
    }
    // The per-session sum only stands in for a root aggregate left empty; it is
    // never added to a non-zero root, so nothing is counted twice.
    Json sum = _sum_token_usages(session_tus);
    if (_tu_nonzero(sum)) {
        return sum;
    }
    if (root_tu.is_object()) {
        return root_tu;
    }
    return nullptr;
}

}  // namespace torvan_precommit::agents::entire::detail
