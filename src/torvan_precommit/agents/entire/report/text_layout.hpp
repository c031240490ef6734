// Small pieces of the report's text forms: numbers with thousands separators,
// percentages, local dates and aligned columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report::layout {

// 1234567 gives 1,234,567; -1234 gives -1,234.
std::string with_separators(std::int64_t value);

// 62.5 gives 62.5%; nullopt gives "-".
std::string percent_text(std::optional<double> value);

// 2026-12-24 for a local calendar time.
std::string date_text(const std::tm& local);

struct Column {
    std::string title;
    bool align_right = false;
};

// Rows under a header, every column as wide as its widest cell (in terminal
// columns), two spaces apart, each line indented by `indent` and ended by a
// line break. The header is bold when `styled`. With a `max_width`, lines
// wider than that get their left-aligned (text) columns narrowed, widest
// first and never below 10 columns or the column's title, and the cells cut
// with "…"; numbers are never cut.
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
