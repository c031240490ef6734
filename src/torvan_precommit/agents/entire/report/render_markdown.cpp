// The Markdown form of the report: the head as a list, every section a GFM
// table whose cells all go through markdown_text.
#include "torvan_precommit/agents/entire/report/render_markdown.hpp"

#include "torvan_precommit/agents/entire/report/commit_figures.hpp"
#include "torvan_precommit/agents/entire/report/text_layout.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

using layout::cost_text;
using layout::model_text;
using layout::percent_text;
using layout::with_separators;

// The tools table stops after this many rows; when there are more, tools puts both numbers in its
// heading.
constexpr std::size_t TOP_TOOLS = 15;
// Digits of the commit hash that commit_rows prints. A shorter hash is printed whole, since substr
// stops at the end of the string.
constexpr std::size_t SHORT_HASH = 7;

// One column of a table. The title goes through markdown_text in table, so it is given here as
// plain text.
struct MdColumn {
    std::string title;
    bool align_right = false;
};

// A GFM table: the header, the delimiter row with each column's alignment,
// then the rows; every cell escaped.
std::string table(const std::vector<MdColumn>& columns,
                  const std::vector<std::vector<std::string>>& rows) {
    // The number of columns sets the width of every row, so callers that add an optional column
    // must add its cell to the rows at the same position.
    std::string out = "|";
    std::string delimiter = "|";
    for (const auto& column : columns) {
        out += " " + markdown_text(column.title) + " |";
        delimiter += column.align_right ? " ---: |" : " :--- |";
    }
    out += "\n" + delimiter + "\n";
    for (const auto& row : rows) {
        out += "|";
        // A row with too few cells is filled up with blank ones, and cells beyond the last column
        // are dropped, so the row always has as many cells as the header.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            out += " " + (c < row.size() ? markdown_text(row[c]) : std::string()) + " |";
        }
        out += "\n";
    }
    return out;
}

// The leading newline ends whatever block came before, and the blank line after the heading lets a
// table or paragraph start by itself. The title is written as it is, without escaping, so callers
// pass only fixed words and counts.
std::string heading(std::string_view title) {
    return "\n### " + std::string(title) + "\n\n";
}

// The singular is for exactly 1: a count of 0 gives "0 commits", a count of 1 "1 commit".
std::string count_text(std::int64_t count, std::string_view one, std::string_view many) {
    return with_separators(count) + " " + std::string(count == 1 ? one : many);
}

// Builds the opening list. The range, commits and period lines are always there; the others appear
// only when they have something to tell.
std::string head(const ReportRange& range, const Summary& summary, const MarkdownOptions& options,
                 const LocalTime& to_local) {
    // The dash stays unless both ends are known, so a summary without dated commits still gets a
    // period line.
    std::string period = "-";
    if (summary.first_epoch && summary.last_epoch) {
        period = layout::date_text(to_local(*summary.first_epoch)) + " to " +
                 layout::date_text(to_local(*summary.last_epoch));
    }
    std::string out = "## Agent report\n\n";
    // The label is written raw between the bold marks and must be fixed text; the value may come
    // from outside and is escaped here, so callers must not escape it first.
    const auto item = [&out](std::string_view label, std::string_view value) {
        out += "- **" + std::string(label) + ":** " + markdown_text(value) + "\n";
    };
    item("Range", layout::range_text(range));
    item("Period", period);
    if (!options.time_zone.empty()) {
        item("Time zone", options.time_zone);
    }
    if (!options.prices.empty()) {
        item("Prices", options.prices);
    }
    item("Commits",
         with_separators(summary.commits) + " scanned, " +
             with_separators(summary.commits_with_record) + " with a record, " +
             count_text(summary.unique_checkpoints, "unique checkpoint", "unique checkpoints") +
             ", " + with_separators(summary.commits_sharing) + " sharing a checkpoint");
    // Collects the reasons for absent records and leaves out those with a zero count. The first
    // reason counts commits, the other three count checkpoints, so the numbers are not to be added
    // up.
    std::vector<std::string> missing;
    if (summary.no_trailer > 0) {
        missing.push_back(count_text(summary.no_trailer, "commit", "commits") +
                          " without a trailer");
    }
    if (summary.not_stored_here > 0) {
        missing.push_back(count_text(summary.not_stored_here, "checkpoint", "checkpoints") +
                          " not stored here");
    }
    if (summary.no_usable_telemetry > 0) {
        missing.push_back(count_text(summary.no_usable_telemetry, "checkpoint", "checkpoints") +
                          " with nothing usable");
    }
    if (!summary.unreadable.empty()) {
        missing.push_back(count_text(static_cast<std::int64_t>(summary.unreadable.size()),
                                     "checkpoint", "checkpoints") +
                          " unreadable");
    }
    if (!missing.empty()) {
        // With 1 commit lacking a trailer and 2 checkpoints not stored here, the line reads "1
        // commit without a trailer, 2 checkpoints not stored here".
        std::string joined;
        for (const auto& part : missing) {
            joined += (joined.empty() ? "" : ", ") + part;
        }
        item("Without a record", joined);
    }
    // Tells the reader why the commits in a table by period can add up to fewer than the commits
    // scanned.
    if (summary.undated > 0) {
        item("Undated", count_text(summary.undated, "commit", "commits") +
                            " without a readable date, in no period");
    }
    return out;
}

// The totals section is always written, even when every figure is zero. The cost is pushed before
// the token rows so that it heads the table.
std::string totals(const Summary& summary) {
    const auto& t = summary.totals;
    const auto& a = summary.attribution;
    std::vector<std::vector<std::string>> rows;
    if (summary.priced) {
        rows.push_back({"Estimated cost (US dollars)", cost_text(summary.cost)});
    }
    rows.insert(rows.end(), {{"Input tokens", with_separators(t.input)},
                             {"Output tokens", with_separators(t.output)},
                             {"Cache read", with_separators(t.cache_read)},
                             {"Cache creation", with_separators(t.cache_creation)},
                             {"Uncached input", with_separators(t.input_uncached)},
                             {"Sub-agent tokens", with_separators(t.subagent)},
                             {"API calls", with_separators(t.api_calls)}});
    // Without a checkpoint that has attribution there is no share to report, so the three rows are
    // left out rather than shown as zeros.
    if (a.checkpoints > 0) {
        rows.insert(rows.end(), {{"Agent lines", with_separators(a.agent_lines)},
                                 {"Lines committed", with_separators(a.committed)},
                                 {"Agent share of lines", percent_text(a.percentage())}});
    }
    return heading("Totals") + table({{"Figure", false}, {"Total", true}}, rows);
}

std::string models(const Summary& summary) {
    if (summary.models.empty()) {
        return "";
    }
    // The same two flags, subagents and summary.priced, decide the columns here and the cells in
    // model_cells. They must agree, and Sub-agent must come before Cost, or figures would land
    // under the wrong title.
    const bool subagents = layout::any_subagent_tokens(summary.models);
    std::vector<MdColumn> columns{
        {"Model", false},     {"Checkpoints", true},    {"Input", true},    {"Output", true},
        {"Cache read", true}, {"Cache creation", true}, {"API calls", true}};
    if (subagents) {
        columns.push_back({"Sub-agent", true});
    }
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.models) {
        rows.push_back(layout::model_cells(row, subagents, summary.priced));
    }
    std::string out = heading("By model") + table(columns, rows);
    if (!summary.unpriced.empty()) {
        // The blank line ends the table, so the models without a price follow as a list of their
        // own. The whole sentence is escaped because the model's name is part of it, while the "-
        // " stays outside and keeps its meaning.
        out += "\n";
        for (const auto& row : summary.unpriced) {
            out += "- " +
                   markdown_text(
                       "No price for " + model_text(row.model) + ": " +
                       with_separators(base::saturating_add(row.tokens.input, row.tokens.output)) +
                       " tokens (input + output) not priced") +
                   "\n";
        }
    }
    return out;
}

std::string agents(const Summary& summary) {
    if (summary.agents.empty()) {
        return "";
    }
    std::vector<std::vector<std::string>> rows;
    // Escaping the name here as well would do it twice: a_b would become a\_b and then a\\\_b,
    // which shows a stray backslash.
    for (const auto& row : summary.agents) {
        // Markdown's cells are escaped as the table is written.
        rows.push_back(layout::agent_cells(
            row, layout::agent_name(row, [](std::string_view text) { return std::string(text); })));
    }
    return heading("By agent") + table({{"Agent", false},
                                        {"Sessions", true},
                                        {"Input", true},
                                        {"Output", true},
                                        {"API calls", true},
                                        {"Tool calls", true}},
                                       rows);
}

// The angle brackets around the email are added as plain text; table escapes them, so the address
// is shown and does not turn into a tag or a link.
std::string authors(const Summary& summary) {
    if (summary.authors.empty()) {
        return "";
    }
    std::vector<MdColumn> columns{{"Author", false},         {"Commits", true},
                                  {"With record", true},     {"Checkpoints", true},
                                  {"Tokens (in+out)", true}, {"Agent share", true}};
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.authors) {
        rows.push_back({row.name + " <" + row.email + ">", with_separators(row.commits),
                        with_separators(row.commits_with_record), with_separators(row.checkpoints),
                        with_separators(row.totals.input + row.totals.output),
                        percent_text(row.attribution.percentage())});
        if (summary.priced) {
            rows.back().push_back(cost_text(row.cost));
        }
    }
    return heading("By author") + table(columns, rows);
}

// The title comes from by but the rows from summary.periods, so the summary must have been made
// with the same period, or the heading would not fit its rows.
std::string periods(const Summary& summary, Period by) {
    if (by == Period::none || summary.periods.empty()) {
        return "";
    }
    std::vector<MdColumn> columns{{layout::period_title(by), false},
                                  {"Commits", true},
                                  {"With record", true},
                                  {"Checkpoints", true},
                                  {"Input", true},
                                  {"Output", true},
                                  {"API calls", true},
                                  {"Agent share", true}};
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.periods) {
        rows.push_back(layout::period_cells(row, row.period, summary.priced));
    }
    auto title = layout::period_title(by);
    // The column title starts with a capital, the heading needs it inside "By ...". The sum turns
    // 'W' (87) into 87 - 65 + 97 = 119, 'w'. It holds only for a title that is not empty and
    // starts with an ASCII capital.
    title[0] = static_cast<char>(title[0] - 'A' + 'a');
    return heading("By " + title) + table(columns, rows);
}

std::string tools(const Summary& summary) {
    if (summary.tools.empty()) {
        return "";
    }
    // Takes the rows in the order the summary holds them; nothing is sorted here, so the summary
    // must already have the most used tools first. The min also keeps the iterator below inside
    // the vector.
    const auto shown = std::min(summary.tools.size(), TOP_TOOLS);
    // Looks only at the rows that will be shown: a product's tool in place 16 does not open a
    // column that would be blank in every row.
    const bool any_product =
        std::any_of(summary.tools.begin(), summary.tools.begin() + static_cast<long>(shown),
                    [](const NameCount& row) { return row.product; });
    std::vector<MdColumn> columns{{"Tool", false}, {"Calls", true}};
    if (any_product) {
        columns.push_back({"The product's own", false});
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& row = summary.tools[i];
        rows.push_back({row.name, with_separators(row.count)});
        if (any_product) {
            rows.back().emplace_back(row.product ? "yes" : "");
        }
    }
    // With 20 tools the heading is "Top tools (15 of 20)"; with 15 or fewer it is just "Top
    // tools".
    std::string title = "Top tools";
    if (summary.tools.size() > shown) {
        title += " (" + std::to_string(shown) + " of " + std::to_string(summary.tools.size()) + ")";
    }
    return heading(title) + table(columns, rows);
}

std::string commit_rows(const std::vector<CommitResult>& commits, const Summary& summary,
                        const LocalTime& to_local) {
    if (commits.empty()) {
        return "";
    }
    // The limit is inclusive. 50 commits are all listed, by date; with 51 the list is cut to 50,
    // and the order changes to cost, or to tokens when there are no prices, so that the cut drops
    // the smallest.
    const bool all = commits.size() <= MARKDOWN_COMMITS;
    const auto sort = all              ? CommitSort::date
                      : summary.priced ? CommitSort::cost
                                       : CommitSort::tokens;
    const auto listed =
        sorted_commits(commits, sort, all ? std::nullopt : std::optional(MARKDOWN_COMMITS));
    std::vector<MdColumn> columns{{"Commit", false},         {"Date", false},
                                  {"Author", false},         {"Model", false},
                                  {"Tokens (in+out)", true}, {"Agent share", true}};
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    // Note is added after the optional Cost, so it stays the last column; the cells below are
    // pushed in the same order.
    columns.push_back({"Note", false});
    std::vector<std::vector<std::string>> rows;
    for (const auto* commit : listed) {
        const auto figures = commit_figures(*commit);
        // A commit without records keeps its row, but its figures are blank, so that "no data" is
        // not read as zero. The note is written either way.
        const bool any = figures.records > 0;
        std::string models;
        for (const auto& model : figures.models) {
            models += (models.empty() ? "" : ", ") + model_text(model);
        }
        rows.push_back({commit->hash.substr(0, SHORT_HASH),
                        commit->committed_epoch
                            ? layout::date_text(to_local(*commit->committed_epoch))
                            : std::string(UNDATED),
                        commit->author_name, any ? models : "",
                        any ? with_separators(figures.totals.input + figures.totals.output) : "",
                        any ? percent_text(figures.agent_share) : ""});
        if (summary.priced) {
            rows.back().push_back(any ? cost_text(figures.cost) : "");
        }
        rows.back().push_back(figures.note);
    }
    const auto total = with_separators(static_cast<std::int64_t>(commits.size()));
    if (all) {
        return heading("Commits (" + total + ")") + table(columns, rows);
    }
    // The wording must match the sort chosen above, as both depend on summary.priced.
    const std::string most = summary.priced ? "most costly" : "with the most tokens";
    // This sentence does not go through markdown_text, because its backticks are meant as a code
    // span. The blank line after it keeps the table apart from the paragraph.
    return heading("Commits (" + std::to_string(MARKDOWN_COMMITS) + " of " + total + ")") + "The " +
           std::to_string(MARKDOWN_COMMITS) + " commits " + most + " of " + total +
           ", most first; `--format json` lists every one.\n\n" + table(columns, rows);
}

}  // namespace

// Escapes inline markup only. A mark that counts at the start of a line, such as "- ", is left
// alone, so the result belongs after other text on its line, as in a cell or after a label.
std::string markdown_text(std::string_view text) {
    // Characters with a meaning inline in CommonMark or GFM (code, emphasis,
    // strikethrough, links and images, HTML and entities, table cells, math,
    // mentions, the ":" of a scheme that GFM would turn into a link); a
    // backslash makes each of them literal.
    constexpr std::string_view INLINE_MARKUP = "\\`*_[]<>|~&$@#!:";
    // Line breaks must be gone before the escaping, since one would end the table row. A backslash
    // that cell_text writes is then escaped in its turn and shows as a backslash.
    const std::string line = layout::cell_text(text);
    std::string out;
    // Room for one backslash in eight characters, only to save reallocations; the string grows if
    // more are needed.
    out.reserve(line.size() + line.size() / 8);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // "www." starts a link in GFM: the escaped dot keeps it text.
        const bool www_dot = c == '.' && i >= 3 && (line[i - 1] | 0x20) == 'w' &&
                             (line[i - 2] | 0x20) == 'w' && (line[i - 3] | 0x20) == 'w';
        if (www_dot || INLINE_MARKUP.find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string render_markdown(const ReportRange& range, const Summary& summary,
                            const std::vector<CommitResult>& commits,
                            const MarkdownOptions& options, const LocalTime& to_local) {
    // A section without rows returns an empty string and so vanishes with its heading. With
    // Period::author the authors table is left out, because periods then writes the table under
    // that heading.
    return head(range, summary, options, to_local) + totals(summary) + models(summary) +
           agents(summary) + (options.by == Period::author ? "" : authors(summary)) +
           periods(summary, options.by) + tools(summary) + commit_rows(commits, summary, to_local);
}

}  // namespace torvan_precommit::agents::entire::report
