// Where the report's price table comes from when none is named: the file
// shipped in ../share/torvan/ from the binary's folder, else the copy built
// into the binary, so that a binary copied on its own still prices. A file,
// shipped beside the binary or named by TORVAN_PRICES or --prices, wins.
//
// One checkpoint of claude-opus-4-6, 1M input and 100k output tokens. From
// share/torvan/prices.json (input 5, output 25 dollars per million) that is
// 5 + 2.5 = $7.50; from the own table below (input 1, output 10), 1 + 1 = $2.00.
#include "entire/entire_fixture.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/report/built_in_prices.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace entire_test {
namespace {

namespace fs = std::filesystem;
using torvan_test::run_command;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BuiltInPrices, AreTheShippedFileByteForByte) {
    const auto file = read_bytes(fs::path(TORVAN_SOURCE_DIR) / "share/torvan/prices.json");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(torvan_precommit::agents::entire::report::built_in_price_table(), file);
}

constexpr const char* OWN_TABLE = R"({"format": "torvan-prices/2", "source": "our contract",
    "providers": [{"id": "own", "model_match": null, "fallback_model_providers": [],
    "models": [{"id": "claude-opus-4-6", "match": {"equals": "claude-opus-4-6"},
    "prices": [{"when": null, "prices": {"input_mtok": 1, "output_mtok": 10}}]}]}]})";

class CopiedBinary : public testing::Test {
  protected:
    void SetUp() override {
        const auto folder = checkpoint_id.substr(0, 2) + "/" + checkpoint_id.substr(2);
        const std::string usage =
            R"({"input_tokens": 1000000, "output_tokens": 100000, "api_call_count": 2})";
        repo.checkpoints(
            {{folder + "/metadata.json",
              R"({"cli_version": "0.8.1", "sessions": [{"metadata": "/)" + folder +
                  R"(/0/metadata.json", "transcript": "/)" + folder +
                  R"(/0/full.jsonl"}], "token_usage": )" + usage + "}"},
             {folder + "/0/metadata.json",
              R"({"model": "claude-opus-4-6", "session_id": "s", "token_usage": )" + usage + "}"},
             {folder + "/0/full.jsonl", "{}\n"}});
        repo.commit_for(checkpoint_id);

        // The binary alone in bin/ of an otherwise empty folder: no share/ beside it.
        fs::create_directories(root.path() / "bin");
        fs::copy_file(TORVAN_BINARY_PATH, binary);
        fs::create_directories(root.path() / "home");
        own_table = root.path() / "own-prices.json";
        std::ofstream(own_table) << OWN_TABLE;
    }

    // `agent report --json` by the copy, with HOME and the cache its own and
    // no TORVAN_PRICES unless `env` sets it.
    torvan_test::CommandRun report(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) const {
        std::vector<std::string> words{binary.string(), "agent", "report", "--json"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> full_env{"-u", "TORVAN_PRICES",
                                          "HOME=" + (root.path() / "home").string(),
                                          "XDG_CACHE_HOME=" + (root.path() / "cache").string()};
        full_env.insert(full_env.end(), env.begin(), env.end());
        return run_command(words, repo.path(), full_env);
    }

    void ship(const std::string& text) const {
        fs::create_directories(root.path() / "share/torvan");
        std::ofstream(root.path() / "share/torvan/prices.json") << text;
    }

    const std::string checkpoint_id = "a1a1a1a1a1a1";
    CheckpointRepo repo;
    torvan_test::TempDir root;
    fs::path binary = root.path() / "bin" / "torvan";
    fs::path own_table;
};

TEST_F(CopiedBinary, PricesWithTheBuiltInTableAndAnyFileWins) {
    struct Case {
        const char* name;
        std::string shipped;  // written to ../share/torvan/prices.json when not empty
        std::vector<std::string> args;
        std::vector<std::string> env;
        double usd;
        std::string prices;
    };
    const Case cases[] = {
        {"alone", "", {}, {}, 7.50, "@pydantic/genai-prices 0.1.13"},
        {"shipped file", OWN_TABLE, {}, {}, 2.00, "our contract"},
        {"TORVAN_PRICES",
         "",
         {},
         {"TORVAN_PRICES=" + own_table.string()},
         2.00,
         "our contract (" + own_table.string() + ")"},
        {"--prices",
         "",
         {"--prices", own_table.string()},
         {},
         2.00,
         "our contract (" + own_table.string() + ")"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root.path() / "share");
        if (!c.shipped.empty()) {
            ship(c.shipped);
        }
        const auto run = report(c.args, c.env);
        ASSERT_EQ(run.exit_status, 0) << c.name << "\n" << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        const auto doc = Json::parse(run.out);
        EXPECT_DOUBLE_EQ(doc["cost"]["usd"].get<double>(), c.usd) << c.name;
        EXPECT_EQ(doc["cost"]["complete"], true) << c.name;
        EXPECT_EQ(doc["cost"]["prices"], c.prices) << c.name;
    }
}

// A shipped file that is there but broken is reported, not quietly replaced
// by the built-in copy: whoever put it there learns that it is not used.
TEST_F(CopiedBinary, BrokenShippedFileLeavesTheCostOutWithAWarning) {
    ship(R"({"format": "torvan-prices/2", "providers": "none"})");
    const auto run = report({}, {});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto shipped = (root.path() / "share/torvan/prices.json").lexically_normal().string();
    EXPECT_NE(run.err.find("No cost: the price table " + shipped + " cannot be used"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Json::parse(run.out)["cost"].is_null()) << run.out;
}

}  // namespace
}  // namespace entire_test
