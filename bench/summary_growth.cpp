// summary_growth [N]: the time of the report's aggregation over N and 8 N
// checkpoints that each name a model of their own, priced by no table
// (default N 2,000), and the ratio of the two (8 for growth that is linear in
// the input).
#include "torvan_precommit/agents/entire/report/report.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace report = torvan_precommit::agents::entire::report;

std::vector<report::CommitResult> history(std::size_t count) {
    std::vector<report::CommitResult> commits(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& commit = commits[i];
        commit.hash = std::to_string(i);
        commit.checkpoint_id = "id" + std::to_string(i);
        torvan_precommit::agents::base::AgentTelemetry record;
        record.model = "model-" + std::to_string(i);
        record.tokens.input = 10;
        record.tool_breakdown = torvan_precommit::agents::base::ToolBreakdown{{"Bash", 1}};
        commit.record = record;
        commit.checkpoints.push_back(
            {commit.checkpoint_id, record, {}, std::nullopt, std::nullopt});
        // Every model unpriced, so that the unpriced rows grow as the models do.
        commit.checkpoints.back().cost =
            report::CheckpointCost{{{record.model, record.tokens, std::nullopt}}, 0.0, false};
    }
    return commits;
}

double seconds_to_summarize(std::size_t count) {
    const auto commits = history(count);
    const auto start = std::chrono::steady_clock::now();
    const auto summary = report::summarize(commits, report::Period::none);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (summary.models.size() != count || summary.unpriced.size() != count) {
        std::fprintf(stderr, "unexpected model or unpriced row count\n");
        std::exit(1);
    }
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    const double small = seconds_to_summarize(n);
    const double large = seconds_to_summarize(8 * n);
    std::printf("models %zu -> %zu: summarize N %.4f s   8 N %.4f s   ratio %.1f\n", n, 8 * n,
                small, large, small > 0 ? large / small : 0.0);
    return 0;
}
