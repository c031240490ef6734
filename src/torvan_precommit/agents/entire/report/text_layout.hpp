// Small pieces of the report's text forms: numbers with thousands separators,
// percentages, local dates and aligned columns.
#pragma once

#include "torvan_precommit/agents/entire/report/sum.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report::layout {

// 1234567 gives 1,234,567; -1234 gives -1,234.
std::string with_separators(Sum value);

// 62.5 gives 62.5%; nullopt gives "-".
std::string percent_text(std::optional<double> value);

// $1,234.57: dollars rounded to the cent; amounts below half a cent as
// "<$0.01" so that a small cost never reads as none.
std::string dollars_text(double usd);

// 2026-12-24 for a local calendar time.
std::string date_text(const std::tm& local);

// Outside text (a model, tool or skill name) as it shows in a table cell: on
// one line, every control character escaped as the console escapes them.
// Every cell of `grid` goes through it.
std::string cell_text(std::string_view text);

struct Column {
    std::string title;
    bool align_right = false;
};

// Rows under a header, each cell as cell_text shows it, every column as wide
// as its widest cell (in terminal columns), two spaces apart, each line indented by `indent` and
// ended by a line break. The header is bold when `styled`. With a `max_width`, lines wider than
// that get their left-aligned (text) columns narrowed, widest first and never below 10 columns or
// the column's title, and the cells cut with "…"; numbers are never cut.
std::string grid(const std::vector<Column>& columns,
                 const std::vector<std::vector<std::string>>& rows, bool styled,
                 std::size_t indent = 2, std::size_t max_width = 0);

// The widths of `natural` (columns as wide as their cells) narrowed to fit
// `max_width` with `indent` and two spaces between columns, as grid does.
std::vector<std::size_t> fitted_widths(const std::vector<Column>& columns,
                                       std::vector<std::size_t> natural, std::size_t indent,
                                       std::size_t max_width);

std::string bold(std::string_view text, bool styled);
std::string dim(std::string_view text, bool styled);

}  // namespace torvan_precommit::agents::entire::report::layout
