/*
 * Draws a one-line status on a descriptor and rewrites it in place. A redraw passes the rate
 * limit, has its text laid out for the current terminal width and goes out behind a sequence that
 * returns to column one and clears the line. The atomic shown_ ties drawing to erasing: it is set
 * after a drawing and swapped to false by erase(), so repeated erasing, the destructor's included,
 * writes nothing more.
 */
#include "torvan_precommit/util/progress_bar.hpp"

#include "torvan_precommit/util/terminal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvan_precommit::util {

namespace {

constexpr std::chrono::milliseconds MIN_INTERVAL{100};
constexpr std::size_t DEFAULT_WIDTH = 80;
constexpr std::string_view ERASE = "\r\033[K";

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Any other error, or a write of zero bytes, drops the rest of the text; the caller is
            // not told.
            return;
        }
    }
}

std::size_t terminal_width(int fd) {
    return terminal_columns(fd).value_or(DEFAULT_WIDTH);
}

}  // namespace

ProgressBar::ProgressBar(int fd, bool enabled) : fd_(fd), enabled_(enabled) {}

ProgressBar::~ProgressBar() {
    erase();
}

std::string ProgressBar::line(std::size_t done, std::size_t total, std::size_t width,
                              std::string_view after) {
    done = std::min(done, total);
    const std::string counts =
        " " + std::to_string(done) + "/" + std::to_string(total) + " commits" + std::string(after);
    // One column stays free: writing the last column makes some terminals wrap.
    const std::size_t room = width > counts.size() + 3 ? width - counts.size() - 3 : 0;
    // The 3 are two brackets and the free column. 120 of 300 at width 80: counts take 16, room is
    // 61, bar 40, filled 16, then '>' and 23 spaces.
    const std::size_t bar = std::min<std::size_t>(room, 40);
    if (bar < 5) {
        return counts.substr(1);
    }
    // A total of 0 shows a full bar and avoids dividing by zero.
    const std::size_t filled = total == 0 ? bar : done * bar / total;
    std::string text = "[";
    text.append(filled, '=');
    if (filled < bar) {
        text.push_back('>');
        text.append(bar - filled - 1, ' ');
    }
    text.push_back(']');
    return text + counts;
}

void ProgressBar::update(std::size_t done, std::size_t total, std::string_view after) {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Testing shown_ lets the first drawing, and one after an erase, through at once.
    if (shown_ && now - last_draw_ < MIN_INTERVAL) {
        return;
    }
    last_draw_ = now;
    std::string text(ERASE);
    text += line(done, total, terminal_width(fd_), after);
    write_all(fd_, text);
    shown_ = true;
}

void ProgressBar::erase() {
    if (shown_.exchange(false)) {
        write_all(fd_, ERASE);
    }
}

}  // namespace torvan_precommit::util
