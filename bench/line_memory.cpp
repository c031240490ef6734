// Peak memory of the transcript analysis for one huge line of dense small
// values, `{"type":"tool_use","name":"A","data":[0,0,...]}`, with or without an
// integer beyond 64 bits in it (valid JSON that simdjson refuses). Run once per
// mode, each in its own process:
//   build/<dir>/bench/line_memory plain 50
//   build/<dir>/bench/line_memory big 50
// It prints the peak resident memory that the analysis of the line held whole
// adds, and then what the analysis of a session streamed in 64 KiB pieces adds
// (as git's output arrives: the line splitter holds the line, the format is
// told from it), in MiB, each over what is resident before it.
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/line_stream.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The kernel's figures for this process, in MiB: "VmHWM" (the peak resident
// memory since the last reset) or "VmRSS".
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0.0;
}

// Resets the peak to the memory resident now.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak memory that `f` adds to what is resident before it.
template <typename F>
double peak_added_mib(F&& f) {
    reset_peak();
    const double before = status_mib("VmRSS");
    f();
    return status_mib("VmHWM") - before;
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
    std::size_t keys = 0;
    const double whole = peak_added_mib([&] {
        const auto result = EntireAdapter::_parse_transcript(lines);
        keys = result.tool_breakdown ? result.tool_breakdown->size() : 0;
    });
    std::printf("%s line of %zu MB: tool keys %zu, peak memory added %.0f MiB\n", argv[1],
                bytes / 1000 / 1000, keys, whole);

    namespace detail = torvan_precommit::agents::entire::detail;
    std::int64_t calls = 0;
    const double streamed = peak_added_mib([&] {
        detail::SessionsStream stream(detail::_known_torvan_subcommands());
        stream.begin_session({"bench", nullptr, false, "", 0, nullptr});
        {
            detail::LineStream splitter([&](std::string_view text) { stream.line(text); });
            constexpr std::size_t PIECE = 64 * 1024;
            const auto text = lines[0];
            for (std::size_t start = 0; start < text.size(); start += PIECE) {
                // Each piece keeps padding past its end: the next bytes of the line's buffer.
                splitter.feed(text.substr(start, PIECE));
            }
            splitter.finish();
        }
        stream.end_session();
        calls = std::move(stream).result().sessions.at(0).tool_calls;
    });
    std::printf("%s line of %zu MB streamed: tool calls %lld, peak memory added %.0f MiB\n",
                argv[1], bytes / 1000 / 1000, static_cast<long long>(calls), streamed);
    return 0;
}
