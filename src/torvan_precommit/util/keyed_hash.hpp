// A string hash keyed with a random secret chosen once per process
// (SipHash-1-3), for hash tables whose keys come from outside: without the
// secret nobody can make up names that all land in the same place and turn a
// linear read into a quadratic one.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvan_precommit::util {

std::uint64_t keyed_hash(std::string_view text);

// SipHash-1-3 of `text` with the given key: the same on every run, for
// digests of what is stored on disk.
std::uint64_t sip_hash(std::string_view text, std::uint64_t k0, std::uint64_t k1);

}  // namespace torvan_precommit::util
