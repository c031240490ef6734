/*
 * Decides whether a row reaches a severity threshold by comparing ranks, where a lower number is
 * more severe.
 */
#include "torvan_precommit/commands/findview/findings.hpp"

#include <algorithm>

namespace torvan_precommit::commands::findview::detail {

bool any_at_or_above(const util::Json& rows, std::string_view threshold) {
    const int info_rank = severity_rank("info");
    const int limit = std::min(severity_rank(threshold), info_rank);
    if (!rows.is_array()) {
        return false;
    }
    return std::any_of(rows.begin(), rows.end(), [&](const util::Json& row) {
        // A severity outside the known three (or none) counts as info.
        const util::Json& severity =
            row.is_object() ? util::member_or_null(row, "severity") : util::Json();
        // Rank 99 of an unknown severity is cut to 2, so it reaches threshold info (2 <= 2) but
        // not warning (2 <= 1).
        return std::min(severity_rank(util::text_form(severity)), info_rank) <= limit;
    });
}

}  // namespace torvan_precommit::commands::findview::detail
