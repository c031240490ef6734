/*
 * Walks the command tree recursively to gather long option names into one set, then makes a single
 * pass over argv that looks up each word ending in "=" there.
 */
#include "torvan_precommit/cli/app/arguments.hpp"

#include <string_view>

namespace torvan_precommit::cli::detail {

namespace {

void collect(const CLI::App& app, std::set<std::string>& names) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_max() == 0) {
            continue;  // a flag, also one that takes "--flag=VALUE"
        }
        for (const auto& name : option->get_lnames()) {
            names.insert("--" + name);
        }
    }
    // The always-true filter yields every declared sub-command; without a filter CLI11 returns
    // only those already parsed, none before the parse.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        collect(*sub, names);
    }
}

}  // namespace

std::set<std::string> long_value_option_names(const CLI::App& app) {
    std::set<std::string> names;
    collect(app, names);
    return names;
}

std::vector<std::string> split_empty_long_values(int argc, const char* const* argv,
                                                 const std::set<std::string>& value_options) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc) + 2);
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i != 0 && !options_end) {
            if (arg == "--") {
                // No `continue` here, so the "--" itself is still copied for the parser.
                options_end = true;
            } else if (!arg.empty() && arg.back() == '=' &&
                       value_options.count(std::string(arg.substr(0, arg.size() - 1))) != 0) {
                args.emplace_back(arg.substr(0, arg.size() - 1));
                args.emplace_back();
                continue;
            }
        }
        args.emplace_back(arg);
    }
    return args;
}

}  // namespace torvan_precommit::cli::detail
