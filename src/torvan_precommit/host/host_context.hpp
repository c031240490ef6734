// The services the host builds once when the program starts and hands to each
// module's registration: the console, the HTTP client and the command tree.
// Nothing here is process-wide; whoever builds a context owns what it refers to
// and keeps it alive while the commands registered with it can run.
#pragma once

#include "torvan_precommit/host/command_tree.hpp"

namespace torvan_precommit::display::output {
class Console;
}  // namespace torvan_precommit::display::output

namespace torvan_precommit::protocol {
class HttpClient;
}  // namespace torvan_precommit::protocol

namespace torvan_precommit::host {

struct HostContext {
    // Data on standard output, messages (error, success, warning) on standard error.
    const display::output::Console& console;
    // The client of the findings service.
    const protocol::HttpClient& http_client;
    // The root command object `main` of the command line; empty when there is none.
    MainProvider main;
};

}  // namespace torvan_precommit::host
