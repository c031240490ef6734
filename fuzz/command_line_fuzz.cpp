// The command line over the real command tree: any words after "torvan" are
// split, checked for unknown commands and parsed exactly as the program does,
// with every command that would read the repository, the files or the network
// stopped once its words are parsed (help and completion, which only print,
// run as they are). The input is the words, each ended by a NUL. The
// outcome must be an exit status of 0 (a command chosen, or help or version
// shown) or 2 (a usage error), never a failure of the parser itself, and at
// most one command may be reached.
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/cli/app/app.hpp"
#include "torvan_precommit/cli/app/command_tree_from_app.hpp"
#include "torvan_precommit/cli/app/command_words.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/host/host_context.hpp"
#include "torvan_precommit/protocol/http_client.hpp"

namespace cli = torvan_precommit::cli;
namespace host = torvan_precommit::host;

namespace {

// Swallows what the parser and the printing commands write.
class NullBuffer final : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char* /*s*/, std::streamsize n) override { return n; }
};

// Thrown where a stubbed command would begin to run.
struct CommandStopped {};

// Every leaf command below `app` but help and completion: once its words are
// parsed it counts the run and stops before its own callback. (Replacing the
// callback instead would free the option values the old one owns.)
void stub_commands(CLI::App& app, int& runs) {
    for (CLI::App* sub : cli::named_subcommands(app)) {
        if (!cli::named_subcommands(*sub).empty()) {
            stub_commands(*sub, runs);
        } else if (sub->get_name() != "help" && sub->get_name() != "completion") {
            sub->parse_complete_callback([&runs] {
                ++runs;
                throw CommandStopped{};
            });
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    static NullBuffer null_buffer;
    std::cout.rdbuf(&null_buffer);
    std::cerr.rdbuf(&null_buffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torvan_precommit::agents::base::set_log_level(spdlog::level::off);
    // Each word ends with a NUL; the last one may lack it.
    std::vector<std::string> words{"torvan"};
    auto text = torvan_fuzz::as_text(data, size);
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    if (size != 0) {
        for (const auto word : torvan_fuzz::split(text, std::string_view("\0", 1), SIZE_MAX)) {
            words.emplace_back(word);
        }
    }
    std::vector<const char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);

    const torvan_precommit::display::output::Console console;
    const torvan_precommit::protocol::HttpClient http_client;
    auto tree = std::make_shared<std::shared_ptr<const host::CommandObject>>();
    const host::HostContext context{console, http_client, [tree] { return *tree; }};
    CLI::App app;
    int exit_status = 0;
    cli::build_command_line(app, exit_status, context);
    *tree = cli::command_tree_from_app(app);
    int runs = 0;
    stub_commands(app, runs);

    const int code =
        cli::parse_and_run(app, exit_status, static_cast<int>(words.size()), argv.data(), console);
    // A stopped command ends as an unexpected failure (1); nothing else may.
    FUZZ_CHECK(code == 0 || code == 2 || (code == 1 && runs == 1));
    FUZZ_CHECK(runs <= 1);
    return 0;
}
