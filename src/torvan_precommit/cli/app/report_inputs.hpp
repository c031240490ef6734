// What `agent report` takes from its surroundings beyond git: the time zone
// its periods are counted in and the price table its costs come from.
#pragma once

#include "torvan_precommit/agents/entire/report/prices.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::cli::detail {

// True for an IANA zone name that the system's zone database holds
// ("Europe/Berlin", "UTC"): a relative name without "." segments whose file
// under TZDIR (default /usr/share/zoneinfo) is a compiled zone.
bool is_known_zone(const std::string& name);

// The name of the local zone the C library uses: TZ when set, else
// /etc/timezone, else the zone /etc/localtime links to; "local time" when
// none says.
std::string local_zone_name();

// Makes `zone` the process's local zone (TZ and tzset); called before any
// thread starts.
void use_zone(const std::string& zone);

// share/torvan/prices.json beside the binary's folder (../share/torvan/ from
// the folder /proc/self/exe is in), which holds in the build tree and when
// installed.
std::filesystem::path shipped_prices_path();

// The price table at `path`, or the reason it cannot be used.
struct LoadedPrices {
    std::optional<agents::entire::report::PriceTable> table;
    std::string error;
};
LoadedPrices load_prices(const std::filesystem::path& path);

// The shipped price table: the file at `path` (shipped_prices_path()) when
// there is one, so that an edited or newer file wins; else, when no such file
// exists (a binary copied on its own), the copy built into the binary.
struct ShippedPrices {
    LoadedPrices loaded;
    std::filesystem::path path;  // the file read; empty when the built-in copy was
};
ShippedPrices load_shipped_prices(const std::filesystem::path& path);

// `args` with the lone "--" of an `agent report` command line doubled, so that
// the paths after it reach the command among its positional words behind a
// "--" of their own (the parser drops the first); and a bare "--branches" or
// "--branches=" before it given the value REPORT_EVERY_BRANCH, which a flag
// with a value would otherwise get as "true" or as a word of its own.
void mark_report_paths(std::vector<std::string>& args);
inline constexpr const char* REPORT_EVERY_BRANCH = "\x1e--every-branch--";

}  // namespace torvan_precommit::cli::detail
