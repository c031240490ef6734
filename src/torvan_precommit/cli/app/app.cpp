#include "torvan_precommit/cli/app/app.hpp"
#include "torvan_precommit/cli/app/arguments.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/cli/app/about.hpp"
#include "torvan_precommit/cli/app/agent_commands.hpp"
#include "torvan_precommit/cli/app/command_tree_from_app.hpp"
#include "torvan_precommit/cli/app/command_words.hpp"
#include "torvan_precommit/cli/app/completion.hpp"
#include "torvan_precommit/cli/app/help_command.hpp"
#include "torvan_precommit/cli/app/host_commands.hpp"
#include "torvan_precommit/cli/app/report_inputs.hpp"
#include "torvan_precommit/cli/app/usage_errors.hpp"
#include "torvan_precommit/commands/findview/findview.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/display/output/stdout_buffer.hpp"
#include "torvan_precommit/host/command_tree.hpp"
#include "torvan_precommit/host/help_formatter.hpp"
#include "torvan_precommit/host/host_context.hpp"
#include "torvan_precommit/protocol/http_client.hpp"
#include "torvan_precommit/util/version.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::cli {

namespace {

constexpr int EXIT_USAGE = 2;

}  // namespace

void build_command_line(CLI::App& app, int& exit_status, const host::HostContext& host) {
    app.name("torvan");
    app.description("A companion for commits and coding agents.");
    // Set before any sub-command is added: CLI11 copies it into each.
    app.formatter(std::make_shared<host::HelpFormatter>());
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag_callback(
        "-v,--verbose", [] { agents::base::set_log_level(spdlog::level::debug); },
        "Show debug messages.");
    app.set_version_flag("-V,--version", "torvan " + std::string(util::VERSION),
                         "Print the version and exit.");

    register_agent_commands(app, exit_status, host);
    commands::findview::register_findings(app, exit_status, host);
    register_host_commands(app, exit_status, host);
    register_help_command(app, exit_status, host);
    register_completion_command(app, exit_status, host);
    // After the sub-commands: CLI11 copies a footer into those created later.
    app.footer(root_help_footer());
}

int parse_and_run(CLI::App& app, const int& exit_status, int argc, const char* const* argv,
                  const display::output::Console& console) {
    if (argc <= 1) {
        console.print_plain(help_page(app, app.get_name()));
        return 0;
    }
    // "--since=" gives the option an empty value, as "--since ''" does.
    std::vector<std::string> args =
        detail::split_empty_long_values(argc, argv, detail::long_value_option_names(app));
    detail::mark_report_paths(args);
    std::vector<char*> arg_pointers;
    arg_pointers.reserve(args.size() + 1);
    for (auto& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);
    const std::vector<std::string> words(args.begin() + 1, args.end());
    if (const std::optional<UnknownCommand> mistake = find_unknown_command(app, words)) {
        std::cerr << describe(*mistake) << "\n" << next_step(*mistake) << "\n";
        return EXIT_USAGE;
    }
    if (const std::optional<MissingCommand> missing = find_missing_command(app, words)) {
        std::cerr << describe(*missing);
        return EXIT_USAGE;
    }

    try {
        app.parse(static_cast<int>(args.size()), arg_pointers.data());
    } catch (const CLI::ParseError& e) {
        // Help requests exit 0 with the page on stdout; every other parse
        // failure is a usage error, in our words.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(e, std::cout, std::cerr);
        }
        for (const std::string& line : usage_error_lines(app, e)) {
            std::cerr << line << "\n";
        }
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        console.error(e.what());
        return 1;
    } catch (...) {
        console.error("unexpected failure");
        return 1;
    }
    return exit_status;
}

namespace {

int run_commands(int argc, char** argv, const display::output::Console& console) {
    agents::base::set_log_level(agents::base::log_level_from_env());

    const protocol::HttpClient http_client;
    // The tree is built once, after every command is declared and before any
    // runs, so a module walking it never touches the live parser.
    auto tree = std::make_shared<std::shared_ptr<const host::CommandObject>>();
    const host::HostContext host{console, http_client, [tree] { return *tree; }};

    CLI::App app;
    int exit_status = 0;
    build_command_line(app, exit_status, host);
    *tree = command_tree_from_app(app);
    return parse_and_run(app, exit_status, argc, argv, console);
}

}  // namespace

int run(int argc, char** argv) {
    // Every command's standard output goes through one buffer that keeps the
    // reason of a failed write, checked once here after the command.
    display::output::StdoutCapture stdout_capture;
    const display::output::Console console;
    const int exit_status = run_commands(argc, argv, console);
    const int write_error = stdout_capture.flush();
    if (write_error == 0 || write_error == EPIPE) {
        return exit_status;  // a reader that went away (| head) is not an error
    }
    console.error(std::string("cannot write output: ") + std::strerror(write_error));
    return 1;
}

}  // namespace torvan_precommit::cli
