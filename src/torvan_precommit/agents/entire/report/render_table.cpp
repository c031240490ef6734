// The human form of the report: summary sections, then the optional period
// and commit tables.
#include "torvan_precommit/agents/entire/report/commit_figures.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/text_layout.hpp"
#include "torvan_precommit/util/display_width.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

using layout::bold;
using layout::Column;
using layout::cost_text;
using layout::dim;
using layout::grid;
using layout::model_text;
using layout::percent_text;
using layout::period_title;
using layout::range_text;
using layout::with_separators;

// Builds the report as one string: render_table appends the head and then each section in a fixed
// order, and that order is the order on the page. A section helper reads the summary and returns
// finished text; most return an empty string when they have nothing to show, so the caller can
// append blindly. Tables are built as rows of cell strings beside a list of columns, and grid lays
// them out. Nothing ties the two lists together, so an optional column has to be added to both
// under the same condition and at the same place.
constexpr std::size_t TOP_TOOLS = 15;
// Taken with substr from position 0, so a shorter or empty hash is shown whole instead of
// throwing.
constexpr std::size_t SHORT_HASH = 7;

// Text from checkpoints and transcripts is outside data: it may not move the
// cursor, restyle the terminal or break a line. Cells of a grid get this from
// the grid itself.
std::string shown(std::string_view text) {
    return layout::cell_text(text);
}

// A dim line under a table that names something from outside: `name` shown
// as a cell is, and with a `width`, cut first (to no fewer than four columns,
// so that the figures after it stay) so that the line fits; the whole line is
// cut when even that is too wide.
std::string note_line(std::string_view before, std::string_view name, std::string_view after,
                      bool styled, std::size_t width) {
    // Counted in the budget from the start, because the indentation is added only after the text
    // has been cut.
    constexpr std::size_t INDENT = 2;
    constexpr std::size_t MIN_NAME_WIDTH = 4;
    std::string name_text = shown(name);
    std::string text;
    // A width of 0 means no limit, so nothing is measured or cut.
    if (width == 0) {
        text = std::string(before) + name_text + std::string(after);
    } else {
        // Measured in display columns, not bytes. With width 40, "left out: " before (10) and "
        // (abc)" after (6), the fixed part is 2 + 10 + 6 = 18, which leaves 22 columns for the
        // name.
        const std::size_t fixed = INDENT + util::display_width(before) + util::display_width(after);
        // The sizes are unsigned: without the test, a fixed part wider than the line would wrap
        // around to a huge room and the name would not be cut.
        const std::size_t room = width > fixed ? width - fixed : 0;
        // Raising the room to four columns can make the line too wide again, which is why the
        // joined text is cut once more below. Only the name is passed through `shown` here; a
        // caller that puts outside text into `after` has to do so itself.
        name_text = util::cut_to_width(name_text, std::max(room, MIN_NAME_WIDTH));
        text = util::cut_to_width(std::string(before) + name_text + std::string(after),
                                  width > INDENT ? width - INDENT : 0);
    }
    // Styled after the cut, so that escape sequences neither count as width nor get cut in half.
    return std::string(INDENT, ' ') + dim(text, styled) + "\n";
}

std::string section(std::string_view title, bool styled) {
    // The blank line stands before the title, not after the section, so a section that returns
    // nothing leaves no gap.
    return "\n" + bold(title, styled) + "\n";
}

// Two passes: the first finds the widest label and value, the second pads labels on the right and
// values on the left so that figures line up at their ends. Widths are bytes here, unlike in
// note_line, so the columns line up only while each byte of a label or value takes one column. No
// rows give an empty string.
std::string pairs(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t label_width = 0;
    std::size_t value_width = 0;
    for (const auto& [label, value] : rows) {
        label_width = std::max(label_width, label.size());
        value_width = std::max(value_width, value.size());
    }
    std::string out;
    for (const auto& [label, value] : rows) {
        // Neither subtraction can wrap, since both widths are maxima over the same rows. "Input"
        // beside "Sub-agent tokens" gets 16 - 5 + 2 = 13 spaces before the value column.
        out += "  " + label + std::string(label_width - label.size() + 2, ' ') +
               std::string(value_width - value.size(), ' ') + value + "\n";
    }
    return out;
}

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
    // Only a count of exactly 1 takes the singular; 0 takes the plural.
    return with_separators(count) + " " + std::string(count == 1 ? one : many);
}

std::string totals_section(const Summary& summary, bool styled) {
    const auto& t = summary.totals;
    // Stays empty without prices, so that appending it at the end adds nothing.
    std::string cost;
    if (summary.priced) {
        // A pairs block of its own, so that the cost and the token figures do not set each other's
        // column widths.
        cost = section("Estimated cost (US dollars)", styled) +
               pairs({{"Total", cost_text(summary.cost)}});
    }
    return section("Tokens", styled) +
           pairs({
               {"Input", with_separators(t.input)},
               {"Output", with_separators(t.output)},
               {"Cache read", with_separators(t.cache_read)},
               {"Cache creation", with_separators(t.cache_creation)},
               {"Uncached input", with_separators(t.input_uncached)},
               {"Sub-agent tokens", with_separators(t.subagent)},
               {"API calls", with_separators(t.api_calls)},
           }) +
           cost;
}

std::string attribution_section(const Summary& summary, bool styled) {
    const auto& a = summary.attribution;
    std::string out = section("Agent attribution", styled);
    // Tests how many checkpoints carried an attribution, not the line counts: attributions that
    // are all zero still get the figures, and only their absence gives the dim line.
    if (a.checkpoints == 0) {
        return out + "  " + dim("No checkpoint carries an attribution.", styled) + "\n";
    }
    // The share comes from the summed lines, not from an average over checkpoints: 30 agent lines
    // of 40 committed give 75 percent however they are spread. With no line committed percentage()
    // gives no value, and percent_text receives that.
    return out + pairs({
                     {"Agent lines", with_separators(a.agent_lines)},
                     {"Human added", with_separators(a.human_added)},
                     {"Human modified", with_separators(a.human_modified)},
                     {"Lines committed", with_separators(a.committed)},
                     {"Agent share", percent_text(a.percentage())},
                 });
}

std::string models_section(const Summary& summary, bool styled, std::size_t width) {
    if (summary.models.empty()) {
        return "";
    }
    // Sub-agent tokens have a column of their own, so that the others add up
    // to the totals above; shown only when some checkpoint has them.
    const bool subagents = layout::any_subagent_tokens(summary.models);
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.models) {
        // Takes the same two flags that add the optional columns below; if they differed, the
        // cells would stand under the wrong titles.
        rows.push_back(layout::model_cells(row, subagents, summary.priced));
    }
    // Least needed first out when the terminal is narrow: the cache figures
    // and the API calls, then the sub-agent and checkpoint counts.
    std::vector<Column> columns{{"Model", false},        {"Checkpoints", true, 2},
                                {"Input", true},         {"Output", true},
                                {"Cache read", true, 4}, {"Cache creation", true, 6},
                                {"API calls", true, 5}};
    // Appended before the cost, so the cost stays the last column when both are there.
    if (subagents) {
        columns.push_back({"Sub-agent", true, 3});
    }
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    std::string out = section("By model", styled) + grid(columns, rows, styled, 2, width);
    for (const auto& row : summary.unpriced) {
        out += note_line(
            "no price for ", model_text(row.model),
            ": " + with_separators(base::saturating_add(row.tokens.input, row.tokens.output)) +
                " tokens (input + output) not priced",
            styled, width);
    }
    return out;
}

// The rows of a period's or an author's models, under its own row: the name
// indented, the figures a model has in the columns given, the others blank.
struct ModelCells {
    // True puts two empty cells after the name, under Commits and With record.
    bool commits = false;       // the commit counts: blank for a model
    // False gives one cell with input plus output instead of three.
    bool split_tokens = false;  // input and output apart, then the API calls
};
// Each row must have as many cells as the table it goes into. Authors pass {true, false}: name,
// two blanks, checkpoints, tokens and a blank share make 6. Periods pass {true, true}, which makes
// 8. The cost adds one more to either, last as in the parent row.
void add_model_rows(std::vector<std::vector<std::string>>& rows,
                    const std::vector<ModelRow>& models, const ModelCells& cells, bool priced) {
    constexpr std::string_view NESTED = "  ";
    for (const auto& model : models) {
        // The indentation is part of the cell text, so it counts towards the width of the first
        // column.
        std::vector<std::string> row{std::string(NESTED) + model_text(model.model)};
        if (cells.commits) {
            row.insert(row.end(), {"", ""});
        }
        row.push_back(with_separators(model.checkpoints));
        if (cells.split_tokens) {
            row.insert(row.end(),
                       {with_separators(model.totals.input), with_separators(model.totals.output),
                        with_separators(model.totals.api_calls)});
        } else {
            row.push_back(with_separators(model.totals.input + model.totals.output));
        }
        row.emplace_back("");  // the agent share is the period's or the author's
        if (priced) {
            row.push_back(cost_text(model.cost));
        }
        rows.push_back(std::move(row));
    }
}

std::string authors_section(const Summary& summary, bool styled, std::size_t width,
                            bool breakdown) {
    if (summary.authors.empty()) {
        return "";
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.authors) {
        // Name and e-mail come from the commits, so they are joined first and cleaned as one cell.
        rows.push_back({shown(row.name + " <" + row.email + ">"), with_separators(row.commits),
                        with_separators(row.commits_with_record), with_separators(row.checkpoints),
                        with_separators(row.totals.input + row.totals.output),
                        percent_text(row.attribution.percentage())});
        if (summary.priced) {
            // Has to run before the model rows are added: rows.back() is the author's row only
            // until then.
            rows.back().push_back(cost_text(row.cost));
        }
        if (breakdown) {
            add_model_rows(rows, row.models, {true, false}, summary.priced);
        }
    }
    // The third value ranks a column for removal on a narrow terminal, the highest going first:
    // here Checkpoints, then With record, Commits and Agent share. Columns without one have no
    // such rank.
    std::vector<Column> columns{{"Author", false},         {"Commits", true, 2},
                                {"With record", true, 3},  {"Checkpoints", true, 4},
                                {"Tokens (in+out)", true}, {"Agent share", true, 1}};
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    return section("By author", styled) + grid(columns, rows, styled, 2, width);
}

std::string agents_section(const Summary& summary, bool styled, std::size_t width) {
    if (summary.agents.empty()) {
        return "";
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.agents) {
        rows.push_back(layout::agent_cells(row, layout::agent_name(row, shown)));
    }
    // No cost column, even when the summary is priced. On a narrow terminal the API calls leave
    // before the tool calls.
    return section("By agent", styled) + grid({{"Agent", false},
                                               {"Sessions", true},
                                               {"Input", true},
                                               {"Output", true},
                                               {"API calls", true, 2},
                                               {"Tool calls", true, 1}},
                                              rows, styled, 2, width);
}

// Name rows, with a marker column only when one of them is the product's own.
std::string marked_grid(const std::vector<NameCount>& rows, std::size_t limit,
                        const std::string& name_title, const std::string& count_title, bool styled,
                        std::size_t width, std::string_view footnote) {
    // Also keeps the iterator range below within the list when the limit is larger than it.
    const auto shown_rows = std::min(rows.size(), limit);
    // Looks only at the rows that will be shown: with a limit of 15, a product tool in 16th place
    // brings neither the marker column nor the footnote.
    const bool any_product = std::any_of(rows.begin(), rows.begin() + static_cast<long>(shown_rows),
                                         [](const NameCount& row) { return row.product; });
    std::vector<std::vector<std::string>> cells;
    for (std::size_t i = 0; i < shown_rows; ++i) {
        const auto& row = rows[i];
        std::vector<std::string> line;
        if (any_product) {
            // Rows without the mark still get an empty cell; without it their name would slide
            // into the marker column.
            line.emplace_back(row.product ? "*" : "");
        }
        // Passed as it is, since the grid cleans its cells.
        line.push_back(row.name);
        line.push_back(with_separators(row.count));
        cells.push_back(std::move(line));
    }
    std::vector<Column> columns;
    if (any_product) {
        columns.push_back({"", false});
    }
    columns.push_back({name_title, false});
    columns.push_back({count_title, true});
    std::string out = grid(columns, cells, styled, 2, width);
    // The footnote explains the star, so it appears under the same condition as the marker column.
    if (any_product) {
        out += "  " + dim(std::string("* ") + std::string(footnote), styled) + "\n";
    }
    return out;
}

std::string tools_section(const Summary& summary, bool styled, std::size_t width) {
    if (summary.tools.empty()) {
        return "";
    }
    std::string title = "Top tools";
    // The title gives the cut only when there is one: 20 tools give "Top tools (15 of 20)",
    // exactly 15 give plain "Top tools".
    if (summary.tools.size() > TOP_TOOLS) {
        title +=
            " (" + std::to_string(TOP_TOOLS) + " of " + std::to_string(summary.tools.size()) + ")";
    }
    return section(title, styled) + marked_grid(summary.tools, TOP_TOOLS, "Tool", "Calls", styled,
                                                width, "the product's own tools");
}

std::string skills_section(const Summary& summary, bool styled, std::size_t width) {
    if (summary.skills.empty()) {
        return "";
    }
    // The limit is the length of the list, so every skill is shown and the title needs no count.
    return section("Skills", styled) + marked_grid(summary.skills, summary.skills.size(), "Skill",
                                                   "Checkpoints", styled, width,
                                                   "the product's own skills");
}

std::string missing_section(const Summary& summary, bool styled, std::size_t width) {
    std::vector<std::pair<std::string, std::string>> rows;
    // A row appears only for a count above zero. This one counts commits and the others
    // checkpoints, so the rows do not add up to one total.
    if (summary.no_trailer > 0) {
        rows.emplace_back("No trailer", plural(summary.no_trailer, "commit", "commits"));
    }
    if (summary.not_stored_here > 0) {
        rows.emplace_back("Checkpoint not stored here",
                          plural(summary.not_stored_here, "checkpoint", "checkpoints"));
    }
    if (summary.no_usable_telemetry > 0) {
        rows.emplace_back("Nothing usable",
                          plural(summary.no_usable_telemetry, "checkpoint", "checkpoints"));
    }
    if (!summary.unreadable.empty()) {
        rows.emplace_back("Unreadable", plural(static_cast<std::int64_t>(summary.unreadable.size()),
                                               "checkpoint", "checkpoints"));
    }
    // An unreadable checkpoint has already added a row above, so returning here cannot lose one of
    // the notes below.
    if (rows.empty()) {
        return "";
    }
    std::string out = section("Without a record", styled) + pairs(rows);
    for (const auto& broken : summary.unreadable) {
        out += note_line("unreadable: ", broken.checkpoint_id,
                         " (commit " + broken.commit.substr(0, SHORT_HASH) + ")", styled, width);
    }
    return out;
}

// Has no early return for an empty list: the heading is printed whenever this is called, and
// render_table decides when that is.
std::string periods_section(const Summary& summary, Period by, bool styled, std::size_t width,
                            bool breakdown) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.periods) {
        // By author, the period is a name from outside, so it is cleaned here like other outside
        // text.
        rows.push_back(layout::period_cells(row, shown(row.period), summary.priced));
        if (breakdown) {
            // Input, output and API calls are separate columns in this table, so the model rows
            // need them split too.
            add_model_rows(rows, row.models, {true, true}, summary.priced);
        }
    }
    std::vector<Column> columns{{period_title(by), false}, {"Commits", true, 2},
                                {"With record", true, 3},  {"Checkpoints", true, 4},
                                {"Input", true},           {"Output", true},
                                {"API calls", true, 5},    {"Agent share", true, 1}};
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    return section(
               "By " +
                   [&] {
                       auto title = period_title(by);
                       // Plain ASCII arithmetic: 'D' (68) becomes 68 - 65 + 97 = 100, 'd'. It
                       // needs a title that is not empty and begins with a capital from A to Z.
                       title[0] = static_cast<char>(title[0] - 'A' + 'a');
                       return title;
                   }(),
               styled) +
           grid(columns, rows, styled, 2, width);
}

// Every repository read or left out, in the order given; a left-out one has
// a dim line saying why under the table.
std::string repositories_section(const Summary& summary, bool styled, std::size_t width) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : summary.repositories) {
        // A repository without an origin shows "-". One that was left out gets its row here too,
        // so the table names every repository.
        rows.push_back({row.name, row.origin.value_or("-"), with_separators(row.commits),
                        with_separators(row.commits_with_record), with_separators(row.checkpoints),
                        with_separators(row.totals.input + row.totals.output),
                        percent_text(row.attribution.percentage())});
        if (summary.priced) {
            rows.back().push_back(cost_text(row.cost));
        }
    }
    // On a narrow terminal the counts go first, then the origin.
    std::vector<Column> columns{{"Repository", false},    {"Origin", false, 1},
                                {"Commits", true, 2},     {"With record", true, 3},
                                {"Checkpoints", true, 4}, {"Tokens (in+out)", true},
                                {"Agent share", true}};
    if (summary.priced) {
        columns.push_back({"Cost", true});
    }
    std::string out = section("By repository", styled) + grid(columns, rows, styled, 2, width);
    // A second pass over the same rows, because the notes belong under the finished table.
    for (const auto& row : summary.repositories) {
        // Guards the dereference below; only a repository that was left out has a reason.
        if (row.left_out) {
            // git's reason may quote a revision: outside text, shown as a cell is.
            out +=
                note_line("left out: ", row.name, " (" + shown(*row.left_out) + ")", styled, width);
        }
    }
    // Such a checkpoint adds its figures to the row of each repository that links it, so the rows
    // can add up to more than the report's totals. This line tells the reader why.
    if (summary.ids_in_several_repositories > 0) {
        out += "  " +
               plural(summary.ids_in_several_repositories, "checkpoint id", "checkpoint ids") +
               " linked from more than one repository, counted in each.\n";
    }
    return out;
}

std::string commits_section(const std::vector<CommitResult>& commits, const Summary& summary,
                            const TableOptions& options, const LocalTime& to_local) {
    const bool styled = options.styled;
    const bool by_tools = options.sort == CommitSort::tools;
    // Decided once from the summary, not from each commit, so that either every row gets a
    // repository cell or none does.
    const bool named = !summary.repositories.empty();
    std::vector<std::vector<std::string>> rows;
    // sorted_commits orders and limits the rows and returns pointers into `commits`, so no commit
    // is copied.
    for (const auto* shown_commit : sorted_commits(commits, options.sort, options.top)) {
        const auto& commit = *shown_commit;
        const auto figures = commit_figures(commit);
        std::string models;
        for (const auto& model : figures.models) {
            // Joined with ", " before every model but the first.
            models += (models.empty() ? "" : ", ") + model_text(model);
        }
        // Without a record the figures are left blank instead of 0, so that a missing figure does
        // not read as a measured zero. The date and the note are shown either way.
        const bool any = figures.records > 0;
        rows.push_back({commit.hash.substr(0, SHORT_HASH),
                        commit.committed_epoch
                            ? layout::date_text(to_local(*commit.committed_epoch))
                            : std::string(UNDATED),
                        any ? models : "",
                        any ? with_separators(figures.totals.input + figures.totals.output) : "",
                        any ? with_separators(figures.totals.api_calls) : "",
                        any ? percent_text(figures.agent_share) : "", figures.note});
        if (by_tools) {
            // The row starts as hash, date, models, tokens, API calls, share and note, at 0 to 6,
            // so position 5 puts the tool calls between API calls and share. This must come before
            // the repository goes in at the front, which moves every position by one.
            rows.back().insert(rows.back().begin() + 5,
                               any ? with_separators(figures.tool_calls) : "");
        }
        if (summary.priced) {
            // Counted from the end, so the cost lands just before the note whether or not the tool
            // calls were inserted.
            rows.back().insert(rows.back().end() - 1, any ? cost_text(figures.cost) : "");
        }
        if (named) {
            // Inserted last, for the position used above.
            rows.back().insert(rows.back().begin(), commit.repository);
        }
    }
    // On a narrow terminal the API calls go first, then the agent share and
    // the note; sorted by tool calls, the tokens go before the date.
    std::vector<Column> columns{
        {"Commit", false},       {"Date", false, 1},
        {"Model", false},        {"Tokens (in+out)", true, by_tools ? 1 : 0},
        {"API calls", true, 4},  {"Agent share", true, 3},
        {"Note", false, 2, true}};
    // The figure the rows are sorted by is shown beside the API calls.
    if (by_tools) {
        // The same three insertions in the same order and places as for the cells. With all of
        // them the table reads Repository, Commit, Date, Model, Tokens, API calls, Tool calls,
        // Agent share, Cost, Note.
        columns.insert(columns.begin() + 5, {"Tool calls", true});
    }
    if (summary.priced) {
        columns.insert(columns.end() - 1, {"Cost", true});
    }
    if (named) {
        columns.insert(columns.begin(), {"Repository", false});
    }
    std::string title = "By commit";
    // A limit that cuts nothing is not mentioned: 10 of 250 commits gets the addition, 10 of 10
    // does not.
    if (options.top && *options.top < commits.size()) {
        title +=
            " (" + std::to_string(*options.top) + " of " + std::to_string(commits.size()) + ")";
    }
    return section(title, styled) + grid(columns, rows, styled, 2, options.width);
}

}  // namespace

// Dates in the head and in the commit table both come from `to_local`. The time zone in the
// options is only the label printed for it, so the caller has to keep the two in agreement.
std::string render_table(const ReportRange& range, const Summary& summary,
                         const std::vector<CommitResult>& commits, const TableOptions& options,
                         const LocalTime& to_local) {
    const bool styled = options.styled;
    std::string out = bold("Agent report", styled) + "\n";
    std::vector<std::pair<std::string, std::string>> head{{"Range", range_text(range)}};
    std::string period = "-";
    // The range needs both ends; without them, as when no commit has a readable date, the period
    // stays "-".
    if (summary.first_epoch && summary.last_epoch) {
        period = layout::date_text(to_local(*summary.first_epoch)) + " to " +
                 layout::date_text(to_local(*summary.last_epoch));
    }
    // The head is text, not numbers: left-aligned after the labels.
    out += "  Range     " + head[0].second + "\n";
    // The head labels are padded by hand to ten characters, the length of "Time zone ", so that
    // the values start in one column.
    out += "  Period    " + period + "\n";
    if (!options.time_zone.empty()) {
        out += "  Time zone " + shown(options.time_zone) + "\n";
    }
    if (!options.prices.empty()) {
        out += "  Prices    " + shown(options.prices) + "\n";
    }
    out += section("Commits", styled) +
           pairs({{"Scanned", with_separators(summary.commits)},
                  {"With a record", with_separators(summary.commits_with_record)},
                  {"Unique checkpoints", with_separators(summary.unique_checkpoints)},
                  {"Sharing a checkpoint", with_separators(summary.commits_sharing)}});
    if (summary.undated > 0) {
        out += "  " + plural(summary.undated, "commit", "commits") +
               " without a readable date, in no period.\n";
    }
    if (!summary.repositories.empty()) {
        out += repositories_section(summary, styled, options.width);
    }
    out += totals_section(summary, styled);
    out += attribution_section(summary, styled);
    out += models_section(summary, styled, options.width);
    // By author, the table of every author in the form of the periods (input,
    // output and API calls apart, by name) stands in for the short one.
    if (options.by != Period::author) {
        // The model rows go here only when no grouping was asked for. Grouped by day, week, month
        // or author, they go under the rows of the periods table instead, so they are not printed
        // twice.
        out += authors_section(summary, styled, options.width,
                               options.breakdown && options.by == Period::none);
    }
    out += agents_section(summary, styled, options.width);
    out += tools_section(summary, styled, options.width);
    out += skills_section(summary, styled, options.width);
    out += missing_section(summary, styled, options.width);
    // By repository, the table of repositories above holds the same rows.
    if (options.by != Period::none && options.by != Period::repository) {
        out += periods_section(summary, options.by, styled, options.width, options.breakdown);
    }
    if (options.commits) {
        out += commits_section(commits, summary, options, to_local);
    }
    return out;
}

}  // namespace torvan_precommit::agents::entire::report
