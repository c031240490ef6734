// Standard output through write(2), remembering why a write failed.
//
// The iostream layer turns a failed write into a bad stream and loses the
// reason; this buffer keeps the first error number so that the top level can
// tell a closed pipe (quiet) from a full disk (an error message and status 1).
#pragma once

#include <array>
#include <streambuf>

namespace torvan_precommit::display::output {

class FdOutputBuffer : public std::streambuf {
  public:
    explicit FdOutputBuffer(int fd) : fd_(fd) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    FdOutputBuffer(const FdOutputBuffer&) = delete;
    FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;
    ~FdOutputBuffer() override { sync(); }

    // The error number of the first write that failed, or 0. After a failure
    // further output is dropped.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type ch) override;
    int sync() override;

  private:
    bool drain();

    int fd_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

// Sends std::cout through an FdOutputBuffer on descriptor 1 for the lifetime
// of the object, then flushes it and puts the previous buffer back.
class StdoutCapture {
  public:
    StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture();

    // Flushes std::cout; the error number of the first failed write, or 0.
    int flush();

  private:
    FdOutputBuffer buffer_;
    std::streambuf* previous_;
};

}  // namespace torvan_precommit::display::output
