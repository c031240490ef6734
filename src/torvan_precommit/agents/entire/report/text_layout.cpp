/*
 * Turns report figures, names and ranges into display text and lays rows of such cells out as a
 * table that fits a given width. The row functions build their cells by position, and grid escapes
 * the cells, lets fit_columns choose columns and widths, and then prints the lines. Fitting first
 * narrows text columns to comfortable floors, then leaves out droppable columns, and cuts down to
 * the hard floors once nothing more may be dropped. Names are cut in the middle at a point that
 * keeps different names different where one exists. Style codes go on last, after escaping and
 * padding, so that they count for no width.
 */
#include "torvan_precommit/agents/entire/report/text_layout.hpp"

#include "torvan_precommit/util/display_width.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace torvan_precommit::agents::entire::report::layout {

// Takes the sign off before grouping, so that only digits are counted. A comma goes before each
// digit that has a multiple of three digits from itself to the end: -1234567 has 7 digits, so
// commas fall before indexes 1 and 4, giving "-1,234,567".
std::string with_separators(Sum value) {
    const bool negative = value < 0;
    std::string digits = sum_text(value);
    if (negative) {
        digits.erase(0, 1);
    }
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) {
        out.push_back('-');
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            out.push_back(',');
        }
        out.push_back(digits[i]);
    }
    return out;
}

// Gives "-" for an amount that is negative, infinite or not a number. Zero shows as "$0.00", while
// a positive amount that would round down to zero shows as "<$0.01" instead, so the two stay
// distinct.
std::string dollars_text(double usd) {
    if (!std::isfinite(usd) || usd < 0.0) {
        return "-";
    }
    if (usd > 0.0 && usd < 0.005) {
        return "<$0.01";
    }
    // Rounding to whole cents before splitting carries into the dollars: 1.999 becomes 200 cents
    // and "$2.00", not 1 dollar and 100 cents.
    const double cents = std::round(usd * 100.0);
    // 128 bits hold the cents of any amount below 10^36 dollars.
    if (cents >= 1e38) {
        return "-";
    }
    const auto whole = static_cast<Sum>(cents);
    // A fraction below 10 needs its leading zero: 123405 cents split into 1234 and 5, shown as
    // "$1,234.05".
    const auto fraction = static_cast<int>(whole % 100);
    return "$" + with_separators(whole / 100) + "." + (fraction < 10 ? "0" : "") +
           std::to_string(fraction);
}

std::string percent_text(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%%", *value);
    return text;
}

std::string date_text(const std::tm& local) {
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    // Built from the returned length, because strftime returns 0 and leaves the buffer unspecified
    // when the text does not fit; the result is then empty.
    return std::string(text, length);
}

// Each bound brings its own leading comma, so the text is meant to follow something else, as in
// range_text; without bounds it is empty.
std::string range_bounds_text(const ReportRange& range) {
    std::string text;
    if (range.since) {
        text += ", since " + *range.since;
    }
    if (range.until) {
        text += ", until " + *range.until;
    }
    if (range.max_count) {
        text += ", at most " + std::to_string(*range.max_count) + " commits";
    }
    return text;
}

std::string range_text(const ReportRange& range) {
    std::string text;
    // Filters such as --all choose the starting refs themselves. Without one of them and without a
    // revision the range starts at HEAD, so the lone filter "--no-merges" with a maximum of 5
    // gives "HEAD --no-merges, at most 5 commits".
    const bool names_refs = std::any_of(
        range.filters.begin(), range.filters.end(),
        [](const auto& f) { return f == "--all" || util::starts_with(f, "--branches"); });
    if (range.revisions.empty() && !names_refs) {
        text = "HEAD";
    }
    for (const auto& revision : range.revisions) {
        if (!text.empty()) {
            text += ' ';
        }
        text += revision;
    }
    for (const auto& filter : range.filters) {
        text += (text.empty() ? "" : " ") + filter;
    }
    text += range_bounds_text(range);
    // Escaped as a whole, since revisions, filters and dates are put in as they came.
    return cell_text(text);
}

std::string_view period_name(Period by) {
    switch (by) {
        case Period::day:
            return "day";
        case Period::week:
            return "week";
        case Period::month:
            return "month";
        case Period::author:
            return "author";
        case Period::repository:
            return "repository";
        case Period::none:
            break;
    }
    return "";
}

// Period::none has an empty name, so it gets the word "period"; the change of the first letter
// below needs a character to work on.
std::string period_title(Period by) {
    std::string title(by == Period::none ? "period" : period_name(by));
    title[0] = static_cast<char>(title[0] - 'a' + 'A');  // every name is lowercase ASCII
    return title;
}

// Keeps a missing model apart from one recorded as an empty string, which shows as two quotation
// marks.
std::string model_text(const std::optional<std::string>& model) {
    if (!model) {
        return "(none)";
    }
    return model->empty() ? std::string("\"\"") : *model;
}

// Nothing priced and nothing unpriced is a true zero, "$0.00". Only unpriced usage gives "-", and
// a mix gives "at least " before the sum, because the unpriced part is not in it.
std::string cost_text(const CostSum& cost) {
    if (!cost.priced) {
        return cost.unpriced ? "-" : "$0.00";
    }
    return (cost.unpriced ? "at least " : "") + dollars_text(cost.usd);
}

bool any_subagent_tokens(const std::vector<ModelRow>& models) {
    return std::any_of(models.begin(), models.end(),
                       [](const ModelRow& row) { return row.totals.subagent != 0; });
}

// Cells are matched to columns by index alone, so both flags must be the same for every row of a
// table and agree with its column list. The optional cells come last and leave the earlier
// positions unchanged.
std::vector<std::string> model_cells(const ModelRow& row, bool subagents, bool priced) {
    std::vector<std::string> cells{model_text(row.model),
                                   with_separators(row.checkpoints),
                                   with_separators(row.totals.input),
                                   with_separators(row.totals.output),
                                   with_separators(row.totals.cache_read),
                                   with_separators(row.totals.cache_creation),
                                   with_separators(row.totals.api_calls)};
    if (subagents) {
        cells.push_back(with_separators(row.totals.subagent));
    }
    if (priced) {
        cells.push_back(cost_text(row.cost));
    }
    return cells;
}

// Passes the agent and each label through `shown` separately, so the added words and commas are
// not altered by it. Agent "x" with labels "a" and "b" gives "x (labelled a, b)" when `shown`
// changes nothing.
std::string agent_name(const AgentRow& row, std::string (*shown)(std::string_view)) {
    std::string name = shown(row.agent);
    if (!row.labels.empty()) {
        std::string labels;
        for (const auto& label : row.labels) {
            labels += (labels.empty() ? "" : ", ") + shown(label);
        }
        name += " (labelled " + labels + ")";
    }
    return name;
}

std::vector<std::string> agent_cells(const AgentRow& row, std::string name) {
    return {std::move(name),
            with_separators(row.sessions),
            with_separators(row.totals.input),
            with_separators(row.totals.output),
            with_separators(row.totals.api_calls),
            with_separators(row.tool_calls)};
}

// The cost cell is there only when `priced` is set, so the flag must match the table's columns, as
// in model_cells.
std::vector<std::string> period_cells(const PeriodRow& row, std::string name, bool priced) {
    std::vector<std::string> cells{std::move(name),
                                   with_separators(row.commits),
                                   with_separators(row.commits_with_record),
                                   with_separators(row.checkpoints),
                                   with_separators(row.totals.input),
                                   with_separators(row.totals.output),
                                   with_separators(row.totals.api_calls),
                                   percent_text(row.attribution.percentage())};
    if (priced) {
        cells.push_back(cost_text(row.cost));
    }
    return cells;
}

// The codes are control characters themselves: add them after cell_text and after measuring or
// padding, as grid does, or they would be treated as part of the text.
std::string bold(std::string_view text, bool styled) {
    return styled ? "\033[1m" + std::string(text) + "\033[0m" : std::string(text);
}

std::string dim(std::string_view text, bool styled) {
    return styled ? "\033[2m" + std::string(text) + "\033[0m" : std::string(text);
}

std::string cell_text(std::string_view text) {
    return util::escape_controls_in_line(text);
}

namespace {

constexpr std::size_t MIN_CUT_WIDTH = 10;
// Names are narrowed this far before a column is left out for them.
constexpr std::size_t SOFT_CUT_WIDTH = 18;
// Must equal the number of spaces grid writes between two columns; otherwise the computed line
// width is not the printed one.
constexpr std::size_t GAP = 2;

// Names are the left-aligned columns cut in the middle; only for these does fit_columns look for a
// cut that keeps different values apart.
bool is_name(const Column& column) {
    return !column.align_right && !column.cut_at_end;
}

std::size_t line_width(const std::vector<std::size_t>& widths,
                       const std::vector<std::size_t>& shown, std::size_t indent) {
    // With no columns the gap count is 0, as size() - 1 would wrap around. Indent 2 and widths 10,
    // 5 and 5 give 2 + 4 + 20 = 26.
    std::size_t total = indent + (shown.empty() ? 0 : GAP * (shown.size() - 1));
    for (const std::size_t c : shown) {
        total += widths[c];
    }
    return total;
}

// Narrows the shown columns toward `floors`, always the widest one that may
// still give, until the line fits: whether it does.
bool narrow(std::vector<std::size_t>& widths, const std::vector<std::size_t>& floors,
            const std::vector<std::size_t>& shown, std::size_t indent, std::size_t max_width) {
    // The total is kept in step with the widths, one column less per pass. The widths are changed
    // even when the result is false, so a caller that tries again must start from fresh ones.
    std::size_t total = line_width(widths, shown, indent);
    while (total > max_width) {
        std::optional<std::size_t> widest;
        for (const std::size_t c : shown) {
            // Taking from the widest evens the columns out: with low floors, widths 20 and 17 that
            // must give up 5 end at 16 and 16. Of equal widths the leftmost gives first.
            if (widths[c] > floors[c] && (!widest || widths[c] > widths[*widest])) {
                widest = c;
            }
        }
        if (!widest) {
            return false;
        }
        --widths[*widest];
        --total;
    }
    return true;
}

// The droppable column shown with the highest rank; of equal ranks the
// rightmost.
std::optional<std::size_t> next_to_leave_out(const std::vector<Column>& columns,
                                             const std::vector<std::size_t>& shown) {
    // A position within `shown`, not a column index; the caller needs it to erase the entry.
    // Columns with rank 0 or below are never picked.
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int rank = columns[shown[i]].drop_rank;
        if (rank > 0 && (!pick || rank >= columns[shown[*pick]].drop_rank)) {
            pick = i;
        }
    }
    return pick;
}

// Fills each line with as many words as fit. A word wider than `width` is not split but gets a
// line of its own, which is then too wide.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t pos = 0; pos <= text.size();) {
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        const std::string_view word = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && util::display_width(line) + 1 + util::display_width(word) > width) {
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is added.
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

// Finds how many columns to keep before the ellipsis so that all texts still differ after a cut to
// `width`, or nothing when no split does. The texts must be distinct already: two equal ones
// collide at every split. Below width 2 there is no room for the ellipsis and a character.
std::optional<std::size_t> distinct_split(const std::vector<std::string>& distinct,
                                          std::size_t width) {
    if (width < 2) {
        return std::nullopt;
    }
    const std::size_t room = width - 1;  // one column for the ellipsis
    // About two thirds of the room go to the head. Width 10 leaves room 9 and prefers 6; the loop
    // then tries 6, 5, 7, 4, 8, 3, 9, 2 and 1, moving away from the preferred split by as little
    // as possible.
    const std::size_t preferred = std::max<std::size_t>(1, (2 * room + 2) / 3);
    const auto keeps_apart = [&](std::size_t head) {
        std::unordered_set<std::string> seen;
        for (const auto& text : distinct) {
            if (!seen.insert(util::cut_in_middle(text, width, head)).second) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t step = 0; step <= room; ++step) {
        // Comparing with preferred - 1 keeps the subtraction from wrapping below zero and the head
        // at 1 or more.
        if (step <= preferred - 1 && keeps_apart(preferred - step)) {
            return preferred - step;
        }
        if (step > 0 && preferred + step <= room && keeps_apart(preferred + step)) {
            return preferred + step;
        }
    }
    return std::nullopt;
}

// Picks the columns to show, their widths and the head length of each cut name. Cells must already
// be escaped, since their display width is measured here. A `max_width` of 0 means no limit.
FittedColumns fit_columns(const std::vector<Column>& columns,
                          const std::vector<std::vector<std::string>>& cells, std::size_t indent,
                          std::size_t max_width) {
    const std::size_t count = columns.size();
    FittedColumns fit;
    std::vector<std::size_t> natural(count, 0);
    for (std::size_t c = 0; c < count; ++c) {
        natural[c] = util::display_width(columns[c].title);
        for (const auto& row : cells) {
            // A row may have fewer cells than there are columns; the missing ones count for no
            // width.
            if (c < row.size()) {
                natural[c] = std::max(natural[c], util::display_width(row[c]));
            }
        }
        fit.shown.push_back(c);
    }
    fit.widths = natural;
    fit.heads.assign(count, 0);
    if (max_width == 0 || line_width(natural, fit.shown, indent) <= max_width) {
        return fit;
    }

    // The narrowest a text column may get: a name no narrower than the cut
    // that keeps its distinct names apart.
    std::vector<std::vector<std::string>> distinct(count);
    std::vector<std::size_t> hard(count);
    std::vector<std::size_t> soft(count);
    for (std::size_t c = 0; c < count; ++c) {
        if (columns[c].align_right) {
            // Right-aligned columns never give way, as grid prints their cells whole; they can
            // only be left out.
            hard[c] = soft[c] = natural[c];
            continue;
        }
        // The floor is not below the title, because grid prints titles uncut and a narrower column
        // would break the alignment. A title of 5 over a natural width of 40 gives 10; a natural
        // width of 6 stays 6.
        std::size_t floor =
            std::min(natural[c], std::max(MIN_CUT_WIDTH, util::display_width(columns[c].title)));
        if (is_name(columns[c])) {
            std::unordered_set<std::string> seen;
            for (const auto& row : cells) {
                if (c < row.size() && seen.insert(row[c]).second) {
                    distinct[c].push_back(row[c]);
                }
            }
            // Widens the floor until the names stay distinct when cut. At the natural width
            // nothing needs cutting, so the loop ends there at the latest.
            while (floor < natural[c] && !distinct_split(distinct[c], floor)) {
                ++floor;
            }
        }
        hard[c] = floor;
        // With a natural width of 40, a floor of 12 gives a soft floor of 18, while a floor of 22
        // stays 22.
        soft[c] = std::max(floor, std::min(natural[c], SOFT_CUT_WIDTH));
    }

    bool fits = false;
    while (true) {
        // Starts again from the natural widths each round, since the failed attempt has narrowed
        // them and a dropped column leaves its room to the others.
        fit.widths = natural;
        if (narrow(fit.widths, soft, fit.shown, indent, max_width)) {
            fits = true;
            break;
        }
        const auto dropped = next_to_leave_out(columns, fit.shown);
        if (!dropped) {
            fit.widths = natural;
            // Nothing is left to drop, so text columns may shrink to their hard floors. The result
            // is not checked: if even these are too wide, the line stays wider than `max_width`.
            narrow(fit.widths, hard, fit.shown, indent, max_width);
            break;
        }
        fit.left_out.push_back(fit.shown[*dropped]);
        fit.shown.erase(fit.shown.begin() + static_cast<std::ptrdiff_t>(*dropped));
    }
    // A wide column left out may have made room for a narrower one that went
    // before it: the most needed of them come back while the line still fits,
    // and none after one that does not, so that no column shows while a more
    // needed one is left out.
    if (fits && !fit.left_out.empty()) {
        std::vector<std::size_t> candidates = fit.left_out;
        // The stable sort keeps columns of equal rank in the order they left. This matters: trying
        // the one that left last would only repeat the set that just failed to fit. If a column of
        // width 8 went first and one of width 30 after it, both of rank 2, the narrow one is tried
        // first.
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            return columns[a].drop_rank < columns[b].drop_rank;
        });
        for (const std::size_t c : candidates) {
            auto shown = fit.shown;
            // Inserted in index order, so the columns keep their place in the table. Working on
            // copies leaves the fitted layout as it was when the attempt fails.
            shown.insert(std::upper_bound(shown.begin(), shown.end(), c), c);
            auto widths = natural;
            if (!narrow(widths, soft, shown, indent, max_width)) {
                break;
            }
            fit.shown = std::move(shown);
            fit.widths = std::move(widths);
            fit.left_out.erase(std::find(fit.left_out.begin(), fit.left_out.end(), c));
        }
    }
    std::sort(fit.left_out.begin(), fit.left_out.end());
    for (const std::size_t c : fit.shown) {
        const std::size_t width = fit.widths[c];
        if (is_name(columns[c]) && width < natural[c] && width > 0) {
            // If no split keeps the names apart, two thirds of the width go to the head, at least
            // one column.
            fit.heads[c] = distinct_split(distinct[c], width)
                               .value_or(std::max<std::size_t>(1, (2 * width) / 3));
        }
    }
    return fit;
}

std::string grid(const std::vector<Column>& columns,
                 const std::vector<std::vector<std::string>>& raw_rows, bool styled,
                 std::size_t indent, std::size_t max_width) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(raw_rows.size());
    for (const auto& raw : raw_rows) {
        auto& row = rows.emplace_back();
        row.reserve(raw.size());
        for (const auto& cell : raw) {
            // Escaping comes before fitting, so that widths and the comparison of names are based
            // on the text that is printed.
            row.push_back(cell_text(cell));
        }
    }
    const auto fit = fit_columns(columns, rows, indent, max_width);
    const auto line = [&](const std::vector<std::string>& cells, bool header) {
        std::string out(indent, ' ');
        std::string body;
        for (std::size_t i = 0; i < fit.shown.size(); ++i) {
            const std::size_t c = fit.shown[i];
            const std::string empty;
            const std::string& whole = c < cells.size() ? cells[c] : empty;
            const std::size_t width = fit.widths[c];
            // Titles and right-aligned cells need no cut, as fit_columns never makes their columns
            // narrower than they are.
            const std::string cell = header || columns[c].align_right ? whole
                                     : columns[c].cut_at_end
                                         ? util::cut_to_width(whole, width)
                                         : util::cut_in_middle(whole, width, fit.heads[c]);
            const bool last = i + 1 == fit.shown.size();
            // The last left-aligned column is not padded: no trailing spaces.
            if (last && !columns[c].align_right) {
                body += cell;
            } else {
                body += util::pad_to_width(cell, width, columns[c].align_right);
            }
            if (!last) {
                body += "  ";
            }
        }
        // An empty last cell would leave the gap and padding before it at the end of the line.
        // They are removed before bold is applied, whose closing code would otherwise stand after
        // them.
        while (!body.empty() && body.back() == ' ') {
            body.pop_back();
        }
        out += header ? bold(body, styled) : body;
        out += '\n';
        return out;
    };
    std::vector<std::string> titles;
    titles.reserve(columns.size());
    for (const auto& column : columns) {
        titles.push_back(column.title);
    }
    std::string out = line(titles, true);
    for (const auto& row : rows) {
        out += line(row, false);
    }
    if (!fit.left_out.empty()) {
        std::string names;
        for (const std::size_t c : fit.left_out) {
            names += (names.empty() ? "" : ", ") + columns[c].title;
        }
        const std::string note = "Not shown: " + names + ". A wider terminal or --wide shows them.";
        // An indent as wide as the line leaves room 1 instead of a wrapped-around difference; each
        // word of the note then gets its own line.
        const std::size_t room = max_width > indent ? max_width - indent : 1;
        for (const auto& piece : wrapped(note, room)) {
            out += std::string(indent, ' ') + dim(piece, styled) + "\n";
        }
    }
    return out;
}

}  // namespace torvan_precommit::agents::entire::report::layout
