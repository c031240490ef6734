/*
 * Adds the help sub-command. Its callback looks the typed words up in the command tree when it
 * runs, then prints the page of the command found, or a message on standard error with exit status
 * 2 for an unknown word. The callback keeps references to root, exit_status and host, so all three
 * must outlive parsing.
 */
#include "torvan_precommit/cli/app/help_command.hpp"

#include "torvan_precommit/cli/app/command_words.hpp"
#include "torvan_precommit/display/output/output.hpp"

#include <iostream>
#include <memory>

namespace torvan_precommit::cli {

namespace {

constexpr int EXIT_USAGE = 2;

}  // namespace

std::string help_page(const CLI::App& command, const std::string& full_name) {
    // The formatter directly: App::help() would follow the parsed `help`
    // sub-command instead of the command asked for.
    return command.get_formatter()->make_help(&command, full_name, CLI::AppFormatMode::Normal);
}

void register_help_command(CLI::App& root, int& exit_status, const host::HostContext& host) {
    // Shared ownership keeps the words alive after this function returns: CLI11 writes into the
    // vector while parsing and the callback reads it afterwards.
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* help = root.add_subcommand("help", "Show the help of torvan or of a command.");
    help->add_option("COMMAND", *words, "The command, as words (\"findings list\").");
    help->callback([&root, words, &exit_status, &host] {
        const CommandLookup lookup = find_command(root, *words);
        if (lookup.unknown) {
            std::cerr << describe(*lookup.unknown) << "\nRun '" << root.get_name()
                      << " help' for the list of commands.\n";
            exit_status = EXIT_USAGE;
            return;
        }
        host.console.print_plain(help_page(*lookup.command, lookup.full_name));
        exit_status = 0;
    });
}

}  // namespace torvan_precommit::cli
