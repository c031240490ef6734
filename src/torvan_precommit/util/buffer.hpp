// A growable byte buffer for child output, with readable padding after its end.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvan_precommit::util {

// A byte buffer grown with realloc, so that large outputs grow in place (glibc
// moves big blocks with mremap) instead of being copied at each doubling. It
// always keeps PADDING readable bytes after its size, which lets parsers that
// read a little past the end (simdjson) work on views into it.
class Buffer {
  public:
    static constexpr std::size_t PADDING = 64;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    // Makes room for `extra` more bytes after size() and returns where they go.
    char* prepare(std::size_t extra);
    // Marks `n` of the prepared bytes as used.
    void commit(std::size_t n);
    void append(std::string_view bytes);
    // Drops everything after the first `n` bytes.
    void truncate(std::size_t n);
    // Gives back the capacity beyond size() when it is more than a little.
    void shrink_to_fit();

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // usable bytes, PADDING not included
};

// Turns CR LF and lone CR into LF, in place.
void normalize_newlines(Buffer& buffer);

}  // namespace torvan_precommit::util
