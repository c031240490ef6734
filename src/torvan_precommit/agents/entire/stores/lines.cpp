/*
 * Builds lists of text lines as views into buffers that travel with them, so a line costs only a
 * pointer and a length. The two buffer-taking factories cut the text through split_into and then
 * move the buffer into the result, which leaves the views pointing at the same bytes. Lists can be
 * joined afterwards without copying text, because views and buffers are handed over together.
 */
#include "torvan_precommit/agents/entire/stores/lines.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <cstring>

namespace torvan_precommit::agents::entire::detail {

namespace {

// Gives one view more than there are line feeds: "a\nb\n" becomes "a", "b" and "", and an empty
// text one empty view. A CR before the LF stays in its line.
void split_into(std::string_view text, std::vector<std::string_view>& out) {
    std::size_t start = 0;
    while (true) {
        const void* hit = text.size() > start
                              ? std::memchr(text.data() + start, '\n', text.size() - start)
                              : nullptr;
        if (hit == nullptr) {
            out.push_back(text.substr(start));
            return;
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

TranscriptLines TranscriptLines::from_buffer(util::Buffer buffer) {
    TranscriptLines result;
    split_into(util::trim(buffer.view()), result.lines_);
    result.buffers_.push_back(std::move(buffer));
    return result;
}

TranscriptLines TranscriptLines::from_joined(util::Buffer buffer, std::size_t count) {
    TranscriptLines result;
    // Zero has to be told apart here, since splitting an empty text would give one line; any other
    // count only sizes the reservation.
    if (count != 0) {
        result.lines_.reserve(count);
        split_into(buffer.view(), result.lines_);
    }
    result.buffers_.push_back(std::move(buffer));
    return result;
}

TranscriptLines TranscriptLines::over(std::string_view line) {
    TranscriptLines result;
    result.lines_.push_back(line);
    return result;
}

TranscriptLines TranscriptLines::from_strings(const std::vector<std::string>& lines) {
    TranscriptLines result;
    util::Buffer buffer;
    std::size_t total = 0;
    for (const auto& line : lines) {
        total += line.size() + 1;
    }
    buffer.prepare(total);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(lines.size());
    for (const auto& line : lines) {
        spans.emplace_back(buffer.size(), line.size());
        buffer.append(line);
        buffer.append("\n");
    }
    // Offsets become views only now, after the last append, so a buffer that moved while growing
    // could not leave them dangling.
    const char* base = buffer.data();
    result.lines_.reserve(spans.size());
    for (const auto& [offset, length] : spans) {
        result.lines_.emplace_back(base == nullptr ? "" : base + offset, length);
    }
    result.buffers_.push_back(std::move(buffer));
    return result;
}

void TranscriptLines::append(TranscriptLines&& other) {
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
    for (auto& buffer : other.buffers_) {
        buffers_.push_back(std::move(buffer));
    }
    other.lines_.clear();
    other.buffers_.clear();
}

}  // namespace torvan_precommit::agents::entire::detail
