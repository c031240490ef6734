/*
 * Builds the commands that link a repository to a project and that store, show or remove the API
 * key. Registration only declares options and callbacks; CLI11 fills one shared HostArgs while
 * parsing and then runs the chosen command's callback, which works through the shared helpers and
 * sets exit_status. The key is read from standard input, with echo off at a terminal, and auth
 * status prints it masked. The callbacks refer to exit_status and the host's console, so both must
 * outlive parsing.
 */
#include "torvan_precommit/cli/app/host_commands.hpp"

#include "torvan_precommit/commands/_shared/shared.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace torvan_precommit::cli {

namespace {

namespace shared = commands::_shared;
namespace output = display::output;

// Turns terminal echo off for its lifetime when standard input is a terminal.
class EchoOff {
  public:
    // Piped input skips all of this and is never flushed. At a terminal, TCSAFLUSH also drops
    // whatever was typed before echo went off, and active_ becomes true only if the change took
    // effect.
    EchoOff() {
        if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            // Only ECHO is cleared, so the terminal still delivers whole lines and backspace keeps
            // working.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // A copy would restore the terminal a second time from its own destructor.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    // Restores the saved settings only if the constructor changed them; otherwise saved_ may still
    // be all zeros and must not be applied.
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }

  private:
    termios saved_{};
    bool active_ = false;
};

// The first line of standard input, without its line break and surrounding
// blanks; a prompt on standard error when a person is typing.
std::string read_api_key() {
    const bool interactive = isatty(STDIN_FILENO) == 1;
    if (interactive) {
        std::cerr << "API key: " << std::flush;
    }
    // Declared outside the block below so that it outlives the echo guard. At end of input it
    // stays empty, which login reports as no key given.
    std::string line;
    {
        // The inner block ends the guard right after the read, so echo is back before anything
        // else is printed.
        EchoOff echo_off;
        std::getline(std::cin, line);
    }
    if (interactive) {
        // The Enter that ended the key was not echoed, so the cursor is still on the prompt's
        // line.
        std::cerr << '\n';
    }
    return std::string(util::trim(line));
}

// CLI11 takes an empty result as accepted and any other text as the error message. A value of
// blanks alone is refused too; an accepted value is passed on untrimmed.
const CLI::Validator NOT_EMPTY(
    [](const std::string& value) {
        return util::trim(value).empty() ? std::string("must not be empty") : std::string();
    },
    "");

// The last four code points of a key of at least eight, after asterisks;
// asterisks alone for a shorter key, whose last four would give most of it away.
std::string masked_key(std::string_view key) {
    constexpr std::size_t SHOWN = 4;
    constexpr std::size_t MIN_LENGTH_TO_SHOW = 8;
    if (util::code_point_count(key) < MIN_LENGTH_TO_SHOW) {
        return "****";
    }
    // Walks back from the end and counts only bytes that begin a code point: UTF-8 continuation
    // bytes have the form 10xxxxxx, which the mask 0xC0 turns into 0x80. The cut therefore never
    // splits a character. For "abcdefgh" start goes from 8 to 4 and the result is "****efgh"; the
    // seven characters "abcdefg" have already returned "****".
    std::size_t start = key.size();
    for (std::size_t shown = 0; shown < SHOWN && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) {
            ++shown;
        }
    }
    // Login refuses control characters, but a key set in the environment has not passed that
    // check, so they are escaped before reaching the terminal.
    return "****" + util::escape_controls(key.substr(start));
}

// "auth status": where the key and the URL come from; exit 1 when either is
// missing, as the findings commands would then stop.
int print_auth_status(const output::Console& console) {
    // Stays empty when no repository is found, and is passed on that way, so the status can be
    // shown from any folder.
    std::optional<std::filesystem::path> repo_root;
    try {
        repo_root = shared::get_repo_root();
    } catch (const std::runtime_error&) {
        // Outside a repository only the environment and the credentials count.
    }
    const shared::ApiContextSources sources = shared::describe_api_context(repo_root);
    std::string text;
    if (sources.api_key.value.empty()) {
        text += "API key:     not configured; run 'torvan auth login' or set TORVAN_API_KEY\n";
    } else {
        text += "API key:     " + masked_key(sources.api_key.value) + " (from " +
                util::escape_controls(sources.api_key.origin) + ")\n";
    }
    if (sources.base_url.value.empty()) {
        text +=
            "Service URL: not configured; run 'torvan auth login --url URL' or set "
            "TORVAN_API_URL\n";
    } else {
        text += "Service URL: " + util::escape_controls(sources.base_url.value) + " (from " +
                util::escape_controls(sources.base_url.origin) + ")\n";
    }
    const std::optional<std::filesystem::path> file = shared::credentials_path();
    text += "Credentials: " +
            (file ? util::escape_controls(file->string()) : std::string("no home folder")) + "\n";
    console.print_plain(text);
    return sources.api_key.value.empty() || sources.base_url.value.empty() ? 1 : 0;
}

// The project id the repository's own configuration links, as text; nullopt
// when none is stored (TORVAN_PROJECT_ID is not looked at: it is not replaced).
std::optional<std::string> linked_project_id(const std::filesystem::path& repo_root) {
    const std::optional<util::Json> config =
        shared::detail::read_json_object_file(shared::local_config_path(repo_root));
    if (!config) {
        return std::nullopt;
    }
    const util::Json* id = util::find_member(*config, "project_id");
    // A member that is present but not truthy counts as no link, just like a missing one, so setup
    // will not announce that it replaces it.
    if (id == nullptr || !util::is_truthy(*id)) {
        return std::nullopt;
    }
    // Returned as text because the caller compares it with the id typed on the command line.
    return util::text_form(*id);
}

// Targets that CLI11 writes to while parsing. The callbacks capture the shared pointer, which
// keeps the fields alive after registration has returned.
struct HostArgs {
    std::string project_id;
    std::string url;
};

}  // namespace

void register_host_commands(CLI::App& root, int& exit_status, const host::HostContext& host) {
    auto args = std::make_shared<HostArgs>();

    CLI::App* setup = root.add_subcommand("setup", "Link this repository to the product.");
    // Exactly one sub-command is needed, so a bare "setup" is refused by the parser.
    setup->require_subcommand(1);
    CLI::App* project =
        setup->add_subcommand("project", "Link the repository to a project (.torvan/config.json).");
    project->add_option("PID", args->project_id, "Project id.")->required()->check(NOT_EMPTY);
    project->callback([args, &exit_status, &console = host.console] {
        // Unlike in auth status, the exception thrown outside a repository is not caught here:
        // without a repository there is no place for the link.
        const std::filesystem::path repo_root = shared::get_repo_root();
        // Must be read before write_project_id, which puts the new id in place of the old one.
        const std::optional<std::string> previous = linked_project_id(repo_root);
        const auto path = shared::write_project_id(repo_root, args->project_id);
        std::string message = "Linked project " + util::escape_controls(args->project_id) + " in " +
                              util::escape_controls(path.string());
        // Linking 34 over 12 adds ", replacing project 12"; linking 12 again adds nothing.
        if (previous && *previous != args->project_id) {
            message += ", replacing project " + util::escape_controls(*previous);
        }
        console.success(message + ".");
        exit_status = 0;
    });

    CLI::App* auth = root.add_subcommand("auth", "Credentials for the findings service.");
    auth->require_subcommand(1);
    CLI::App* login = auth->add_subcommand(
        "login", "Store an API key, read from standard input, in the credentials file.");
    // With TakeLast a repeated --url is accepted and the last one counts. The option pointer is
    // kept because the callback asks it whether --url was given at all; the login command owns it.
    CLI::Option* url = login->add_option("--url", args->url, "Base URL of the service.")
                           ->check(NOT_EMPTY)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    login->callback([args, url, &exit_status, &console = host.console] {
        const std::string key = read_api_key();
        // Both checks come before write_credentials, so a refused key leaves the stored
        // credentials as they were.
        if (key.empty()) {
            console.error("No API key given.");
            exit_status = 1;
            return;
        }
        // Trimming reaches only the ends of the line, so a control character in the middle of the
        // key gets this far.
        if (util::has_control_character(key)) {
            console.error("The API key holds a control character.");
            exit_status = 1;
            return;
        }
        // Without --url the text in args is merely empty; the option's count turns that into
        // nullopt, so that "not given" is told apart from a value.
        const std::optional<std::string> base_url =
            url->count() > 0 ? std::optional<std::string>(args->url) : std::nullopt;
        const auto path = shared::write_credentials(key, base_url);
        console.success("API key saved to " + path.string() + ".");
        exit_status = 0;
    });

    CLI::App* status = auth->add_subcommand(
        "status", "Show where the API key and the service URL come from (the key masked).");
    status->callback(
        [&exit_status, &console = host.console] { exit_status = print_auth_status(console); });

    CLI::App* logout =
        auth->add_subcommand("logout", "Remove the stored API key from the credentials file.");
    logout->callback([&exit_status, &console = host.console] {
        // An empty result means that nothing was removed. Both outcomes end with exit status 0, so
        // logout can be repeated.
        const std::optional<std::filesystem::path> removed = shared::remove_stored_api_key();
        if (removed) {
            console.success("Removed the API key from " + util::escape_controls(removed->string()) +
                            ".");
        } else {
            // The end state is the one asked for: no key stored.
            const std::optional<std::filesystem::path> file = shared::credentials_path();
            console.success(
                "No API key is stored" +
                (file ? " in " + util::escape_controls(file->string()) : std::string()) +
                "; nothing to remove.");
        }
        // Logout changes only the file, so a key in the environment stays in effect. This is a
        // warning and does not alter the exit status.
        if (shared::detail::non_empty_env("TORVAN_API_KEY")) {
            console.warning("TORVAN_API_KEY is still set and is used before the file.");
        }
        exit_status = 0;
    });
}

}  // namespace torvan_precommit::cli
