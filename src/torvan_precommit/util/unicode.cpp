/*
 * Sorts code points by looking up their category and bidirectional class in utf8proc's tables; it
 * keeps no state.
 */
#include "torvan_precommit/util/unicode.hpp"

#include <utf8proc.h>

namespace torvan_precommit::util {

namespace {

utf8proc_int32_t as_code_point(char32_t cp) {
    return static_cast<utf8proc_int32_t>(cp);
}

}  // namespace

bool is_white_space(char32_t cp) {
    // Checked before the cast, which would turn values above 0x7FFFFFFF into negative numbers.
    if (cp > 0x10FFFF) {
        return false;
    }
    if (utf8proc_category(as_code_point(cp)) == UTF8PROC_CATEGORY_ZS) {
        return true;
    }
    // Tab and line feed have category Cc, not Zs, so it is their bidirectional class (S and B)
    // that makes them white space.
    const auto bidi = utf8proc_get_property(as_code_point(cp))->bidi_class;
    return bidi == UTF8PROC_BIDI_CLASS_WS || bidi == UTF8PROC_BIDI_CLASS_B ||
           bidi == UTF8PROC_BIDI_CLASS_S;
}

bool is_printable(char32_t cp) {
    if (cp == ' ') {
        return true;
    }
    if (cp > 0x10FFFF) {
        return false;
    }
    switch (utf8proc_category(as_code_point(cp))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        // The ASCII space, also Zs, has already returned true above; U+00A0 ends here.
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

}  // namespace torvan_precommit::util
