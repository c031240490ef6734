// Helpers shared by the libFuzzer harnesses: property checks that stop the run
// (libFuzzer then saves the input as a crash) and splitting one input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace torvan_fuzz {

[[noreturn]] inline void property_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "property failed: %s at %s:%d\n", condition, file, line);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The parts of `data` between occurrences of `separator`, at most `max_parts`
// (the last part keeps the rest).
inline std::vector<std::string_view> split(std::string_view data, std::string_view separator,
                                           std::size_t max_parts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        const auto at = data.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        parts.push_back(data.substr(0, at));
        data.remove_prefix(at + separator.size());
    }
    parts.push_back(data);
    return parts;
}

// Reads fixed-size values off the front of the input.
class ByteReader {
  public:
    explicit ByteReader(std::string_view data) : data_(data) {}
    bool empty() const { return data_.empty(); }
    std::uint8_t byte() {
        if (data_.empty()) {
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(data_.front());
        data_.remove_prefix(1);
        return b;
    }
    template <typename T>
    T value() {
        T out{};
        const std::size_t n = std::min(sizeof out, data_.size());
        std::memcpy(&out, data_.data(), n);
        data_.remove_prefix(n);
        return out;
    }
    std::string_view bytes(std::size_t n) {
        const auto out = data_.substr(0, n);
        data_.remove_prefix(out.size());
        return out;
    }
    std::string_view rest() const { return data_; }

  private:
    std::string_view data_;
};

}  // namespace torvan_fuzz

#define FUZZ_CHECK(condition)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            ::torvan_fuzz::property_failed(#condition, __FILE__, __LINE__); \
        }                                                                   \
    } while (false)
