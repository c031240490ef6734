/*
 * Turns the result of reading a checkpoint into the bytes of a cache entry and back, and makes and
 * recognises the names of the files that hold them. An entry is the magic line, the key's size,
 * the key, the payload's size, the payload and a digest of everything before it. entry_bytes
 * writes these in that order; read_entry has entry_payload check them and decodes only a payload
 * that passed. Any mismatch gives nullopt, so a damaged entry reads like an absent one.
 */
#include "torvan_precommit/agents/entire/report/cache_entry.hpp"

#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/stores/field_codec.hpp"
#include "torvan_precommit/util/keyed_hash.hpp"

#include <algorithm>
#include <cstdint>

namespace torvan_precommit::agents::entire::report {

// The fields of what an entry keeps, for the codec (which finds them beside
// their types).
template <typename Io, detail::codec::Either<SessionUsage> T>
void fields(Io& io, T& v) {
    io(v.model, v.tokens);
}

template <typename Io, detail::codec::Either<PricingInputs> T>
void fields(Io& io, T& v) {
    io(v.sessions, v.subagent_model);
}

template <typename Io, detail::codec::Either<CheckpointRead> T>
void fields(Io& io, T& v) {
    // A field of CheckpointRead left out of this list would be lost on a cache hit.
    io(v.telemetry, v.pricing, v.warnings);
}

namespace {

// The first bytes of every entry; a change of layout changes the number.
constexpr std::string_view ENTRY_MAGIC = "torvan record cache 3\n";
// Stops before the layout number, so that has_entry_magic also recognises entries of other
// layouts.
constexpr std::string_view MAGIC_STEM = "torvan record cache ";
constexpr std::string_view TEMPORARY_PREFIX = ".tmp-";
constexpr std::size_t NAME_DIGITS = 32;

// Fixed keys of the digests: names and checksums must be the same on every run.
constexpr std::uint64_t NAME_K0 = 0x746f7276616e2d6bULL;
constexpr std::uint64_t NAME_K1 = 0x65792d6e616d6531ULL;
constexpr std::uint64_t NAME_K2 = 0x65792d6e616d6532ULL;
constexpr std::uint64_t SUM_K0 = 0x746f7276616e2d63ULL;
constexpr std::uint64_t SUM_K1 = 0x6865636b73756d31ULL;
constexpr std::uint64_t SUM_K2 = 0x6865636b73756d32ULL;
constexpr std::size_t DIGEST_BYTES = 16;
constexpr std::size_t WORD_BYTES = 8;

// Writes the lowest byte first by shifting, so the bytes do not depend on the machine's byte
// order: 0x0102 becomes 02 01 and six zeros.
void put_word(std::string& out, std::uint64_t word) {
    for (std::size_t i = 0; i < WORD_BYTES; ++i) {
        out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
    }
}

// The word at the start of `bytes`, which hold at least WORD_BYTES.
std::uint64_t get_word(std::string_view bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = WORD_BYTES; i-- > 0;) {
        // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the bits
        // already read.
        word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

// Two hashes that differ in the second half of their key fill the 16 bytes of DIGEST_BYTES.
std::string digest(std::string_view bytes) {
    std::string out;
    put_word(out, util::sip_hash(bytes, SUM_K0, SUM_K1));
    put_word(out, util::sip_hash(bytes, SUM_K0, SUM_K2));
    return out;
}

std::string hex_word(std::uint64_t word) {
    static constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string hex(16, '0');
    for (std::size_t i = hex.size(); i-- > 0;) {
        hex[i] = DIGITS[word & 0xF];
        word >>= 4;
    }
    return hex;
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The payload of an entry for `key`, when the bytes are one whole and intact.
std::optional<std::string_view> entry_payload(std::string_view bytes, const std::string& key) {
    // The least an entry can be is 22 + 16 + 16 = 54 bytes. Checking this first keeps the
    // subtraction below from wrapping and guarantees get_word its eight bytes for the key size.
    if (bytes.size() < ENTRY_MAGIC.size() + 2 * WORD_BYTES + DIGEST_BYTES ||
        bytes.substr(0, ENTRY_MAGIC.size()) != ENTRY_MAGIC) {
        return std::nullopt;
    }
    const auto body = bytes.substr(0, bytes.size() - DIGEST_BYTES);
    if (digest(body) != bytes.substr(body.size())) {
        return std::nullopt;
    }
    auto rest = body.substr(ENTRY_MAGIC.size());
    const auto key_size = get_word(rest);
    rest.remove_prefix(WORD_BYTES);
    // The file name is only a digest, so the whole key is compared too. The stored size must equal
    // the key's before anything else, so no size from the file enters the arithmetic.
    if (key_size != key.size() || rest.size() < key.size() + WORD_BYTES ||
        rest.substr(0, key.size()) != key) {
        return std::nullopt;
    }
    rest.remove_prefix(key.size());
    const auto payload_size = get_word(rest);
    rest.remove_prefix(WORD_BYTES);
    // Exact equality refuses extra bytes as well as missing ones.
    if (payload_size != rest.size()) {
        return std::nullopt;
    }
    // A view into the caller's bytes, good only as long as they are.
    return rest;
}

}  // namespace

bool has_entry_magic(std::string_view head) {
    if (!head.starts_with(MAGIC_STEM)) {
        return false;
    }
    head.remove_prefix(MAGIC_STEM.size());
    const auto digits = static_cast<std::size_t>(
        std::find_if_not(head.begin(), head.end(), is_digit) - head.begin());
    // Needs at least one digit and the line's end: a number cut off before its newline does not
    // pass.
    return digits > 0 && digits < head.size() && head[digits] == '\n';
}

std::string hex_digest(std::string_view bytes) {
    return hex_word(util::sip_hash(bytes, NAME_K0, NAME_K1)) +
           hex_word(util::sip_hash(bytes, NAME_K0, NAME_K2));
}

std::string entry_name(const std::string& key) {
    return hex_digest(key);
}

bool is_entry_name(std::string_view name) {
    return name.size() == NAME_DIGITS && std::all_of(name.begin(), name.end(), is_lower_hex);
}

std::string temporary_name(const std::string& name, std::string_view unique) {
    return std::string(TEMPORARY_PREFIX) + name + "-" + std::string(unique);
}

bool is_temporary_name(std::string_view name) {
    if (!name.starts_with(TEMPORARY_PREFIX)) {
        return false;
    }
    name.remove_prefix(TEMPORARY_PREFIX.size());
    // The 2 stands for the dash and at least one character of suffix.
    if (name.size() < NAME_DIGITS + 2 || !is_entry_name(name.substr(0, NAME_DIGITS)) ||
        name[NAME_DIGITS] != '-') {
        return false;
    }
    const auto suffix = name.substr(NAME_DIGITS + 1);
    return std::all_of(suffix.begin(), suffix.end(),
                       [](char c) { return is_digit(c) || c == '-'; });
}

std::string entry_bytes(const std::string& key, const CheckpointRead& read) {
    const auto payload = encode_read(read);
    std::string bytes(ENTRY_MAGIC);
    put_word(bytes, key.size());
    bytes += key;
    put_word(bytes, payload.size());
    bytes += payload;
    // Has to come last: the digest covers all bytes so far, the same range entry_payload checks.
    bytes += digest(bytes);
    return bytes;
}

std::optional<CheckpointRead> read_entry(std::string_view bytes, const std::string& key) {
    const auto payload = entry_payload(bytes, key);
    if (!payload) {
        return std::nullopt;
    }
    return decode_read(*payload);
}

std::string encode_read(const CheckpointRead& read) {
    return detail::codec::encode(read);
}

std::optional<CheckpointRead> decode_read(std::string_view bytes) {
    return detail::codec::decode<CheckpointRead>(bytes);
}

}  // namespace torvan_precommit::agents::entire::report
