#include "torvan_precommit/cli/app/command_words.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <numeric>

namespace torvan_precommit::cli {

namespace {

constexpr std::size_t MAX_SUGGESTION_DISTANCE = 2;

CLI::App* named_child(CLI::App& app, std::string_view name) {
    for (CLI::App* sub : named_subcommands(app)) {
        if (sub->check_name(std::string(name))) {
            return sub;
        }
    }
    return nullptr;
}

UnknownCommand unknown_word(CLI::App& parent, const std::string& parent_name,
                            const std::string& word) {
    std::vector<std::string> names;
    for (const CLI::App* sub : named_subcommands(parent)) {
        names.push_back(sub->get_name());
    }
    return {word, parent_name, detail::nearest_name(word, names)};
}

// True when `word` is an option of `app` that takes its value from the next
// word ("--repo DIR"; not "--repo=DIR", "-rDIR" or a flag).
bool option_takes_next_word(const CLI::App& app, const std::string& word) {
    if (word.find('=') != std::string::npos) {
        return false;
    }
    const bool long_name = word.rfind("--", 0) == 0;
    if (!long_name && word.size() != 2) {
        return false;  // -rDIR or a run of short flags
    }
    const CLI::Option* option = app.get_option_no_throw(word);
    return option != nullptr && option->get_type_size_max() > 0 &&
           option->get_items_expected_max() > 0;
}

}  // namespace

std::string describe(const UnknownCommand& mistake) {
    // The word is shown with its control characters escaped: it may be anything.
    std::string text = "unknown command \"" + util::escape_controls(mistake.word) + "\" for \"" +
                       mistake.parent + "\"";
    if (mistake.suggestion) {
        text += "; did you mean \"" + *mistake.suggestion + "\"?";
    }
    return text;
}

std::vector<CLI::App*> named_subcommands(CLI::App& app) {
    std::vector<CLI::App*> subs = app.get_subcommands([](CLI::App*) { return true; });
    std::erase_if(subs, [](const CLI::App* sub) { return sub->get_name().empty(); });
    return subs;
}

std::optional<UnknownCommand> find_unknown_command(CLI::App& root,
                                                   const std::vector<std::string>& words) {
    CLI::App* current = &root;
    std::string name = root.get_name();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            break;
        }
        if (word.size() > 1 && word.front() == '-') {
            if (option_takes_next_word(*current, word)) {
                ++i;
            }
            continue;
        }
        if (named_subcommands(*current).empty()) {
            break;  // a leaf: the remaining words are its arguments
        }
        CLI::App* sub = named_child(*current, word);
        if (sub == nullptr) {
            return unknown_word(*current, name, word);
        }
        current = sub;
        name += " " + sub->get_name();
    }
    return std::nullopt;
}

CommandLookup find_command(CLI::App& root, const std::vector<std::string>& path) {
    CommandLookup lookup{&root, root.get_name(), std::nullopt};
    for (const std::string& word : path) {
        CLI::App* sub = named_child(*lookup.command, word);
        if (sub == nullptr) {
            lookup.unknown = unknown_word(*lookup.command, lookup.full_name, word);
            return lookup;
        }
        lookup.command = sub;
        lookup.full_name += " " + sub->get_name();
    }
    return lookup;
}

namespace detail {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = MAX_SUGGESTION_DISTANCE + 1;
    for (const std::string& candidate : candidates) {
        std::size_t distance = edit_distance(word, candidate);
        if (!word.empty() && candidate.rfind(word, 0) == 0) {
            distance = std::min<std::size_t>(distance, 1);  // a prefix is close
        }
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace detail

}  // namespace torvan_precommit::cli
