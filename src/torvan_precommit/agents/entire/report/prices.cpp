#include "torvan_precommit/agents/entire/report/prices.hpp"

#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace torvan_precommit::agents::entire::report {

namespace {

using util::Json;

constexpr std::string_view FORMAT = "torvan-prices/1";
constexpr double PER_TOKENS = 1e6;

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// YYYY-MM-DD naming a day of the calendar: 2026-02-29 and 2026-99-99 are not.
bool is_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    const int last = DAYS[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
    return day <= last;
}

// Above this a price is refused: with it, the cost of every token a history
// can record (2^63 of each kind in each of 2^63 checkpoints) stays a finite
// number of dollars, and no real model costs a thousandth of it.
constexpr double MAX_DOLLARS_PER_MILLION = 1e6;

// A price member: absent is fine when optional; present it must be a number of
// dollars from 0 to MAX_DOLLARS_PER_MILLION.
bool read_price(const Json& row, std::string_view key, std::optional<double>& out,
                std::string& error) {
    const Json* value = util::find_member(row, key);
    if (value == nullptr || value->is_null()) {
        return true;
    }
    const double dollars = value->is_number() ? value->get<double>() : -1.0;
    if (!std::isfinite(dollars) || dollars < 0.0) {
        error = "a price is not a number of dollars, 0 or more";
        return false;
    }
    if (dollars > MAX_DOLLARS_PER_MILLION) {
        error = "its \"" + std::string(key) +
                "\" price is more than 1,000,000 dollars per million tokens, so its costs "
                "could not be summed";
        return false;
    }
    out = dollars;
    return true;
}

std::optional<ModelPrice> read_model_price(const Json& row, std::string& error) {
    ModelPrice price;
    const Json& from = util::member_or_null(row, "from");
    if (from.is_string() && is_day(from.get_ref<const std::string&>())) {
        price.from = from.get<std::string>();
    } else if (!from.is_null()) {
        // A day that is no day would sort after every real one and leave its
        // model unpriced without a word.
        error = "a price's \"from\" is not a calendar date (YYYY-MM-DD) or null";
        if (from.is_string()) {
            error += ": " + util::quoted_literal(from.get_ref<const std::string&>());
        }
        return std::nullopt;
    }
    std::optional<double> input;
    std::optional<double> output;
    if (!read_price(row, "input", input, error) || !read_price(row, "output", output, error) ||
        !read_price(row, "cache_write", price.cache_write, error) ||
        !read_price(row, "cache_read", price.cache_read, error)) {
        return std::nullopt;
    }
    if (!input || !output) {
        error = "a price lacks \"input\" or \"output\"";
        return std::nullopt;
    }
    price.input = *input;
    price.output = *output;
    return price;
}

bool read_names(const Json& model, std::string_view key, std::vector<std::string>& out) {
    const Json* names = util::find_member(model, key);
    if (names == nullptr) {
        return true;
    }
    if (!names->is_array()) {
        return false;
    }
    for (const auto& name : *names) {
        if (!name.is_string()) {
            return false;
        }
        auto normalized = normalize_model_name(name.get_ref<const std::string&>());
        if (!normalized.empty()) {
            out.push_back(std::move(normalized));
        }
    }
    return true;
}

// The name without a date suffix, or empty when it has none.
std::string without_date(std::string_view name) {
    const auto all_digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (name.size() > 9 && (name[name.size() - 9] == '-' || name[name.size() - 9] == '@') &&
        all_digits(name.substr(name.size() - 8))) {
        return std::string(name.substr(0, name.size() - 9));
    }
    if (name.size() > 11 && name[name.size() - 11] == '-' &&
        is_day(name.substr(name.size() - 10))) {
        return std::string(name.substr(0, name.size() - 11));
    }
    return {};
}

const PricedModel* lookup(const PriceTable& table, const std::string& name) {
    if (const auto it = table.exact.find(name); it != table.exact.end()) {
        return &table.models[it->second];
    }
    for (const auto& [prefix, index] : table.prefixes) {
        if (util::starts_with(name, prefix)) {
            return &table.models[index];
        }
    }
    return nullptr;
}

}  // namespace

std::optional<PriceTable> parse_price_table(std::string_view text, std::string& error) {
    const auto doc = util::parse_json(text);
    if (!doc || !doc->is_object()) {
        error = "it is not a JSON object";
        return std::nullopt;
    }
    const Json& format = util::member_or_null(*doc, "format");
    if (!format.is_string() || format.get_ref<const std::string&>() != FORMAT) {
        error = "its \"format\" is not \"" + std::string(FORMAT) + "\"";
        return std::nullopt;
    }
    const Json& models = util::member_or_null(*doc, "models");
    if (!models.is_array()) {
        error = "it has no \"models\" array";
        return std::nullopt;
    }
    PriceTable table;
    const Json& source = util::member_or_null(*doc, "source");
    table.source = source.is_string() ? source.get<std::string>() : std::string("your own table");
    const Json& version = util::member_or_null(*doc, "source_version");
    if (version.is_string()) {
        table.source_version = version.get<std::string>();
    }
    for (const auto& model : models) {
        const Json& id = util::member_or_null(model, "id");
        const Json& prices = util::member_or_null(model, "prices");
        if (!model.is_object() || !id.is_string() || !prices.is_array() || prices.empty()) {
            error = "a model lacks an \"id\" or a \"prices\" array";
            return std::nullopt;
        }
        PricedModel entry;
        entry.id = id.get<std::string>();
        for (const auto& row : prices) {
            auto price = row.is_object() ? read_model_price(row, error) : std::nullopt;
            if (!price) {
                error = "model " + util::quoted_literal(entry.id) + ": " +
                        (row.is_object() ? error : std::string("a price is not an object"));
                return std::nullopt;
            }
            entry.prices.push_back(std::move(*price));
        }
        std::stable_sort(entry.prices.begin(), entry.prices.end(),
                         [](const ModelPrice& a, const ModelPrice& b) { return a.from < b.from; });
        std::vector<std::string> equals{normalize_model_name(entry.id)};
        std::vector<std::string> prefixes;
        if (!read_names(model, "equals", equals) || !read_names(model, "starts_with", prefixes)) {
            error = "model " + util::quoted_literal(entry.id) +
                    ": \"equals\" or \"starts_with\" is not an array of names";
            return std::nullopt;
        }
        const auto index = table.models.size();
        table.models.push_back(std::move(entry));
        for (auto& name : equals) {
            table.exact.try_emplace(std::move(name), index);  // the first model keeps a name
        }
        for (auto& prefix : prefixes) {
            table.prefixes.emplace_back(std::move(prefix), index);
        }
    }
    std::stable_sort(table.prefixes.begin(), table.prefixes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return table;
}

std::string normalize_model_name(std::string_view recorded) {
    std::string_view name = util::trim(recorded);
    if (!name.empty() && name.back() == ']') {
        if (const auto open = name.rfind('['); open != std::string_view::npos) {
            name = util::trim(name.substr(0, open));
        }
    }
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    std::string out(name);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

const PricedModel* find_model(const PriceTable& table, std::string_view recorded) {
    const auto name = normalize_model_name(recorded);
    if (name.empty()) {
        return nullptr;
    }
    if (const auto* model = lookup(table, name)) {
        return model;
    }
    const auto undated = without_date(name);
    return undated.empty() ? nullptr : lookup(table, undated);
}

const ModelPrice* price_on(const PricedModel& model, std::string_view day) {
    const ModelPrice* found = nullptr;
    for (const auto& price : model.prices) {
        if (price.from.empty() || price.from <= day) {
            found = &price;
        }
    }
    return found;
}

double token_cost(const ModelPrice& price, const base::TokenCounters& tokens) {
    const auto dollars = [](std::int64_t count, double per_million) {
        return static_cast<double>(count) * per_million / PER_TOKENS;
    };
    return dollars(tokens.input_uncached, price.input) +
           dollars(tokens.cache_creation, price.cache_write.value_or(price.input)) +
           dollars(tokens.cache_read, price.cache_read.value_or(price.input)) +
           dollars(tokens.output, price.output);
}

std::string utc_day(std::int64_t epoch) {
    std::tm utc{};
    const std::time_t seconds = epoch;
    gmtime_r(&seconds, &utc);
    char text[16];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return std::string(text, length);
}

}  // namespace torvan_precommit::agents::entire::report
