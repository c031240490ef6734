/*
 * Measures text in terminal columns and cuts or pads it to a given number of them. The loops walk
 * the UTF-8 text by code point through decode_code_point, which also moves the position on, and
 * count a width of zero or less from utf8proc as no columns. Both cuts measure the whole text
 * first, so an ellipsis appears only where something was dropped.
 */
#include "torvan_precommit/util/display_width.hpp"

#include "torvan_precommit/util/utf8.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace torvan_precommit::util {

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = decode_code_point(text, pos);
        const int columns = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
        width += columns > 0 ? static_cast<std::size_t>(columns) : 0;
    }
    return width;
}

std::string cut_to_width(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) {
        return std::string(text);
    }
    if (width == 0) {
        return {};
    }
    constexpr std::string_view ELLIPSIS = "\u2026";
    std::size_t used = 0;
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = decode_code_point(text, pos);
        const int columns = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
        const std::size_t w = columns > 0 ? static_cast<std::size_t>(columns) : 0;
        // One column is held back for the ellipsis; width is at least 1 here, so the subtraction
        // cannot wrap. The result may be narrower than width: three two-column characters cut to 4
        // keep one and take 3 columns.
        if (used + w > width - 1) {
            break;
        }
        used += w;
        end = pos;  // zero-width marks stay with the character before them
    }
    std::string out(text.substr(0, end));
    out += ELLIPSIS;
    return out;
}

namespace {

// A character and the zero-width marks after it: where it starts in the text
// and how many columns it takes.
struct Cluster {
    std::size_t begin = 0;
    std::size_t columns = 0;
};

std::vector<Cluster> clusters_of(std::string_view text) {
    std::vector<Cluster> clusters;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = pos;
        const char32_t cp = decode_code_point(text, pos);
        const int columns = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
        // A mark that opens the text has no character before it and gets its own cluster of 0
        // columns.
        if (columns <= 0 && !clusters.empty()) {
            continue;  // a mark belongs to the character before it
        }
        clusters.push_back({begin, columns > 0 ? static_cast<std::size_t>(columns) : 0});
    }
    return clusters;
}

}  // namespace

std::string cut_in_middle(std::string_view text, std::size_t width, std::size_t head) {
    if (display_width(text) <= width) {
        return std::string(text);
    }
    if (width == 0) {
        return {};
    }
    constexpr std::string_view ELLIPSIS = "\u2026";
    const auto clusters = clusters_of(text);
    // Leaves a column for the ellipsis even when the caller asks for a head as wide as the whole
    // result.
    head = std::min(head, width - 1);
    std::size_t used = 0;
    std::size_t first = 0;  // clusters in the start
    while (first < clusters.size() && used + clusters[first].columns <= head) {
        used += clusters[first].columns;
        ++first;
    }
    std::size_t last = clusters.size();  // the end starts at this cluster
    // The count goes on from the start's columns, so what the start left unused goes to the end.
    // For "abcdefghij" with width 6 and head 3, the start takes 3 columns and the end 2, giving
    // "abc…ij".
    while (last > first && used + clusters[last - 1].columns <= width - 1) {
        used += clusters[last - 1].columns;
        --last;
    }
    const std::size_t head_end = first < clusters.size() ? clusters[first].begin : text.size();
    const std::size_t tail_begin = last < clusters.size() ? clusters[last].begin : text.size();
    std::string out(text.substr(0, head_end));
    out += ELLIPSIS;
    out += text.substr(tail_begin);
    return out;
}

std::string pad_to_width(std::string_view text, std::size_t width, bool align_right) {
    const std::size_t have = display_width(text);
    // The comparison keeps the unsigned subtraction from wrapping when the text is already wider.
    const std::size_t fill = have < width ? width - have : 0;
    std::string out;
    out.reserve(text.size() + fill);
    if (align_right) {
        out.append(fill, ' ');
    }
    out.append(text);
    if (!align_right) {
        out.append(fill, ' ');
    }
    return out;
}

}  // namespace torvan_precommit::util
