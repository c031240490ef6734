/*
 * Checks and names time zones, loads price tables and rewrites the raw arguments of a report
 * command. The zone functions meet in the TZ variable: use_zone sets it and local_zone_name reads
 * it first, so the original zone's name has to be asked for before use_zone runs. A path from
 * shipped_prices_path goes to load_shipped_prices, which hands an existing file to load_prices and
 * otherwise parses the built-in table. mark_report_paths has to run before the parser sees the
 * arguments.
 */
#include "torvan_precommit/cli/app/report_inputs.hpp"

#include "torvan_precommit/agents/entire/report/built_in_prices.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

namespace torvan_precommit::cli::detail {

namespace {

// The refusal in load_prices spells this limit out as 64 MiB, so the two change together.
constexpr std::size_t MAX_PRICES_BYTES = 64 * 1024 * 1024;

std::filesystem::path zone_dir() {
    const char* dir = std::getenv("TZDIR");
    return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                          : std::filesystem::path("/usr/share/zoneinfo");
}

bool is_zone_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> magic{};
    // A file shorter than four bytes fails the read and so counts as no zone.
    return in.read(magic.data(), magic.size()) && std::string_view(magic.data(), 4) == "TZif";
}

}  // namespace

bool is_known_zone(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const auto found = name.find('/', start);
        // "Europe/Berlin" gives "Europe" (0 to 6), then "Berlin" (7 to 13, the size), which ends
        // the loop. "Europe/" leaves an empty piece at 7 and is refused.
        const auto end = found == std::string::npos ? name.size() : found;
        const std::string_view piece(name.data() + start, end - start);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;  // also a trailing or doubled "/"
        }
        for (const char c : piece) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
            if (!plain) {
                return false;
            }
        }
        if (end == name.size()) {
            break;
        }
        start = end + 1;
    }
    std::error_code error;
    const auto path = zone_dir() / name;
    // The error overload turns a missing file into false instead of an exception, and the type
    // check keeps folders and pipes from being opened.
    return std::filesystem::is_regular_file(path, error) && is_zone_file(path);
}

std::string local_zone_name() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        // POSIX allows a colon before the name: ":Europe/Berlin" gives "Europe/Berlin". The value
        // is not checked against the zone database.
        return std::string(tz[0] == ':' ? tz + 1 : tz);
    }
    if (std::ifstream in("/etc/timezone"); in) {
        std::string line;
        if (std::getline(in, line) && !line.empty()) {
            return line;
        }
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error).string();
    if (const auto at = target.find("zoneinfo/"); !error && at != std::string::npos) {
        // 9 is the length of "zoneinfo/": in "/usr/share/zoneinfo/Europe/Berlin" it starts at 11,
        // so the name starts at 20.
        return target.substr(at + 9);
    }
    return "local time";
}

void use_zone(const std::string& zone) {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

std::filesystem::path shipped_prices_path() {
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    // For /opt/x/bin/torvan this is /opt/x/share/torvan/prices.json; normalising removes the
    // "bin/.." pair.
    return (binary.parent_path() / ".." / "share" / "torvan" / "prices.json").lexically_normal();
}

LoadedPrices load_prices(const std::filesystem::path& path) {
    LoadedPrices loaded;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        loaded.error = error.message();
        return loaded;
    }
    if (size > MAX_PRICES_BYTES) {
        loaded.error = "it is larger than 64 MiB";
        return loaded;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open sets failbit without eofbit and ends here, before an empty text could reach
    // the parser.
    if (!in && !in.eof()) {
        loaded.error = "it cannot be read";
        return loaded;
    }
    loaded.table = agents::entire::report::parse_price_table(text.str(), loaded.error);
    return loaded;
}

ShippedPrices load_shipped_prices(const std::filesystem::path& path) {
    ShippedPrices shipped;
    std::error_code error;
    // Only a file that is not there gives way: one that cannot be read is
    // reported as such, not quietly replaced.
    const bool absent = path.empty() || std::filesystem::status(path, error).type() ==
                                            std::filesystem::file_type::not_found;
    if (!absent) {
        // Set before loading, so that a file that fails to load is still named beside its error.
        shipped.path = path;
        shipped.loaded = load_prices(path);
        return shipped;
    }
    shipped.loaded.table = agents::entire::report::parse_price_table(
        agents::entire::report::built_in_price_table(), shipped.loaded.error);
    return shipped;
}

void mark_report_paths(std::vector<std::string>& args) {
    // Stopping one short of the end keeps args[i + 1] in range.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--") {
            return;  // no report before the separator
        }
        if (args[i] == "agent" && (args[i + 1] == "report" || args[i + 1] == "export")) {
            for (std::size_t j = i + 2; j < args.size(); ++j) {
                if (args[j] == "--") {
                    // The parser drops the separator; a second one after it is
                    // a word like any other and keeps its place.
                    args.insert(args.begin() + static_cast<std::ptrdiff_t>(j) + 1, "--");
                    // Returning here leaves the words after the separator alone, so a path spelled
                    // "--branches" stays a path.
                    return;
                }
                // git takes an empty pattern as no pattern.
                if (args[j] == "--branches" || args[j] == "--branches=") {
                    args[j] = std::string("--branches=") + REPORT_EVERY_BRANCH;
                }
            }
            return;
        }
    }
}

}  // namespace torvan_precommit::cli::detail
