// A neutral view of the host's command tree: what a module needs to know of the
// command line without linking the command-line framework or other modules.
// The host hands a provider of the root to whoever walks it (see HostContext).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::host {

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

// Gives the root command object `main`; may give null or throw when there is
// no tree to be had.
using MainProvider = std::function<std::shared_ptr<const CommandObject>()>;

}  // namespace torvan_precommit::host
