// The price table and every path a cost takes: a table parsed from outside
// text (the first part of the input: rules, patterns for RE2, tiers, dates and
// times of day), names matched against it, one request priced at any instant,
// and checkpoints (from the rest) with sessions and their requests' sums,
// split by model, priced, summed and rendered. A table that parses holds only
// finite prices within the cap, sorted tiers and bands that tell them apart;
// a request summed alone in its band costs what it costs alone; every cost is
// finite and not negative; the table by model adds up to the totals; the
// table form is terminal-safe; the JSON written on several threads is the
// text written on one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "terminal_check.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/report/prices.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/util/json.hpp"

namespace base = torvan_precommit::agents::base;
namespace detail = torvan_precommit::agents::entire::detail;
namespace report = torvan_precommit::agents::entire::report;
using torvan_fuzz::ByteReader;

namespace {

constexpr const char* MODELS[] = {
    "claude-opus-4-6", "Claude-Opus-4-6[1m]", "gpt-5.5-2026-04-23",          "anthropic/x", "",
    "x-20250514",      "x-2025051499",        "us.anthropic.x-20251301-v1:0"};

std::string name(ByteReader& bytes, const report::PriceTable& table) {
    const auto pick = bytes.byte();
    if (pick < 64 && !table.providers.empty()) {
        const auto& provider = table.providers[pick % table.providers.size()];
        if (!provider.models.empty()) {
            return provider.models[bytes.byte() % provider.models.size()].id;
        }
    }
    if (pick < 160) {
        return MODELS[pick % std::size(MODELS)];
    }
    return std::string(bytes.bytes(bytes.byte() % 16));
}

// Token counts of one kind: not negative, small enough that no sum saturates,
// so that the rows of the table by model must add up exactly.
std::int64_t count(ByteReader& bytes) {
    return static_cast<std::int64_t>(bytes.value<std::uint32_t>() % 100'000'000);
}

base::TokenCounters tokens(ByteReader& bytes) {
    base::TokenCounters t;
    t.input_uncached = count(bytes);
    t.cache_read = count(bytes);
    t.cache_creation = count(bytes);
    t.output = count(bytes);
    t.input = t.input_uncached + t.cache_read + t.cache_creation;
    return t;
}

report::CheckpointResult checkpoint(ByteReader& bytes, const report::PriceTable& table) {
    report::CheckpointResult result;
    result.id = "c" + std::to_string(bytes.byte());
    base::AgentTelemetry record;
    const auto flags = bytes.byte();
    record.model = name(bytes, table);
    record.completeness = "complete";
    record.session_id_match = "explicit";
    detail::CheckpointParts part;
    base::TokenCounters sum;
    std::int64_t calls = 0;
    for (int s = bytes.byte() % 4; s > 0; --s) {
        detail::SessionFigures session;
        for (int m = bytes.byte() % 3; m > 0; --m) {
            const auto t = tokens(bytes);
            const std::int64_t api = bytes.byte();
            session.models.push_back({name(bytes, table), t, api});
            report::add_tokens(sum, t);
            calls += api;
        }
        // The requests' sums, by the table's bands or (rarely) by others.
        for (int r = bytes.byte() % 4; r > 0; --r) {
            detail::RequestSum request;
            request.model = name(bytes, table);
            request.slot = bytes.byte() == 0
                               ? detail::NO_SLOT
                               : static_cast<std::int64_t>(bytes.value<std::uint32_t>());
            request.band = bytes.byte() % (table.bands.edges.size() + 2);
            request.tokens = tokens(bytes);
            request.cache_write_1h = count(bytes) % (request.tokens.cache_creation + 1);
            request.requests = 1 + bytes.byte();
            session.requests.push_back(std::move(request));
        }
        part.sessions.push_back(std::move(session));
    }
    part.request_bands = table.bands;
    if ((flags & 32) != 0) {
        part.request_bands->slot_seconds += 1;
    }
    // Mostly the sessions add up to the record, sometimes not.
    record.tokens = (flags & 1) != 0 ? sum : tokens(bytes);
    record.api_call_count = (flags & 2) != 0 ? calls : bytes.byte();
    if ((flags & 4) != 0) {
        record.subagent_tokens = tokens(bytes);
        if ((flags & 8) != 0) {
            part.subagent_model = name(bytes, table);
        }
    }
    result.record = std::move(record);
    if ((flags & 16) != 0) {
        result.part = std::move(part);
    }
    // Up to the year 9999, as git gives committer dates.
    result.counted_epoch =
        static_cast<std::int64_t>(bytes.value<std::uint64_t>() % 253'402'300'800);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool utc = [] { return ::setenv("TZ", "UTC", 1) == 0; }();
    (void)utc;
    const auto parts = torvan_fuzz::split(torvan_fuzz::as_text(data, size), "\n\n\n", 2);
    std::string error;
    const auto parsed = report::parse_price_table(parts[0], error);
    if (!parsed) {
        FUZZ_CHECK(!error.empty());  // a refusal always says why
    }
    const report::PriceTable table = parsed ? *parsed : report::PriceTable{};
    const auto check_rate = [](const report::Rate& rate) {
        FUZZ_CHECK(std::isfinite(rate.base) && rate.base >= 0.0 && rate.base <= 1e6);
        for (std::size_t i = 0; i < rate.tiers.size(); ++i) {
            FUZZ_CHECK(rate.tiers[i].first >= 0 && rate.tiers[i].second <= 1e6);
            FUZZ_CHECK(i == 0 || rate.tiers[i - 1].first <= rate.tiers[i].first);
        }
    };
    for (const auto& provider : table.providers) {
        for (const auto& model : provider.models) {
            FUZZ_CHECK(!model.prices.empty());
            for (const auto& [when, set] : model.prices) {
                for (const auto* rate : {&set.input, &set.output, &set.cache_read, &set.cache_write,
                                         &set.cache_write_1h, &set.requests}) {
                    if (*rate) {
                        check_rate(**rate);
                    }
                }
            }
        }
    }
    FUZZ_CHECK(std::is_sorted(table.bands.edges.begin(), table.bands.edges.end()));
    FUZZ_CHECK(table.bands.slot_seconds >= 1 && 86400 % table.bands.slot_seconds == 0);
    ByteReader bytes(parts.size() > 1 ? parts[1] : std::string_view{});

    // Matching and one request's price for any name and instant; the same
    // request summed alone in its band costs the same.
    const auto recorded = name(bytes, table);
    if (const auto* model = report::find_model(table, recorded)) {
        FUZZ_CHECK(model == report::find_model(table, recorded));  // the looked-up name again
        const auto epoch = bytes.value<std::int64_t>() % 253'402'300'800;
        const auto& set = model->at(epoch);
        const report::PricedTokens usage{tokens(bytes), 0, 1};
        const double usd = report::request_cost(set, usage);
        FUZZ_CHECK(std::isfinite(usd) && usd >= 0.0);
        const auto band =
            std::count_if(table.bands.edges.begin(), table.bands.edges.end(),
                          [&](std::int64_t edge) { return usage.tokens.input > edge; });
        FUZZ_CHECK(report::band_cost(set, usage, band, table.bands.edges) == usd);
    }

    std::vector<report::CommitResult> commits;
    for (std::size_t i = 0; i < 8 && !bytes.empty(); ++i) {
        report::CommitResult commit;
        commit.hash = std::string(40, static_cast<char>('a' + i));
        commit.committed_epoch = 1'766'000'000 + static_cast<std::int64_t>(i);
        commit.committed_at = "2025-12-17T19:33:20+00:00";
        commit.checkpoints.push_back(checkpoint(bytes, table));
        commit.checkpoint_id = commit.checkpoints.back().id;
        report::price_commit(commit, table);
        const auto& cost = *commit.checkpoints.back().cost;
        FUZZ_CHECK(std::isfinite(cost.usd) && cost.usd >= 0.0);
        commits.push_back(std::move(commit));
    }
    auto summary = report::summarize(commits, report::Period::day);
    summary.priced = true;
    summary.prices = table.source;
    FUZZ_CHECK(std::isfinite(summary.cost.usd) && summary.cost.usd >= 0.0);
    // The table by model adds up to the totals; sub-agent tokens apart.
    report::Totals rows;
    for (const auto& row : summary.models) {
        rows.input += row.totals.input;
        rows.output += row.totals.output;
        rows.cache_read += row.totals.cache_read;
        rows.cache_creation += row.totals.cache_creation;
        rows.input_uncached += row.totals.input_uncached;
        rows.api_calls += row.totals.api_calls;
        rows.subagent += row.totals.subagent;
        FUZZ_CHECK(std::isfinite(row.cost.usd) && row.cost.usd >= 0.0);
    }
    FUZZ_CHECK(rows == summary.totals);

    report::TableOptions options;
    options.commits = true;
    options.by = report::Period::day;
    options.width = bytes.byte() % 120;
    options.prices = table.source;
    torvan_fuzz::check_terminal_safe(report::render_table({}, summary, commits, options), false);

    std::string threaded;
    report::write_report_json(
        {}, summary, commits, report::Period::day, "UTC",
        [&threaded](std::string_view piece) { threaded.append(piece); }, 3);
    const auto whole = report::report_json_text({}, summary, commits, report::Period::day, "UTC");
    FUZZ_CHECK(threaded == whole);
    const auto back = torvan_precommit::util::parse_json(whole);
    FUZZ_CHECK(back.has_value());
    for (const auto& row : (*back)["models"]) {
        FUZZ_CHECK(row["cost_usd"].is_null() || row["cost_usd"].is_number());
    }
    return 0;
}
