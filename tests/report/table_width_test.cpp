// The terminal table at the widths people use: every line fits, numbers stay
// whole, the least needed columns go first and are named under the table, and
// names cut in the middle stay apart even where cutting their ends would make
// them equal.
#include "support/git_repo.hpp"
#include "support/realdata.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/text_layout.hpp"
#include "torvan_precommit/util/display_width.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace report = torvan_precommit::agents::entire::report;
namespace layout = report::layout;
namespace base = torvan_precommit::agents::base;
using report::CheckpointResult;
using report::CommitResult;
using torvan_precommit::util::display_width;

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t START = 1700000000;  // 2023-11-14 22:13:20 UTC
const std::string ELLIPSIS = "\u2026";

// Equal for their first 14 characters and their last 9: cut at the end, or
// in the middle at two thirds, the two read alike.
const std::string OPUS_5 = "claude-opus-4-5-20251101";
const std::string OPUS_6 = "claude-opus-4-6-20251101";
const std::string AUTHOR_COM =
    "Alexandra Konstantinopoulou <alexandra.konstantinopoulou@example.com>";
const std::string AUTHOR_ORG =
    "Alexandra Konstantinopoulou <alexandra.konstantinopoulou@example.org>";

std::tm utc(std::int64_t epoch) {
    std::tm out{};
    const std::time_t seconds = epoch;
    gmtime_r(&seconds, &out);
    return out;
}

CheckpointResult priced_checkpoint(std::string id, const std::string& model, std::int64_t input,
                                   std::int64_t output, std::optional<double> usd) {
    base::AgentTelemetry r;
    r.tokens.input = input;
    r.tokens.input_uncached = input / 10;
    r.tokens.cache_read = input - input / 10;
    r.tokens.cache_creation = input / 100;
    r.tokens.output = output;
    r.api_call_count = 1234;
    r.model = model;
    r.agent_attribution = base::Attribution{30, 10, 75.0};
    CheckpointResult checkpoint{std::move(id), r, {}, {}, {}};
    report::CheckpointCost cost;
    cost.parts = report::split_by_model(r, std::nullopt);
    for (auto& part : cost.parts) {
        part.usd = usd;
    }
    cost.usd = usd.value_or(0.0);
    cost.complete = usd.has_value();
    checkpoint.cost = cost;
    return checkpoint;
}

CommitResult commit(char c, std::int64_t epoch, const std::string& author,
                    std::vector<CheckpointResult> checkpoints) {
    CommitResult result;
    result.hash = std::string(40, c);
    result.committed_epoch = epoch;
    const auto open = author.find(" <");
    result.author_name = author.substr(0, open);
    result.author_email = author.substr(open + 2, author.size() - open - 3);
    result.checkpoints = std::move(checkpoints);
    if (!result.checkpoints.empty()) {
        result.checkpoint_id = result.checkpoints.front().id;
        result.record = result.checkpoints.front().record;
    }
    return result;
}

std::vector<CommitResult> history() {
    return {
        commit('1', START + 8 * DAY, AUTHOR_COM,
               {priced_checkpoint("aaa", OPUS_5, 987654321, 1234567, 1234.5)}),
        commit('2', START + 7 * DAY, AUTHOR_ORG,
               {priced_checkpoint("bbb", OPUS_6, 456789012, 7654321, std::nullopt)}),
        commit('3', START + 1 * DAY, AUTHOR_COM,
               {priced_checkpoint("ccc", OPUS_6, 1234567, 4321, 0.42)}),
        commit('4', START, AUTHOR_ORG, {}),
    };
}

struct Table {
    std::vector<std::string> header;  // the column titles shown
    std::vector<std::string> rows;    // whole lines
    std::vector<std::string> left_out;
};

std::vector<std::string> split_columns(const std::string& line) {
    std::vector<std::string> cells;
    const std::regex gap("  +");
    const std::string trimmed = line.substr(line.find_first_not_of(' '));
    std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), gap, -1);
    for (; it != std::sregex_token_iterator(); ++it) {
        cells.push_back(*it);
    }
    return cells;
}

// The tables of a rendering by section title: its header, its rows and the
// columns its "Not shown" lines name.
std::map<std::string, Table> tables_of(const std::string& text) {
    std::map<std::string, Table> tables;
    std::istringstream in(text);
    std::string line;
    std::string title;
    std::string not_shown;
    const auto finish = [&] {
        if (title.empty() || not_shown.empty()) {
            return;
        }
        const auto names = not_shown.substr(0, not_shown.find(". A wider"));
        std::size_t pos = 0;
        while (pos <= names.size()) {
            const auto end = std::min(names.find(", ", pos), names.size());
            tables[title].left_out.push_back(names.substr(pos, end - pos));
            pos = end + 2;
        }
        not_shown.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            finish();
            title.clear();
        } else if (line[0] != ' ') {
            finish();
            title = line.substr(0, line.find(" ("));
            if (std::getline(in, line)) {
                tables[title].header = split_columns(line);
            }
        } else if (line.rfind("  Not shown: ", 0) == 0) {
            not_shown = line.substr(13);
        } else if (!not_shown.empty()) {
            not_shown += " " + line.substr(2);
        } else if (!title.empty() && line.rfind("  no price for ", 0) != 0) {
            tables[title].rows.push_back(line);
        }
    }
    finish();
    return tables;
}

// Whether `shown` is `whole` as a middle cut may show it: the same, or a start
// of it, "…", and an end of it.
bool is_cut_of(const std::string& shown, const std::string& whole) {
    if (shown == whole) {
        return true;
    }
    const auto mark = shown.find(ELLIPSIS);
    if (mark == std::string::npos) {
        return false;
    }
    const auto head = shown.substr(0, mark);
    const auto tail = shown.substr(mark + ELLIPSIS.size());
    return whole.rfind(head, 0) == 0 && whole.size() >= head.size() + tail.size() &&
           whole.compare(whole.size() - tail.size(), tail.size(), tail) == 0;
}

struct WidthCase {
    std::size_t width;  // 0: a pipe
    // Per table, the columns that must stay at this width.
    std::map<std::string, std::vector<std::string>> kept;
};

void PrintTo(const WidthCase& c, std::ostream* out) {
    *out << c.width << " columns";
}

class TerminalWidths : public testing::TestWithParam<WidthCase> {};

TEST_P(TerminalWidths, EveryTableFitsAndKeepsItsNamesApart) {
    const auto& c = GetParam();
    const auto commits = history();
    auto summary = report::summarize(commits, report::Period::week, utc);
    summary.priced = true;
    report::TableOptions options;
    options.commits = true;
    options.by = report::Period::week;
    options.width = c.width;
    const auto text = report::render_table({}, summary, commits, options, utc);
    options.width = 0;
    const auto whole = tables_of(report::render_table({}, summary, commits, options, utc));

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (c.width > 0) {
            EXPECT_LE(display_width(line), c.width) << line;
        }
    }
    const auto tables = tables_of(text);
    for (const auto* name : {"By model", "By author", "By agent", "By week", "By commit"}) {
        if (whole.count(name) == 0) {
            continue;  // no agent sessions in this history
        }
        ASSERT_EQ(tables.count(name), 1u) << name << "\n" << text;
        const auto& table = tables.at(name);
        const auto& full = whole.at(name);
        // The columns shown and the columns named as left out are the whole
        // table's, in its order.
        std::vector<std::string> together = table.header;
        together.insert(together.end(), table.left_out.begin(), table.left_out.end());
        std::vector<std::string> all = full.header;
        std::sort(together.begin(), together.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(together, all) << name << " at " << c.width << "\n" << text;
        if (c.width == 0) {
            EXPECT_TRUE(table.left_out.empty()) << name;
        }
        // The least needed go first: what is left out is always the start of
        // the table's order of leaving out.
        static const std::map<std::string, std::vector<std::string>> order{
            {"By model", {"Cache creation", "API calls", "Cache read", "Sub-agent", "Checkpoints"}},
            {"By author", {"Checkpoints", "With record", "Commits", "Agent share"}},
            {"By agent", {"API calls", "Tool calls"}},
            {"By week", {"API calls", "Checkpoints", "With record", "Commits", "Agent share"}},
            {"By commit", {"API calls", "Agent share", "Note", "Date"}}};
        std::vector<std::string> sequence;  // of the columns this table has
        for (const auto& column : order.at(name)) {
            if (std::find(full.header.begin(), full.header.end(), column) != full.header.end()) {
                sequence.push_back(column);
            }
        }
        ASSERT_LE(table.left_out.size(), sequence.size()) << name;
        std::set<std::string> expected(
            sequence.begin(),
            sequence.begin() + static_cast<std::ptrdiff_t>(table.left_out.size()));
        EXPECT_EQ(std::set<std::string>(table.left_out.begin(), table.left_out.end()), expected)
            << name << " at " << c.width << "\n"
            << text;
        for (const auto& kept : c.kept.count(name) ? c.kept.at(name) : std::vector<std::string>{}) {
            EXPECT_NE(std::find(table.header.begin(), table.header.end(), kept), table.header.end())
                << kept << " of " << name << " at " << c.width << "\n"
                << text;
        }
    }

    // Model and author names: each a middle cut of exactly one name, and two
    // names never shown alike.
    const auto names_in = [&](const std::string& table, std::size_t column,
                              const std::vector<std::string>& originals) {
        std::set<std::string> shown;
        for (const auto& row : tables.at(table).rows) {
            const auto cell = split_columns(row).at(column);
            int matches = 0;
            for (const auto& original : originals) {
                matches += is_cut_of(cell, original) ? 1 : 0;
            }
            EXPECT_EQ(matches, 1) << cell << " in " << table << " at " << c.width;
            shown.insert(cell);
        }
        EXPECT_EQ(shown.size(), originals.size()) << table << " at " << c.width << "\n" << text;
    };
    names_in("By model", 0, {OPUS_5, OPUS_6});
    names_in("By author", 0, {AUTHOR_COM, AUTHOR_ORG});

    // Numbers are never cut: the token sums stay whole wherever they show.
    for (const auto* figure : {"987,654,321", "458,023,579", "$1,234.50", "at least $0.42"}) {
        EXPECT_NE(text.find(figure), std::string::npos) << figure << " at " << c.width << "\n"
                                                        << text;
    }
    if (c.width == 0) {
        EXPECT_EQ(text.find(ELLIPSIS), std::string::npos);
        EXPECT_EQ(text.find("Not shown"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, TerminalWidths,
    testing::Values(
        WidthCase{60,
                  {{"By model", {"Model", "Input", "Output", "Cost"}},
                   {"By author", {"Author", "Tokens (in+out)", "Cost"}},
                   {"By week", {"Week", "Input", "Output", "Cost"}},
                   {"By commit", {"Commit", "Model", "Tokens (in+out)", "Cost"}}}},
        WidthCase{80,
                  {{"By model", {"Model", "Checkpoints", "Input", "Output", "Cost"}},
                   {"By author", {"Author", "Tokens (in+out)", "Agent share", "Cost"}},
                   {"By week", {"Week", "Input", "Output", "Agent share", "Cost"}},
                   {"By commit", {"Commit", "Model", "Tokens (in+out)", "Cost"}}}},
        WidthCase{120,
                  {{"By model", {"Model", "Checkpoints", "Input", "Output", "Cache read", "Cost"}},
                   {"By week", {"Week", "Commits", "Input", "Output", "Agent share", "Cost"}},
                   {"By commit", {"Commit", "Date", "Model", "Tokens (in+out)", "Cost", "Note"}}}},
        WidthCase{0, {}}),
    [](const testing::TestParamInfo<WidthCase>& param) {
        return param.param.width == 0 ? std::string("pipe")
                                      : "columns_" + std::to_string(param.param.width);
    });

// The model rows under each period and author: their figures add up to the
// row's, and each shows once under the row it belongs to.
TEST(TableBreakdown, ModelRowsUnderEachPeriodAndAuthor) {
    const auto commits = history();
    auto summary = report::summarize(commits, report::Period::week, utc);
    summary.priced = true;
    ASSERT_EQ(summary.periods.size(), 2u);
    for (const auto& period : summary.periods) {
        report::Sum input = 0;
        std::int64_t checkpoints = 0;
        for (const auto& model : period.models) {
            input += model.totals.input;
            checkpoints += model.checkpoints;
        }
        EXPECT_EQ(input, period.totals.input) << period.period;
        EXPECT_EQ(checkpoints, period.checkpoints) << period.period;
    }
    ASSERT_EQ(summary.periods[1].models.size(), 2u);        // 2023-W47: both opus models
    EXPECT_EQ(summary.periods[1].models[0].model, OPUS_5);  // most tokens first
    for (const auto& author : summary.authors) {
        report::Sum input = 0;
        for (const auto& model : author.models) {
            input += model.totals.input;
        }
        EXPECT_EQ(input, author.totals.input) << author.email;
    }

    report::TableOptions options;
    options.by = report::Period::week;
    options.breakdown = true;
    const auto by_week = tables_of(report::render_table({}, summary, commits, options, utc));
    const std::vector<std::string> expected_names{"2023-W46", "  " + OPUS_6, "2023-W47",
                                                  "  " + OPUS_5, "  " + OPUS_6};
    std::vector<std::string> names;
    for (const auto& row : by_week.at("By week").rows) {
        // The name column keeps its indent: cut it at the first wide gap after it.
        const auto start = row.substr(2);
        names.push_back(start.substr(0, start.find("  ", start[0] == ' ' ? 2 : 0)));
    }
    EXPECT_EQ(names, expected_names);
    // Without the option, no model row.
    options.breakdown = false;
    EXPECT_EQ(tables_of(report::render_table({}, summary, commits, options, utc))
                  .at("By week")
                  .rows.size(),
              2u);

    // Without periods, the authors' table gets the model rows.
    options.by = report::Period::none;
    options.breakdown = true;
    const auto by_author = tables_of(report::render_table({}, summary, commits, options, utc));
    EXPECT_EQ(by_author.at("By author").rows.size(), 2u + 2u + 1u);
}

TEST(MiddleCut, KeepsStartAndEndAndMarksWithTheCharacterBefore) {
    using torvan_precommit::util::cut_in_middle;
    struct Case {
        std::string text;
        std::size_t width;
        std::size_t head;
        std::string cut;
    };
    const Case cases[] = {
        {"claude-opus-4-5", 13, 8, "claude-o\u2026-4-5"},
        {"claude-opus-4-5", 15, 8, "claude-opus-4-5"},  // fits
        {"abcdef", 1, 0, ELLIPSIS},
        {"abcdef", 0, 0, ""},
        {"\xe6\xa8\xa1\xe5\x9e\x8b\xe5\x90\x8d\xe5\xad\x97", 5, 2,
         "\xe6\xa8\xa1\u2026\xe5\xad\x97"},  // wide: two columns each, the spare one unused
        {"e\xcc\x81"
         "abcdefe\xcc\x81",
         5, 2,
         "e\xcc\x81"
         "a\u2026fe\xcc\x81"},  // marks kept
    };
    for (const auto& c : cases) {
        const auto cut = cut_in_middle(c.text, c.width, c.head);
        EXPECT_EQ(cut, c.cut) << c.text << " in " << c.width;
        EXPECT_LE(display_width(cut), c.width) << c.text;
    }
    // The split that keeps two names apart is found even when neither two
    // thirds nor the end does it.
    const std::vector<std::string> names{"claude-opus-4-5-20251101-extended-thinking",
                                         "claude-opus-4-6-20251101-extended-thinking"};
    for (std::size_t width = 16; width < names[0].size(); ++width) {
        const auto head = layout::distinct_split(names, width);
        ASSERT_TRUE(head) << width;
        EXPECT_NE(cut_in_middle(names[0], width, *head), cut_in_middle(names[1], width, *head));
    }
    EXPECT_FALSE(layout::distinct_split(names, 15));
    EXPECT_EQ(layout::distinct_split({OPUS_5, OPUS_6}, 13), 2u);  // "cl…5-20251101"
}

// The real sample on a real terminal of each width (script gives the report a
// terminal; stty sets its columns): every line fits, the line under a table
// names what is left out, and --wide gives what a pipe gets.
TEST(TerminalWidthsOnRealSample, FitsEachTerminalAndWideShowsAll) {
    const auto bundle = torvan_test::realdata_dir() / "entire-sample.bundle";
    if (!std::filesystem::exists(bundle)) {
        GTEST_SKIP() << "real data not present at " << bundle;
    }
    torvan_test::TempDir dir;
    torvan_test::GitRepo git(dir.path());
    git.git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
    git.git({"reset", "-q", "--hard", "main"});
    const auto on_terminal = [&](std::size_t columns, const std::string& args) {
        const auto run = torvan_test::run_command(
            {"script", "-qfec",
             "stty cols " + std::to_string(columns) + " rows 50; " + TORVAN_BINARY_PATH +
                 " agent report --no-progress " + args + " 2>/dev/null",
             "/dev/null"},
            dir.path(), {"TERM=xterm", "XDG_CACHE_HOME=" + (dir.path() / ".cache").string()});
        EXPECT_EQ(run.exit_status, 0) << run.out;
        return std::regex_replace(run.out, std::regex("\x1b\\[[0-9;]*m|\r"), std::string());
    };
    for (const auto* args :
         {"--commits --by week", "--by author --breakdown", "--commits --sort tools"}) {
        for (const std::size_t columns : {std::size_t{60}, std::size_t{80}, std::size_t{120}}) {
            const auto text = on_terminal(columns, args);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_LE(display_width(line), columns) << args << ": " << line;
            }
            EXPECT_NE(text.find("By model"), std::string::npos) << text;
            // The model table leaves the cache figures out below 120 columns.
            const auto models = tables_of(text).at("By model");
            EXPECT_EQ(models.header.front(), "Model") << args;
            if (columns < 120) {
                EXPECT_NE(
                    std::find(models.left_out.begin(), models.left_out.end(), "Cache creation"),
                    models.left_out.end())
                    << text;
            }
        }
        // --wide on a terminal: every column, as in a pipe.
        std::vector<std::string> words{"agent", "report", "--no-progress"};
        std::istringstream split(args);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        const auto whole = torvan_test::run_torvan(words, dir.path());
        ASSERT_EQ(whole.exit_status, 0) << whole.err;
        EXPECT_EQ(on_terminal(60, std::string(args) + " --wide"), whole.out) << args;
        EXPECT_EQ(whole.out.find("Not shown"), std::string::npos);
    }
}

}  // namespace
