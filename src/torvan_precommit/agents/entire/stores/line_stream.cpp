#include "torvan_precommit/agents/entire/stores/line_stream.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace torvan_precommit::agents::entire::detail {

namespace {

std::string_view trim_left(std::string_view text) {
    const auto trimmed = util::trim(text);
    return text.substr(trimmed.empty() ? text.size()
                                       : static_cast<std::size_t>(trimmed.data() - text.data()));
}

// `text` without the white space at its end; `text` holds some content.
std::string_view trim_right(std::string_view text) {
    const auto trimmed = util::trim(text);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// A line break: LF or CR; the position of the first one from `from`, or npos.
// Both are searched with memchr, which is many times faster than a byte loop.
std::size_t find_break(std::string_view bytes, std::size_t from) {
    const char* start = bytes.data() + from;
    const std::size_t rest = bytes.size() - from;
    const void* lf = std::memchr(start, '\n', rest);
    const std::size_t until =
        lf == nullptr ? rest : static_cast<std::size_t>(static_cast<const char*>(lf) - start);
    const void* cr = std::memchr(start, '\r', until);
    if (cr != nullptr) {
        return from + static_cast<std::size_t>(static_cast<const char*>(cr) - start);
    }
    return lf == nullptr ? std::string_view::npos : from + until;
}

// A joined line at least this long gives its room back once it is handed on.
constexpr std::size_t KEPT_ROOM = std::size_t{1} << 20;

}  // namespace

LineStream::LineStream(Sink sink, util::MemoryShare* memory, std::size_t max_line)
    : sink_(std::move(sink)), hold_(memory), max_line_(max_line) {}

void LineStream::account(std::size_t extra) {
    hold_.set(partial_.size() + held_.size() + blanks_.size() + extra);
}

void LineStream::release_blanks() {
    const auto text = blanks_.view();
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        sink_(text.substr(start, end - start));
        start = end + 1;
    }
    blanks_.truncate(0);
}

void LineStream::take_line(std::string_view line) {
    if (line.size() > max_line_) {
        throw_line_too_large(max_line_);
    }
    if (!seen_content_) {
        line = trim_left(line);
        if (line.empty()) {
            return;  // white space before the first content: trimmed away
        }
        seen_content_ = true;
    } else if (util::trim(line).empty()) {
        // Kept until a line with content follows: at the end they are trimmed.
        if (line.size() + 1 > max_line_ - std::min(blanks_.size(), max_line_)) {
            throw_blank_run_too_large(max_line_);
        }
        account(line.size() + 1);
        blanks_.append(line);
        blanks_.append("\n");
        return;
    }
    if (has_held_) {
        sink_(held_.view());
        has_held_ = false;
        held_.truncate(0);
    }
    release_blanks();
    account();
    if (trim_right(line).size() == line.size()) {
        sink_(line);  // no white space at its end: the same whether it is the last or not
        return;
    }
    held_.truncate(0);
    account(line.size());
    held_.append(line);
    has_held_ = true;
}

void LineStream::feed(std::string_view bytes) {
    std::size_t start = 0;
    if (after_cr_ && !bytes.empty()) {
        after_cr_ = false;
        if (bytes.front() == '\n') {
            start = 1;
        }
    }
    while (start < bytes.size()) {
        const auto end = find_break(bytes, start);
        if (end == std::string_view::npos) {
            grow_partial(bytes.size() - start);
            partial_.append(bytes.substr(start));
            return;
        }
        if (partial_.size() != 0) {
            grow_partial(end - start);
            partial_.append(bytes.substr(start, end - start));
            take_line(partial_.view());
            drop_partial();
        } else {
            take_line(bytes.substr(start, end - start));
        }
        start = end + 1;
        if (bytes[end] == '\r') {
            if (start == bytes.size()) {
                after_cr_ = true;
            } else if (bytes[start] == '\n') {
                ++start;
            }
        }
    }
}

void LineStream::finish() {
    // The text after the last line break is a line; at the very end of the
    // text, a line break leaves no line after it unless it is the only text.
    if (partial_.size() != 0) {
        take_line(partial_.view());
        drop_partial();
    }
    after_cr_ = false;
    blanks_.truncate(0);  // trailing white space
    blanks_.shrink_to_fit();
    if (has_held_) {
        sink_(trim_right(held_.view()));
        has_held_ = false;
        held_ = util::Buffer();
    } else if (!seen_content_) {
        held_.truncate(0);
        sink_(std::string_view(held_.prepare(1), 1).substr(0, 0));  // padded like every line
    }
    seen_content_ = false;
    account();
}

void LineStream::grow_partial(std::size_t extra) {
    if (extra > max_line_ - std::min(partial_.size(), max_line_)) {
        throw_line_too_large(max_line_);
    }
    account(extra);
}

void LineStream::drop_partial() {
    const bool large = partial_.size() >= KEPT_ROOM;
    partial_.truncate(0);
    if (large) {
        partial_.shrink_to_fit();
    }
    account();
}

}  // namespace torvan_precommit::agents::entire::detail
