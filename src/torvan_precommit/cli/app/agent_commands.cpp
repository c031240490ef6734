/*
 * Builds the `agent` command group and connects its subcommands to the Entire adapter. The four
 * subcommands defined here share one options object; each callback asks the adapter a question,
 * prints the answer through the host's console and reports success or failure by writing to the
 * caller's exit_status. That integer and the host are captured by reference, so both must outlive
 * the parsing of the command line. The report and export subcommands are added to the same group
 * but bring options of their own.
 */
#include "torvan_precommit/cli/app/agent_commands.hpp"

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/diagnosis/diagnosis.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/cli/app/agent_export_command.hpp"
#include "torvan_precommit/cli/app/agent_report_command.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <memory>
#include <string>

namespace torvan_precommit::cli {

namespace {

// These values stand when the command line leaves an option out. One object can serve several
// subcommands because a run accepts a single one of them.
struct AgentOptions {
    std::string commit = "HEAD";
    std::string repo = ".";
};

// Through the console's raw output, so that a failed write is reported at the
// top level like that of every other command.
void write_stdout(const display::output::Console& console, const std::string& text) {
    console.print_plain(text);
}

// The failure's first line as an error, the lines after it (where a missing
// checkpoint could come from) as plain lines below it.
void print_failure(const display::output::Console& console,
                   const agents::entire::CommitOutcome& outcome) {
    // An empty message prints nothing, and the exit status alone then tells of the failure.
    for (std::size_t i = 0; i < outcome.message.size(); ++i) {
        if (i == 0) {
            console.error(outcome.message[i]);
        } else {
            console.success(outcome.message[i]);
        }
    }
}

// The option writes straight into `options`, which must therefore live until parsing is over. A
// path that is no folder is refused while parsing, before a callback runs.
void add_repo_option(CLI::App& command, AgentOptions& options) {
    command.add_option("--repo", options.repo, "Repository folder (default: the current folder).")
        ->check(CLI::ExistingDirectory);
}

// Without leading dashes the name declares a positional argument; it is optional, and leaving it
// out keeps HEAD.
void add_commit_argument(CLI::App& command, AgentOptions& options) {
    command.add_option("COMMIT", options.commit, "Commit to report on (default: HEAD).");
}

}  // namespace

void register_agent_commands(CLI::App& root, int& exit_status, const host::HostContext& host) {
    auto* agent =
        root.add_subcommand("agent", "Coding-agent telemetry recorded beside your commits.");
    // Exactly one subcommand must follow, so a bare `torvan agent` is a usage error rather than a
    // silent success.
    agent->require_subcommand(1);

    // Each callback copies this pointer, which keeps the options alive after this function has
    // returned.
    auto options = std::make_shared<AgentOptions>();

    auto* status =
        agent->add_subcommand("status", "Say whether the repository carries Entire checkpoints.");
    add_repo_option(*status, *options);
    status->callback([options, &exit_status, &console = host.console] {
        const auto report = agents::entire::status_report(options->repo);
        write_stdout(console, report.available ? "available\n" : "not available\n");
        // Standard output keeps its one word; why goes to standard error.
        for (const std::string& line : report.reasons) {
            console.success(util::escape_controls(line));
        }
        // The answer is also the status, so a script can test for checkpoints without reading the
        // word.
        exit_status = report.available ? 0 : 1;
    });

    auto* telemetry =
        agent->add_subcommand("telemetry", "Print the telemetry record of a commit as JSON.");
    add_commit_argument(*telemetry, *options);
    add_repo_option(*telemetry, *options);
    telemetry->callback([options, &exit_status, &host] {
        const auto& console = host.console;
        // The allowlist is handed on by address, so it is kept in a local that outlasts the call.
        const auto allowlist = agents::entire::detail::known_subcommands_from(host.main);
        const auto outcome =
            agents::entire::telemetry_outcome(options->commit, options->repo, {}, &allowlist);
        // A commit without a record puts no JSON on standard output: the reasons are printed and
        // the status is 1.
        if (!outcome.record) {
            print_failure(console, outcome);
            exit_status = 1;
            return;
        }
        write_stdout(console, util::to_json_text(agents::base::to_json(*outcome.record)) + "\n");
        exit_status = 0;
    });

    auto* session_id =
        agent->add_subcommand("session-id", "Print the coding agent's session id for a commit.");
    add_commit_argument(*session_id, *options);
    add_repo_option(*session_id, *options);
    // No allowlist is needed here, unlike for telemetry and doctor, so the console is all that is
    // captured of the host.
    session_id->callback([options, &exit_status, &console = host.console] {
        const auto outcome = agents::entire::session_id_outcome(options->commit, options->repo);
        if (!outcome.session_id) {
            print_failure(console, outcome);
            exit_status = 1;
            return;
        }
        // The id comes from the repository: on one line, no control reaches the terminal.
        write_stdout(console, util::escape_controls_in_line(*outcome.session_id) + "\n");
        exit_status = 0;
    });

    auto* doctor = agent->add_subcommand(
        "doctor",
        "Say where the repository keeps checkpoints and why a commit has a record or not.");
    add_commit_argument(*doctor, *options);
    add_repo_option(*doctor, *options);
    doctor->callback([options, &exit_status, &host] {
        const auto& console = host.console;
        const auto allowlist = agents::entire::detail::known_subcommands_from(host.main);
        const auto report =
            agents::entire::doctor_report(options->commit, options->repo, {}, &allowlist);
        std::string text;
        // Lines are escaped one by one before their newline is added, then go out in a single
        // write.
        for (const auto& line : report.lines) {
            text += util::escape_controls(line);
            text += '\n';
        }
        write_stdout(console, text);
        // The diagnosis is printed in both cases; the status says whether the commit has a record,
        // not whether the diagnosis worked.
        exit_status = report.has_record ? 0 : 1;
    });

    register_agent_report(*agent, exit_status, host);
    register_agent_export(*agent, exit_status, host);
}

}  // namespace torvan_precommit::cli
