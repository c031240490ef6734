// Time zones and dates of the report: a zone name as --tz, TZ or
// /etc/timezone give it (checked against the zone database, shown as given),
// then committer dates of every instant git can print, counted in that zone or
// in a raw TZ text. The calendar fields must agree with the instant and the
// zone's offset, every period key with a calendar reckoned here day by day,
// and the periods of a summary must hold each dated commit once, oldest first.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/text_layout.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/cli/app/report_inputs.hpp"

namespace report = torvan_precommit::agents::entire::report;
namespace history = torvan_precommit::agents::entire::detail;
namespace inputs = torvan_precommit::cli::detail;

namespace {

// The instants git prints as %cI: timestamps from 0 to the last second of 9999.
constexpr std::int64_t LAST_EPOCH = 253402300799;

// Zones with odd offsets and rules, the names a system's /etc/timezone holds,
// and POSIX rules of the kind TZ may carry.
constexpr const char* ZONES[] = {
    "UTC0",
    "UTC",
    "Europe/Berlin",
    "America/St_Johns",
    "Asia/Kathmandu",
    "Pacific/Kiritimati",
    "Pacific/Pago_Pago",
    "Australia/Lord_Howe",
    "Etc/GMT+12",
    "Etc/GMT-14",
    "America/Argentina/Buenos_Aires",
    "right/UTC",
    "posix/Asia/Tehran",
    "XYZ-24:59:59",
    "ABC+24QRS,M3.5.0/-167,M10.5.0/167",
    "<+0545>-5:45",
};

// Days from 1970-01-01 of a civil date, by whole years and months.
std::int64_t days_of(std::int64_t year, int month, int day) {
    const auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const auto before = [](std::int64_t y) {  // leap days in the years 1 .. y
        return y / 4 - y / 100 + y / 400;
    };
    std::int64_t days = (year - 1970) * 365 + (before(year - 1) - before(1969));
    static constexpr int MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m < month; ++m) {
        days += MONTH_DAYS[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    }
    return days + day - 1;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The ISO week ("2026-W52") of the day `days` from 1970-01-01 (a Thursday).
std::string iso_week(std::int64_t days) {
    const std::int64_t weekday = ((days + 3) % 7 + 7) % 7;  // Monday 0
    const std::int64_t thursday = days - weekday + 3;
    // The year of that Thursday holds the week.
    std::int64_t year = 1970 + floor_div(thursday, 366);
    while (days_of(year + 1, 1, 1) <= thursday) {
        ++year;
    }
    while (days_of(year, 1, 1) > thursday) {
        --year;
    }
    const auto week = (thursday - days_of(year, 1, 1)) / 7 + 1;
    char text[32];
    std::snprintf(text, sizeof text, "%lld-W%02lld", static_cast<long long>(year),
                  static_cast<long long>(week));
    return text;
}

// The name as a zone name must be: relative, in pieces of letters, digits,
// "_", "-" and "+", none of them "." or "..".
bool plain_zone_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto piece = name.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        for (const char c : piece) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '+') {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

void check_name(const std::string& name) {
    if (inputs::is_known_zone(name)) {
        FUZZ_CHECK(plain_zone_name(name));
        const char* dir = std::getenv("TZDIR");
        std::error_code error;
        FUZZ_CHECK(std::filesystem::is_regular_file(
            std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") /
                name,
            error));
    }
    // TZ is shown as the zone's name, the POSIX ":" before a file name left out.
    if (!name.empty() && name.find('\0') == std::string::npos) {
        ::setenv("TZ", name.c_str(), 1);
        FUZZ_CHECK(inputs::local_zone_name() == (name.front() == ':' ? name.substr(1) : name));
    }
}

// An instant git could print, from a date of its shape or raw seconds.
std::int64_t instant(torvan_fuzz::ByteReader& reader) {
    if (reader.byte() % 2 == 0) {
        return static_cast<std::int64_t>(reader.value<std::uint64_t>() %
                                         static_cast<std::uint64_t>(LAST_EPOCH + 1));
    }
    const int year = 1970 + reader.value<std::uint16_t>() % 8030;
    const int month = 1 + reader.byte() % 12;
    const int day = 1 + reader.byte() % 31;
    const int second = static_cast<int>(reader.value<std::uint32_t>() % 86400);
    const auto zone = reader.value<std::uint16_t>();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day,
                  second / 3600, second / 60 % 60, second % 60, (zone & 1) != 0 ? '-' : '+',
                  (zone >> 1) % 24, (zone >> 6) % 60);
    const auto epoch = history::parse_iso8601_epoch(text);
    return epoch ? std::clamp<std::int64_t>(*epoch, 0, LAST_EPOCH) : 0;
}

// One instant in the zone now set: its fields, offset and keys.
void check_instant(std::int64_t epoch, bool utc, bool leap_seconds) {
    const std::tm local = report::local_time(epoch);
    const std::int64_t year = local.tm_year + 1900LL;
    FUZZ_CHECK(local.tm_mon >= 0 && local.tm_mon < 12 && local.tm_mday >= 1 && local.tm_mday <= 31);
    const std::int64_t day = days_of(year, local.tm_mon + 1, local.tm_mday);
    const std::int64_t seconds =
        day * 86400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    // The fields are the instant moved by the zone's own offset, of at most
    // a day and a bit (24:59:59 plus a summer hour); a zone of the right/
    // tree counts the leap seconds too, 27 of them so far.
    const auto drift = seconds - epoch - local.tm_gmtoff;
    FUZZ_CHECK(drift == 0 || (leap_seconds && drift < 0 && drift > -60));
    FUZZ_CHECK(local.tm_gmtoff > -2 * 86400 && local.tm_gmtoff < 2 * 86400);
    if (utc) {
        FUZZ_CHECK(local.tm_gmtoff == 0 && day == floor_div(epoch, 86400));
    }
    const auto day_key = report::period_key(report::Period::day, local);
    char expected[48];
    std::snprintf(expected, sizeof expected, "%lld-%02d-%02d", static_cast<long long>(year),
                  local.tm_mon + 1, local.tm_mday);
    FUZZ_CHECK(day_key == expected);
    FUZZ_CHECK(report::layout::date_text(local) == day_key);
    FUZZ_CHECK(report::period_key(report::Period::month, local) ==
               day_key.substr(0, day_key.rfind('-')));
    FUZZ_CHECK(report::period_key(report::Period::week, local) == iso_week(day));
}

// A summary by each period counts every commit once, the undated in a row of
// their own after the dated, the dated oldest first.
void check_summary(const std::vector<std::int64_t>& epochs, std::size_t undated) {
    std::vector<report::CommitResult> commits;
    for (const auto epoch : epochs) {
        report::CommitResult commit;
        commit.hash = std::string(40, 'a');
        commit.committed_epoch = epoch;
        commits.push_back(std::move(commit));
    }
    commits.resize(commits.size() + undated);
    for (const auto period : {report::Period::day, report::Period::week, report::Period::month}) {
        const auto summary = report::summarize(commits, period);
        std::int64_t counted = 0;
        std::int64_t latest_before = INT64_MIN;  // the last day of the rows above
        for (std::size_t i = 0; i < summary.periods.size(); ++i) {
            const auto& row = summary.periods[i];
            counted += row.commits;
            FUZZ_CHECK(row.commits > 0);
            std::int64_t first = INT64_MAX;
            std::int64_t last = INT64_MIN;
            for (const auto epoch : epochs) {
                const auto local = report::local_time(epoch);
                if (report::period_key(period, local) == row.period) {
                    const auto day =
                        days_of(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday);
                    first = std::min(first, day);
                    last = std::max(last, day);
                }
            }
            if (first == INT64_MAX) {
                FUZZ_CHECK(i + 1 == summary.periods.size());  // the undated row
                continue;
            }
            FUZZ_CHECK(first >= latest_before);
            latest_before = last;
        }
        FUZZ_CHECK(counted == static_cast<std::int64_t>(commits.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = torvan_fuzz::as_text(data, size);
    const auto line_end = std::min(input.find('\n'), std::min(input.size(), std::size_t{300}));
    const std::string name(input.substr(0, line_end));
    torvan_fuzz::ByteReader reader(input.substr(std::min(input.size(), line_end + 1)));
    check_name(name);

    // The zone the dates are counted in: the name when the database holds it
    // (as --tz takes it), one of the odd ones, or the raw text (as TZ may be).
    const auto choice = reader.byte() % (std::size(ZONES) + 2);
    std::string zone;
    if (choice < std::size(ZONES)) {
        zone = ZONES[choice];
    } else if (choice == std::size(ZONES) && inputs::is_known_zone(name)) {
        zone = name;
    } else if (name.find('\0') == std::string::npos) {
        zone = name;
    }
    inputs::use_zone(zone.empty() ? "UTC0" : zone);
    const bool utc = zone.empty() || zone == "UTC0" || zone == "UTC";
    const bool leap_seconds = zone.find("right/") != std::string::npos;

    std::vector<std::int64_t> epochs;
    // The edges: the first instant and the last of 9999, from any zone.
    for (const std::int64_t edge : {std::int64_t{0}, LAST_EPOCH}) {
        check_instant(edge, utc, leap_seconds);
    }
    while (!reader.empty() && epochs.size() < 24) {
        epochs.push_back(instant(reader));
        check_instant(epochs.back(), utc, leap_seconds);
    }
    check_summary(epochs, epochs.size() % 3);
    return 0;
}
