// The record cache's entry reader, on bytes found in the cache folder. The
// input is taken as an encoded result (the payload of an entry) and as a whole
// entry file. A payload that decodes is the one encoding of its value: it
// encodes back to the same bytes, and wrapped as an entry it reads back as the
// same value. No allocation made while decoding asks for more than a small
// multiple of the input: a count that claims more elements than the bytes
// can hold must not reserve room for them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sanitizer/allocator_interface.h>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/report/cache_entry.hpp"

namespace report = torvan_precommit::agents::entire::report;

namespace {

// The largest single allocation since the last reset, as the sanitizer's
// allocator hooks see it.
std::atomic<std::size_t> largest_request{0};

void note_request(const volatile void* /*memory*/, std::size_t size) {
    std::size_t seen = largest_request.load(std::memory_order_relaxed);
    while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
    }
}

void note_release(const volatile void* /*memory*/) {}

// Room a decoding may ask for at once: each element is at most a few times
// larger in memory than its smallest encoding.
constexpr std::size_t ROOM_PER_BYTE = 16;
constexpr std::size_t ROOM_BESIDES = 4096;

void check_room(std::size_t input_size) {
    if (largest_request.load() > ROOM_PER_BYTE * input_size + ROOM_BESIDES) {
        std::fprintf(stderr, "asked for %zu bytes at once on %zu of input\n",
                     largest_request.load(), input_size);
        torvan_fuzz::property_failed("an allocation bound by the input", __FILE__, __LINE__);
    }
}

}  // namespace

#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            torvan_fuzz::property_failed(#condition, __FILE__, __LINE__); \
        }                                                                 \
    } while (false)

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    __sanitizer_install_malloc_and_free_hooks(note_request, note_release);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = torvan_fuzz::as_text(data, size);
    const std::string key = "0.1.0\nbuild\nkey";

    largest_request = 0;
    const auto decoded = report::decode_read(input);
    check_room(size);
    largest_request = 0;
    const auto as_entry = report::read_entry(input, key);
    check_room(size);
    (void)as_entry;

    if (decoded) {
        CHECK(report::encode_read(*decoded) == input);
        const auto entry = report::entry_bytes(key, *decoded);
        const auto back = report::read_entry(entry, key);
        CHECK(back && report::encode_read(*back) == input);
        CHECK(!report::read_entry(entry, key + "x"));
        CHECK(report::has_entry_magic(entry));
    }
    return 0;
}
