// SHA-256 of a text, for the hashes a Content-Security-Policy names the
// inline scripts and styles of a page by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

std::array<std::uint8_t, 32> sha256(std::string_view text);

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// "sha256-" and the base64 of the digest: a source expression of a
// Content-Security-Policy that allows exactly this inline text.
std::string csp_hash(std::string_view text);

}  // namespace torvan_precommit::util
