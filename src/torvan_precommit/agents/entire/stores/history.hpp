// The commits of a range as one `git log` call lists them: hash, committer
// date and the Entire-Checkpoint trailer values, never the message text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// The fields of each commit, NUL-separated; `-z` ends every commit with a NUL.
// Author name and e-mail after .mailmap; the trailer field is exactly what the
// single-commit lookup prints.
inline constexpr std::string_view HISTORY_FORMAT =
    "--format=%H%x00%cI%x00%aN%x00%aE%x00%(trailers:key=Entire-Checkpoint,valueonly)";

struct HistoryCommit {
    std::string hash;
    // Strict ISO 8601 with the committer's offset, and as seconds since 1970
    // (UTC); both empty for a date git prints in another shape (a year past
    // 9999, an offset of more than four digits, a missing or negative
    // timestamp), so that the commit counts as undated.
    std::string committed_at;
    std::optional<std::int64_t> committed_epoch;
    std::string author_name{};
    std::string author_email{};
    // The checkpoint id `agent telemetry` finds for this commit: the whole
    // trailer output trimmed, inner line breaks included; empty when none.
    std::string checkpoint_id;
    // Every trailer value on its own, in order (several for squash merges that
    // keep them as trailers); empty values dropped, each id once.
    std::vector<std::string> trailer_values;
};

// Seconds since 1970 of a strict ISO 8601 date with an offset
// (2026-12-24T11:18:42+01:00 or ...Z); nullopt for any other text.
std::optional<std::int64_t> parse_iso8601_epoch(std::string_view text);

// Parses the output of `git log -z HISTORY_FORMAT`; nullopt when it is not of
// that shape (a date of another shape only makes its commit undated).
std::optional<std::vector<HistoryCommit>> parse_history(std::string_view output);

// The argument words after "git" for the listing of `revisions` (HEAD when
// empty) with the given limits; revisions follow --end-of-options and are
// closed by "--", so no word is ever taken as an option or a path. --all and
// --branches leave out Entire's checkpoint branch (local and any remote's)
// and the refs below refs/entire/: they hold checkpoint data, not history.
std::vector<std::string> history_command(const std::vector<std::string>& revisions,
                                         const std::optional<std::string>& since,
                                         const std::optional<std::string>& until,
                                         const std::optional<std::int64_t>& max_count);

// git's own commit filters, handed over as git defines them: each pattern is
// glued to its option ("--author=PATTERN"), so it is never taken as another
// option, and paths follow the closing "--".
struct HistoryFilters {
    std::optional<std::string> author;
    std::optional<std::string> committer;
    bool no_merges = false;
    bool merges = false;
    bool first_parent = false;
    bool all = false;                     // every ref, instead of HEAD
    std::optional<std::string> branches;  // "" for every branch, or a pattern
    std::vector<std::string> paths;       // only commits that touch them
};

std::vector<std::string> history_command(const std::vector<std::string>& revisions,
                                         const std::optional<std::string>& since,
                                         const std::optional<std::string>& until,
                                         const std::optional<std::int64_t>& max_count,
                                         const HistoryFilters& filters);

// The filters as the user gave them ("--author=Ben", "--all", ...), then "--"
// and the paths when there are any; git gets them with the exclusions of
// history_command.
std::vector<std::string> filter_words(const HistoryFilters& filters);

// The ref names of `git for-each-ref --format=%(refname)` output, in order.
std::vector<std::string> parse_ref_names(std::string_view output);

}  // namespace torvan_precommit::agents::entire::detail
