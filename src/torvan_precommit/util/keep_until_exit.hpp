// Leaving large results to the end of the process instead of freeing them.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvan_precommit::util {

// Moves `value` into a store that is never destroyed: a command that ends
// right after its output has no use for freeing hundreds of thousands of
// small blocks one at a time, which can take longer than the rest of a quick
// run. The store is reachable from a global, so leak checkers count what it
// holds as held, not lost. Only for what is built once per process run.
template <typename T>
void keep_until_exit(T&& value) {
    using Value = std::remove_cvref_t<T>;
    static auto* const mutex = new std::mutex();
    static auto* const kept = new std::vector<std::shared_ptr<void>>();
    auto held = std::make_shared<Value>(std::forward<T>(value));
    const std::lock_guard lock(*mutex);
    kept->push_back(std::move(held));
}

}  // namespace torvan_precommit::util
