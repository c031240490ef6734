// What may reach a terminal from outside data: no control character but line
// feed and tab, valid UTF-8, no bidirectional reordering, and escape bytes only
// as the start of the console's own SGR styles (when styles are on).
#pragma once

#include <string_view>

#include "fuzz_support.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace torvan_fuzz {

// The embeddings, overrides and isolates, which reorder what follows them. The
// marks (U+200E, U+200F, U+061C) only set the direction of one spot and pass
// through the console's escaping as it stands.
inline bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

inline void check_terminal_safe(std::string_view out, bool styled) {
    for (std::size_t pos = 0; pos < out.size();) {
        const std::size_t start = pos;
        const char32_t cp = torvan_precommit::util::decode_code_point(out, pos);
        if (cp == 0x1B) {
            FUZZ_CHECK(styled);
            // ESC [ digits and semicolons m
            std::size_t end = pos;
            FUZZ_CHECK(end < out.size() && out[end] == '[');
            ++end;
            while (end < out.size() && (out[end] == ';' || (out[end] >= '0' && out[end] <= '9'))) {
                ++end;
            }
            FUZZ_CHECK(end < out.size() && out[end] == 'm');
            pos = end + 1;
            continue;
        }
        // A replacement character must come from the text itself (three bytes).
        if (cp == torvan_precommit::util::REPLACEMENT_CHARACTER) {
            FUZZ_CHECK(pos - start == 3);
        }
        FUZZ_CHECK(cp == '\n' || cp == '\t' || (cp >= 0x20 && cp != 0x7F));
        FUZZ_CHECK(cp < 0x80 || cp > 0x9F);
        FUZZ_CHECK(!is_bidi_control(cp));
    }
}

}  // namespace torvan_fuzz
