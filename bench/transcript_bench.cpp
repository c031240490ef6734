// Transcript analysis against a bare simdjson DOM parse of the same lines, on
// a realistic ~100 MB transcript, with the process's peak memory.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "transcript_generator.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>

namespace {

using torvan_precommit::agents::entire::EntireAdapter;
using torvan_precommit::agents::entire::detail::TranscriptLines;

const TranscriptLines& transcript() {
    static const TranscriptLines lines =
        TranscriptLines::from_strings(torvan_bench::generate_transcript(100 * 1000 * 1000));
    return lines;
}

std::int64_t transcript_bytes() {
    std::int64_t total = 0;
    for (const auto line : transcript().lines()) {
        total += static_cast<std::int64_t>(line.size());
    }
    return total;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ParseTranscript(benchmark::State& state) {
    const auto& lines = transcript();
    std::size_t keys = 0;
    for (auto _ : state) {
        const auto result = EntireAdapter::_parse_transcript(lines);
        keys = result.tool_breakdown ? result.tool_breakdown->size() : 0;
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(state.iterations() * transcript_bytes());
    state.counters["histogram_keys"] = static_cast<double>(keys);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_BareDomParse(benchmark::State& state) {
    const auto& lines = transcript();
    std::size_t valid = 0;
    for (auto _ : state) {
        simdjson::dom::parser parser;
        valid = 0;
        for (const auto line : lines.lines()) {
            if (line.empty()) {
                continue;
            }
            simdjson::dom::element root;
            if (parser.parse(line.data(), line.size(), false).get(root) == simdjson::SUCCESS) {
                ++valid;
            }
        }
        benchmark::DoNotOptimize(valid);
    }
    state.SetBytesProcessed(state.iterations() * transcript_bytes());
    state.counters["lines"] = static_cast<double>(lines.size());
    state.counters["valid_lines"] = static_cast<double>(valid);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
