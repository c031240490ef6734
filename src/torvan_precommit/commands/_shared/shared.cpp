/*
 * Finds the repository through git, and reads and writes two JSON files: the repository's
 * configuration and the user's credentials. Lookups try the environment before the files;
 * describe_api_context records where each value came from and resolve_api_context keeps only the
 * values. The writers read the present object, change their own members and hand the whole to
 * write_file_atomically, so other members survive. File failures surface as std::runtime_error.
 */
#include "torvan_precommit/commands/_shared/shared.hpp"

#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/git_refusal.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace torvan_precommit::commands::_shared {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds GIT_TIME_LIMIT{10};
constexpr mode_t CONFIG_MODE = 0644;
constexpr mode_t CREDENTIALS_MODE = 0600;
constexpr mode_t CREDENTIALS_DIR_MODE = 0700;

// Takes the error number as an argument, so that the string building here cannot alter it before
// strerror reads it.
std::runtime_error file_error(const std::string& what, const fs::path& path, int err) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}

// The member as text when it is a non-empty string; other kinds count as missing.
std::optional<std::string> text_member(const util::Json& object, std::string_view key) {
    const util::Json* value = util::find_member(object, key);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// The mode is applied only when it equals CREDENTIALS_DIR_MODE; with another value the folder
// stays as create_directories made it. An existing credentials folder is tightened too, because
// chmod runs whether or not anything was created.
void create_folder(const fs::path& folder, mode_t mode) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw std::runtime_error("Cannot create " + folder.string() + ": " + ec.message());
    }
    // create_directories applies the umask; a credentials folder is tightened.
    if (mode == CREDENTIALS_DIR_MODE && ::chmod(folder.c_str(), mode) != 0) {
        throw file_error("Cannot set the mode of", folder, errno);
    }
}

// A shell word for `path`: as it is when it holds only safe characters, else
// in single quotes.
std::string shell_word(const std::string& path) {
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "/._-+,:@%") == std::string::npos) {
        return path;
    }
    std::string out = "'";
    for (const char c : path) {
        // A single quote cannot stand inside single quotes, so it closes the word, adds an escaped
        // quote and opens it again: a'b becomes 'a'\''b'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Warns, as ssh does for keys, when others may read or change the file that
// holds the API key. The helpers take no console (their callers pass only the
// repository root), so the warning goes to standard error through a console of
// its own; a console holds no state but where it writes.
void warn_if_others_can_access(const fs::path& path) {
    struct stat st {};
    // A failed stat returns silently, as the warning is only advice. 077 selects the bits of group
    // and others, so 0640 warns and 0600 does not.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) {
        return;
    }
    char mode[8];
    // 07777 drops the file type bits, so four octal digits and the terminator fit the buffer:
    // 0100644 prints as 0644.
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    const display::output::Console console;
    console.warning("The credentials file " + path.string() + " can be read by other users (mode " +
                    mode + "). Run 'chmod 600 " + shell_word(path.string()) + "'.");
}

}  // namespace

namespace detail {

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // A copy, because the storage getenv points to may change with a later setenv or putenv.
    return std::string(value);
}

std::optional<util::Json> read_json_object_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved first, since fs::exists may overwrite errno.
        const int err = errno;
        std::error_code ec;
        // Only a definite absence gives nullopt. When exists itself fails, for instance below a
        // folder that may not be searched, the file could be there, so the open error is thrown.
        if (!fs::exists(path, ec) && !ec) {
            return std::nullopt;
        }
        throw file_error("Cannot read", path, err);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw file_error("Cannot read", path, errno);
    }
    std::optional<util::Json> parsed = util::parse_json(text.str());
    // Valid JSON that is an array or a bare value is refused too, so callers can set and erase
    // members without checking the kind.
    if (!parsed || !parsed->is_object()) {
        throw std::runtime_error(path.string() + " does not hold a JSON object.");
    }
    return parsed;
}

void write_file_atomically(const fs::path& path, const std::string& contents, mode_t mode) {
    // The temporary file sits beside the target because rename cannot cross file systems; for
    // config.json the pattern is .config.json.XXXXXX.
    std::string pattern =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file with mode 0600, so a secret is never readable by
    // others, not even for a moment.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw file_error("Cannot create a file in", path.parent_path(), errno);
    }
    const std::string temp(name.data());
    // Saves errno before close and unlink can change it, and leaves by throwing. It closes the
    // descriptor, so it serves only the steps before the close below; later failures clean up for
    // themselves.
    auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw file_error(what, path, err);
    };
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from there: 60 of 100 bytes
    // written leaves 40 for the next call. An interrupted call is repeated, and empty contents
    // skip the loop.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Set on the descriptor before the rename, so the target name never shows mkstemp's mode;
    // fchmod also ignores the umask.
    if (::fchmod(fd, mode) != 0) {
        fail("Cannot set the mode of");
    }
    // Data is synced before the rename, so that after a crash the name leads to the old contents
    // or the complete new ones.
    if (::fsync(fd) != 0) {
        fail("Cannot write");
    }
    // close can report a delayed write error. The descriptor is not closed a second time, since
    // its number may by then belong to another file.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw file_error("Cannot write", path, err);
    }
    // rename acts on the name itself: a symbolic link at the path is replaced, not followed.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw file_error("Cannot replace", path, err);
    }
}

}  // namespace detail

fs::path get_repo_root() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) {
        throw std::runtime_error("Cannot read the current folder: " + ec.message());
    }
    util::RunOutcome outcome = util::run_process(
        util::git_command({"rev-parse", "--show-toplevel"}), here, GIT_TIME_LIMIT);
    // An absent result is sorted by the kind of failure; git running but refusing shows in the
    // exit status below.
    if (!outcome.result) {
        switch (outcome.failure) {
            case util::RunFailure::program_not_found:
                throw std::runtime_error("git was not found on PATH.");
            case util::RunFailure::timed_out:
                throw std::runtime_error("git rev-parse did not answer in time.");
            default:
                throw std::runtime_error("git could not be run.");
        }
    }
    if (outcome.result->exit_status != 0) {
        std::string message;
        for (const auto& line :
             util::git_refusal(here, outcome.result->exit_status, outcome.result->err)) {
            message += (message.empty() ? "" : "\n") + line;
        }
        throw std::runtime_error(message);
    }
    std::string_view top = outcome.result->out.view();
    // Strips line ends only, since a folder name may itself end in spaces.
    while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) {
        top.remove_suffix(1);
    }
    if (top.empty()) {
        throw std::runtime_error(util::not_a_repository_message(here));
    }
    return fs::path(std::string(top));
}

fs::path local_config_path(const fs::path& repo_root) {
    return repo_root / ".torvan" / "config.json";
}

std::optional<fs::path> credentials_path() {
    std::optional<std::string> base = detail::non_empty_env("XDG_CONFIG_HOME");
    fs::path folder;
    // A relative value is passed over, as the file's place would otherwise change with the current
    // folder.
    if (base && fs::path(*base).is_absolute()) {
        folder = *base;
    } else if (std::optional<std::string> home = detail::non_empty_env("HOME")) {
        folder = fs::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return folder / "torvan" / "credentials.json";
}

util::Json load_local_config(const fs::path& repo_root) {
    util::Json config =
        detail::read_json_object_file(local_config_path(repo_root)).value_or(util::Json::object());
    // The override goes into the returned object only, not into the file. It works without a file
    // too: TORVAN_PROJECT_ID=p1 then gives an object with just that member.
    if (std::optional<std::string> project = detail::non_empty_env("TORVAN_PROJECT_ID")) {
        config["project_id"] = *project;
    }
    return config;
}

ApiContextSources describe_api_context(const std::optional<fs::path>& repo_root) {
    ApiContextSources sources;
    if (std::optional<std::string> key = detail::non_empty_env("TORVAN_API_KEY")) {
        sources.api_key = {*key, "TORVAN_API_KEY"};
    }
    if (std::optional<std::string> url = detail::non_empty_env("TORVAN_API_URL")) {
        sources.base_url = {*url, "TORVAN_API_URL"};
    } else if (repo_root) {
        // Read only when TORVAN_API_URL gives nothing, so a broken config.json does not throw here
        // while that variable is set. Only the URL is looked up in this file, not the key.
        if (std::optional<std::string> local =
                text_member(load_local_config(*repo_root), "api_url")) {
            sources.base_url = {*local, local_config_path(*repo_root).string()};
        }
    }
    // One gap is enough to open the credentials file, but only values still empty are filled from
    // it: a key from the environment can be paired with a URL from the file. The access warning
    // appears in that case as well.
    if (sources.api_key.value.empty() || sources.base_url.value.empty()) {
        std::optional<fs::path> path = credentials_path();
        std::optional<util::Json> credentials =
            path ? detail::read_json_object_file(*path) : std::nullopt;
        if (credentials) {
            warn_if_others_can_access(*path);
            if (sources.api_key.value.empty()) {
                if (std::optional<std::string> key = text_member(*credentials, "api_key")) {
                    sources.api_key = {*key, path->string()};
                }
            }
            if (sources.base_url.value.empty()) {
                if (std::optional<std::string> url = text_member(*credentials, "api_url")) {
                    sources.base_url = {*url, path->string()};
                }
            }
        }
    }
    return sources;
}

ApiContext resolve_api_context(const fs::path& repo_root) {
    const ApiContextSources sources = describe_api_context(repo_root);
    return {sources.api_key.value, sources.base_url.value};
}

std::optional<fs::path> remove_stored_api_key() {
    std::optional<fs::path> path = credentials_path();
    if (!path) {
        return std::nullopt;
    }
    std::optional<util::Json> credentials = detail::read_json_object_file(*path);
    // contains looks at presence alone, so a stored key that text_member would count as missing,
    // such as an empty string, is removed as well.
    if (!credentials || !credentials->contains("api_key")) {
        return std::nullopt;
    }
    credentials->erase("api_key");
    if (credentials->empty()) {
        if (::unlink(path->c_str()) != 0) {
            throw file_error("Cannot remove", *path, errno);
        }
    } else {
        detail::write_file_atomically(*path, util::to_json_text(*credentials) + "\n",
                                      CREDENTIALS_MODE);
    }
    return path;
}

fs::path write_project_id(const fs::path& repo_root, const std::string& project_id) {
    fs::path path = local_config_path(repo_root);
    util::Json config = detail::read_json_object_file(path).value_or(util::Json::object());
    config["project_id"] = project_id;
    // The folder must exist before the write, because mkstemp creates its temporary file there.
    create_folder(path.parent_path(), CONFIG_MODE | 0111);
    struct stat existing {};
    // The rename puts a new file in place, so the old mode has to be carried over: a file with
    // 0640 keeps it, a new one gets 0644.
    const mode_t mode =
        ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : CONFIG_MODE;
    detail::write_file_atomically(path, util::to_json_text(config) + "\n", mode);
    return path;
}

fs::path write_credentials(const std::string& api_key, const std::optional<std::string>& base_url) {
    std::optional<fs::path> path = credentials_path();
    if (!path) {
        throw std::runtime_error("No home folder: set HOME or XDG_CONFIG_HOME.");
    }
    // A broken credentials file throws here, before the folder or the file is touched.
    util::Json credentials = detail::read_json_object_file(*path).value_or(util::Json::object());
    credentials["api_key"] = api_key;
    // Without a new URL, an api_url stored earlier stays and is used with the new key.
    if (base_url) {
        credentials["api_url"] = *base_url;
    }
    create_folder(path->parent_path(), CREDENTIALS_DIR_MODE);
    detail::write_file_atomically(*path, util::to_json_text(credentials) + "\n", CREDENTIALS_MODE);
    return *path;
}

}  // namespace torvan_precommit::commands::_shared
