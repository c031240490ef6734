// What build of the program this is: a digest (SHA-256, in hexadecimal) of
// every source it was built from and of the compiler and flags that built it,
// made at build time. Results that one build keeps for later runs are keyed by
// it, so that a build with one line changed never serves another's.
#pragma once

#include <string_view>

namespace torvan_precommit::agents::entire::report {

std::string_view build_digest();

}  // namespace torvan_precommit::agents::entire::report
