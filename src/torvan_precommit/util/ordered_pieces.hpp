// Pieces of a text made side by side and handed on in order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

// Makes the pieces 0 .. count-1 with `make` on `workers` threads and hands
// each to `out` on the calling thread, in order, as soon as it and every
// piece before it are made. A thread begins a piece only while fewer than two
// per thread wait to be handed on, so what is held at once does not grow with
// `count`. The first exception of `make` or `out` stops the rest and passes
// on once every thread has ended.
void make_pieces_in_order(std::size_t count, unsigned workers,
                          const std::function<std::string(std::size_t)>& make,
                          const std::function<void(std::string_view)>& out);

}  // namespace torvan_precommit::util
