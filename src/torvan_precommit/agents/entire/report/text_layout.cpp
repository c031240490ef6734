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

std::string dollars_text(double usd) {
    if (!std::isfinite(usd) || usd < 0.0) {
        return "-";
    }
    if (usd > 0.0 && usd < 0.005) {
        return "<$0.01";
    }
    const double cents = std::round(usd * 100.0);
    // 128 bits hold the cents of any amount below 10^36 dollars.
    if (cents >= 1e38) {
        return "-";
    }
    const auto whole = static_cast<Sum>(cents);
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
    return std::string(text, length);
}

std::string bold(std::string_view text, bool styled) {
    return styled ? "\033[1m" + std::string(text) + "\033[0m" : std::string(text);
}

std::string dim(std::string_view text, bool styled) {
    return styled ? "\033[2m" + std::string(text) + "\033[0m" : std::string(text);
}

std::vector<std::size_t> fitted_widths(const std::vector<Column>& columns,
                                       std::vector<std::size_t> natural, std::size_t indent,
                                       std::size_t max_width) {
    constexpr std::size_t MIN_CUT_WIDTH = 10;
    if (max_width == 0 || natural.empty()) {
        return natural;
    }
    std::size_t total = indent + 2 * (natural.size() - 1);
    for (const std::size_t width : natural) {
        total += width;
    }
    std::vector<std::size_t> floors(natural.size());
    for (std::size_t c = 0; c < natural.size(); ++c) {
        floors[c] = columns[c].align_right
                        ? natural[c]
                        : std::min(natural[c],
                                   std::max(MIN_CUT_WIDTH, util::display_width(columns[c].title)));
    }
    // One column at a time, always the widest one that may still give.
    while (total > max_width) {
        std::size_t widest = natural.size();
        for (std::size_t c = 0; c < natural.size(); ++c) {
            if (natural[c] > floors[c] &&
                (widest == natural.size() || natural[c] > natural[widest])) {
                widest = c;
            }
        }
        if (widest == natural.size()) {
            break;  // every text column is as narrow as it may be
        }
        --natural[widest];
        --total;
    }
    return natural;
}

std::string cell_text(std::string_view text) {
    return util::escape_controls_in_line(text);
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
    widths = fitted_widths(columns, std::move(widths), indent, max_width);
    const auto line = [&](const std::vector<std::string>& cells, bool header) {
        std::string out(indent, ' ');
        std::string body;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string empty;
            const std::string cell =
                util::cut_to_width(c < cells.size() ? cells[c] : empty, widths[c]);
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
