/*
 * Keeps one process-wide provider behind a mutex; registering replaces it, and asking for the root
 * copies it and then calls the copy.
 */
#include "torvan_precommit/cli/command_tree.hpp"

#include <mutex>
#include <stdexcept>

namespace torvan_precommit::cli {

namespace {

std::mutex& provider_mutex() {
    static std::mutex mutex;
    return mutex;
}

MainProvider& provider() {
    static MainProvider registered;
    return registered;
}

}  // namespace

void register_main(MainProvider new_provider) {
    std::lock_guard lock(provider_mutex());
    provider() = std::move(new_provider);
}

// NOLINTNEXTLINE(bugprone-exception-escape): the command tree's root, not the program's entry
std::shared_ptr<const CommandObject> main() {
    MainProvider current;
    {
        // The lock covers only the copy, so a provider that itself calls register_main does not
        // deadlock on this non-recursive mutex.
        std::lock_guard lock(provider_mutex());
        current = provider();
    }
    if (!current) {
        throw std::runtime_error("the host command tree is not registered");
    }
    auto root = current();
    if (!root) {
        throw std::runtime_error("the host command tree is empty");
    }
    return root;
}

}  // namespace torvan_precommit::cli
