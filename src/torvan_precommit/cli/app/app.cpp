#include "torvan_precommit/cli/app/app.hpp"
#include "torvan_precommit/cli/app/arguments.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/cli/app/agent_commands.hpp"
#include "torvan_precommit/cli/app/command_tree_from_app.hpp"
#include "torvan_precommit/cli/app/host_commands.hpp"
#include "torvan_precommit/cli/command_tree.hpp"
#include "torvan_precommit/cli/help_formatter.hpp"
#include "torvan_precommit/commands/findview/findview.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/display/output/stdout_buffer.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace torvan_precommit::cli {

namespace {

constexpr int EXIT_USAGE = 2;

int run_commands(int argc, char** argv) {
    agents::base::set_log_level(agents::base::log_level_from_env());

    CLI::App app{"A companion for commits and coding agents.", "torvan"};
    // Set before any sub-command is added: CLI11 copies it into each.
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag_callback(
        "-v,--verbose", [] { agents::base::set_log_level(spdlog::level::debug); },
        "Show debug messages.");

    int exit_status = 0;
    register_agent_commands(app, exit_status);
    commands::findview::register_findings(app, exit_status);
    register_host_commands(app, exit_status);

    // The tree is built once, before any command runs, so a module walking it
    // never touches the live parser.
    auto tree = command_tree_from_app(app);
    register_main([tree] { return tree; });

    // "--since=" gives the option an empty value, as "--since ''" does.
    std::vector<std::string> args =
        detail::split_empty_long_values(argc, argv, detail::long_value_option_names(app));
    std::vector<char*> arg_pointers;
    arg_pointers.reserve(args.size() + 1);
    for (auto& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);

    try {
        app.parse(static_cast<int>(args.size()), arg_pointers.data());
    } catch (const CLI::ParseError& e) {
        // Help requests exit 0 with the page on stdout; every other parse
        // failure is a usage error.
        const int code = app.exit(e, std::cout, std::cerr);
        return code == 0 ? 0 : EXIT_USAGE;
    } catch (const std::exception& e) {
        display::output::error(e.what());
        return 1;
    } catch (...) {
        display::output::error("unexpected failure");
        return 1;
    }
    return exit_status;
}

}  // namespace

int run(int argc, char** argv) {
    // Every command's standard output goes through one buffer that keeps the
    // reason of a failed write, checked once here after the command.
    display::output::StdoutCapture stdout_capture;
    const int exit_status = run_commands(argc, argv);
    const int write_error = stdout_capture.flush();
    if (write_error == 0 || write_error == EPIPE) {
        return exit_status;  // a reader that went away (| head) is not an error
    }
    display::output::error(std::string("cannot write output: ") + std::strerror(write_error));
    return 1;
}

}  // namespace torvan_precommit::cli
