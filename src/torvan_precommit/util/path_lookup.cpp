/*
 * Turns a program name into a file path by trying the entries of PATH in order and taking the
 * first regular file this process may execute. A name with a slash skips that search in
 * resolve_program, while find_on_path refuses it. Nothing is cached, so a change to PATH or to the
 * folders counts from the next call.
 */
#include "torvan_precommit/util/path_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace torvan_precommit::util {

namespace {

// The search list used by the C library when PATH is not set at all.
constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

// stat follows symbolic links, so a link to a regular file counts; a folder does not, though it
// may carry execute permission too.
bool is_executable_file(const std::string& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // AT_EACCESS tests with the effective ids, which exec goes by, not the real ones.
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

// c_str() ends at the first NUL, so a name holding one would be looked up in a shortened form.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos || holds_nul(program)) {
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    const std::string_view search = path_env == nullptr ? DEFAULT_PATH : std::string_view(path_env);
    std::size_t start = 0;
    // With "/a:/b" (size 5) the entries begin at 0 and 3; start then becomes 6, which ends the
    // loop.
    while (start <= search.size()) {
        std::size_t colon = search.find(':', start);
        if (colon == std::string_view::npos) {
            colon = search.size();
        }
        const std::string_view entry = search.substr(start, colon - start);
        start = colon + 1;
        // Empty and relative entries would resolve against the current folder
        // (or the child's working folder), where a repository's own files live.
        if (entry.empty() || entry.front() != '/') {
            continue;
        }
        std::string candidate(entry);
        if (candidate.back() != '/') {
            candidate.push_back('/');
        }
        candidate.append(program);
        if (is_executable_file(candidate)) {
            return std::filesystem::path(std::move(candidate));
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolve_program(std::string_view program) {
    // Passed through without a check that the file exists or can be run.
    if (program.find('/') != std::string_view::npos) {
        return std::string(program);
    }
    auto found = find_on_path(program);
    if (!found) {
        return std::nullopt;
    }
    return found->string();
}

}  // namespace torvan_precommit::util
