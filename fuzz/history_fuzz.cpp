// The history listing of the report: `git log -z` output with each commit's
// hash, committer date, author name and e-mail and trailer values, and the
// dates in it. The raw input
// is parsed as it comes and checked for the listing's invariants; commits built
// from the input, with dates of every shape git prints (years past 9999, zones
// such as +123:45, the unexpanded placeholder of a date git cannot read), are
// written out as git writes them and must come back, those of another shape
// undated.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/strings.hpp"

namespace detail = torvan_precommit::agents::entire::detail;
namespace util = torvan_precommit::util;

namespace {

// Days from 1970-01-01 counted year by year and month by month.
std::int64_t reference_days(int year, int month, int day) {
    const auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static constexpr int MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t days = 0;
    for (int y = 1970; y < year; ++y) {
        days += leap(y) ? 366 : 365;
    }
    for (int y = year; y < 1970; ++y) {
        days -= leap(y) ? 366 : 365;
    }
    for (int m = 1; m < month; ++m) {
        days += MONTH_DAYS[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    }
    return days + day - 1;
}

int number(std::string_view text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A date the parser took is of the strict shape, and its epoch is the one
// counted the plain way.
void check_date(std::string_view text) {
    const auto epoch = detail::parse_iso8601_epoch(text);
    if (!epoch) {
        return;
    }
    FUZZ_CHECK(text.size() == 20 || text.size() == 25);
    const int year = number(text, 0, 4);
    const int month = number(text, 5, 2);
    const int day = number(text, 8, 2);
    std::int64_t expected = reference_days(year, month, day) * 86400 + number(text, 11, 2) * 3600 +
                            number(text, 14, 2) * 60 + number(text, 17, 2);
    if (text.size() == 25) {
        const std::int64_t offset = number(text, 20, 2) * 3600 + number(text, 23, 2) * 60;
        expected += text[19] == '-' ? offset : -offset;
    } else {
        FUZZ_CHECK(text[19] == 'Z');
    }
    FUZZ_CHECK(*epoch == expected);
}

std::string normalized(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            i += i + 1 < text.size() && text[i + 1] == '\n' ? 1 : 0;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void check_commit(const detail::HistoryCommit& commit, std::string_view hash, std::string_view date,
                  std::string_view name, std::string_view email, std::string_view trailers) {
    FUZZ_CHECK(commit.hash == hash);
    // A date of another shape leaves its commit undated, and only that one.
    const auto epoch = detail::parse_iso8601_epoch(date);
    FUZZ_CHECK(commit.committed_epoch == epoch);
    FUZZ_CHECK(commit.committed_at == (epoch ? date : std::string_view()));
    FUZZ_CHECK(commit.author_name == name);
    FUZZ_CHECK(commit.author_email == email);
    const auto text = normalized(trailers);
    FUZZ_CHECK(commit.checkpoint_id == util::trim(text));
    for (std::size_t i = 0; i < commit.trailer_values.size(); ++i) {
        const auto& value = commit.trailer_values[i];
        // Each id once per commit.
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(commit.trailer_values[j] != value);
        }
        FUZZ_CHECK(!value.empty() && value.find('\n') == std::string::npos);
        FUZZ_CHECK(util::trim(value) == value);
        FUZZ_CHECK(text.find(value) != std::string::npos);
    }
}

// The listing as it came: five NUL-ended fields a commit.
void check_listing(std::string_view output) {
    const auto commits = detail::parse_history(output);
    if (!commits) {
        return;
    }
    auto fields = torvan_fuzz::split(output, std::string_view("\0", 1), SIZE_MAX);
    FUZZ_CHECK(!fields.empty() && fields.back().empty());
    fields.pop_back();
    FUZZ_CHECK(fields.size() == commits->size() * 5);
    for (std::size_t i = 0; i < commits->size(); ++i) {
        check_commit((*commits)[i], fields[5 * i], fields[5 * i + 1], fields[5 * i + 2],
                     fields[5 * i + 3], fields[5 * i + 4]);
    }
}

// The committer dates git prints: %cI of any timestamp and zone, and the
// placeholder itself when the date cannot be read.
std::string git_date(torvan_fuzz::ByteReader& reader) {
    const auto shape = reader.byte();
    if (shape % 8 == 0) {
        return "%cI";
    }
    // Years from 0 to past 100000, zones of up to three hour digits.
    const auto year = shape % 8 == 1 ? 10000 + reader.value<std::uint16_t>() * 3
                                     : 1970 + reader.value<std::uint16_t>() % 8100;
    const int month = 1 + reader.byte() % 12;
    const int day = 1 + reader.byte() % 28;
    const int second_of_day = static_cast<int>(reader.value<std::uint32_t>() % 86400);
    const auto zone = reader.value<std::uint16_t>();
    const int zone_hours = shape % 8 == 2 ? zone % 1000 : zone % 24;
    const int zone_minutes = shape % 8 == 3 ? (zone >> 8) % 100 : (zone >> 8) % 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
                  (zone & 0x80) != 0 ? '-' : '+', zone_hours, zone_minutes);
    return text;
}

void check_built(std::string_view input) {
    torvan_fuzz::ByteReader reader(input);
    struct Built {
        std::string hash, date, name, email, trailers;
    };
    std::vector<Built> built;
    std::string output;
    while (!reader.empty() && built.size() < 32) {
        Built commit;
        static constexpr char HEX[] = "0123456789abcdef";
        for (int i = 0; i < 40; ++i) {
            commit.hash.push_back(HEX[reader.byte() % 16]);
        }
        commit.date = git_date(reader);
        // Names as .mailmap may give them: any bytes but NUL.
        for (auto* field : {&commit.name, &commit.email}) {
            const std::size_t wanted = reader.byte() % 16u;
            const auto text = reader.rest();
            const auto length = std::min({wanted, text.find('\0'), text.size()});
            *field = std::string(text.substr(0, length));
            (void)reader.bytes(length);
        }
        const auto rest = reader.rest();
        commit.trailers = std::string(rest.substr(0, std::min(rest.find('\0'), std::size_t{300})));
        (void)reader.bytes(commit.trailers.size() + 1);
        output += commit.hash + '\0' + commit.date + '\0' + commit.name + '\0' + commit.email +
                  '\0' + commit.trailers + '\0';
        check_date(commit.date);
        built.push_back(std::move(commit));
    }
    // Dates of every shape read: those of another shape only leave their commit
    // undated.
    const auto commits = detail::parse_history(output);
    FUZZ_CHECK(commits.has_value());
    FUZZ_CHECK(commits->size() == built.size());
    for (std::size_t i = 0; i < built.size(); ++i) {
        check_commit((*commits)[i], built[i].hash, built[i].date, built[i].name, built[i].email,
                     built[i].trailers);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = torvan_fuzz::as_text(data, size);
    check_date(input.substr(0, input.find('\0')));
    check_listing(input);
    check_built(input);
    return 0;
}
