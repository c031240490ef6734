// The config and credentials readers: the input is a repository's
// .torvan/config.json and the user's credentials.json, separated by a line of
// "----", written to a private folder that stands in for the repository and
// the home folder. Reading either may only give a JSON object or raise
// std::runtime_error; what the writers store reads back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/commands/_shared/shared.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace shared = torvan_precommit::commands::_shared;
namespace fs = std::filesystem;

namespace {

// One folder per process, made once: the repository and the home inside it.
const fs::path& scratch() {
    static const fs::path root = [] {
        // Memory-backed when it can be: every run writes and syncs a file.
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "torvan-config-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        const fs::path made(pattern);
        fs::create_directories(made / "repo" / ".torvan");
        fs::create_directories(made / "home" / "torvan");
        ::setenv("XDG_CONFIG_HOME", (made / "home").c_str(), 1);
        ::unsetenv("TORVAN_API_KEY");
        ::unsetenv("TORVAN_API_URL");
        ::unsetenv("TORVAN_PROJECT_ID");
        std::atexit([] { fs::remove_all(scratch()); });
        return made;
    }();
    return root;
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool valid_utf8(std::string_view text) {
    std::string copy;
    for (std::size_t pos = 0; pos < text.size();) {
        torvan_precommit::util::append_utf8(copy,
                                            torvan_precommit::util::decode_code_point(text, pos));
    }
    return copy == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path repo = scratch() / "repo";
    const auto parts = torvan_fuzz::split(torvan_fuzz::as_text(data, size), "\n----\n", 2);
    write(shared::local_config_path(repo), parts[0]);
    const auto credentials = shared::credentials_path();
    FUZZ_CHECK(credentials.has_value());
    write(*credentials, parts.size() > 1 ? parts[1] : std::string_view("{}"));
    // Private, as the login command leaves it: no warning about its mode each run.
    fs::permissions(*credentials, fs::perms::owner_read | fs::perms::owner_write);

    try {
        const auto config = shared::load_local_config(repo);
        FUZZ_CHECK(config.is_object());
    } catch (const std::runtime_error&) {
    }
    bool credentials_readable = true;
    try {
        const auto context = shared::resolve_api_context(repo);
        (void)context;
    } catch (const std::runtime_error&) {
        credentials_readable = false;
    }
    // What the login command stores must read back, whatever else the file held.
    const std::string key(parts[0].substr(0, 40));
    if (credentials_readable && valid_utf8(key)) {
        shared::write_credentials(key, std::string("https://example.test"));
        const auto stored = shared::detail::read_json_object_file(*credentials);
        FUZZ_CHECK(stored && stored->value("api_key", "") == key);
    }
    return 0;
}
