// What a terminal on a descriptor can take.
#pragma once

#include <cstddef>
#include <optional>

namespace torvan_precommit::util {

// The width in columns of the terminal on `fd`; nullopt when `fd` is not a
// terminal or does not say.
std::optional<std::size_t> terminal_columns(int fd);

// True when `fd` is a terminal that takes cursor movement (a progress line
// redrawn in place): not when TERM is "dumb".
bool takes_cursor_control(int fd);

}  // namespace torvan_precommit::util
