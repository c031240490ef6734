// The page: head figures, charts each with its figures as a table beside it,
// and the commits as a table the inline script sorts and filters. Every value
// from a repository goes through util::html_text (element text and quoted
// attributes) or util::script_safe_json (the data block).
#include "torvan_precommit/agents/entire/report/render_html.hpp"

#include "torvan_precommit/agents/entire/report/commit_figures.hpp"
#include "torvan_precommit/agents/entire/report/html_charts.hpp"
#include "torvan_precommit/agents/entire/report/page_assets.hpp"
#include "torvan_precommit/agents/entire/report/page_figures.hpp"
#include "torvan_precommit/agents/entire/report/text_layout.hpp"
#include "torvan_precommit/util/html_escape.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/sha256.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

using html::Bar;
using html::Series;
using html::Unit;
using layout::percent_text;
using layout::with_separators;
using util::html_text;

// Eight series keep their own column and colour; from the ninth on, folded() keeps seven and adds
// one summed column, so a stacked chart never shows more than eight.
constexpr std::size_t STACKED_SERIES = 8;  // the rest are summed as one
// Limits the bars only. The table beside a chart keeps a row for each name, so a name past the
// fifteenth is still on the page.
constexpr std::size_t TOP_BARS = 15;
constexpr std::size_t SHORT_HASH = 12;

// One table cell. table() writes html as it stands, so whoever fills a Cell must escape the text
// first; text_cell, number_cell and period_cell do that and are the ways cells are made here.
// number only picks the "n" class on the td.
struct Cell {
    std::string html;  // escaped already
    bool number = false;
};
using Row = std::vector<Cell>;

// Escapes and marks the cell as text. Pass plain text: a string that already went through
// html_text would be escaped twice and show its entities to the reader.
Cell text_cell(const std::string& text) {
    return {html_text(text), false};
}
// Takes a figure already formatted as text, or an empty string for a blank cell. It differs from
// text_cell only in the number flag.
Cell number_cell(const std::string& text) {
    return {html_text(text), true};
}
// A period key, kept on one line.
Cell period_cell(const std::string& text) {
    // Only the key inside is escaped. The span is markup, so this cell can't be built with
    // text_cell, which would turn the tags into visible text.
    return {"<span class=\"p\">" + html_text(text) + "</span>", false};
}

// Dollars as the text form shows them, "unpriced" where none of the tokens had
// a price (never $0), "at least" first where some had none.
std::string cost_text(const CostSum& cost) {
    // The two flags give four results. Neither set means no tokens at all and gives "$0.00"; only
    // unpriced gives "unpriced"; only priced gives the plain amount; both give the amount with "at
    // least " before it, since some tokens add nothing to it.
    if (!cost.priced) {
        return cost.unpriced ? "unpriced" : "$0.00";
    }
    return (cost.unpriced ? "at least " : "") + layout::dollars_text(cost.usd);
}

// The chart's counterpart of cost_text: no value, rather than 0, when nothing was priced, so a
// chart can tell a missing cost from a cost of zero. It also gives no value when there were no
// tokens.
std::optional<double> cost_value(const CostSum& cost) {
    return cost.priced ? std::optional<double>(cost.usd) : std::nullopt;
}

// What the charts count in: "day", "week" or "month"; "period" for the rest.
std::string period_noun(Period period) {
    // These three names read well after "by " in the head of the page; another period falls back
    // to the general word. data_block writes the same word, so the head and the data agree.
    const bool calendar =
        period == Period::day || period == Period::week || period == Period::month;
    return calendar ? std::string(layout::period_name(period)) : std::string("period");
}

// Builds each table of the page but the commits one. Each head is a title and whether its column
// holds numbers. A row must have as many cells as there are heads, in the same order, because
// nothing here pads or checks them. id goes in unescaped and the callers pass fixed names; it
// becomes a data-table attribute, not an element id, so it can't clash with one.
std::string table(const std::string& id, const std::string& caption,
                  const std::vector<std::pair<std::string, bool>>& heads,
                  const std::vector<Row>& rows) {
    std::string out = "<div class=\"scroll\"><table data-table=\"" + id +
                      "\"><caption class=\"muted\">" + html_text(caption) + "</caption><thead><tr>";
    for (const auto& [title, number] : heads) {
        out += number ? "<th class=\"n\">" : "<th>";
        out += html_text(title) + "</th>";
    }
    out += "</tr></thead><tbody>";
    for (const auto& row : rows) {
        out += "<tr>";
        for (const auto& cell : row) {
            // The class comes from the cell and not from the column's head, so a caller has to
            // mark a number column in both places to have them styled alike.
            out += cell.number ? "<td class=\"n\">" : "<td>";
            out += cell.html + "</td>";
        }
        out += "</tr>";
    }
    return out + "</tbody></table></div>";
}

// A chart with its figures beside it; a table of many columns goes under it.
std::string pair(const std::string& chart, const std::string& figures, std::size_t columns) {
    // Counts table columns, with four still beside the chart. The share table has 4 and sits
    // beside; the authors table has 6, or 7 with costs, and goes under. A stacked chart has its
    // series plus two, so three series (5 columns) already go under.
    constexpr std::size_t BESIDE = 4;
    // The std::string around the choice is needed because two string literals can't be joined with
    // +. Both arguments are finished markup and are not escaped here.
    return std::string(columns > BESIDE ? "<div class=\"stack\">" : "<div class=\"pair\">") +
           "<div>" + chart + "</div><div>" + figures + "</div></div>";
}

// Escapes the title but not the id or the body: the body is markup whose values were escaped where
// they were put in.
std::string section(const std::string& id, const std::string& title, const std::string& body) {
    return "<section id=\"" + id + "\"><h2>" + html_text(title) + "</h2>" + body + "</section>";
}

// ---- head -------------------------------------------------------------------

std::string range_text(const ReportRange& range) {
    // Joins revisions, then filters, with single spaces: revisions "a" and "b" with filter "c"
    // give "a b c". The result is plain text that head_section escapes, so don't escape here as
    // well.
    std::string text;
    for (const auto& revision : range.revisions) {
        text += (text.empty() ? "" : " ") + revision;
    }
    for (const auto& filter : range.filters) {
        text += (text.empty() ? "" : " ") + filter;
    }
    // Tested before the bounds are added, so a range limited only by its bounds still names "HEAD"
    // first. With no revision but some filter, the text is the filter alone.
    if (text.empty()) {
        text = "HEAD";
    }
    text += layout::range_bounds_text(range);
    return text;
}

std::string head_section(const ReportRange& range, const Summary& summary,
                         const PageOptions& options, const LocalTime& to_local) {
    // The dash stays unless both ends are known. Both epochs go through to_local, so the dates
    // shown are days in the caller's time zone.
    std::string period = "-";
    if (summary.first_epoch && summary.last_epoch) {
        period = layout::date_text(to_local(*summary.first_epoch)) + " to " +
                 layout::date_text(to_local(*summary.last_epoch));
    }
    // Lines are gathered as plain label and value pairs and escaped in one place, the loop below.
    // A new line added here needs no escaping of its own.
    std::vector<std::pair<std::string, std::string>> lines{{"Range", range_text(range)},
                                                           {"Period", period}};
    if (!options.time_zone.empty()) {
        lines.emplace_back("Time zone", options.time_zone);
    }
    // Where no cost was estimated, the page says so here and leaves out the cost chart and the
    // cost columns further down.
    lines.emplace_back("Prices", summary.priced ? summary.prices : "no cost estimated");
    lines.emplace_back(
        "Charts",
        "by " + period_noun(options.period) +
            (options.period_chosen ? " (chosen for the span; --by day, week or month sets it)"
                                   : ""));
    std::string out = "<header><h1>Agent report</h1><dl class=\"head\">";
    for (const auto& [label, value] : lines) {
        out += "<dt>" + html_text(label) + "</dt><dd>" + html_text(value) + "</dd>";
    }
    return out + "</dl></header>";
}

// One figure of the headline. data-figure is a fixed key, written unescaped, by which a card can
// be found without relying on its label; label and value are escaped.
std::string card(const std::string& figure, const std::string& label, const std::string& value) {
    return "<div class=\"card\" data-figure=\"" + figure + "\"><span class=\"label\">" +
           html_text(label) + "</span><span class=\"value\">" + html_text(value) + "</span></div>";
}

std::string headline_section(const Summary& summary) {
    // Sessions have no total of their own among the figures used here, so they are added up over
    // the agents' rows.
    std::int64_t sessions = 0;
    for (const auto& row : summary.agents) {
        sessions += row.sessions;
    }
    Sum unpriced = 0;
    for (const auto& row : summary.unpriced) {
        // The first term is made a Sum before output is added, so the addition is done in that
        // type and not in the field's own. Cache tokens are left out, as the card's label says.
        unpriced += Sum{row.tokens.input} + row.tokens.output;
    }
    const auto& t = summary.totals;
    std::string out = "<section id=\"headline\"><h2>Headline figures</h2><div class=\"cards\">";
    out +=
        card("cost", "Estimated cost", summary.priced ? cost_text(summary.cost) : "not estimated");
    // Left out when each model had a price, so the card appears only when there is something to
    // warn about.
    if (!summary.unpriced.empty()) {
        out += card("unpriced", "Unpriced tokens (in+out)", with_separators(unpriced));
    }
    out += card("input", "Input tokens", with_separators(t.input)) +
           card("output", "Output tokens", with_separators(t.output)) +
           card("cache_read", "Cache read tokens", with_separators(t.cache_read)) +
           card("cache_creation", "Cache creation tokens", with_separators(t.cache_creation)) +
           card("subagent_tokens", "Sub-agent tokens", with_separators(t.subagent)) +
           card("api_call_count", "API calls", with_separators(t.api_calls)) +
           card("commits_with_record", "Commits with agent work",
                with_separators(summary.commits_with_record) + " of " +
                    with_separators(summary.commits)) +
           card("agent_percentage", "Agent share of lines",
                percent_text(summary.attribution.percentage())) +
           card("sessions", "Sessions", with_separators(sessions)) +
           card("agents", "Agents", with_separators(static_cast<Sum>(summary.agents.size()))) +
           card("authors", "Authors", with_separators(static_cast<Sum>(summary.authors.size())));
    return out + "</div></section>";
}

// ---- charts over time -----------------------------------------------------------

// The first STACKED_SERIES - 1 series as they are, the rest summed as one.
Stacks folded(const Stacks& stacks) {
    // Folding starts at nine names, so the summed series always stands for at least two. Nine
    // names become seven and "(2 others)"; twenty become seven and "(13 others)". The series kept
    // are the first ones, in the order the caller gives; nothing is sorted here.
    if (stacks.names.size() <= STACKED_SERIES) {
        return stacks;
    }
    constexpr std::size_t kept = STACKED_SERIES - 1;
    Stacks out;
    out.names.assign(stacks.names.begin(), stacks.names.begin() + static_cast<long>(kept));
    out.names.push_back("(" + std::to_string(stacks.names.size() - kept) + " others)");
    // Used for each period's row and for the totals, so all keep the same width as names. A row
    // must hold at least the seven kept cells, as it does when it has one cell per name.
    const auto fold = [](const std::vector<StackCell>& row) {
        std::vector<StackCell> cells(row.begin(), row.begin() + static_cast<long>(kept));
        StackCell rest;
        for (std::size_t s = kept; s < row.size(); ++s) {
            rest.tokens += row[s].tokens;
            rest.cost.usd += row[s].cost.usd;
            // The flags are combined with "or" so that cost_text stays honest for the sum: one
            // priced series of 2 dollars and one unpriced series give an amount of 2 with "at
            // least " before it, and only series without any price give "unpriced".
            rest.cost.priced = rest.cost.priced || row[s].cost.priced;
            rest.cost.unpriced = rest.cost.unpriced || row[s].cost.unpriced;
        }
        cells.push_back(rest);
        return cells;
    };
    for (const auto& row : stacks.cells) {
        out.cells.push_back(fold(row));
    }
    out.totals = fold(stacks.totals);
    return out;
}

// The key classes run from s0 in the order of the names, the same order as the series handed to
// the chart. They start again after s9, which the folded lists of at most eight names don't reach.
std::string legend(const std::vector<std::string>& names) {
    std::string out = "<p class=\"legend\">";
    for (std::size_t s = 0; s < names.size(); ++s) {
        out += "<span><span class=\"key s" + std::to_string(s % 10) + "\"></span>" +
               html_text(names[s]) + "</span> ";
    }
    return out + "</p>";
}

// One stacked chart of cost (or tokens) with its table: a row per period, a
// column per series and the period's total from the summary.
std::string stacked_pair(const std::string& id, const std::string& what, const Stacks& stacks,
                         const Summary& summary, const std::vector<std::string>& periods,
                         bool cost) {
    // Chart, legend and table all use this folded copy, so the names and their order match in the
    // three of them.
    const auto shown = folded(stacks);
    std::vector<Series> series;
    for (std::size_t s = 0; s < shown.names.size(); ++s) {
        // Turns the data round: cells are stored by period and then by series, while the chart
        // wants each series with its values by period. Each series therefore gets one value per
        // row of cells, in period order.
        Series one{shown.names[s], {}};
        for (const auto& row : shown.cells) {
            one.values.push_back(cost ? cost_value(row[s].cost)
                                      : std::optional<double>(static_cast<double>(row[s].tokens)));
        }
        series.push_back(std::move(one));
    }
    std::vector<std::pair<std::string, bool>> heads{{"Period", false}};
    for (const auto& name : shown.names) {
        heads.emplace_back(name, true);
    }
    heads.emplace_back("Total", true);
    std::vector<Row> rows;
    // One index p reads periods, shown.cells and summary.periods, so the three must list the same
    // periods in the same order. render_html sees to that by building periods from summary.periods
    // and giving the same rows to page_figures.
    for (std::size_t p = 0; p < periods.size(); ++p) {
        Row row{period_cell(periods[p])};
        for (std::size_t s = 0; s < shown.names.size(); ++s) {
            const auto& cell = shown.cells[p][s];
            // A series with nothing in this period gets a blank cell, not "$0.00" or "0", which
            // keeps a wide table readable. For costs, nothing means neither flag is set: tokens
            // without a price still show "unpriced".
            row.push_back(number_cell(
                cost ? (cell.cost.priced || cell.cost.unpriced ? cost_text(cell.cost) : "")
                     : (cell.tokens != 0 ? with_separators(cell.tokens) : "")));
        }
        // The last column is taken from the summary and not added up from the cells, so unlike
        // them it is never blank: an empty period shows "$0.00" or a zero count.
        const auto& total = summary.periods[p];
        row.push_back(number_cell(cost
                                      ? cost_text(total.cost)
                                      : with_separators(total.totals.input + total.totals.output)));
        rows.push_back(std::move(row));
    }
    return pair(html::stacked_bars(what, periods, series, cost ? Unit::dollars : Unit::count) +
                    legend(shown.names),
                table(id, what, heads, rows), heads.size());
}

// A chart by model and one by agent, the reader picking one; print shows both.
std::string over_time_section(const std::string& id, const std::string& title,
                              const PageFigures& figures, const Summary& summary,
                              const std::vector<std::string>& periods, bool cost) {
    const std::string noun = cost ? "Cost" : "Tokens (in+out)";
    // The two radio buttons share one name, so the browser keeps exactly one picked, the model
    // view at first. Their ids are built from the section's id, so the cost and token sections
    // don't affect each other and each label finds its own button.
    std::string body =
        "<input type=\"radio\" class=\"pick-model\" name=\"" + id + "\" id=\"" + id +
        "-model\" checked><label class=\"switch\" for=\"" + id +
        "-model\">By model</label> <input type=\"radio\" class=\"pick-agent\" name=\"" + id +
        "\" id=\"" + id + "-agent\"><label class=\"switch\" for=\"" + id +
        "-agent\">By agent</label>";
    // Both views are always written to the page, whichever is picked. The id passed on equals the
    // radio button's, which is harmless because table() uses it for data-table only.
    body +=
        "<div class=\"by-model\"><h3>By model</h3>" +
        stacked_pair(id + "-model", noun + " by model", figures.by_model, summary, periods, cost) +
        "</div>";
    body +=
        "<div class=\"by-agent\"><h3>By agent</h3>" +
        stacked_pair(id + "-agent", noun + " by agent", figures.by_agent, summary, periods, cost) +
        "</div>";
    return section(id, title, body);
}

std::string share_section(const Summary& summary, const std::vector<std::string>& periods) {
    std::vector<std::optional<double>> values;
    std::vector<Row> rows;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        const auto& a = summary.periods[p].attribution;
        // The chart and the last column use the same percentage, and the two line counts in
        // between let a reader check it.
        values.push_back(a.percentage());
        rows.push_back({period_cell(periods[p]), number_cell(with_separators(a.agent_lines)),
                        number_cell(with_separators(a.committed)),
                        number_cell(percent_text(a.percentage()))});
    }
    return section("share", "Agent share of lines over time",
                   pair(html::line_chart("Agent share of lines", periods, values, Unit::percent),
                        table("share", "Agent share of lines",
                              {{"Period", false},
                               {"Agent lines", true},
                               {"Lines committed", true},
                               {"Agent share", true}},
                              rows),
                        4));
}

// ---- by name ------------------------------------------------------------------

std::vector<Bar> top_bars(std::vector<Bar> bars) {
    // Keeps the first fifteen in the order given, without sorting, so the caller's rows decide
    // which names get a bar. The list is taken by value, so the caller's own is not shortened.
    if (bars.size() > TOP_BARS) {
        bars.resize(TOP_BARS);
    }
    return bars;
}

std::string models_section(const Summary& summary) {
    std::vector<Bar> bars;
    std::vector<Row> rows;
    for (const auto& row : summary.models) {
        const auto name = page_model_name(row.model);
        // The bar's length is dollars when costs were estimated and input plus output tokens
        // otherwise. The title and the unit further down follow the same flag, and all three must
        // change together.
        bars.push_back({name, summary.priced
                                  ? row.cost.usd
                                  : static_cast<double>(row.totals.input + row.totals.output)});
        Row cells{text_cell(name),
                  number_cell(with_separators(row.checkpoints)),
                  number_cell(with_separators(row.totals.input)),
                  number_cell(with_separators(row.totals.output)),
                  number_cell(with_separators(row.totals.cache_read)),
                  number_cell(with_separators(row.totals.cache_creation)),
                  number_cell(with_separators(row.totals.api_calls))};
        // The cost cell and its head below depend on the same condition. If only one were changed,
        // the rows and the heads would no longer line up.
        if (summary.priced) {
            cells.push_back(number_cell(cost_text(row.cost)));
        }
        rows.push_back(std::move(cells));
    }
    std::vector<std::pair<std::string, bool>> heads{
        {"Model", false},     {"Checkpoints", true},    {"Input", true},    {"Output", true},
        {"Cache read", true}, {"Cache creation", true}, {"API calls", true}};
    if (summary.priced) {
        heads.emplace_back("Cost", true);
    }
    const std::string what = summary.priced ? "Cost by model" : "Tokens (in+out) by model";
    std::string body = pair(
        html::horizontal_bars(what, top_bars(bars), summary.priced ? Unit::dollars : Unit::count),
        table("models", "By model", heads, rows), heads.size());
    // Shown only when costs were estimated: without any cost on the page there is none for this
    // list to qualify.
    if (summary.priced && !summary.unpriced.empty()) {
        std::vector<Row> unpriced;
        for (const auto& row : summary.unpriced) {
            unpriced.push_back({text_cell(page_model_name(row.model)),
                                number_cell(with_separators(row.tokens.input)),
                                number_cell(with_separators(row.tokens.output)),
                                number_cell(with_separators(row.tokens.cache_read)),
                                number_cell(with_separators(row.tokens.cache_creation))});
        }
        body +=
            "<h3>Unpriced tokens</h3><p class=\"muted\">The price table has no price for these "
            "models: their tokens are left out of every cost, which is then a lower bound.</p>" +
            table("unpriced", "Tokens without a price",
                  {{"Model", false},
                   {"Input", true},
                   {"Output", true},
                   {"Cache read", true},
                   {"Cache creation", true}},
                  unpriced);
    }
    return section("models", what, body);
}

std::string agents_section(const Summary& summary, const PageFigures& figures) {
    // This first half uses the stacks and not summary.agents, which feeds the second table. It
    // takes them unfolded, so each agent has a row here even when the chart over time sums it
    // under "others".
    const auto& stacks = figures.by_agent;
    std::vector<Bar> bars;
    std::vector<Row> rows;
    for (std::size_t s = 0; s < stacks.names.size(); ++s) {
        // names and totals are read with the same index, so they must be equally long and in the
        // same order.
        const auto& total = stacks.totals[s];
        bars.push_back(
            {stacks.names[s], summary.priced ? total.cost.usd : static_cast<double>(total.tokens)});
        Row row{text_cell(stacks.names[s]), number_cell(with_separators(total.tokens))};
        if (summary.priced) {
            row.push_back(number_cell(cost_text(total.cost)));
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::pair<std::string, bool>> heads{{"Agent", false}, {"Tokens (in+out)", true}};
    if (summary.priced) {
        heads.emplace_back("Cost", true);
    }
    const std::string what = summary.priced ? "Cost by agent" : "Tokens (in+out) by agent";
    std::string body = pair(
        html::horizontal_bars(what, top_bars(bars), summary.priced ? Unit::dollars : Unit::count),
        table("agent-cost", what + " (each checkpoint by its sessions' agent)", heads, rows),
        heads.size());
    // A second count of the agents, from the sessions' own tokens, so its figures need not equal
    // those of the table above, which go by checkpoint.
    std::vector<Row> sessions;
    for (const auto& row : summary.agents) {
        std::string labels;
        // The labels are joined as plain text and escaped once as a whole by text_cell.
        for (const auto& label : row.labels) {
            labels += (labels.empty() ? "" : ", ") + label;
        }
        sessions.push_back({text_cell(row.agent), text_cell(labels),
                            number_cell(with_separators(row.sessions)),
                            number_cell(with_separators(row.totals.input)),
                            number_cell(with_separators(row.totals.output)),
                            number_cell(with_separators(row.totals.api_calls)),
                            number_cell(with_separators(row.tool_calls))});
    }
    body += "<h3>Sessions by agent</h3>" + table("agents", "Sessions by agent, their own tokens",
                                                 {{"Agent", false},
                                                  {"Labels", false},
                                                  {"Sessions", true},
                                                  {"Input", true},
                                                  {"Output", true},
                                                  {"API calls", true},
                                                  {"Tool calls", true}},
                                                 sessions);
    return section("agents", what, body);
}

std::string authors_section(const Summary& summary) {
    std::vector<Bar> bars;
    std::vector<Row> rows;
    for (const auto& row : summary.authors) {
        // The table tells two authors of the same name apart by the email, while the bar below
        // carries the name alone to stay short. The angle brackets are safe to add here since
        // text_cell escapes them.
        const auto name = row.name + " <" + row.email + ">";
        const Sum tokens = row.totals.input + row.totals.output;
        bars.push_back({row.name, summary.priced ? row.cost.usd : static_cast<double>(tokens)});
        Row cells{text_cell(name),
                  number_cell(with_separators(row.commits)),
                  number_cell(with_separators(row.commits_with_record)),
                  number_cell(with_separators(row.checkpoints)),
                  number_cell(with_separators(tokens)),
                  number_cell(percent_text(row.attribution.percentage()))};
        if (summary.priced) {
            cells.push_back(number_cell(cost_text(row.cost)));
        }
        rows.push_back(std::move(cells));
    }
    std::vector<std::pair<std::string, bool>> heads{
        {"Author", false},     {"Commits", true},         {"With record", true},
        {"Checkpoints", true}, {"Tokens (in+out)", true}, {"Agent share", true}};
    if (summary.priced) {
        heads.emplace_back("Cost", true);
    }
    const std::string what = summary.priced ? "Cost by author" : "Tokens (in+out) by author";
    return section("authors", what,
                   pair(html::horizontal_bars(what, top_bars(bars),
                                              summary.priced ? Unit::dollars : Unit::count),
                        table("authors", "By author", heads, rows), heads.size()));
}

// Shared by the tools and skills lists. With mark_product the table gets a third column that says
// "yes" or stays blank; two or three columns both keep the table beside its chart. id must be a
// fixed name.
std::string counts_pair(const std::string& id, const std::string& what,
                        const std::vector<NameCount>& counts, const std::string& name_title,
                        const std::string& count_title, bool mark_product) {
    std::vector<Bar> bars;
    std::vector<Row> rows;
    for (const auto& row : counts) {
        bars.push_back({row.name, static_cast<double>(row.count)});
        Row cells{text_cell(row.name), number_cell(with_separators(row.count))};
        if (mark_product) {
            cells.push_back(text_cell(row.product ? "yes" : ""));
        }
        rows.push_back(std::move(cells));
    }
    std::vector<std::pair<std::string, bool>> heads{{name_title, false}, {count_title, true}};
    if (mark_product) {
        heads.emplace_back("The product's own", false);
    }
    return pair(html::horizontal_bars(what, top_bars(bars), Unit::count),
                table(id, what, heads, rows), heads.size());
}

std::string tools_section(const Summary& summary) {
    // The product's own tools are picked from the full list in the same order. They stay in the
    // first table too, so the two tables overlap and their counts must not be added together.
    std::vector<NameCount> own;
    std::copy_if(summary.tools.begin(), summary.tools.end(), std::back_inserter(own),
                 [](const NameCount& row) { return row.product; });
    std::string body = "<h3>Top tools</h3>" +
                       counts_pair("tools", "Tool calls", summary.tools, "Tool", "Calls", false);
    body += "<h3>The product's own calls</h3>";
    // An empty list gets a sentence in place of a chart without bars and a table without rows.
    body += own.empty() ? "<p class=\"muted\">No call of the product's own tools.</p>"
                        : counts_pair("product-tools", "The product's own calls", own, "Tool",
                                      "Calls", false);
    body += "<h3>Skills</h3>";
    body += summary.skills.empty() ? "<p class=\"muted\">No skill was used.</p>"
                                   : counts_pair("skills", "Checkpoints using each skill",
                                                 summary.skills, "Skill", "Checkpoints", true);
    return section("tools", "Tools and skills", body);
}

std::string missing_section(const Summary& summary) {
    // The rows don't all count the same thing: the first counts commits, as its label says. The
    // last is the length of the unreadable list, the others are counts held by the summary.
    std::vector<Row> rows{
        {text_cell("No trailer (commits)"), number_cell(with_separators(summary.no_trailer))},
        {text_cell("Checkpoint not stored here"),
         number_cell(with_separators(summary.not_stored_here))},
        {text_cell("Nothing usable"), number_cell(with_separators(summary.no_usable_telemetry))},
        {text_cell("Unreadable"),
         number_cell(with_separators(static_cast<Sum>(summary.unreadable.size())))}};
    return section("missing", "Without a record",
                   table("without-record", "Commits and checkpoints without a record",
                         {{"Why", false}, {"Count", true}}, rows));
}

// ---- commits ------------------------------------------------------------------

std::string agents_of(const CommitResult& commit) {
    // Gathers each agent once, in the order first met. A list searched from the start keeps that
    // order, which a set would not. Sessions of agents "x", "y", "x" give "x, y".
    std::vector<std::string> agents;
    for (const auto& checkpoint : commit.checkpoints) {
        // The session list is reached through part, so a checkpoint without one must be skipped
        // before the loop below. Those without a record are skipped as well.
        if (!checkpoint.record || !checkpoint.part) {
            continue;
        }
        for (const auto& session : checkpoint.part->sessions) {
            if (std::find(agents.begin(), agents.end(), session.agent) == agents.end()) {
                agents.push_back(session.agent);
            }
        }
    }
    std::string out;
    for (const auto& agent : agents) {
        out += (out.empty() ? "" : ", ") + agent;
    }
    return out;
}

// Appends one row to the table under construction instead of returning a string, which saves a
// copy per commit. The cells must follow the heads in commits_section: commit, date, author,
// agents, models, tokens, cost if priced, share. The row is written straight as markup, so each
// repository value is escaped in place.
void append_commit_row(std::string& out, const CommitResult& commit, bool priced) {
    const auto figures = commit_figures(commit);
    const bool any = figures.records > 0;
    // A hash shorter than twelve characters is shown whole. A commit without a commit time gets
    // the UNDATED text in place of its date.
    out += "<tr><td><code>" + html_text(commit.hash.substr(0, SHORT_HASH)) + "</code></td><td>" +
           html_text(commit.committed_epoch ? commit.committed_at : std::string(UNDATED)) +
           "</td><td>" + html_text(commit.author_name) + "</td><td>" +
           html_text(agents_of(commit)) + "</td>";
    // With no records the reason takes the Models cell, and the number cells after it are written
    // empty. They can't be left out: the row would then be shorter than the heads and its columns
    // would shift.
    if (!any) {
        const auto reason = commit_reason(commit);
        out += "<td class=\"none\">" +
               html_text(reason ? std::string(reason_text(*reason)) : std::string()) +
               "</td><td class=\"n\"></td>" + (priced ? "<td class=\"n\"></td>" : "") +
               "<td class=\"n\"></td></tr>";
        return;
    }
    std::string models;
    for (const auto& model : figures.models) {
        models += (models.empty() ? "" : ", ") + page_model_name(model);
    }
    out += "<td>" + html_text(models) + "</td><td class=\"n\">" +
           with_separators(figures.totals.input + figures.totals.output) + "</td>";
    if (priced) {
        out += "<td class=\"n\">" + html_text(cost_text(figures.cost)) + "</td>";
    }
    // The share is blank when no checkpoint had line figures, so that "not known" is not read as a
    // share of zero.
    out += "<td class=\"n\">" +
           html_text(figures.attribution.checkpoints > 0 ? percent_text(figures.agent_share) : "") +
           "</td></tr>";
}

std::string commits_section(const std::vector<CommitResult>& commits, bool priced) {
    // Written by hand and not with table(), because the heads hold buttons and the table needs an
    // element id. The filter box starts hidden, so a page whose script doesn't run shows no box
    // that would do nothing.
    std::string out =
        "<section id=\"commits-section\"><h2>Commits</h2><p class=\"filter\" id=\"commit-filter\" "
        "hidden><label>Filter <input type=\"search\" placeholder=\"hash, author, model…\"></label> "
        "<span id=\"commit-count\" class=\"muted\"></span></p><div class=\"scroll\"><table "
        "id=\"commits\" data-table=\"commits\"><caption class=\"muted\">" +
        with_separators(static_cast<Sum>(commits.size())) +
        " commits in history order; a click on a column head sorts by it</caption><thead><tr>";
    std::vector<std::pair<std::string, bool>> heads{{"Commit", false}, {"Date", false},
                                                    {"Author", false}, {"Agents", false},
                                                    {"Models", false}, {"Tokens (in+out)", true}};
    // Must match the priced flag given to append_commit_row, and the cost has to stay between
    // tokens and share in both.
    if (priced) {
        heads.emplace_back("Cost", true);
    }
    heads.emplace_back("Agent share", true);
    for (const auto& [title, number] : heads) {
        out += std::string(number ? "<th class=\"n\">" : "<th>") + "<button type=\"button\">" +
               html_text(title) + "</button></th>";
    }
    out += "</tr></thead><tbody>";
    // Sets aside about 220 bytes a row, so 1,000 commits reserve some 220,000 bytes at once
    // instead of growing step by step. It is only an estimate: longer rows still fit, at the price
    // of another allocation.
    out.reserve(out.size() + commits.size() * 220);
    for (const auto& commit : commits) {
        append_commit_row(out, commit, priced);
    }
    return out + "</tbody></table></div></section>";
}

// The figures a script may read without parsing the tables.
std::string data_block(const Summary& summary, const PageFigures& figures,
                       const PageOptions& options) {
    util::Json data = util::Json::object();
    data["period"] = period_noun(options.period);
    data["period_chosen"] = options.period_chosen;
    data["time_zone"] = options.time_zone;
    data["prices"] = summary.priced ? util::Json(summary.prices) : util::Json();
    // The full lists of names, not the folded ones of the charts, so a script also sees the names
    // that the page sums as "others".
    data["models"] = figures.by_model.names;
    data["agents"] = figures.by_agent.names;
    util::Json authors = util::Json::array();
    for (const auto& row : summary.authors) {
        authors.push_back(row.name + " <" + row.email + ">");
    }
    data["authors"] = std::move(authors);
    // The lists are held by pointer so they are not copied. The first entry spells out the pair
    // type and the second takes it over, so both lists must have the same type.
    for (const auto& [key, rows] :
         {std::pair{"tools", &summary.tools}, {"skills", &summary.skills}}) {
        util::Json names = util::Json::array();
        for (const auto& row : *rows) {
            names.push_back(row.name);
        }
        data[key] = std::move(names);
    }
    // The escaping is done on the finished JSON text. html_text would be wrong here, as a browser
    // doesn't decode entities inside a script element and the quotes would break the JSON; what
    // matters is that no value can end the element early.
    return "<script type=\"application/json\" id=\"report-data\">" +
           util::script_safe_json(util::to_compact_json_text(data)) + "</script>";
}

}  // namespace

// Allows the one inline style and the one inline script by their hashes and refuses other sources,
// except images from data: URLs. Style attributes and event handler attributes are refused too, so
// markup added to any section must do without them. The policy holds single quotes only, so it
// fits the double-quoted content attribute in render_html.
std::string page_security_policy() {
    return "default-src 'none'; style-src '" + util::csp_hash(html::page_style()) +
           "'; script-src '" + util::csp_hash(html::page_script()) +
           "'; img-src data:; base-uri 'none'; form-action 'none'";
}

// Puts the page together as one string that needs no other file. The summary supplies most
// figures, while page_figures works out the split by period, model and agent from the commits.
// commits and summary should describe the same range, since the page shows both side by side.
std::string render_html(const ReportRange& range, const Summary& summary,
                        const std::vector<CommitResult>& commits, const PageOptions& options,
                        const LocalTime& to_local) {
    std::vector<std::string> periods;
    periods.reserve(summary.periods.size());
    for (const auto& row : summary.periods) {
        periods.push_back(row.period);
    }
    // Worked out once and shared by the charts over time, the agents section and the data block.
    // It gets the summary's own period rows, which keeps its cells in step with periods.
    const auto figures = page_figures(commits, options.period, summary.periods, to_local);
    // The policy comes before the style element because a policy in a meta tag doesn't cover what
    // stands ahead of it. The style text must follow its opening tag directly and end at the
    // closing one: a single added space or line break changes the hash and the browser drops the
    // style.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<meta "
        "http-equiv=\"Content-Security-Policy\" content=\"" +
        page_security_policy() +
        "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<meta "
        "name=\"color-scheme\" content=\"light dark\">\n<title>Agent report</title>\n<style>" +
        std::string(html::page_style()) + "</style>\n</head>\n<body>\n";
    page += head_section(range, summary, options, to_local) + "\n<main>\n";
    page += headline_section(summary) + "\n";
    // Without prices the whole cost section is left out; the token section below is always
    // written.
    if (summary.priced) {
        page +=
            over_time_section("cost-over-time", "Cost over time", figures, summary, periods, true) +
            "\n";
    }
    page += over_time_section("tokens-over-time", "Tokens over time", figures, summary, periods,
                              false) +
            "\n";
    page += models_section(summary) + "\n" + agents_section(summary, figures) + "\n" +
            authors_section(summary) + "\n" + share_section(summary, periods) + "\n" +
            tools_section(summary) + "\n" + missing_section(summary) + "\n";
    page += commits_section(commits, summary.priced) + "\n</main>\n";
    page +=
        "<footer class=\"muted\"><p>Made by torvan " + html_text(options.version) +
        "; every figure is also in <code>torvan agent report --format json</code>.</p></footer>\n";
    // The script comes last so that the tables and the data block already exist when it runs. As
    // with the style, nothing may be put between its tags and its text, or the hash in the policy
    // no longer matches.
    page += data_block(summary, figures, options) + "\n<script>" +
            std::string(html::page_script()) + "</script>\n</body></html>\n";
    return page;
}

}  // namespace torvan_precommit::agents::entire::report
