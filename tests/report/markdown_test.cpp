// The Markdown form as a GFM renderer shows it (cmark-gfm, with the table and
// autolink extensions and raw HTML let through so that any would show): the
// tables hold the rows and cells the JSON report gives, and no value from a
// repository becomes markup.
#include "entire/entire_fixture.hpp"
#include "support/realdata.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/report/render_markdown.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace entire_test {
namespace {

namespace report = entire::report;
namespace base = torvan_precommit::agents::base;
using torvan_test::run_torvan;

// One table read back from the HTML. The first row found fills the header and each later one goes
// to rows, so rows[0] is the first row of data. Cells are plain text by then, with inner tags
// dropped and entities decoded, which lets a test compare them directly with values from the JSON
// report.
struct RenderedTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// What render found in one page. The raw HTML is kept beside the parsed tables because some checks
// look for markup that the plain cell text no longer shows, and because failure messages print it.
struct Rendered {
    std::string html;
    std::map<std::string, RenderedTable> tables;  // by the title of the heading above
    std::set<std::string> tags;                   // every element name in the page
};

// HTML text as a reader sees it: tags dropped, the entities cmark writes decoded.
std::string text_of(const std::string& html) {
    // Tags go before entities are decoded. In the other order a value's "&lt;b&gt;" would first
    // turn into "<b>" and then be dropped as a tag, and the text would lose a piece the reader
    // sees.
    std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
    // "&amp;" comes last so that each entity is decoded once: "&amp;lt;" gives the text "&lt;",
    // where decoding the ampersand first would go on to give "<".
    for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        std::string::size_type pos = 0;
        while ((pos = text.find(entity, pos)) != std::string::npos) {
            text.replace(pos, entity.size(), character);
            // Goes on behind the character just written, so a decoded "&" is not read as the start
            // of a new entity: "&amp;amp;" becomes "&amp;" and stays that.
            pos += character.size();
        }
    }
    return text;
}

// Gives the first capture group of each match, in order of appearance, so the pattern must have a
// group. The results are copies, which is why callers may pass a temporary regex and still loop
// over what comes back.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

Rendered render(const std::string& markdown) {
    torvan_test::TempDir dir;
    const auto file = dir.write_file("report.md", markdown);
    // The strikethrough extension is on so that an unescaped "~~gone~~" would become an element
    // that the list of allowed ones below does not hold.
    const auto run = torvan_test::run_command({"cmark-gfm", "--unsafe", "-e", "table", "-e",
                                               "autolink", "-e", "strikethrough", file.string()},
                                              dir.path());
    // A failed run is only recorded, since a gtest ASSERT cannot leave a function that returns a
    // value. The page then has few or no tables, so callers check that a title is there before
    // they use at().
    EXPECT_EQ(run.exit_status, 0) << "cmark-gfm did not run; scripts/install-deps.sh brings it\n"
                                  << run.err;
    Rendered rendered;
    rendered.html = run.out;
    // Opening tags only: the name must follow "<" directly, so "</td>" and "<!--" give nothing
    // here. The case is kept, and "SCRIPT" would therefore not pass for a known name either.
    for (const auto& name : matches(run.out, std::regex("<([A-Za-z][A-Za-z0-9]*)"))) {
        rendered.tags.insert(name);
    }
    // A level-3 heading, optional paragraph text, then the table. "[\s\S]" is used because a dot
    // does not match a line break in this regex grammar. The heading may hold no tag of its own,
    // or its table would not be found.
    const std::regex section(
        "<h3>([^<]*)</h3>\\s*(?:<p>[\\s\\S]*?</p>\\s*)?<table>([\\s\\S]*?)"
        "</table>");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), section), end; it != end; ++it) {
        const std::string title = text_of((*it)[1]);
        const std::string body = (*it)[2];
        // Cuts a count off the title, so "Commits (50 of 55)" is kept as "Commits". Without " ("
        // find gives npos and substr keeps the whole title. Two tables of the same title would end
        // up in one entry.
        auto& table = rendered.tables[title.substr(0, title.find(" ("))];
        // Allows attributes, as GFM writes an align attribute for an aligned column. The pattern
        // would also take "<thead>" for a cell, so it is run only on the inside of a row.
        const std::regex cell("<t[hd][^>]*>([\\s\\S]*?)</t[hd]>");
        for (const auto& row : matches(body, std::regex("<tr>([\\s\\S]*?)</tr>"))) {
            std::vector<std::string> cells;
            for (const auto& value : matches(row, cell)) {
                cells.push_back(text_of(value));
            }
            // An empty header marks the table as new. This relies on the first row having at least
            // one cell.
            if (table.header.empty()) {
                table.header = std::move(cells);
            } else {
                table.rows.push_back(std::move(cells));
            }
        }
    }
    return rendered;
}

// Every element is one the form writes itself; a link only as GFM makes one
// of an e-mail address.
void expect_no_markup_from_values(const Rendered& page) {
    // An unescaped "*em*" would add "em" and fail here. "code", "strong" and "a" are allowed
    // because the form needs them, so a value that made a code span shows up only in the
    // comparison of cell texts, where its backticks would be gone.
    const std::set<std::string> ours{"h2",    "h3", "ul", "li",    "p",  "strong", "table",
                                     "thead", "tr", "th", "tbody", "td", "code",   "a"};
    for (const auto& tag : page.tags) {
        EXPECT_EQ(ours.count(tag), 1u) << "<" << tag << "> in\n" << page.html;
    }
    for (const auto& href : matches(page.html, std::regex("<a href=\"([^\"]*)\""))) {
        // rfind with position 0 matches at the start only, so this asks whether the target begins
        // with "mailto:". A web address turned into a link fails.
        EXPECT_EQ(href.rfind("mailto:", 0), 0u) << href;
    }
    // A comment has no element name and so never reaches the set of tags; it is looked for by
    // itself.
    EXPECT_EQ(page.html.find("<!--"), std::string::npos);
}

// Puts a comma before each group of three digits, from the right: 1234567 has seven digits, so
// commas go in at 4 and then at 1, giving "1,234,567". Expects a value of 0 or more, since a minus
// sign would count as a digit.
std::string with_separators(std::int64_t value) {
    std::string digits = std::to_string(value);
    // The position is signed because it starts below zero for one or two digits. Working from the
    // right keeps it valid, as an insertion moves only what stands behind it. With exactly three
    // digits it starts at 0 and no comma is written.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// The name as the table shows it. A missing model and an empty name stay apart: null gives
// "(none)", an empty string a pair of quotes.
std::string model_name(const Json& model) {
    if (model.is_null()) {
        return "(none)";
    }
    const auto name = model.get<std::string>();
    return name.empty() ? "\"\"" : name;
}

// A page without tables passes this check, so the tests also ask for the tables they need by
// title.
void expect_table_shape(const Rendered& page) {
    for (const auto& [title, table] : page.tables) {
        for (const auto& row : table.rows) {
            EXPECT_EQ(row.size(), table.header.size()) << title;
        }
    }
}

// Runs the program twice on the same repository and takes the JSON output as the expected values
// for the tables, so no figure of the sample is written into the test.
TEST(MarkdownOnRealSample, TablesHoldTheJsonReportsRows) {
    const auto bundle = torvan_test::realdata_dir() / "entire-sample.bundle";
    if (!std::filesystem::exists(bundle)) {
        GTEST_SKIP() << "real data not present at " << bundle;
    }
    torvan_test::TempDir dir;
    torvan_test::GitRepo git(dir.path());
    // Copies every ref of the bundle under its own name, the checkpoints' refs with them. Git
    // refuses to fetch into the branch that is checked out unless --update-head-ok is given, and
    // it leaves the work tree as it was, hence the reset that follows.
    git.git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
    git.git({"reset", "-q", "--hard", "main"});
    const auto markdown = run_torvan({"agent", "report", "--format", "markdown"}, dir.path());
    ASSERT_EQ(markdown.exit_status, 0) << markdown.err;
    const auto json =
        Json::parse(run_torvan({"agent", "report", "--format", "json"}, dir.path()).out);
    const auto page = render(markdown.out);
    expect_no_markup_from_values(page);
    expect_table_shape(page);
    for (const auto* title :
         {"Totals", "By model", "By agent", "By author", "Top tools", "Commits"}) {
        EXPECT_EQ(page.tables.count(title), 1u) << title << "\n" << page.html;
    }
    // A missing title has been recorded above. Leaving here keeps at() from throwing for it below.
    if (page.tables.size() < 6) {
        return;
    }

    // Keyed by the row's label, so the order of the rows does not matter. A label that is missing
    // gives an empty string in the comparisons below, which fails there.
    std::map<std::string, std::string> totals;
    for (const auto& row : page.tables.at("Totals").rows) {
        totals[row.at(0)] = row.at(1);
    }
    EXPECT_EQ(totals["Input tokens"], with_separators(json["totals"]["input"].get<std::int64_t>()));
    EXPECT_EQ(totals["Output tokens"],
              with_separators(json["totals"]["output"].get<std::int64_t>()));
    EXPECT_EQ(totals["API calls"],
              with_separators(json["totals"]["api_call_count"].get<std::int64_t>()));
    // Only the presence of the cost row is checked, not its amount.
    EXPECT_EQ(totals.count("Estimated cost (US dollars)"), 1u);

    const auto& models = page.tables.at("By model");
    // The loop reads the JSON by the row's index, so the sizes must agree before it starts. It
    // also asks for the same order in both forms.
    ASSERT_EQ(models.rows.size(), json["models"].size());
    EXPECT_EQ(models.header.back(), "Cost");
    for (std::size_t i = 0; i < models.rows.size(); ++i) {
        const auto& want = json["models"][i];
        const auto& totals_of = want["totals"];
        const std::vector<std::string> expected{
            model_name(want["model"]),
            with_separators(want["checkpoints"].get<std::int64_t>()),
            with_separators(totals_of["input"].get<std::int64_t>()),
            with_separators(totals_of["output"].get<std::int64_t>()),
            with_separators(totals_of["cache_read"].get<std::int64_t>()),
            with_separators(totals_of["cache_creation"].get<std::int64_t>()),
            with_separators(totals_of["api_call_count"].get<std::int64_t>())};
        // Compares the first seven cells and leaves out the cost, which is the last column. The
        // row must have at least seven cells for this range.
        EXPECT_EQ(std::vector<std::string>(models.rows[i].begin(), models.rows[i].begin() + 7),
                  expected);
    }
    const auto& authors = page.tables.at("By author");
    ASSERT_EQ(authors.rows.size(), json["authors"].size());
    // The angle brackets are text in the page, and GFM may make the address a link. text_of
    // removes the link and decodes the brackets, which leaves the plain name and address.
    EXPECT_EQ(authors.rows[0][0], json["authors"][0]["name"].get<std::string>() + " <" +
                                      json["authors"][0]["email"].get<std::string>() + ">");
    EXPECT_EQ(authors.rows[0][1], with_separators(json["authors"][0]["commits"].get<int>()));
    const auto& agents = page.tables.at("By agent");
    ASSERT_EQ(agents.rows.size(), json["agents"].size());
    for (std::size_t i = 0; i < agents.rows.size(); ++i) {
        EXPECT_EQ(agents.rows[i][0], json["agents"][i]["agent"].get<std::string>());
        EXPECT_EQ(agents.rows[i][1], with_separators(json["agents"][i]["sessions"].get<int>()));
    }
    const auto& tools = page.tables.at("Top tools");
    // The table stops at 15 tools, while the JSON list may be longer; its first 15 are the ones
    // compared.
    ASSERT_EQ(tools.rows.size(), std::min<std::size_t>(15, json["tools"].size()));
    for (std::size_t i = 0; i < tools.rows.size(); ++i) {
        EXPECT_EQ(tools.rows[i][0], json["tools"][i]["name"].get<std::string>());
        EXPECT_EQ(tools.rows[i][1], with_separators(json["tools"][i]["calls"].get<int>()));
    }
    const auto& commits = page.tables.at("Commits");
    // Holds for a sample of at most 50 commits, as the table is cut beyond that.
    ASSERT_EQ(commits.rows.size(), json["commits"].size());
    for (std::size_t i = 0; i < commits.rows.size(); ++i) {
        EXPECT_EQ(commits.rows[i][0], json["commits"][i]["commit"].get<std::string>().substr(0, 7));
        EXPECT_EQ(commits.rows[i][2], json["commits"][i]["author_name"].get<std::string>());
    }

    // A range as a pull request gives it: its commits and its name in the head.
    const auto ranged =
        run_torvan({"agent", "report", "--format", "markdown", "HEAD~4..HEAD"}, dir.path());
    ASSERT_EQ(ranged.exit_status, 0) << ranged.err;
    const auto ranged_page = render(ranged.out);
    EXPECT_NE(ranged_page.html.find("<li><strong>Range:</strong> HEAD~4..HEAD</li>"),
              std::string::npos)
        << ranged_page.html;
    // The range leaves out HEAD~4 itself, so a line of history without merges gives four commits.
    EXPECT_EQ(ranged_page.tables.at("Commits").rows.size(), 4u);
}

// The top metadata.json of a checkpoint with one session. The folder is given without a slash at
// either end and goes into the JSON unescaped. No model is named here: it comes from the session's
// own metadata.json.
std::string manifest(const std::string& folder) {
    return R"({"cli_version": "0.8.1", "sessions": [{"metadata": "/)" + folder +
           R"(/0/metadata.json", "transcript": "/)" + folder +
           R"(/0/full.jsonl"}], "token_usage": {"input_tokens": 100, "output_tokens": 5,)"
           R"( "api_call_count": 2}})";
}

// Names that would end a cell, open a code span, write HTML, an entity,
// emphasis, a link, strikethrough or math, or break the line.
TEST(MarkdownOfHostileNames, EveryValueStaysTextInItsCell) {
    // The literal "&amp;" must come back as these five characters, which works only if its
    // ampersand is escaped in the Markdown, since text_of decodes once.
    const std::string model =
        "evil|model `code` <script>alert(1)</script> &amp; *em* _u_ [link](javascript:x) "
        "~~gone~~ $x$ @team <http://a.example> www.evil.example https://b.example\nnext";
    const std::string tool = "<img src=x onerror=alert(1)>|`x`";
    CheckpointRepo repo;
    // dump() adds the quotes and escapes what is inside them, so names with quotes or a line break
    // can be put into JSON text built by hand.
    const std::string quoted_tool = Json(tool).dump();
    // The folder is the checkpoint's id with a slash after its first two characters: a1b2c3d4e5f6
    // lies in a1/b2c3d4e5f6.
    repo.checkpoints({{"a1/b2c3d4e5f6/metadata.json", manifest("a1/b2c3d4e5f6")},
                      {"a1/b2c3d4e5f6/0/metadata.json", R"({"model": )" + Json(model).dump() + "}"},
                      {"a1/b2c3d4e5f6/0/full.jsonl",
                       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":)" +
                           quoted_tool + "}]}}\n"}});
    repo.commit_for("a1b2c3d4e5f6");
    // The author's name as .mailmap gives it.
    repo.dir.write_file(".mailmap", "Evil | `Name` & *Co* <x@example.com> <author@example.com>\n");
    const auto run = run_torvan({"agent", "report", "--format", "markdown"}, repo.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The form writes no "<" of its own: each one from a value is escaped.
    for (auto at = run.out.find('<'); at != std::string::npos; at = run.out.find('<', at + 1)) {
        EXPECT_EQ(run.out[at - 1], '\\') << run.out.substr(at, 20);
    }
    const auto page = render(run.out);
    expect_no_markup_from_values(page);
    expect_table_shape(page);
    // The model's own "<script>" stands in the HTML as "&lt;script&gt;", so this finds a real
    // element only.
    EXPECT_EQ(page.html.find("<script"), std::string::npos);
    EXPECT_EQ(page.html.find("<img"), std::string::npos);

    // The line break shows as the table form escapes it.
    std::string shown_model = model;
    // The replacement is four characters, a backslash and "x0a", which a reader sees as text in
    // the cell.
    shown_model.replace(shown_model.find('\n'), 1, "\\x0a");
    ASSERT_EQ(page.tables.count("By model"), 1u) << page.html;
    ASSERT_EQ(page.tables.at("By model").rows.size(), 1u);
    EXPECT_EQ(page.tables.at("By model").rows[0][0], shown_model);
    ASSERT_EQ(page.tables.count("Commits"), 1u);
    // The commit's row names the model in its fourth cell and the author without the address in
    // its third; the table of authors adds the address.
    EXPECT_EQ(page.tables.at("Commits").rows[0][3], shown_model);
    EXPECT_EQ(page.tables.at("Commits").rows[0][2], "Evil | `Name` & *Co*");
    EXPECT_EQ(page.tables.at("By author").rows[0][0], "Evil | `Name` & *Co* <x@example.com>");
    ASSERT_EQ(page.tables.count("Top tools"), 1u);
    std::set<std::string> tools;
    for (const auto& row : page.tables.at("Top tools").rows) {
        tools.insert(row[0]);
    }
    EXPECT_EQ(tools.count(tool), 1u) << page.html;
    // The unpriced line names the model as text too.
    EXPECT_NE(page.html.find("<li>No price for evil|model `code` &lt;script&gt;"),
              std::string::npos)
        << page.html;
}

// Past 50 commits, the 50 most costly (without cost, the 50 with the most
// tokens), most first, and a line that says so.
TEST(MarkdownOfManyCommits, ListsTheFiftyMostCostly) {
    // These commits are built in memory and handed to summarize and render_markdown directly,
    // without a repository or a run of the program. Commit 0 costs 100 dollars and has the fewest
    // tokens; commit 54 costs 46 and has the most.
    std::vector<report::CommitResult> commits;
    for (int i = 0; i < 55; ++i) {
        base::AgentTelemetry record;
        // Tokens and cost rank the commits in opposite orders.
        record.tokens.input = 1000 + i;
        record.tokens.output = 1;
        record.model = "claude-opus-4-6";
        report::CheckpointResult checkpoint{"id" + std::to_string(i), record, {}, {}, {}};
        report::CheckpointCost cost;
        cost.parts = report::split_by_model(record, std::nullopt);
        // The single part and the total get the same amount, so the sum by model and the commit's
        // own cost agree. front() needs split_by_model to give at least one part.
        cost.parts.front().usd = 100.0 - i;
        cost.usd = 100.0 - i;
        checkpoint.cost = cost;
        report::CommitResult commit;
        char hash[16];
        // "c" and six digits make the seven characters that the table shows of a hash, so the cell
        // "c000054" tells that i was 54. The 33 zeros fill it up to 40.
        std::snprintf(hash, sizeof hash, "c%06d", i);
        commit.hash = std::string(hash) + std::string(33, '0');
        commit.committed_epoch = 1700000000 + i * 60;
        commit.author_name = "Author";
        commit.author_email = "a@example.com";
        commit.checkpoints = {checkpoint};
        commit.checkpoint_id = checkpoint.id;
        commit.record = record;
        commits.push_back(std::move(commit));
    }
    // Takes the place of a local-time conversion, so the output does not depend on the machine's
    // time zone.
    const auto utc = [](std::int64_t epoch) {
        std::tm out{};
        const std::time_t seconds = epoch;
        gmtime_r(&seconds, &out);
        return out;
    };
    for (const bool priced : {true, false}) {
        auto summary = report::summarize(commits, report::Period::none, utc);
        // The commits keep their costs in both rounds. Only this flag changes, so the order must
        // follow the flag and not whether a cost is there.
        summary.priced = priced;
        const auto page = render(report::render_markdown({}, summary, commits, {}, utc));
        ASSERT_EQ(page.tables.count("Commits"), 1u) << page.html;
        const auto& rows = page.tables.at("Commits").rows;
        ASSERT_EQ(rows.size(), 50u);
        // Costly: the first commits; most tokens: the last ones.
        EXPECT_EQ(rows.front()[0], priced ? "c000000" : "c000054");
        // By cost the list runs from i = 0 to 49, with 100 down to 51 dollars. By tokens it runs
        // from i = 54 down to 5.
        EXPECT_EQ(rows.back()[0], priced ? "c000049" : "c000005");
        EXPECT_NE(page.html.find(priced ? "The 50 commits most costly of 55"
                                        : "The 50 commits with the most tokens of 55"),
                  std::string::npos)
            << page.html;
        // Looked for in the raw HTML, because render cuts the count off the title it uses as the
        // key.
        EXPECT_NE(page.html.find("<h3>Commits (50 of 55)</h3>"), std::string::npos);
    }
}

}  // namespace
}  // namespace entire_test
