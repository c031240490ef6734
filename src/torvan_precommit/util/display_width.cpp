/*
 * Measures text in terminal columns and cuts or pads it to a column count. The loops have no step
 * of their own because decode_code_point moves the position on. Cutting and padding both start
 * from the width that display_width gives.
 */
#include "torvan_precommit/util/display_width.hpp"

#include "torvan_precommit/util/utf8.hpp"

#include <utf8proc.h>

namespace torvan_precommit::util {

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = decode_code_point(text, pos);
        const int columns = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
        // A result of zero or below adds nothing, so a negative int cannot turn into a huge
        // std::size_t.
        width += columns > 0 ? static_cast<std::size_t>(columns) : 0;
    }
    return width;
}

std::string cut_to_width(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) {
        return std::string(text);
    }
    // Must come before the loop, where width - 1 would wrap around for 0.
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
        // One column is held back for the ellipsis: at width 4, "abcdef" gives "abc…", but of
        // three two-column characters only the first stays (2 + 2 > 3).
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

std::string pad_to_width(std::string_view text, std::size_t width, bool align_right) {
    const std::size_t have = display_width(text);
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
