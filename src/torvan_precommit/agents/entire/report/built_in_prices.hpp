// The price table shipped in share/torvan/prices.json, also kept inside the
// binary (a source generated from that file at build time), so that a binary
// copied on its own still prices what it reports.
#pragma once

#include <string_view>

namespace torvan_precommit::agents::entire::report {

// The bytes of share/torvan/prices.json as it was when this binary was built.
std::string_view built_in_price_table();

}  // namespace torvan_precommit::agents::entire::report
