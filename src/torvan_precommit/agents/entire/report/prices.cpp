/*
 * Reads a JSON price table, finds the priced model behind a recorded name and works out what its
 * tokens cost. parse_price_table descends through the read_ functions, which throw TableError at
 * the first fault; each level adds the provider or model concerned, and the outermost turns it
 * into an error text. find_model normalizes a name, looks in a cache shared under a mutex and
 * otherwise walks the providers' match rules. PricedModel::at then picks the price set for a
 * moment, and request_cost or band_cost applies it. price_bands lists the points where prices can
 * change, which band_cost needs to choose a tier.
 */
#include "torvan_precommit/agents/entire/report/prices.hpp"

#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <numeric>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

// Remembers the outcome per normalized name, with null for a name that matched nothing. The
// pointers lead into the table's own lists of models, so those lists must not change once a lookup
// has been made.
struct PriceTable::Lookups {
    std::mutex mutex;
    std::unordered_map<std::string, const PricedModel*> found;
};

namespace {

using util::Json;

constexpr std::string_view FORMAT = "torvan-prices/2";
// Token rates are dollars per million tokens, while the rate for requests is per thousand;
// cost_with divides by the matching one.
constexpr double PER_MILLION = 1e6;
constexpr double PER_THOUSAND = 1e3;
constexpr std::int64_t DAY = 86400;
// Rules nest no deeper than this; the package's go three deep.
constexpr int MAX_RULE_DEPTH = 32;

// Above this a price is refused: with it, the cost of every token a history
// can record (2^63 of each kind in each of 2^63 checkpoints) stays a finite
// number of dollars, and no real model costs a thousandth of it.
constexpr double MAX_PRICE = 1e6;

// Carries a fault from deep inside the readers up to parse_price_table, which catches it, so it
// does not reach that function's callers.
struct TableError {
    std::string text;
};

[[noreturn]] void fail(std::string text) {
    throw TableError{std::move(text)};
}

// 2000 is a leap year and 1900 is not.
bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Counts days from 1970-01-01. The year is taken to start in March, which puts the leap day at its
// end, so month lengths follow one formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy
// 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    // Division rounds towards zero, so negative years are shifted first. January and February of
    // year 0 get here as year -1 and must land in era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The first instant of a YYYY-MM-DD calendar day, or nullopt for any other text.
std::optional<std::int64_t> day_start(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        std::int64_t value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it is used as an index into DAYS. 2024-02-29 passes, 2023-02-29
    // does not.
    if (month < 1 || month > 12 || day < 1 ||
        day > DAYS[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0)) {
        return std::nullopt;
    }
    return days_from_civil(year, month, day) * DAY;
}

const std::string& string_of(const Json& value, std::string_view what) {
    if (!value.is_string()) {
        fail(std::string(what) + " is not a string");
    }
    return value.get_ref<const std::string&>();
}

// A rule is an object whose single key says its kind, such as {"starts_with": "abc"} or {"or":
// [...]}. The composite kinds read their parts by recursion.
MatchRule read_rule(const Json& json, int depth) {
    // Limits the recursion here, and with it that of MatchRule::holds, however deeply a table
    // nests its rules. The outermost rule has depth 0.
    if (depth > MAX_RULE_DEPTH) {
        fail("a match rule nests too deep");
    }
    if (!json.is_object() || json.size() != 1) {
        fail("a match rule is not an object of one member");
    }
    const auto member = json.begin();
    const std::string& key = member.key();
    const Json& value = *member;
    MatchRule rule;
    static const std::pair<std::string_view, MatchRule::Kind> LITERALS[] = {
        {"equals", MatchRule::Kind::equals},
        {"starts_with", MatchRule::Kind::starts_with},
        {"ends_with", MatchRule::Kind::ends_with},
        {"contains", MatchRule::Kind::contains},
        {"regex", MatchRule::Kind::regex}};
    for (const auto& [name, kind] : LITERALS) {
        if (key == name) {
            rule.kind = kind;
            rule.text = string_of(value, "a match rule's \"" + std::string(name) + "\"");
            // Compiling while the table is read refuses a bad pattern at once and spares each
            // match the work. RE2's own logging is off because the fault is reported through fail.
            if (kind == MatchRule::Kind::regex) {
                RE2::Options options;
                options.set_log_errors(false);
                auto pattern = std::make_shared<const RE2>(rule.text, options);
                if (!pattern->ok()) {
                    fail("the pattern " + util::quoted_literal(rule.text) +
                         " is not a regular expression RE2 takes: " + pattern->error());
                }
                rule.pattern = std::move(pattern);
            }
            return rule;
        }
    }
    if (key == "and" || key == "or") {
        rule.kind = key == "and" ? MatchRule::Kind::all_of : MatchRule::Kind::any_of;
        if (!value.is_array()) {
            fail("a match rule's \"" + key + "\" is not a list of rules");
        }
        // An empty list is accepted: as "and" it holds for every name, as "or" for none.
        for (const auto& part : value) {
            rule.parts.push_back(read_rule(part, depth + 1));
        }
        return rule;
    }
    if (key == "not") {
        rule.kind = MatchRule::Kind::none_of;
        rule.parts.push_back(read_rule(value, depth + 1));
        return rule;
    }
    fail("a match rule " + util::quoted_literal(key) + " is none the table format knows");
}

// Anything that is not a number becomes -1, so that one test refuses it together with negative and
// non-finite values. Zero is a valid price.
double read_number(const Json& value, std::string_view key) {
    const double number = value.is_number() ? value.get<double>() : -1.0;
    if (!std::isfinite(number) || number < 0.0) {
        fail("the price \"" + std::string(key) + "\" is not a number of dollars, 0 or more");
    }
    if (number > MAX_PRICE) {
        fail("the price \"" + std::string(key) +
             "\" is more than 1,000,000 dollars per unit, so its costs could not be summed");
    }
    return number;
}

// A price is either a bare number, which leaves the tiers empty, or an object with a base and
// tiers.
Rate read_rate(const Json& value, std::string_view key) {
    Rate rate;
    if (!value.is_object()) {
        rate.base = read_number(value, key);
        return rate;
    }
    rate.base = read_number(util::member_or_null(value, "base"), key);
    const Json& tiers = util::member_or_null(value, "tiers");
    if (!tiers.is_array()) {
        fail("the tiered price \"" + std::string(key) + "\" has no \"tiers\" list");
    }
    for (const auto& tier : tiers) {
        const Json& start = util::member_or_null(tier, "start");
        if (!start.is_number_integer() || start.get<std::int64_t>() < 0) {
            fail("a tier of \"" + std::string(key) + "\" lacks a \"start\" of 0 or more tokens");
        }
        rate.tiers.emplace_back(start.get<std::int64_t>(),
                                read_number(util::member_or_null(tier, "price"), key));
    }
    // Rate::at and Rate::in_band let the last tier passed win, which is right only with starts in
    // ascending order. Of two tiers with the same start, the one later in the table wins.
    std::stable_sort(rate.tiers.begin(), rate.tiers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return rate;
}

PriceSet read_price_set(const Json& json) {
    if (!json.is_object()) {
        fail("a price set is not an object");
    }
    PriceSet set;
    // A price that is absent stays nullopt, which differs from a price of 0: cost_with charges
    // cache tokens without a rate of their own as other tokens, but those with a rate of 0 as
    // free. Keys not listed here are ignored.
    const std::pair<std::string_view, std::optional<Rate>*> KEYS[] = {
        {"input_mtok", &set.input},
        {"output_mtok", &set.output},
        {"cache_read_mtok", &set.cache_read},
        {"cache_write_mtok", &set.cache_write},
        {"cache_write_1h_mtok", &set.cache_write_1h},
        {"requests_kcount", &set.requests}};
    for (const auto& [key, out] : KEYS) {
        if (const Json* value = util::find_member(json, key); value != nullptr) {
            *out = read_rate(*value, key);
        }
    }
    return set;
}

// 86400 itself is allowed, so that a window can run to the end of the day.
double read_second(const Json& value) {
    const double second = value.is_number() ? value.get<double>() : -1.0;
    if (!std::isfinite(second) || second < 0.0 || second > static_cast<double>(DAY)) {
        fail("a time of day is not a number of seconds from 0 to 86400");
    }
    return second;
}

PriceCondition read_condition(const Json& json) {
    PriceCondition when;
    if (json.is_null()) {
        return when;
    }
    if (!json.is_object()) {
        fail("a price's \"when\" is not an object or null");
    }
    // A start date takes precedence: when one is present, start_second and end_second are not
    // looked at.
    if (const Json* date = util::find_member(json, "start_date")) {
        const auto start =
            date->is_string() ? day_start(date->get_ref<const std::string&>()) : std::nullopt;
        if (!start) {
            fail("a price's \"start_date\" is not a calendar date (YYYY-MM-DD)");
        }
        when.kind = PriceCondition::Kind::from;
        when.from_epoch = *start;
        return when;
    }
    // Both ends are required, since a window with one end could not be tested.
    const Json* start = util::find_member(json, "start_second");
    const Json* end = util::find_member(json, "end_second");
    if (start == nullptr || end == nullptr) {
        fail("a price's \"when\" is neither a start date nor a time of day");
    }
    when.kind = PriceCondition::Kind::time_of_day;
    when.start_second = read_second(*start);
    when.end_second = read_second(*end);
    return when;
}

PricedModel read_model(const Json& json, const std::string& provider) {
    PricedModel model;
    // Read before the try block because the handler names the model by its id. A fault in the id
    // itself is reported under the provider alone.
    model.id = string_of(util::member_or_null(json, "id"), "a model's \"id\"");
    model.provider = provider;
    try {
        model.match = read_rule(util::member_or_null(json, "match"), 0);
        const Json& prices = util::member_or_null(json, "prices");
        // PricedModel::at falls back to the first entry, so a model must have at least one.
        if (!prices.is_array() || prices.empty()) {
            fail("it has no \"prices\" list");
        }
        for (const auto& entry : prices) {
            if (!entry.is_object()) {
                fail("a price is not an object");
            }
            model.prices.emplace_back(read_condition(util::member_or_null(entry, "when")),
                                      read_price_set(util::member_or_null(entry, "prices")));
        }
    } catch (const TableError& error) {
        fail("model " + util::quoted_literal(model.id) + ": " + error.text);
    }
    return model;
}

// Faults are wrapped on the way out, so a message reads from the outside in: provider, then model,
// then what is wrong.
PriceProvider read_provider(const Json& json) {
    if (!json.is_object()) {
        fail("a provider is not an object");
    }
    PriceProvider provider;
    provider.id = string_of(util::member_or_null(json, "id"), "a provider's \"id\"");
    try {
        const Json& match = util::member_or_null(json, "model_match");
        // A provider without model_match claims no names, but its models can still be found in
        // match_name's search over all providers.
        if (!match.is_null()) {
            provider.model_match = read_rule(match, 0);
        }
        const Json& fallbacks = util::member_or_null(json, "fallback_model_providers");
        if (fallbacks.is_array()) {
            for (const auto& id : fallbacks) {
                provider.fallbacks.push_back(string_of(id, "a fallback provider"));
            }
        } else if (!fallbacks.is_null()) {
            fail("\"fallback_model_providers\" is not a list");
        }
        const Json& models = util::member_or_null(json, "models");
        if (!models.is_array()) {
            fail("it has no \"models\" list");
        }
        for (const auto& model : models) {
            if (!model.is_object()) {
                fail("a model is not an object");
            }
            provider.models.push_back(read_model(model, provider.id));
        }
    } catch (const TableError& error) {
        fail("provider " + util::quoted_literal(provider.id) + ": " + error.text);
    }
    return provider;
}

// The first match in table order wins, so a narrow rule has to stand before a broader one that
// also covers its names.
const PricedModel* own_model(const PriceProvider& provider, std::string_view name) {
    for (const auto& model : provider.models) {
        if (model.match.holds(name)) {
            return &model;
        }
    }
    return nullptr;
}

// Fallbacks go one step only: the other provider's own models are searched, not its fallbacks, so
// providers that name each other cause no loop. An id that no provider has is passed over.
const PricedModel* in_provider(const PriceTable& table, const PriceProvider& provider,
                               std::string_view name) {
    if (const auto* model = own_model(provider, name)) {
        return model;
    }
    for (const auto& id : provider.fallbacks) {
        const auto other = std::find_if(table.providers.begin(), table.providers.end(),
                                        [&](const PriceProvider& p) { return p.id == id; });
        if (other != table.providers.end()) {
            if (const auto* model = own_model(*other, name)) {
                return model;
            }
        }
    }
    return nullptr;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Every "-YYYYMMDD" of year 20xx that is a calendar date and is followed by
// "-", ":" or the end, written "-YYYY-MM-DD".
std::string dashed_dates(std::string_view name) {
    std::string out;
    std::size_t at = 0;
    while (at < name.size()) {
        // The length test comes first, because the tests after it read up to eight characters
        // beyond the dash. "model-20250514" becomes "model-2025-05-14", while "model-20251340"
        // fails the calendar test below and is copied as it is.
        if (name[at] == '-' && at + 9 <= name.size() && name[at + 1] == '2' &&
            name[at + 2] == '0' &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                        name.begin() + static_cast<std::ptrdiff_t>(at) + 9, is_digit) &&
            (at + 9 == name.size() || name[at + 9] == '-' || name[at + 9] == ':')) {
            std::string day(name.substr(at + 1, 4));
            day += '-';
            day += name.substr(at + 5, 2);
            day += '-';
            day += name.substr(at + 7, 2);
            if (day_start(day)) {
                out += '-';
                out += day;
                // Skips the dash and the eight digits but not the character after them, so a dash
                // there can start another date.
                at += 9;
                continue;
            }
        }
        out += name[at];
        ++at;
    }
    return out;
}

// Goes from the most specific search to the least: the first provider that claims the name, with
// its fallbacks, then all providers in table order. Each stage tries the name as given before the
// form with dashed dates, so an exact spelling in the table is preferred.
const PricedModel* match_name(const PriceTable& table, const std::string& name) {
    const auto dashed = dashed_dates(name);
    const auto claimed = std::find_if(
        table.providers.begin(), table.providers.end(),
        [&](const PriceProvider& p) { return p.model_match && p.model_match->holds(name); });
    if (claimed != table.providers.end()) {
        if (const auto* model = in_provider(table, *claimed, name)) {
            return model;
        }
        if (dashed != name) {
            if (const auto* model = in_provider(table, *claimed, dashed)) {
                return model;
            }
        }
    }
    for (const auto* candidate : {&name, &dashed}) {
        for (const auto& provider : table.providers) {
            if (const auto* model = own_model(provider, *candidate)) {
                return model;
            }
        }
        // Without a date to rewrite, the second pass would only repeat the first.
        if (dashed == name) {
            break;
        }
    }
    return nullptr;
}

// The remainder of a negative number is negative or zero, so a day is added and the remainder
// taken again: -1 gives 86399, the last second of a day before 1970.
double seconds_of_day(std::int64_t epoch) {
    return static_cast<double>(((epoch % DAY) + DAY) % DAY);
}

}  // namespace

// The rule's text is compared byte by byte as the table wrote it, whereas find_model passes
// lower-cased names, so literals in a table have to be in lower case to match there.
bool MatchRule::holds(std::string_view name) const {
    switch (kind) {
        case Kind::equals:
            return name == text;
        case Kind::starts_with:
            return util::starts_with(name, text);
        case Kind::ends_with:
            return name.size() >= text.size() && name.substr(name.size() - text.size()) == text;
        case Kind::contains:
            return name.find(text) != std::string_view::npos;
        case Kind::regex:
            // PartialMatch finds the pattern anywhere in the name; a pattern for the whole name
            // needs its own anchors.
            return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *pattern);
        case Kind::all_of:
            return std::all_of(parts.begin(), parts.end(),
                               [&](const MatchRule& part) { return part.holds(name); });
        case Kind::any_of:
            return std::any_of(parts.begin(), parts.end(),
                               [&](const MatchRule& part) { return part.holds(name); });
        case Kind::none_of:
            return std::none_of(parts.begin(), parts.end(),
                                [&](const MatchRule& part) { return part.holds(name); });
    }
    return false;
}

// The tier reached sets the price for the whole request, not just for the tokens above its start.
// With a base of 3 and a tier of 6 from 200000, an input of 200000 costs 3 per unit and 200001
// costs 6.
double Rate::at(std::int64_t input) const {
    double price = base;
    for (const auto& [start, tier_price] : tiers) {
        if (input > start) {
            price = tier_price;
        }
    }
    return price;
}

// Gives the price for all requests whose input lies in one band between the edges, which must be
// sorted as price_bands leaves them. With edges 128000 and 200000 and a single tier at 200000,
// bands 0 and 1 get the base and band 2 gets the tier's price.
double Rate::in_band(std::int64_t band, const std::vector<std::int64_t>& edges) const {
    // A request of the band has passed every edge below it and no other.
    double price = base;
    if (band <= 0 || edges.empty()) {
        return price;
    }
    // A band beyond the last edge is taken as the last one, which keeps the index in range.
    const auto passed = edges[static_cast<std::size_t>(
        std::min<std::int64_t>(band, static_cast<std::int64_t>(edges.size())) - 1)];
    for (const auto& [start, tier_price] : tiers) {
        if (start <= passed) {
            price = tier_price;
        }
    }
    return price;
}

bool PriceCondition::holds(std::int64_t epoch) const {
    switch (kind) {
        case Kind::always:
            return true;
        case Kind::from:
            return epoch >= from_epoch;
        case Kind::time_of_day: {
            const double s = seconds_of_day(epoch);
            // A window whose end lies before its start runs over midnight: 79200 to 21600 covers
            // 22:00 to 06:00 UTC. The start belongs to the window and the end does not, so equal
            // ends make a window that never holds.
            return end_second < start_second ? s >= start_second || s < end_second
                                             : s >= start_second && s < end_second;
        }
    }
    return false;
}

// Entries are tried from last to first, so a later price overrides the earlier ones whenever its
// condition holds. If none holds, for instance before the first start date, the first entry is
// used. The reference points into the model, and prices must not be empty.
const PriceSet& PricedModel::at(std::int64_t epoch) const {
    for (std::size_t i = prices.size(); i > 0; --i) {
        if (prices[i - 1].first.holds(epoch)) {
            return prices[i - 1].second;
        }
    }
    return prices.front().second;
}

// Writes to error only when it returns nullopt. One bad provider, model or price refuses the whole
// table, so no part of it is used.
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
    const Json& providers = util::member_or_null(*doc, "providers");
    if (!providers.is_array()) {
        error = "it has no \"providers\" list";
        return std::nullopt;
    }
    PriceTable table;
    const Json& source = util::member_or_null(*doc, "source");
    table.source = source.is_string() ? source.get<std::string>() : std::string("your own table");
    const Json& version = util::member_or_null(*doc, "source_version");
    if (version.is_string()) {
        table.source_version = version.get<std::string>();
    }
    try {
        for (const auto& provider : providers) {
            table.providers.push_back(read_provider(provider));
        }
    } catch (const TableError& failure) {
        error = failure.text;
        return std::nullopt;
    }
    // Worked out once here, after all providers are read, because it looks at every tier and time
    // window in the table.
    table.bands = price_bands(table);
    table.lookups = std::make_shared<PriceTable::Lookups>();
    return table;
}

// Trims the name and lower-cases it code point by code point. Bytes that are not UTF-8 are kept,
// so two names that differ only in such bytes stay different.
std::string normalize_model_name(std::string_view recorded) {
    const auto name = util::trim(recorded);
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    auto left = static_cast<utf8proc_ssize_t>(name.size());
    while (left > 0) {
        utf8proc_int32_t code = 0;
        const auto used = utf8proc_iterate(bytes, left, &code);
        // utf8proc_iterate reports a bad sequence with a negative length. Moving on by a single
        // byte guarantees progress and lets decoding resume at the next valid character.
        if (used <= 0) {
            // Not UTF-8: the byte as it is, ASCII lower-cased.
            const char c = static_cast<char>(*bytes);
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            ++bytes;
            --left;
            continue;
        }
        // Four bytes are the longest a code point takes in UTF-8.
        utf8proc_uint8_t encoded[4];
        const auto length = utf8proc_encode_char(utf8proc_tolower(code), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        bytes += used;
        left -= used;
    }
    return out;
}

// Returns null for a blank name and for one that no rule matches. The result points into the table
// and lives no longer than its models do.
const PricedModel* find_model(const PriceTable& table, std::string_view recorded) {
    auto name = normalize_model_name(recorded);
    if (name.empty()) {
        return nullptr;
    }
    // A table that was not built by parse_price_table may have no cache; each call then does the
    // full match.
    if (!table.lookups) {
        return match_name(table, name);
    }
    {
        // The lock covers only the cache, not the slower matching. Two threads may therefore match
        // the same new name at once; both get the same model, and emplace keeps the entry that
        // came first.
        const std::lock_guard lock(table.lookups->mutex);
        if (const auto it = table.lookups->found.find(name); it != table.lookups->found.end()) {
            return it->second;
        }
    }
    const auto* model = match_name(table, name);
    const std::lock_guard lock(table.lookups->mutex);
    // Null is stored as well, so an unknown name is searched for only once. The name may be moved
    // from here because match_name is done with it.
    table.lookups->found.emplace(std::move(name), model);
    return model;
}

namespace {

// Splits the input into parts that are priced differently and sums them; rate_of decides which
// tier of a rate applies. The input count includes the cache tokens: of 1000 input tokens with 600
// read and 200 written to the cache, 50 of these for an hour, 200 are plain, 600 read, 150 written
// and 50 written for an hour.
template <typename RateOf>
double cost_with(const PriceSet& p, const PricedTokens& usage, RateOf rate_of) {
    // In doubles: counts from a damaged cache entry may be anything, and
    // their differences must not overflow.
    const auto& t = usage.tokens;
    const auto count = [](std::int64_t n) {
        return static_cast<double>(std::max<std::int64_t>(n, 0));
    };
    // One-hour tokens are a share of cache_creation, so they are capped by it. Without a one-hour
    // rate they stay with the other cache writes, and cache tokens without any rate of their own
    // stay in plain at the input price.
    const double hour =
        p.cache_write_1h ? std::min(count(usage.cache_write_1h), count(t.cache_creation)) : 0.0;
    const double write = p.cache_write ? count(t.cache_creation) - hour : 0.0;
    const double read = p.cache_read ? count(t.cache_read) : 0.0;
    const double plain = count(t.input) - read - write - hour;
    const auto dollars = [&](const std::optional<Rate>& rate, double tokens) {
        // Plain can fall below zero when the recorded cache counts exceed the input; such a part
        // costs nothing instead of lowering the sum.
        return rate && tokens > 0.0 ? tokens * rate_of(*rate) / PER_MILLION : 0.0;
    };
    double sum = dollars(p.input, plain) + dollars(p.cache_read, read) +
                 dollars(p.cache_write, write) + dollars(p.cache_write_1h, hour) +
                 dollars(p.output, count(t.output));
    if (p.requests) {
        sum += count(usage.requests) * rate_of(*p.requests) / PER_THOUSAND;
    }
    return sum;
}

}  // namespace

// The tier follows from the band and not from the token count, so usage may hold the tokens of
// many requests of that band added together.
double band_cost(const PriceSet& prices, const PricedTokens& usage, std::int64_t band,
                 const std::vector<std::int64_t>& edges) {
    return cost_with(prices, usage, [&](const Rate& rate) { return rate.in_band(band, edges); });
}

// The request's input count selects the tier for every rate, including those for output and cache
// tokens.
double request_cost(const PriceSet& prices, const PricedTokens& usage) {
    return cost_with(prices, usage, [&](const Rate& rate) { return rate.at(usage.tokens.input); });
}

// Collects what is needed to group requests without losing price differences: the input counts at
// which a tier starts, and a slot length that divides the day and every window boundary.
detail::RequestBands price_bands(const PriceTable& table) {
    detail::RequestBands bands;
    // Starting from a whole day, a table without time windows keeps one slot per day.
    std::int64_t slot = DAY;
    const auto add_rate = [&](const std::optional<Rate>& rate) {
        if (rate) {
            for (const auto& tier : rate->tiers) {
                bands.edges.push_back(tier.first);
            }
        }
    };
    const auto add_second = [&](double second) {
        const double whole = std::floor(second);
        // The greatest common divisor puts each boundary on the edge of a slot: windows at 59400
        // and 1800 seconds give slots of 1800, or 48 a day. A boundary at a fraction of a second
        // brings the slot down to 1.
        slot = std::gcd(slot, whole == second ? static_cast<std::int64_t>(whole) : 1);
    };
    for (const auto& provider : table.providers) {
        for (const auto& model : provider.models) {
            for (const auto& [when, set] : model.prices) {
                if (when.kind == PriceCondition::Kind::time_of_day) {
                    add_second(when.start_second);
                    add_second(when.end_second);
                }
                for (const auto* rate : {&set.input, &set.output, &set.cache_read, &set.cache_write,
                                         &set.cache_write_1h, &set.requests}) {
                    add_rate(*rate);
                }
            }
        }
    }
    // unique removes only neighbours that are equal, so sorting must come first; in_band relies on
    // the ascending order too.
    std::sort(bands.edges.begin(), bands.edges.end());
    bands.edges.erase(std::unique(bands.edges.begin(), bands.edges.end()), bands.edges.end());
    bands.slot_seconds = std::max<std::int64_t>(slot, 1);
    return bands;
}

// The calendar day in UTC, whatever the local time zone: 86399 gives 1970-01-01 and -1 gives
// 1969-12-31. gmtime_r fills a local struct, so threads share no buffer.
std::string utc_day(std::int64_t epoch) {
    std::tm utc{};
    const std::time_t seconds = epoch;
    gmtime_r(&seconds, &utc);
    char text[16];
    // strftime returns 0 when the text does not fit, which makes the result an empty string.
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return std::string(text, length);
}

}  // namespace torvan_precommit::agents::entire::report
