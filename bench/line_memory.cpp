// Peak memory of the transcript analysis for one huge line of dense small
// values, `{"type":"tool_use","name":"A","data":[0,0,...]}`, with or without an
// integer beyond 64 bits in it (which sends the line to the general reader).
// Run once per mode, each in its own process:
//   build/<dir>/bench/line_memory plain 50
//   build/<dir>/bench/line_memory big 50
// It prints the peak resident memory added by the analysis, in MiB.
#include "torvan_precommit/agents/entire/entire.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    using torvan_precommit::agents::entire::EntireAdapter;
    using torvan_precommit::agents::entire::detail::TranscriptLines;
    if (argc != 3) {
        std::fprintf(stderr, "usage: line_memory plain|big MEGABYTES\n");
        return 2;
    }
    const bool big = std::string(argv[1]) == "big";
    const auto bytes = static_cast<std::size_t>(std::atol(argv[2])) * 1000 * 1000;
    std::string line = R"({"type":"tool_use","name":"A","data":[)";
    line.reserve(bytes + 64);
    if (big) {
        line += "123456789012345678901234,";
    }
    while (line.size() < bytes) {
        line += "0,";
    }
    line += "0]}";
    const auto lines = TranscriptLines::from_strings({line});
    line.clear();
    line.shrink_to_fit();
    const double before = peak_rss_mib();
    const auto result = EntireAdapter::_parse_transcript(lines);
    const double after = peak_rss_mib();
    std::printf("%s line of %zu MB: tool keys %zu, peak memory added %.0f MiB\n", argv[1],
                bytes / 1000 / 1000, result.tool_breakdown ? result.tool_breakdown->size() : 0,
                after - before);
    return 0;
}
