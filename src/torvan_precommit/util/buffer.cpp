/*
 * Grows one malloc-style block that holds text bytes followed by a zeroed tail of PADDING bytes,
 * and rewrites line breaks inside it. Writers call prepare for room, fill it, then commit what
 * they used; append does all three. Capacity leaves the tail out, so each allocation asks for
 * PADDING more, and changes of size zero the tail again at the new end.
 */
#include "torvan_precommit/util/buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace torvan_precommit::util {

Buffer::Buffer(Buffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    // Leaves the source empty but usable: its next prepare allocates afresh.
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

Buffer::~Buffer() {
    std::free(data_);
}

char* Buffer::prepare(std::size_t extra) {
    constexpr std::size_t max_usable = std::numeric_limits<std::size_t>::max() / 2 - PADDING;
    // Subtracting instead of adding keeps the check itself from wrapping around.
    if (extra > max_usable - size_) {
        throw std::length_error("Buffer::prepare: size overflow");
    }
    const std::size_t needed = size_ + extra;
    // The null test makes even prepare(0) allocate, so the result is never null.
    if (data_ == nullptr || needed > capacity_) {
        // Doubling keeps appends amortised; realloc of large blocks remaps pages
        // instead of copying them, and untouched capacity costs no memory.
        const std::size_t grown = std::max({needed, capacity_ * 2, std::size_t{256}});
        void* fresh = std::realloc(data_, grown + PADDING);
        // A failed realloc leaves the old block in place, so the buffer is unchanged when this
        // throws.
        if (fresh == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(fresh);
        capacity_ = grown;
        std::memset(data_ + size_, 0, PADDING);
    }
    return data_ + size_;
}

void Buffer::commit(std::size_t n) {
    if (n > capacity_ - size_) {
        throw std::length_error("Buffer::commit: more than prepared");
    }
    if (data_ == nullptr) {
        return;  // only n == 0 gets here
    }
    size_ += n;
    std::memset(data_ + size_, 0, PADDING);
}

void Buffer::append(std::string_view bytes) {
    // May move the block, so `bytes` must not be a view into this same buffer.
    char* to = prepare(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(to, bytes.data(), bytes.size());
    }
    commit(bytes.size());
}

void Buffer::truncate(std::size_t n) {
    if (n >= size_) {
        return;
    }
    size_ = n;
    std::memset(data_ + size_, 0, PADDING);
}

void Buffer::shrink_to_fit() {
    // A quarter more than needed is kept as it is: not worth a copy.
    if (data_ == nullptr || capacity_ - size_ <= std::max(size_ / 4, std::size_t{4096})) {
        return;
    }
    const std::size_t kept = std::max(size_, std::size_t{1});
    if (void* fresh = std::realloc(data_, kept + PADDING)) {
        data_ = static_cast<char*>(fresh);
        capacity_ = kept;
    }
}

// The write cursor never passes the read cursor, so no unread byte is overwritten. "a\r\nb\rc" (6
// bytes) becomes "a\nb\nc" (5).
void normalize_newlines(Buffer& buffer) {
    char* const begin = buffer.data();
    const std::size_t size = buffer.size();
    if (size == 0) {
        return;
    }
    char* const end = begin + size;
    char* cr = static_cast<char*>(std::memchr(begin, '\r', size));
    if (cr == nullptr) {
        return;
    }
    // Compact in place: everything before the first CR stays where it is.
    char* write = cr;
    char* read = cr;
    while (read < end) {
        // *read is a CR here.
        *write++ = '\n';
        ++read;
        // The bounds test comes first, so a CR as last byte becomes LF without looking into the
        // padding.
        if (read < end && *read == '\n') {
            ++read;
        }
        char* next =
            static_cast<char*>(std::memchr(read, '\r', static_cast<std::size_t>(end - read)));
        char* stop = next == nullptr ? end : next;
        const std::size_t run = static_cast<std::size_t>(stop - read);
        // Until a CR LF has been shortened both cursors are equal and nothing needs moving;
        // afterwards the ranges may overlap, hence memmove.
        if (run > 0 && write != read) {
            std::memmove(write, read, run);
        }
        write += run;
        read = stop;
    }
    buffer.truncate(static_cast<std::size_t>(write - begin));
}

}  // namespace torvan_precommit::util
