#include "torvan_precommit/cli/app/command_tree_from_app.hpp"

namespace torvan_precommit::cli {

std::shared_ptr<const host::CommandObject> command_tree_from_app(const CLI::App& app) {
    auto node = std::make_shared<host::CommandObject>();
    // The filter overload lists every sub-command, not only the parsed ones;
    // nameless entries are option groups, not commands.
    const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
    std::vector<host::CommandEntry> entries;
    for (const CLI::App* sub : subcommands) {
        if (sub->get_name().empty()) {
            continue;
        }
        entries.push_back({sub->get_name(), command_tree_from_app(*sub)});
    }
    if (!entries.empty()) {
        node->commands = std::move(entries);
    }
    return node;
}

}  // namespace torvan_precommit::cli
