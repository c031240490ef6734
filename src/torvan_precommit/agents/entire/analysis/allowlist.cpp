// The allowlist of host subcommands, derived from the host's command tree, and
// the reduction of a shell command line to one allowlisted subcommand.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <algorithm>
#include <unordered_set>

namespace torvan_precommit::agents::entire::detail {

namespace {

// Thrown inside the walk to leave all levels of recursion at once; walk_command_tree catches it.
struct TreeFault {};

// State of one walk over the command tree. The limits on depth and entries, with the check for
// cycles, guarantee that it ends.
struct Walker {
    SubcommandSet result;
    std::unordered_set<const host::CommandObject*> on_path;  // ancestors of the current node
    std::size_t entries = 0;

    void walk(const host::CommandObject& command, const std::string& prefix, std::size_t depth) {
        if (!command.commands) {
            return;
        }
        // A failed insert means the command is its own ancestor, a cycle. Commands without
        // subcommands have returned already, so neither check applies to them.
        if (depth >= COMMAND_TREE_MAX_DEPTH || !on_path.insert(&command).second) {
            throw TreeFault{};
        }
        for (const auto& entry : *command.commands) {
            // Counted over the whole tree, not per command; a subtree reached by two paths counts
            // twice.
            if (++entries > COMMAND_TREE_MAX_ENTRIES) {
                throw TreeFault{};
            }
            // At the root the prefix is empty, and trimming removes the joining space: "" and "a"
            // give "a", then "a" and "b" give "a b". Groups are entered as well as their
            // subcommands.
            std::string full(util::trim(prefix + " " + entry.name));
            result.insert(full);
            if (entry.command) {
                walk(*entry.command, full, depth + 1);
            }
        }
        // Only ancestors stay in the set, so one command object may appear under several parents
        // without being taken for a cycle.
        on_path.erase(&command);
    }
};

bool is_shell_stop(std::string_view token) {
    return std::find(SHELL_STOPS.begin(), SHELL_STOPS.end(), token) != SHELL_STOPS.end();
}

}  // namespace

const SubcommandSet& STATIC_SUBCOMMAND_FALLBACK() {
    static const SubcommandSet fallback(STATIC_SUBCOMMAND_FALLBACK_NAMES.begin(),
                                        STATIC_SUBCOMMAND_FALLBACK_NAMES.end());
    return fallback;
}

// All or nothing: a fault drops the names gathered so far and gives nullopt.
std::optional<SubcommandSet> walk_command_tree(const host::CommandObject& root) {
    Walker walker;
    try {
        walker.walk(root, "", 0);
    } catch (const TreeFault&) {
        return std::nullopt;
    }
    return std::move(walker.result);
}

// The fixed set stands in when there is no provider, no root, a faulty tree or a tree without
// names, so callers get a usable allowlist in each case.
SubcommandSet known_subcommands_from(
    const std::function<std::shared_ptr<const host::CommandObject>()>& provider) {
    try {
        const auto root = provider ? provider() : nullptr;
        if (!root) {
            return STATIC_SUBCOMMAND_FALLBACK();
        }
        auto walked = walk_command_tree(*root);
        if (!walked || walked->empty()) {
            return STATIC_SUBCOMMAND_FALLBACK();
        }
        return std::move(*walked);
    } catch (...) {
        // Telemetry must never fail because the host's tree could not be had.
        return STATIC_SUBCOMMAND_FALLBACK();
    }
}

}  // namespace torvan_precommit::agents::entire::detail

namespace torvan_precommit::agents::entire {

// The command tree is walked once, here; the adapter then holds the result as a shared constant
// set.
EntireAdapter::EntireAdapter(const detail::GitLimits& limits, const host::MainProvider& main)
    : limits_(limits),
      allowlist_(
          std::make_shared<const detail::SubcommandSet>(detail::known_subcommands_from(main))) {}

}  // namespace torvan_precommit::agents::entire

namespace torvan_precommit::agents::entire::detail {

const SubcommandSet& _known_torvan_subcommands() {
    // An adapter built without the host's command tree has only the fixed
    // set; it is built on first use and kept for the process.
    return STATIC_SUBCOMMAND_FALLBACK();
}

// Takes at most two words after the executable and looks them up, the pair first. The view
// returned points into the allowlist entry, not into the command, so it stays valid only as long
// as the allowlist, and no text of the command itself gets out.
std::optional<std::string_view> extract_subcommand(std::string_view command,
                                                   const SubcommandSet& allowlist) {
    if (!util::starts_with(command, TORVAN_COMMAND_PREFIX)) {
        return std::nullopt;
    }
    std::array<std::string_view, 2> tokens;
    std::size_t count = 0;
    bool first = true;  // the executable name
    std::size_t pos = 0;
    while (count < tokens.size()) {
        // Words are split at Unicode white space, the ASCII characters included.
        while (pos < command.size()) {
            const std::size_t space = util::white_space_length(command, pos);
            if (space == 0) {
                break;
            }
            pos += space;
        }
        // Trailing white space ends the scan here instead of producing an empty word.
        if (pos >= command.size()) {
            break;
        }
        const std::size_t start = pos;
        while (pos < command.size() && util::white_space_length(command, pos) == 0) {
            std::size_t next = pos;
            // Steps by whole code points, so the white space test is not made in the middle of a
            // multibyte character.
            util::decode_code_point(command, next);
            pos = next;
        }
        const auto token = command.substr(start, pos - start);
        // The executable name is skipped before the stop test and takes no slot in tokens.
        if (first) {
            first = false;
            continue;
        }
        // An option or shell operator ends the search, even as the first word after the
        // executable: "x a --v b" leaves only "a", and "x --v a" leaves nothing.
        if (is_shell_stop(token) || util::starts_with(token, "-")) {
            break;
        }
        tokens[count++] = token;
    }
    // The longer name wins: for "x a b c" the set is asked for "a b" and only then for "a".
    if (count == 2) {
        std::string both;
        both.reserve(tokens[0].size() + 1 + tokens[1].size());
        both.append(tokens[0]).append(" ").append(tokens[1]);
        if (const auto hit = allowlist.find(both); hit != allowlist.end()) {
            return std::string_view(*hit);
        }
    }
    // Also reached when the pair is unknown, since the second word may be a plain argument of a
    // one-word subcommand.
    if (count >= 1) {
        if (const auto hit = allowlist.find(tokens[0]); hit != allowlist.end()) {
            return std::string_view(*hit);
        }
    }
    return std::nullopt;
}

// Matches against the fixed set only, and copies the name so that the result does not depend on
// the set.
std::optional<std::string> _extract_torvan_subcommand(const Json& command) {
    if (!command.is_string()) {
        return std::nullopt;
    }
    const auto sub =
        extract_subcommand(command.get_ref<const std::string&>(), _known_torvan_subcommands());
    if (!sub) {
        return std::nullopt;
    }
    return std::string(*sub);
}

}  // namespace torvan_precommit::agents::entire::detail
