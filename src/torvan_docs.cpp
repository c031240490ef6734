// torvan_docs OUTDIR: writes the manual page and the shell completion scripts
// of the torvan command line into OUTDIR (man/torvan.1, bash/torvan,
// zsh/_torvan, fish/torvan.fish). The build runs it, so the installed files
// always describe the binary they are installed with.
#include "torvan_precommit/cli/app/app.hpp"
#include "torvan_precommit/cli/app/command_spec.hpp"
#include "torvan_precommit/cli/app/completion.hpp"
#include "torvan_precommit/cli/app/manual_page.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/protocol/http_client.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace cli = torvan_precommit::cli;
namespace host = torvan_precommit::host;
namespace output = torvan_precommit::display::output;
namespace protocol = torvan_precommit::protocol;

// Missing parent folders are made first, so OUTDIR need not exist yet. A folder that cannot be
// made throws and is reported by main; a failed open, write or close is reported here and returned
// as false.
bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so the state must be tested after it: a full disk
    // may show up only at this point.
    out.close();
    if (!out) {
        std::cerr << "torvan_docs: cannot write " << path.string() << "\n";
        return false;
    }
    return true;
}

int generate(int argc, char** argv) {
    // argc counts the program name, so 2 means exactly one argument.
    if (argc != 2) {
        std::cerr << "usage: torvan_docs OUTDIR\n";
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    const output::Console console;
    const protocol::HttpClient http_client;
    const host::HostContext context{console, http_client, {}};
    CLI::App app;
    int exit_status = 0;
    // The app is only built and then described, never given arguments to parse. exit_status is
    // there because the builder takes it; the result of this function comes from the writes alone.
    cli::build_command_line(app, exit_status, context);
    const cli::CommandSpec spec = cli::describe_command_line(app);
    // The chain stops at the first file that fails; files written before it stay in place.
    const bool written = write_file(folder / "man" / "torvan.1", cli::manual_page(spec)) &&
                         write_file(folder / "bash" / "torvan", cli::bash_completion(spec)) &&
                         write_file(folder / "zsh" / "_torvan", cli::zsh_completion(spec)) &&
                         write_file(folder / "fish" / "torvan.fish", cli::fish_completion(spec));
    return written ? 0 : 1;
}

}  // namespace

// Exceptions from building the command line or making folders end here as status 1, the same as a
// failed write; wrong usage gives 2.
int main(int argc, char** argv) {
    try {
        return generate(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "torvan_docs: " << e.what() << "\n";
        return 1;
    }
}
