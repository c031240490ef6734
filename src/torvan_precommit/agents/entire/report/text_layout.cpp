#include "torvan_precommit/agents/entire/report/text_layout.hpp"

#include "torvan_precommit/util/display_width.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace torvan_precommit::agents::entire::report::layout {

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
    return std::string(text, length);
}

std::string bold(std::string_view text, bool styled) {
    return styled ? "\033[1m" + std::string(text) + "\033[0m" : std::string(text);
}

std::string dim(std::string_view text, bool styled) {
    return styled ? "\033[2m" + std::string(text) + "\033[0m" : std::string(text);
}

std::string cell_text(std::string_view text) {
    return util::escape_controls_in_line(text);
}

std::string grid(const std::vector<Column>& columns,
                 const std::vector<std::vector<std::string>>& raw_rows, bool styled,
                 std::size_t indent) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(raw_rows.size());
    for (const auto& raw : raw_rows) {
        auto& row = rows.emplace_back();
        row.reserve(raw.size());
        for (const auto& cell : raw) {
            row.push_back(cell_text(cell));
        }
    }
    std::vector<std::size_t> widths(columns.size(), 0);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        widths[c] = util::display_width(columns[c].title);
        for (const auto& row : rows) {
            if (c < row.size()) {
                widths[c] = std::max(widths[c], util::display_width(row[c]));
            }
        }
    }
    const auto line = [&](const std::vector<std::string>& cells, bool header) {
        std::string out(indent, ' ');
        std::string body;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string empty;
            const std::string& cell = c < cells.size() ? cells[c] : empty;
            const bool last = c + 1 == columns.size();
            // The last left-aligned column is not padded: no trailing spaces.
            if (last && !columns[c].align_right) {
                body += cell;
            } else {
                body += util::pad_to_width(cell, widths[c], columns[c].align_right);
            }
            if (!last) {
                body += "  ";
            }
        }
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
    return out;
}

}  // namespace torvan_precommit::agents::entire::report::layout
