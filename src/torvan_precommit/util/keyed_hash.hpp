// A string hash keyed with a random secret chosen once per process
// (SipHash-1-3), for hash tables whose keys come from outside: without the
// secret nobody can make up names that all land in the same place and turn a
// linear read into a quadratic one.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvan_precommit::util {

std::uint64_t keyed_hash(std::string_view text);

}  // namespace torvan_precommit::util
