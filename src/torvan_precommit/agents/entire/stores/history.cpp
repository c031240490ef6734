/*
 * Builds the argument words for a `git log` listing and turns the output of such a listing into
 * commit records; git itself is not run here. history_command joins the format, filters, limits
 * and revisions, and parse_history reads back the five fields per commit which that format asks
 * for, so the format and the parser must change together. Dates pass through parse_iso8601_epoch,
 * and trailer text is split into separate ids. The functions share no state: each works on its
 * arguments alone and returns owned strings.
 */
#include "torvan_precommit/agents/entire/stores/history.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <array>

namespace torvan_precommit::agents::entire::detail {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as the last months of the year before, so a leap day falls at the
    // end of the shifted year and needs no case of its own.
    y -= m <= 2 ? 1 : 0;
    // Division in C++ rounds toward zero; taking off 399 first rounds a negative year down
    // instead. January of year 0 becomes y = -1, which gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
    // March, 31 for April, 61 for May.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make up 400 years, and 719468 moves day 0 to 1970-01-01. For that date y is
    // 1969, era 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Reads exactly `count` ASCII digits, with no sign or space allowed. On false, `value` may be
// untouched or hold the digits read so far, so it counts only after true. There is no overflow
// check: the callers here ask for four digits at most.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::vector<std::string> split_values(std::string_view text) {
    std::vector<std::string> values;
    std::size_t start = 0;
    // `<=` lets a last line without a line break through, and also the empty piece after a closing
    // one, which is then dropped. "a\nb\na\n" gives a, b.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto value = util::trim(text.substr(start, end - start));
        // An id named twice in one trailer block is one checkpoint of the commit.
        if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) {
            values.emplace_back(value);
        }
        start = end + 1;
    }
    return values;
}

// Entire's checkpoint branch (also as any remote's copy) and its refs under
// refs/entire/ hold data, not history: each --exclude holds for the next
// --all or --branches only. git matches the full ref name for --all (a "*"
// also spans "/"), the name below refs/heads/ for --branches.
std::vector<std::string> all_refs_exclusions() {
    return {"--exclude=refs/heads/" + std::string(CHECKPOINT_BRANCH),
            "--exclude=refs/remotes/*/" + std::string(CHECKPOINT_BRANCH),
            "--exclude=" + std::string(CHECKPOINT_REFS_ROOT) + "*"};
}

std::vector<std::string> branch_exclusions() {
    return {"--exclude=" + std::string(CHECKPOINT_BRANCH)};
}

// The filter words, with the exclusions before --all and --branches when
// `for_git`.
std::vector<std::string> filter_words(const HistoryFilters& filters, bool for_git) {
    std::vector<std::string> words;
    if (filters.author) {
        words.push_back("--author=" + *filters.author);
    }
    if (filters.committer) {
        words.push_back("--committer=" + *filters.committer);
    }
    if (filters.no_merges) {
        words.emplace_back("--no-merges");
    }
    if (filters.merges) {
        words.emplace_back("--merges");
    }
    if (filters.first_parent) {
        words.emplace_back("--first-parent");
    }
    if (filters.all) {
        // git drops its collected exclusions after each --all or --branches, so they go directly
        // before the word they serve, and --branches below adds its own set even when --all came
        // first.
        if (for_git) {
            const auto exclusions = all_refs_exclusions();
            words.insert(words.end(), exclusions.begin(), exclusions.end());
        }
        words.emplace_back("--all");
    }
    if (filters.branches) {
        if (for_git) {
            const auto exclusions = branch_exclusions();
            words.insert(words.end(), exclusions.begin(), exclusions.end());
        }
        words.push_back(filters.branches->empty() ? std::string("--branches")
                                                  : "--branches=" + *filters.branches);
    }
    if (!filters.paths.empty()) {
        words.emplace_back("--");
        words.insert(words.end(), filters.paths.begin(), filters.paths.end());
    }
    return words;
}

}  // namespace

// Reads the fields at fixed positions, then takes the offset off the local time to get UTC.
// 2026-12-24T11:18:42+01:00 is day 20811 plus 40722 seconds, less 3600: 1798107522.
std::optional<std::int64_t> parse_iso8601_epoch(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes first because the single-character tests index without a check. 20 is
    // the 19 characters of date and time plus at least one for the zone.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through for a leap second; it counts as second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    const auto zone = text.substr(19);
    if (zone != "Z") {
        int off_h = 0, off_m = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, off_h) ||
            zone[3] != ':' || !digits(zone, 4, 2, off_m)) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together: -05:30 is -19800 seconds, not -5 hours plus
        // 30 minutes.
        offset = (off_h * 3600 + off_m * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const auto days = days_from_civil(year, month, day);
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// Collects views into `output` until five fields are there, then copies them into one commit.
// Empty output is a valid listing of no commits, not a failure.
std::optional<std::vector<HistoryCommit>> parse_history(std::string_view output) {
    std::vector<HistoryCommit> commits;
    std::array<std::string_view, 5> fields;
    std::size_t field = 0;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\0', start);
        if (end == std::string_view::npos) {
            return std::nullopt;  // every field ends with a NUL
        }
        fields[field++] = output.substr(start, end - start);
        start = end + 1;
        if (field < fields.size()) {
            continue;
        }
        field = 0;
        HistoryCommit commit;
        commit.hash = std::string(fields[0]);
        // A commit always has a hash, so an empty one means the fields are out of step with the
        // format.
        if (commit.hash.empty()) {
            return std::nullopt;
        }
        commit.committed_epoch = parse_iso8601_epoch(fields[1]);
        if (commit.committed_epoch) {
            commit.committed_at = std::string(fields[1]);
        }
        commit.author_name = std::string(fields[2]);
        commit.author_email = std::string(fields[3]);
        // The single-commit lookup reads the same field as text: CR LF and a
        // lone CR become LF before it is trimmed.
        std::string trailers(fields[4]);
        std::string normalized;
        normalized.reserve(trailers.size());
        for (std::size_t i = 0; i < trailers.size(); ++i) {
            if (trailers[i] == '\r') {
                normalized.push_back('\n');
                if (i + 1 < trailers.size() && trailers[i + 1] == '\n') {
                    ++i;
                }
            } else {
                normalized.push_back(trailers[i]);
            }
        }
        // Both members come from the same normalized text: "a\r\nb\r\n" gives the checkpoint_id
        // "a\nb", but the trailer_values a and b.
        commit.checkpoint_id = std::string(util::trim(normalized));
        commit.trailer_values = split_values(normalized);
        commits.push_back(std::move(commit));
    }
    // Output that stops between two fields of a commit is refused as a whole, so a cut listing is
    // not taken for a shorter history.
    if (field != 0) {
        return std::nullopt;
    }
    return commits;
}

std::vector<std::string> history_command(const std::vector<std::string>& revisions,
                                         const std::optional<std::string>& since,
                                         const std::optional<std::string>& until,
                                         const std::optional<std::int64_t>& max_count) {
    return history_command(revisions, since, until, max_count, HistoryFilters{});
}

std::vector<std::string> history_command(const std::vector<std::string>& revisions,
                                         const std::optional<std::string>& since,
                                         const std::optional<std::string>& until,
                                         const std::optional<std::int64_t>& max_count,
                                         const HistoryFilters& filters) {
    std::vector<std::string> words{"log", "-z", std::string(HISTORY_FORMAT)};
    auto filter = filter_words(filters, true);
    // Only the options are taken from `filter`. Its "--" and paths must not come before the limits
    // and revisions, which git would then read as paths; they are added again at the end. No
    // option word equals "--", as each carries more text.
    const auto paths_at = std::find(filter.begin(), filter.end(), "--");
    words.insert(words.end(), filter.begin(), paths_at);
    if (since) {
        words.push_back("--since=" + *since);
    }
    if (until) {
        words.push_back("--until=" + *until);
    }
    if (max_count) {
        words.push_back("--max-count=" + std::to_string(*max_count));
    }
    // From here on git reads no word as an option, so all options, the limits included, must be in
    // place before it.
    words.emplace_back("--end-of-options");
    if (revisions.empty()) {
        // --all and --branches name the commits themselves; HEAD would add its own.
        if (!filters.all && !filters.branches) {
            words.emplace_back("HEAD");
        }
    } else {
        words.insert(words.end(), revisions.begin(), revisions.end());
    }
    words.emplace_back("--");
    words.insert(words.end(), filters.paths.begin(), filters.paths.end());
    return words;
}

// The form without exclusions, for showing the filters rather than for running git.
std::vector<std::string> filter_words(const HistoryFilters& filters) {
    return filter_words(filters, false);
}

// Takes names as they are, without trimming or dropping repeats. Empty lines are skipped, and a
// last name without a line break still counts.
std::vector<std::string> parse_ref_names(std::string_view output) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        const auto name = output.substr(start, end - start);
        if (!name.empty()) {
            names.emplace_back(name);
        }
        start = end + 1;
    }
    return names;
}

}  // namespace torvan_precommit::agents::entire::detail
