/*
 * Computes a 64-bit SipHash-1-3, either under a key drawn once per process or under one the caller
 * gives. Both ways share one routine, which mixes the text into four state words eight bytes at a
 * time. Results under the process key differ from run to run, so they serve only inside that
 * process.
 */
#include "torvan_precommit/util/keyed_hash.hpp"

#include <array>
#include <cstring>
#include <random>

namespace torvan_precommit::util {

namespace {

struct Key {
    std::uint64_t k0;
    std::uint64_t k1;
};

const Key& process_key() {
    // A function-local static is initialised once even when several threads arrive together, so
    // they all hash with the same key.
    static const Key key = [] {
        std::random_device device;  // getrandom(2) on Linux
        const auto word = [&device] {
            return (std::uint64_t{device()} << 32) | std::uint64_t{device()};
        };
        const std::uint64_t k0 = word();
        return Key{k0, word()};
    }();
    return key;
}

// `b` must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Building the value from the highest byte down gives the same number on any byte order: bytes 01
// 02 followed by zeros give 0x0201.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

}  // namespace

std::uint64_t keyed_hash(std::string_view text) {
    const Key& key = process_key();
    return sip_hash(text, key.k0, key.k1);
}

std::uint64_t sip_hash(std::string_view text, std::uint64_t k0, std::uint64_t k1) {
    const Key key{k0, k1};
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
            key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t pos = 0;
    for (; pos + 8 <= size; pos += 8) {
        s.absorb(load_le64(data + pos));
    }
    std::array<unsigned char, 8> tail{};
    std::memcpy(tail.data(), data + pos, size - pos);
    std::uint64_t last = load_le64(tail.data());
    // At most seven tail bytes remain, so the top byte is free for the length. For 11 bytes of
    // text, one full word is absorbed, then three bytes with 11 on top. This keeps texts apart
    // that differ only in trailing zero bytes.
    last |= (size & 0xFF) << 56;
    s.absorb(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace torvan_precommit::util
