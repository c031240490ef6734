/*
 * Puts a buffer over a file descriptor under std::cout, so that the errno of a failed write can be
 * read after a flush. Writing goes through drain(), which stops at the first lasting error and
 * keeps it in error_. The old stream buffer comes back when the capture ends.
 */
#include "torvan_precommit/display/output/stdout_buffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace torvan_precommit::display::output {

bool FdOutputBuffer::drain() {
    const char* data = pbase();
    auto left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0) {
        const ssize_t written = ::write(fd_, data, left);
        // An interrupted write is tried again; other errors end the loop through its condition.
        if (written < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        if (written == 0) {
            error_ = EIO;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The buffer is emptied even after a failure, so unwritten bytes are dropped.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
    if (!drain()) {
        return traits_type::eof();
    }
    // drain() has just made room for the character; eof as the argument means there is none to
    // store.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int FdOutputBuffer::sync() {
    return drain() ? 0 : -1;
}

StdoutCapture::StdoutCapture() : buffer_(STDOUT_FILENO), previous_(std::cout.rdbuf(&buffer_)) {}

StdoutCapture::~StdoutCapture() {
    // Must come before the swap, while std::cout still uses buffer_.
    std::cout.flush();
    std::cout.rdbuf(previous_);
}

int StdoutCapture::flush() {
    std::cout.flush();
    return buffer_.error();
}

}  // namespace torvan_precommit::display::output
