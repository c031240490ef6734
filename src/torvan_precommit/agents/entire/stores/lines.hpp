// The text lines of one or more files read from the checkpoint branch. The
// bytes stay in the buffers git wrote them into; the lines are views into them,
// so a 100 MB transcript is never copied line by line.
#pragma once

#include "torvan_precommit/util/process.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

class TranscriptLines {
  public:
    TranscriptLines() = default;
    TranscriptLines(TranscriptLines&&) noexcept = default;
    TranscriptLines& operator=(TranscriptLines&&) noexcept = default;
    TranscriptLines(const TranscriptLines&) = delete;
    TranscriptLines& operator=(const TranscriptLines&) = delete;

    // Takes the buffer, trims white space from both ends of its whole text and
    // splits that at every "\n". An empty or all-white text gives one empty line.
    static TranscriptLines from_buffer(util::Buffer buffer);

    // Copies `lines` into one owned buffer (tests, benchmarks, callers holding
    // strings); the lines are kept exactly as given, one per element.
    static TranscriptLines from_strings(const std::vector<std::string>& lines);

    // Takes the buffer and splits its text at every "\n", trimming nothing:
    // the lines of a text that another reader already split and joined again.
    static TranscriptLines from_joined(util::Buffer buffer, std::size_t count);

    // One line it does not own: the caller keeps its bytes, and the padding
    // after them, alive while the lines are used.
    static TranscriptLines over(std::string_view line);

    // Appends the lines of `other` after these and takes over its buffers.
    void append(TranscriptLines&& other);

    const std::vector<std::string_view>& lines() const { return lines_; }
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    std::string_view operator[](std::size_t i) const { return lines_[i]; }

    // Every line lies inside one of the owned buffers, each of which keeps
    // util::Buffer::PADDING readable bytes past its end; so a line's end plus
    // PADDING never leaves the allocation.
    static constexpr std::size_t PADDING_AFTER_EACH_LINE = util::Buffer::PADDING;

  private:
    std::vector<util::Buffer> buffers_;  // moving a Buffer keeps its bytes in place
    std::vector<std::string_view> lines_;
};

}  // namespace torvan_precommit::agents::entire::detail
