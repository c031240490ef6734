/*
 * Draws the report's charts as strings of inline SVG: stacked columns and a line over periods, and
 * horizontal bars for named values. The drawing functions first find the largest value and round
 * it up to the top of the scale, then turn values into shapes. Charts over periods build their
 * shapes before the opening tag, because that tag states how many points were drawn. Names and
 * titles are escaped on their way into the markup.
 */
#include "torvan_precommit/agents/entire/report/html_charts.hpp"

#include "torvan_precommit/util/html_escape.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace torvan_precommit::agents::entire::report::html {

namespace {

// Units of the viewBox, not pixels. The margins leave a plot 576 wide and 202 high; y grows
// downwards, so the value 0 lies at y 212 and the top of the scale at y 10.
constexpr double WIDTH = 640;
constexpr double HEIGHT = 240;
constexpr double LEFT = 56;
constexpr double RIGHT = 8;
constexpr double TOP = 10;
constexpr double BOTTOM = 28;
constexpr double MAX_BAR = 48;
// Series classes run from s0 to s9 and then start again, so an eleventh series shares the class of
// the first.
constexpr std::size_t COLOURS = 10;
constexpr std::size_t X_LABELS = 6;
constexpr std::size_t BAR_LABEL = 22;  // code points of a name beside its bar

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A name cut to `count` code points with "…", escaped for the page.
std::string label_text(const std::string& name, std::size_t count) {
    // Cut first and escaped after, so that the cut cannot fall inside an entity such as &amp; and
    // the limit counts characters of the name itself.
    const auto head = util::first_code_points(name, count);
    return util::html_text(head.size() < name.size() ? std::string(head) + "…" : name);
}

std::string svg_open(const std::string& label, double height, std::size_t series,
                     std::size_t points) {
    return "<svg class=\"chart\" viewBox=\"0 0 " + number(WIDTH) + " " + number(height) +
           "\" role=\"img\" aria-label=\"" + util::html_text(label) + "\" data-series=\"" +
           std::to_string(series) + "\" data-points=\"" + std::to_string(points) + "\">";
}

// The value axis: lines and figures at 0, half and the top.
std::string value_axis(double top, Unit unit) {
    std::string out;
    const double plot = HEIGHT - TOP - BOTTOM;
    // The three steps fall at y 212, 111 and 10.
    for (int step = 0; step <= 2; ++step) {
        const double y = HEIGHT - BOTTOM - plot * step / 2.0;
        out += "<line class=\"axis\" x1=\"" + number(LEFT) + "\" x2=\"" + number(WIDTH - RIGHT) +
               "\" y1=\"" + number(y) + "\" y2=\"" + number(y) + "\"/><text x=\"" +
               number(LEFT - 4) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
               util::html_text(short_figure(top * step / 2.0, unit)) + "</text>";
    }
    return out;
}

// Period names under the plot, at most X_LABELS of them, evenly spread.
std::string period_axis(const std::vector<std::string>& periods) {
    std::string out;
    if (periods.empty()) {
        return out;
    }
    const double slot = (WIDTH - LEFT - RIGHT) / static_cast<double>(periods.size());
    // Rounded up, so it is at least 1 and the labels stay within the limit: 12 periods give a step
    // of 2 and six labels, 13 give a step of 3 and five.
    const std::size_t every = (periods.size() + X_LABELS - 1) / X_LABELS;
    for (std::size_t p = 0; p < periods.size(); p += every) {
        out += "<text x=\"" + number(LEFT + slot * (static_cast<double>(p) + 0.5)) + "\" y=\"" +
               number(HEIGHT - BOTTOM + 16) + "\" text-anchor=\"middle\">" +
               label_text(periods[p], BAR_LABEL) + "</text>";
    }
    return out;
}

// The top of the axis: the largest value raised to 1, 2, 2.5 or 5 times a
// power of ten, so that the figures on the axis read round; 1 when there is
// no value.
double axis_top(double largest) {
    // Written as a negation so that NaN is caught too; the result is above 0, which lets callers
    // divide by it.
    if (!(largest > 0) || !std::isfinite(largest)) {
        return 1.0;
    }
    // For 3700 the power is 1000, and 5000 is the first step that reaches it. For 7200 no step
    // does, so the next power, 10000, is returned.
    const double power = std::pow(10.0, std::floor(std::log10(largest)));
    for (const double step : {1.0, 2.0, 2.5, 5.0}) {
        if (largest <= step * power) {
            return step * power;
        }
    }
    return 10.0 * power;
}

}  // namespace

std::string short_figure(double value, Unit unit) {
    if (unit == Unit::percent) {
        return number(value) + "%";
    }
    const char* suffix = "";
    double shown = value;
    // Largest unit first, so the first match is the right one; the absolute value lets negative
    // figures shorten as well.
    for (const auto& [size, name] : {std::pair{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}}) {
        if (std::fabs(value) >= size) {
            shown = value / size;
            suffix = name;
            break;
        }
    }
    char text[48];
    if (unit == Unit::dollars) {
        // Dollars keep cents when shortened or below 100: 12.5 gives "$12.50", 150 gives "$150"
        // and 1234 gives "$1.23k". Other figures have a decimal just with a suffix, as in "1.2M".
        std::snprintf(text, sizeof text, "$%.*f%s", *suffix != '\0' || shown < 100 ? 2 : 0, shown,
                      suffix);
    } else {
        std::snprintf(text, sizeof text, *suffix != '\0' ? "%.1f%s" : "%.0f%s", shown, suffix);
    }
    return text;
}

std::string stacked_bars(const std::string& label, const std::vector<std::string>& periods,
                         const std::vector<Series>& series, Unit unit) {
    // The scale must fit the tallest stack, not the largest single value. Missing and negative
    // values add nothing, and a series may be shorter than the list of periods.
    std::vector<double> heights(periods.size(), 0.0);
    for (const auto& one : series) {
        for (std::size_t p = 0; p < periods.size() && p < one.values.size(); ++p) {
            heights[p] += std::max(0.0, one.values[p].value_or(0.0));
        }
    }
    const double top =
        axis_top(heights.empty() ? 0.0 : *std::max_element(heights.begin(), heights.end()));
    const double plot = HEIGHT - TOP - BOTTOM;
    // Counting at least one period avoids dividing by zero. Four periods give slots of 144, where
    // the bar stops at 48; twelve give slots of 48 and bars of 38.4.
    const double slot =
        (WIDTH - LEFT - RIGHT) / static_cast<double>(std::max<std::size_t>(1, periods.size()));
    const double bar_width = std::min(slot * 0.8, MAX_BAR);
    std::string bars;
    std::size_t points = 0;
    // The height already stacked in each period, carried from one series to the next.
    std::vector<double> base(periods.size(), 0.0);
    for (std::size_t s = 0; s < series.size(); ++s) {
        bars += "<g class=\"series s" + std::to_string(s % COLOURS) + "\" data-name=\"" +
                util::html_text(series[s].name) + "\">";
        for (std::size_t p = 0; p < periods.size() && p < series[s].values.size(); ++p) {
            const double value = series[s].values[p].value_or(0.0);
            // Zero, negative, missing and non-finite values draw no rectangle and are not counted,
            // but the group of the series is still written.
            if (!(value > 0) || !std::isfinite(value)) {
                continue;
            }
            // Added to the stack before drawing, because a rectangle's y is its upper edge: on a
            // scale to 100, values of 50 and then 25 are drawn from y 111 and y 60.5.
            const double h = plot * value / top;
            base[p] += h;
            bars += "<rect x=\"" +
                    number(LEFT + slot * static_cast<double>(p) + (slot - bar_width) / 2) +
                    "\" y=\"" + number(HEIGHT - BOTTOM - base[p]) + "\" width=\"" +
                    number(bar_width) + "\" height=\"" + number(h) + "\"><title>" +
                    util::html_text(periods[p] + " · " + series[s].name + ": " +
                                    short_figure(value, unit)) +
                    "</title></rect>";
            ++points;
        }
        bars += "</g>";
    }
    // SVG paints in document order, so the axis lines go first and the bars cover them.
    return svg_open(label, HEIGHT, series.size(), points) + value_axis(top, unit) + bars +
           period_axis(periods) + "</svg>";
}

std::string horizontal_bars(const std::string& label, const std::vector<Bar>& bars, Unit unit) {
    constexpr double ROW = 22;
    constexpr double NAME = 170;
    constexpr double FIGURE = 70;
    const double height = TOP + ROW * static_cast<double>(std::max<std::size_t>(1, bars.size()));
    double largest = 0.0;
    for (const auto& bar : bars) {
        largest = std::max(largest, bar.value);
    }
    const double top = axis_top(largest);
    // What the names, the figure after the bar and the margin leave: 392 units for the longest
    // bar.
    const double room = WIDTH - NAME - FIGURE - RIGHT;
    std::string out = svg_open(label, height, 1, bars.size()) + "<g class=\"series s0\">";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double y = TOP + ROW * static_cast<double>(i);
        // Negative and non-finite values are shown as 0, and the width is at least 1, so a row of
        // 0 still has a visible mark.
        const double value = std::isfinite(bars[i].value) ? std::max(0.0, bars[i].value) : 0.0;
        const double w = std::max(1.0, room * value / top);
        out += "<text x=\"" + number(NAME - 6) + "\" y=\"" + number(y + 14) +
               "\" text-anchor=\"end\">" + label_text(bars[i].name, BAR_LABEL) +
               "</text><rect x=\"" + number(NAME) + "\" y=\"" + number(y + 3) + "\" width=\"" +
               number(w) + "\" height=\"" + number(ROW - 6) + "\"><title>" +
               util::html_text(bars[i].name + ": " + short_figure(value, unit)) +
               "</title></rect><text x=\"" + number(NAME + w + 4) + "\" y=\"" + number(y + 14) +
               "\">" + util::html_text(short_figure(value, unit)) + "</text>";
    }
    return out + "</g></svg>";
}

std::string line_chart(const std::string& label, const std::vector<std::string>& periods,
                       const std::vector<std::optional<double>>& values, Unit unit) {
    double largest = 0.0;
    for (const auto& value : values) {
        if (value && std::isfinite(*value)) {
            largest = std::max(largest, *value);
        }
    }
    // Shares get a fixed scale, so that a chart peaking at 12 % does not look like one peaking at
    // 90 %.
    const double top = unit == Unit::percent ? 100.0 : axis_top(largest);
    const double plot = HEIGHT - TOP - BOTTOM;
    const double slot =
        (WIDTH - LEFT - RIGHT) / static_cast<double>(std::max<std::size_t>(1, periods.size()));
    std::string line;
    std::string dots;
    std::size_t points = 0;
    for (std::size_t p = 0; p < periods.size() && p < values.size(); ++p) {
        // A period without a value gets no dot, and the line runs straight from the point before
        // it to the one after.
        if (!values[p] || !std::isfinite(*values[p])) {
            continue;
        }
        const double x = LEFT + slot * (static_cast<double>(p) + 0.5);
        // Clamped to keep the point inside the plot: 150 % is drawn at the top edge while its
        // title still says 150.0%.
        const double y = HEIGHT - BOTTOM - plot * std::clamp(*values[p] / top, 0.0, 1.0);
        line += (line.empty() ? "" : " ") + number(x) + "," + number(y);
        dots += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"3\"><title>" +
                util::html_text(periods[p] + ": " + short_figure(*values[p], unit)) +
                "</title></circle>";
        ++points;
    }
    return svg_open(label, HEIGHT, 1, points) + value_axis(top, unit) +
           "<g class=\"series s0\"><polyline class=\"line\" points=\"" + line + "\"/>" + dots +
           "</g>" + period_axis(periods) + "</svg>";
}

}  // namespace torvan_precommit::agents::entire::report::html
