// Inline SVG charts for the HTML page: stacked bars over periods, plain bars
// by name and a line over periods. Every name is escaped for the page; colours
// come from the page's style sheet (classes s0 ... s9), so light and dark
// schemes and print all apply. No chart needs a script to draw.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report::html {

// How an axis value reads: dollars or a count.
enum class Unit { dollars, count, percent };

// One series of a stacked chart: a value per period (nullopt: none to draw).
struct Series {
    std::string name;
    std::vector<std::optional<double>> values;
};

// Bars over `periods`, the series stacked in order, one <g class="series">
// per series with one <rect> per period that has a value above zero.
std::string stacked_bars(const std::string& label, const std::vector<std::string>& periods,
                         const std::vector<Series>& series, Unit unit);

struct Bar {
    std::string name;
    double value = 0.0;
};

// One horizontal bar per entry, in order, as one series.
std::string horizontal_bars(const std::string& label, const std::vector<Bar>& bars, Unit unit);

// A line through the periods that have a value, one <circle> per such point.
std::string line_chart(const std::string& label, const std::vector<std::string>& periods,
                       const std::vector<std::optional<double>>& values, Unit unit);

// An axis figure in short: $1.2k, 3.4M, 50%.
std::string short_figure(double value, Unit unit);

}  // namespace torvan_precommit::agents::entire::report::html
