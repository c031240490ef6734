// A neutral view of the host's command tree: what a module needs to know of the
// command line without linking the command-line framework or other modules.
// The executable registers a provider; a module asks for the root.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::cli {

struct CommandObject;

struct CommandEntry {
    std::string name;  // the key under which the parent lists the sub-command
    std::shared_ptr<const CommandObject> command;
};

struct CommandObject {
    // Absent for a leaf. Shared pointers let a (faulty) tree refer to itself;
    // walkers must guard against that.
    std::optional<std::vector<CommandEntry>> commands;
};

using MainProvider = std::function<std::shared_ptr<const CommandObject>()>;

// Registers how to obtain the root command object `main`.
void register_main(MainProvider provider);

// The root command object. Throws std::runtime_error when no provider is
// registered or the provider gives none; whatever the provider throws passes on.
// NOLINTNEXTLINE(bugprone-exception-escape): the command tree's root, not the program's entry
std::shared_ptr<const CommandObject> main();

}  // namespace torvan_precommit::cli
