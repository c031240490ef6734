#include "torvan_precommit/agents/entire/report/cache_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace torvan_precommit::agents::entire::report {

namespace {

namespace fs = std::filesystem;

// The folder and its parents; the ones made here are for this user alone.
bool make_private_folders(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return true;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !make_private_folders(folder.parent_path())) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Why a folder of this status may not hold the cache; empty when it may.
std::string refusal_of(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return "is a symbolic link";
    }
    if (!S_ISDIR(info.st_mode)) {
        return "is not a folder";
    }
    if (info.st_uid != ::geteuid()) {
        return "belongs to another user";
    }
    if ((info.st_mode & 077) != 0) {
        return "is open to group or others (chmod 700 makes it private)";
    }
    return {};
}

// `name` below the folder `at` (or a whole path with AT_FDCWD), opened without
// following a symbolic link in its last part and checked; `shown` names it in
// a refusal.
PrivateFolder open_checked(int at, const std::string& name, const fs::path& shown, bool create) {
    PrivateFolder result;
    if (create && ::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        result.refusal = shown.string() + " could not be made: " + std::strerror(errno);
        return result;
    }
    util::UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd) {
        const int opened = errno;
        if (opened == ENOENT && !create) {
            return result;
        }
        result.refusal = ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                             ? refusal_of(info)
                             : std::string();
        if (result.refusal.empty()) {
            result.refusal = std::string("could not be opened: ") + std::strerror(opened);
        }
        result.refusal = shown.string() + " " + result.refusal;
        return result;
    }
    if (::fstat(fd.get(), &info) != 0) {
        result.refusal = shown.string() + " could not be read: " + std::strerror(errno);
        return result;
    }
    if (auto refusal = refusal_of(info); !refusal.empty()) {
        result.refusal = shown.string() + " " + refusal;
        return result;
    }
    result.fd = std::move(fd);
    return result;
}

}  // namespace

PrivateFolder open_private_folder(const fs::path& given, const std::string& sub, bool create) {
    // Without a slash at its end: with one, the open would follow a link.
    const auto folder = given.has_filename() ? given : given.parent_path();
    if (create && folder.has_parent_path() && !make_private_folders(folder.parent_path())) {
        PrivateFolder result;
        result.refusal =
            folder.parent_path().string() + " could not be made: " + std::strerror(errno);
        return result;
    }
    auto top = open_checked(AT_FDCWD, folder.string(), folder, create);
    if (!top.fd) {
        return top;
    }
    return open_checked(top.fd.get(), sub, folder / sub, create);
}

}  // namespace torvan_precommit::agents::entire::report
