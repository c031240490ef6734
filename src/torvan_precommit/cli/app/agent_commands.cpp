#include "torvan_precommit/cli/app/agent_commands.hpp"

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/cli/app/agent_report_command.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/json_text.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace torvan_precommit::cli {

namespace {

using agents::entire::EntireAdapter;

struct AgentOptions {
    std::string commit = "HEAD";
    std::string repo = ".";
};

void write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void add_repo_option(CLI::App& command, AgentOptions& options) {
    command.add_option("--repo", options.repo, "Repository folder (default: the current folder).")
        ->check(CLI::ExistingDirectory);
}

void add_commit_argument(CLI::App& command, AgentOptions& options) {
    command.add_option("COMMIT", options.commit, "Commit to report on (default: HEAD).");
}

}  // namespace

void register_agent_commands(CLI::App& root, int& exit_status) {
    auto* agent =
        root.add_subcommand("agent", "Coding-agent telemetry recorded beside your commits.");
    agent->require_subcommand(1);

    auto options = std::make_shared<AgentOptions>();

    auto* status =
        agent->add_subcommand("status", "Say whether the repository carries Entire checkpoints.");
    add_repo_option(*status, *options);
    status->callback([options, &exit_status] {
        const bool available = EntireAdapter::is_available(options->repo);
        write_stdout(available ? "available\n" : "not available\n");
        exit_status = available ? 0 : 1;
    });

    auto* telemetry =
        agent->add_subcommand("telemetry", "Print the telemetry record of a commit as JSON.");
    add_commit_argument(*telemetry, *options);
    add_repo_option(*telemetry, *options);
    telemetry->callback([options, &exit_status] {
        const auto record =
            EntireAdapter().get_telemetry_for_commit(options->commit, options->repo);
        if (!record) {
            display::output::error("No agent telemetry for commit " + options->commit + ".");
            exit_status = 1;
            return;
        }
        write_stdout(util::to_json_text(agents::base::to_json(*record)) + "\n");
        exit_status = 0;
    });

    auto* session_id =
        agent->add_subcommand("session-id", "Print the coding agent's session id for a commit.");
    add_commit_argument(*session_id, *options);
    add_repo_option(*session_id, *options);
    session_id->callback([options, &exit_status] {
        const auto id =
            EntireAdapter().get_agent_session_id_for_commit(options->commit, options->repo);
        if (!id) {
            display::output::error("No agent session id for commit " + options->commit + ".");
            exit_status = 1;
            return;
        }
        write_stdout(*id + "\n");
        exit_status = 0;
    });

    register_agent_report(*agent, exit_status);
}

}  // namespace torvan_precommit::cli
