// The cost of each request, against the price package's own calculator:
// tests/report/data/ holds what scripts/expected-costs.mjs and
// scripts/price-cases.mjs computed with @pydantic/genai-prices itself, for
// every checkpoint of the real sample, every real transcript file, and one
// synthetic transcript per pricing rule. Costs must agree to the cent and to
// 0.01 %, request counts and token sums exactly.
#include "entire/entire_fixture.hpp"
#include "support/realdata.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"
#include "torvan_precommit/agents/entire/formats/format.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/util/buffer.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace entire_test {
namespace {

namespace fs = std::filesystem;
namespace report = torvan_precommit::agents::entire::report;
using torvan_precommit::util::Json;
using torvan_test::run_torvan;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json data(const char* name) {
    return Json::parse(read_file(fs::path(TORVAN_SOURCE_DIR) / "tests/report/data" / name));
}

const report::PriceTable& shipped() {
    static const report::PriceTable table = [] {
        std::string error;
        auto parsed = report::parse_price_table(
            read_file(fs::path(TORVAN_SOURCE_DIR) / "share/torvan/prices.json"), error);
        EXPECT_TRUE(parsed) << error;
        return parsed ? std::move(*parsed) : report::PriceTable{};
    }();
    return table;
}

void expect_cost(double ours, double expected, const std::string& what) {
    EXPECT_LE(std::abs(ours - expected), 0.005) << what;
    EXPECT_LE(std::abs(ours - expected), 1e-4 * std::abs(expected)) << what;
}

// The package's token shape: input counts every input token.
void expect_tokens(const Json& ours, const Json& expected, const std::string& what) {
    EXPECT_EQ(ours["input"], expected["input"]) << what;
    EXPECT_EQ(ours["cache_read"], expected["cache_read"]) << what;
    EXPECT_EQ(ours["cache_creation"], expected["cache_write"]) << what;
    EXPECT_EQ(ours["output"], expected["output"]) << what;
    EXPECT_EQ(ours["requests"], expected["requests"]) << what;
}

std::int64_t entire_total(const Json& tokens) {
    return tokens.value("input", std::int64_t{0}) + tokens.value("cache_write", std::int64_t{0}) +
           tokens.value("cache_read", std::int64_t{0}) + tokens.value("output", std::int64_t{0});
}

std::int64_t request_total(const Json& tokens) {
    return tokens.value("input", std::int64_t{0}) + tokens.value("output", std::int64_t{0});
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

TEST(RequestCosts, RealSampleCheckpointsAsThePackagePricesThem) {
    const auto bundle = torvan_test::realdata_dir() / "entire-sample.bundle";
    if (!fs::exists(bundle)) {
        GTEST_SKIP() << "real data not present at " << bundle;
    }
    torvan_test::TempDir dir;
    torvan_test::GitRepo git(dir.path());
    git.git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
    git.git({"reset", "-q", "--hard", "main"});
    const auto run = run_torvan({"agent", "report", "--format", "json", "--no-cache"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto doc = Json::parse(run.out);
    std::map<std::string, Json> expected;
    const auto costs = data("expected_costs.json");
    for (const auto& checkpoint : costs["checkpoints"]) {
        expected[checkpoint["checkpoint_id"].get<std::string>()] = checkpoint;
    }
    std::size_t priced = 0;
    std::size_t disagreeing = 0;
    for (const auto& commit : doc["commits"]) {
        for (const auto& checkpoint : commit["checkpoints"]) {
            const auto id = checkpoint["id"].get<std::string>();
            if (!checkpoint["shared_with"].is_null() || !expected.contains(id)) {
                continue;
            }
            const auto& want = expected[id];
            if (checkpoint["record"].is_null()) {
                // Its metadata carries no token usage, so Entire's record is
                // dropped and the report counts nothing of it, though its
                // transcript's requests cost what the package says.
                EXPECT_EQ(id, "63590d292e96");
                continue;
            }
            ++priced;
            expect_cost(checkpoint["cost_usd"].get<double>(), want["usd"].get<double>(), id);
            expect_tokens(checkpoint["request_tokens"], want["request_tokens"], id);
            EXPECT_EQ(checkpoint["cost_basis"], "requests") << id;
            // Entire's figures for the sessions priced by their requests.
            std::int64_t entire = 0;
            for (const auto& session : want["sessions"]) {
                if (session["basis"] == "requests") {
                    entire += entire_total(session["entire_tokens"]);
                }
            }
            const auto& ours = checkpoint["entire_tokens"];
            EXPECT_EQ(ours["input"].get<std::int64_t>() + ours["output"].get<std::int64_t>(),
                      entire)
                << id;
            const auto requests = request_total(want["request_tokens"]);
            const bool apart = std::abs(static_cast<double>(requests - entire)) >
                               0.01 * static_cast<double>(std::max(requests, entire));
            std::size_t warnings = 0;
            std::istringstream lines(run.err);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("where Entire counts") != std::string::npos &&
                    line.find("(checkpoint " + id + ",") != std::string::npos) {
                    ++warnings;
                }
            }
            EXPECT_EQ(warnings, apart ? 1u : 0u) << id << "\n" << run.err;
            if (apart) {
                ++disagreeing;
            }
        }
    }
    EXPECT_EQ(priced, 8u);
    EXPECT_EQ(occurrences(run.err, "Warning: The transcripts' requests count "), disagreeing);
    // Every token is priced: the metadata named no model for most sessions,
    // their requests do.
    EXPECT_EQ(doc["cost"]["complete"], true);
}

// A whole transcript file's requests, read as the report reads a session.
std::vector<torvan_precommit::agents::entire::detail::RequestSum> requests_of(
    const fs::path& path) {
    namespace detail = torvan_precommit::agents::entire::detail;
    const auto text = read_file(path);
    torvan_precommit::util::Buffer buffer;
    buffer.append(text);
    detail::SessionsStream stream(detail::SubcommandSet{}, nullptr, detail::MAX_TRANSCRIPT_DOCUMENT,
                                  &shipped().bands);
    detail::SessionInput input;
    input.name = path.string();
    stream.begin_session(input);
    std::string_view rest = buffer.view();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        stream.line(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    stream.end_session();
    return std::move(stream).result().sessions.at(0).requests;
}

double price_of(std::vector<torvan_precommit::agents::entire::detail::RequestSum> sums,
                std::int64_t epoch = 0) {
    torvan_precommit::agents::entire::detail::CheckpointParts part;
    part.sessions.emplace_back();
    part.sessions.back().requests = std::move(sums);
    part.request_bands = shipped().bands;
    return report::price_record({}, part, shipped(), epoch).usd;
}

TEST(RequestCosts, EveryRealTranscriptFileAsThePackagePricesIt) {
    if (!fs::exists(torvan_test::realdata_dir() / "agents")) {
        GTEST_SKIP() << "real data not present at " << torvan_test::realdata_dir();
    }
    std::size_t files = 0;
    const auto costs = data("expected_costs.json");
    for (const auto& session : costs["sessions"]) {
        if (session["basis"] != "requests") {
            continue;  // Copilot CLI: no full usage per request
        }
        const auto name = session["session"].get<std::string>();
        const auto sums = requests_of(torvan_test::realdata_dir() / name);
        std::int64_t count = 0;
        torvan_precommit::agents::base::TokenCounters tokens;
        for (const auto& sum : sums) {
            count += sum.requests;
            report::add_tokens(tokens, sum.tokens);
        }
        const auto& want = session["request_tokens"];
        EXPECT_EQ(count, want["requests"].get<std::int64_t>()) << name;
        EXPECT_EQ(tokens.input, want["input"].get<std::int64_t>()) << name;
        EXPECT_EQ(tokens.cache_read, want["cache_read"].get<std::int64_t>()) << name;
        EXPECT_EQ(tokens.cache_creation, want["cache_write"].get<std::int64_t>()) << name;
        EXPECT_EQ(tokens.output, want["output"].get<std::int64_t>()) << name;
        expect_cost(price_of(sums), session["usd"].get<double>(), name);
        ++files;
    }
    EXPECT_GE(files, 20u);
}

// Each format's walker reads the same requests from a line in place as its
// reference walker does after simdjson's DOM parser (or the general reader).
TEST(RequestCosts, ScannedAndDecodedLinesGiveTheSameRequests) {
    namespace formats = torvan_precommit::agents::entire::formats;
    namespace detail = torvan_precommit::agents::entire::detail;
    if (!fs::exists(torvan_test::realdata_dir() / "agents")) {
        GTEST_SKIP() << "real data not present at " << torvan_test::realdata_dir();
    }
    const auto costs = data("expected_costs.json");
    for (const auto& session : costs["sessions"]) {
        const auto name = session["session"].get<std::string>();
        torvan_precommit::util::Buffer buffer;
        buffer.append(read_file(torvan_test::realdata_dir() / name));
        const auto lines = detail::TranscriptLines::from_buffer(std::move(buffer));
        const auto& format = formats::format_of(formats::detect_format(lines, ""));
        std::vector<std::string> seen[2];
        for (int reference = 0; reference < 2; ++reference) {
            auto walker = (reference != 0 ? format.make_reference_walker : format.make_walker)(
                format.rules, [](const formats::ToolCall&) {});
            walker->take_requests([&](const formats::Request& r) {
                seen[reference].push_back(
                    std::string(r.model) + " " + std::to_string(r.epoch.value_or(-1)) + " " +
                    std::to_string(r.tokens.input) + " " + std::to_string(r.tokens.cache_read) +
                    " " + std::to_string(r.tokens.cache_creation) + " " +
                    std::to_string(r.cache_write_1h) + " " + std::to_string(r.tokens.output) +
                    " @" + std::to_string(r.unit));
            });
            for (const auto line : lines.lines()) {
                walker->line(line);
            }
            walker->finish();
        }
        EXPECT_EQ(seen[0], seen[1]) << name;
        if (session["basis"] == "requests") {
            EXPECT_EQ(static_cast<std::int64_t>(seen[0].size()),
                      session["request_tokens"]["requests"].get<std::int64_t>())
                << name;
        }
    }
}

// One checkpoint per synthetic case, its transcript as the session's
// full.jsonl; Entire's figures are the requests' own, so no warning.
class PriceCases : public testing::Test {
  protected:
    void SetUp() override {
        FileTree files;
        std::size_t n = 0;
        const auto all = data("price_cases.json");
        for (const auto& c : all["cases"]) {
            const auto id = "ca5e0000000" + std::to_string(n++);
            const auto folder = id.substr(0, 2) + "/" + id.substr(2);
            std::int64_t uncached = 0;
            std::int64_t write = 0;
            std::int64_t read = 0;
            std::int64_t output = 0;
            for (const auto& r : c["requests"]) {
                read += r["cache_read"].get<std::int64_t>();
                write += r["cache_write"].get<std::int64_t>();
                uncached += r["input"].get<std::int64_t>() - r["cache_read"].get<std::int64_t>() -
                            r["cache_write"].get<std::int64_t>();
                output += r["output"].get<std::int64_t>();
            }
            const auto usage = R"({"input_tokens": )" + std::to_string(uncached) +
                               R"(, "cache_creation_tokens": )" + std::to_string(write) +
                               R"(, "cache_read_tokens": )" + std::to_string(read) +
                               R"(, "output_tokens": )" + std::to_string(output) + "}";
            files[folder + "/metadata.json"] =
                R"({"cli_version": "0.8.1", "sessions": [{"metadata": "/)" + folder +
                R"(/0/metadata.json", "transcript": "/)" + folder +
                R"(/0/full.jsonl"}], "token_usage": )" + usage + "}";
            files[folder + "/0/metadata.json"] =
                R"({"session_id": "s", "token_usage": )" + usage + "}";
            files[folder + "/0/full.jsonl"] = c["transcript"].get<std::string>();
            cases.emplace_back(id, c);
        }
        repo.checkpoints(files);
        for (const auto& [id, c] : cases) {
            repo.commit_for(id);
        }
    }

    // The cost of each case's checkpoint, by id.
    std::map<std::string, double> costs(const torvan_test::CommandRun& run) const {
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::map<std::string, double> found;
        const auto doc = Json::parse(run.out);
        for (const auto& commit : doc["commits"]) {
            for (const auto& checkpoint : commit["checkpoints"]) {
                found[checkpoint["id"].get<std::string>()] = checkpoint["cost_usd"].get<double>();
            }
        }
        return found;
    }

    torvan_test::CommandRun report(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> words{"agent", "report", "--json"};
        words.insert(words.end(), more.begin(), more.end());
        return run_torvan(words, repo.path(),
                          {"XDG_CACHE_HOME=" + cache.path().string(), "TORVAN_LOG_LEVEL=debug"});
    }

    CheckpointRepo repo;
    torvan_test::TempDir cache;
    std::vector<std::pair<std::string, Json>> cases;
};

TEST_F(PriceCases, EachRuleAsThePackagePricesIt) {
    const auto run = report({"--no-cache"});
    const auto found = costs(run);
    ASSERT_EQ(cases.size(), 7u);
    for (const auto& [id, c] : cases) {
        const auto name = c["name"].get<std::string>();
        ASSERT_TRUE(found.contains(id)) << name;
        expect_cost(found.at(id), c["usd"].get<double>(), name);
        if (c.contains("as_one_request_usd")) {
            // A sum of the requests priced as one would reach the tier none reached.
            EXPECT_GT(std::abs(found.at(id) - c["as_one_request_usd"].get<double>()), 0.1) << name;
        }
    }
    EXPECT_EQ(run.err.find("Warning: The transcripts' requests"), std::string::npos) << run.err;
    const auto doc = Json::parse(run.out);
    EXPECT_EQ(doc["cost"]["complete"], true);  // the $0 model is priced, at $0
}

// The cache keeps the requests' sums: a hit prices them without reading a
// transcript, by whatever table the run uses; a table whose tiers or times
// of day differ cannot price those sums and reads the checkpoints afresh.
TEST_F(PriceCases, CachedSumsArePricedByTheTableOfTheRun) {
    const auto first = report();
    const auto second = report();
    EXPECT_EQ(occurrences(second.err, "from the report cache"), cases.size()) << second.err;
    EXPECT_EQ(costs(first), costs(second));

    // The shipped table with deepseek-chat's peak input at 0.54 instead of
    // 0.27: the same bands, so every checkpoint is a hit, and the peak
    // request (100,000 uncached input at 03:00 UTC) costs $0.027 more.
    auto table = Json::parse(read_file(fs::path(TORVAN_SOURCE_DIR) / "share/torvan/prices.json"));
    for (auto& provider : table["providers"]) {
        for (auto& model : provider["models"]) {
            if (provider["id"] == "deepseek" && model["id"] == "deepseek-chat") {
                model["prices"][1]["prices"]["input_mtok"] = 0.54;
            }
        }
    }
    const auto dearer = cache.path() / "dearer.json";
    std::ofstream(dearer) << table.dump();
    const auto third = report({"--prices", dearer.string()});
    EXPECT_EQ(occurrences(third.err, "from the report cache"), cases.size()) << third.err;
    const auto before = costs(second);
    const auto after = costs(third);
    for (const auto& [id, c] : cases) {
        const double more = c["name"] == "deepseek_peak_and_off_peak" ? 0.027 : 0.0;
        EXPECT_NEAR(after.at(id), before.at(id) + more, 1e-6) << c["name"];
    }

    // A flat table: other bands, so the checkpoints are read again.
    const auto flat = cache.path() / "flat.json";
    std::ofstream(flat) << R"({"format": "torvan-prices/2", "providers": [{"id": "own",
        "model_match": null, "models": [{"id": "any", "match": {"regex": "."},
        "prices": [{"when": null, "prices": {"output_mtok": 1}}]}]}]})";
    const auto fourth = report({"--prices", flat.string()});
    EXPECT_EQ(occurrences(fourth.err, "from the report cache"), 0u) << fourth.err;
    for (const auto& [id, c] : cases) {
        std::int64_t output = 0;
        for (const auto& r : c["requests"]) {
            output += r["output"].get<std::int64_t>();
        }
        EXPECT_NEAR(costs(fourth).at(id), static_cast<double>(output) / 1e6, 1e-6) << c["name"];
    }
}

}  // namespace
}  // namespace entire_test
