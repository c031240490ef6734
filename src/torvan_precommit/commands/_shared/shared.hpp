// Host services for commands: the repository, its local configuration, the API
// credentials, and writing both for the setup and login commands.
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace torvan_precommit::commands::_shared {

// The API key and the base URL of the service, either possibly empty.
struct ApiContext {
    std::string api_key;
    std::string base_url;
};

// One setting of the API context and where it came from: "TORVAN_API_KEY",
// "TORVAN_API_URL" or the path of the file that holds it; both empty when the
// setting is not configured anywhere.
struct ApiSetting {
    std::string value;
    std::string origin;
};

struct ApiContextSources {
    ApiSetting api_key;
    ApiSetting base_url;
};

// The top folder of the git repository around the current folder. Throws
// std::runtime_error outside a repository or when git cannot be run.
std::filesystem::path get_repo_root();

// The repository's .torvan/config.json, or an empty object when there is none.
// A non-empty TORVAN_PROJECT_ID replaces its "project_id". Throws
// std::runtime_error when the file cannot be read or is not a JSON object.
util::Json load_local_config(const std::filesystem::path& repo_root);

// The API key: a non-empty TORVAN_API_KEY, else "api_key" of the credentials
// file. The base URL: a non-empty TORVAN_API_URL, else "api_url" of the local
// configuration, else of the credentials file, else empty. The credentials file
// is read only when something is still missing; a broken one throws
// std::runtime_error.
ApiContext resolve_api_context(const std::filesystem::path& repo_root);

// What resolve_api_context resolves, with the origin of each value. Without a
// repository root the local configuration is not consulted. A credentials file
// that group or others may access gives a warning that names the file and the
// chmod that mends it.
ApiContextSources describe_api_context(const std::optional<std::filesystem::path>& repo_root);

// Removes "api_key" from the credentials file, keeping its other members (the
// file goes when nothing else is left). Returns the file when a key was
// removed, nullopt when none was stored. Throws std::runtime_error.
std::optional<std::filesystem::path> remove_stored_api_key();

// $XDG_CONFIG_HOME/torvan/credentials.json, with ~/.config when XDG_CONFIG_HOME
// is unset, empty or relative; nullopt when there is no home either.
std::optional<std::filesystem::path> credentials_path();

// .torvan/config.json below `repo_root`.
std::filesystem::path local_config_path(const std::filesystem::path& repo_root);

// Sets "project_id" in the local configuration, keeping its other members.
// Returns the file written.
std::filesystem::path write_project_id(const std::filesystem::path& repo_root,
                                       const std::string& project_id);

// Stores the API key (and the base URL when given) in the credentials file,
// keeping other members; the file is written with mode 0600 in a 0700 folder.
// Returns the file written.
std::filesystem::path write_credentials(const std::string& api_key,
                                        const std::optional<std::string>& base_url);

namespace detail {

// The JSON object stored in `path`, or nullopt when the file does not exist.
// Throws std::runtime_error when it cannot be read or holds no JSON object.
std::optional<util::Json> read_json_object_file(const std::filesystem::path& path);

// Replaces `path` by `contents` in one step: a temporary file in the same
// folder, written, synced and renamed over it. Throws std::runtime_error.
void write_file_atomically(const std::filesystem::path& path, const std::string& contents,
                           mode_t mode);

// The value of an environment variable, or nullopt when unset or empty.
std::optional<std::string> non_empty_env(const char* name);

}  // namespace detail

}  // namespace torvan_precommit::commands::_shared
