/*
 * Asks the system about a descriptor at each call and keeps nothing between calls, so a resized
 * window shows up at the next call.
 */
#include "torvan_precommit/util/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace torvan_precommit::util {

std::optional<std::size_t> terminal_columns(int fd) {
    winsize size{};
    // A terminal that reports zero columns counts as one of unknown width, so a returned width is
    // at least 1.
    if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return std::nullopt;
}

bool takes_cursor_control(int fd) {
    const char* term = std::getenv("TERM");
    return ::isatty(fd) == 1 && (term == nullptr || std::string_view(term) != "dumb");
}

}  // namespace torvan_precommit::util
