// Transcript analysis against a bare simdjson DOM parse of the same lines, on
// a realistic ~100 MB transcript, with the process's peak memory; and the
// one-document formats (Gemini CLI, OpenCode) of 50 MB against a bare parse of
// the same document.
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"
#include "torvan_precommit/agents/entire/analysis/sessions.hpp"
#include "torvan_precommit/agents/entire/detail.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/line_stream.hpp"
#include "torvan_precommit/util/json_scan.hpp"
#include "transcript_generator.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>

namespace {

using torvan_precommit::agents::entire::EntireAdapter;
using torvan_precommit::agents::entire::detail::TranscriptLines;

const TranscriptLines& transcript() {
    // Generated on first use and kept until exit, so the line-based benchmarks all read the same
    // bytes. It stays resident and therefore counts in the peak memory they report.
    static const TranscriptLines lines =
        TranscriptLines::from_strings(torvan_bench::generate_transcript(100 * 1000 * 1000));
    return lines;
}

std::int64_t transcript_bytes() {
    std::int64_t total = 0;
    for (const auto line : transcript().lines()) {
        // Adds up the lines' own bytes without separators; document_bytes, by contrast, adds one
        // per line.
        total += static_cast<std::int64_t>(line.size());
    }
    return total;
}

// Linux gives ru_maxrss in KiB, hence the division. It is the high-water mark of the whole process
// and never falls, so it includes benchmarks that ran earlier; to compare two peaks, run each in
// its own process with a filter.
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
        // An absent breakdown counts as zero keys.
        keys = result.tool_breakdown ? result.tool_breakdown->size() : 0;
        benchmark::DoNotOptimize(keys);
    }
    // Counts the full transcript, whatever part of it the analysis decodes, so that throughput
    // compares directly with BM_BareDomParse.
    state.SetBytesProcessed(state.iterations() * transcript_bytes());
    state.counters["histogram_keys"] = static_cast<double>(keys);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

namespace detail = torvan_precommit::agents::entire::detail;

// The checkpoint analysis of the transcript held whole, and of the same bytes
// streamed in the pieces a pipe gives (64 KiB), line by line.
void BM_AnalyseWhole(benchmark::State& state) {
    const auto& lines = transcript();
    // The session only points at the shared lines, so setting it up copies no transcript text.
    detail::SessionInput session{"bench", &lines, false, "", 0, nullptr};
    for (auto _ : state) {
        auto result =
            detail::analyse_sessions(std::span(&session, 1), detail::_known_torvan_subcommands());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * transcript_bytes());
}

void BM_AnalyseStreamed(benchmark::State& state) {
    const auto& lines = transcript();
    // The lines are joined again before timing starts, so the loop measures splitting and analysis
    // but not the building of this copy.
    torvan_precommit::util::Buffer text;
    for (const auto line : lines.lines()) {
        text.append(line);
        text.append("\n");
    }
    constexpr std::size_t PIECE = 64 * 1024;
    for (auto _ : state) {
        // A new stream is made for each iteration because taking the result below consumes it. The
        // session is given no lines here (the null pointer), as they arrive through stream.line.
        detail::SessionsStream stream(detail::_known_torvan_subcommands());
        stream.begin_session({"bench", nullptr, false, "", 0, nullptr});
        detail::LineStream splitter([&](std::string_view line) { stream.line(line); });
        const auto bytes = text.view();
        // substr shortens the last piece to what is left: 100,000 bytes would be fed as 65,536 and
        // then 34,464. Pieces ignore line boundaries, so the splitter has to join lines that
        // straddle two of them.
        for (std::size_t start = 0; start < bytes.size(); start += PIECE) {
            // Each piece keeps padding past its end: the next bytes of `text`.
            splitter.feed(bytes.substr(start, PIECE));
        }
        // The splitter is finished before the session ends, so any line it still delivers reaches
        // a session that is open.
        splitter.finish();
        stream.end_session();
        auto result = std::move(stream).result();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * transcript_bytes());
}

void BM_BareDomParse(benchmark::State& state) {
    const auto& lines = transcript();
    std::size_t valid = 0;
    for (auto _ : state) {
        // One parser serves all lines of an iteration and reuses its buffers, while their first
        // allocation is paid again in every iteration. Each parse invalidates the previous
        // element, which is fine because only the outcome is kept.
        simdjson::dom::parser parser;
        // Reset for every pass, so the reported counter describes one pass and not the sum over
        // iterations.
        valid = 0;
        for (const auto line : lines.lines()) {
            if (line.empty()) {
                continue;
            }
            simdjson::dom::element root;
            // The `false` tells simdjson not to copy the input to add padding. It relies on
            // readable bytes past the end of each line, which the storage behind these views has
            // to provide.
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

// The validating step of the analysis alone: the scanner's check of every
// line that the prefilter lets through, as the analysis checks them before
// walking; its time beside BM_ParseTranscript's is what validating costs.
void BM_ValidateDecodedLines(benchmark::State& state) {
    const auto& lines = transcript();
    // The prefilter runs once, outside the timed loop, and the views point into the static
    // transcript, so no text is copied.
    std::vector<std::string_view> decoded;
    for (const auto line : lines.lines()) {
        if (!line.empty() && detail::may_hold_tool_call(line)) {
            decoded.push_back(line);
        }
    }
    std::int64_t decoded_bytes = 0;
    for (const auto line : decoded) {
        decoded_bytes += static_cast<std::int64_t>(line.size());
    }
    torvan_precommit::util::JsonValueEnds ends;
    std::size_t valid = 0;
    for (auto _ : state) {
        valid = 0;
        for (const auto line : decoded) {
            // Uses simdjson's default nesting limit, so depth is bounded as in a parser with
            // default settings.
            if (torvan_precommit::util::is_json_document(line, simdjson::DEFAULT_MAX_DEPTH,
                                                         &ends)) {
                ++valid;
            }
        }
        benchmark::DoNotOptimize(valid);
    }
    // The rate is taken over the whole transcript although only the selected lines are checked,
    // which keeps it comparable with BM_ParseTranscript. decoded_share gives the fraction of bytes
    // really read.
    state.SetBytesProcessed(state.iterations() * transcript_bytes());
    state.counters["decoded_lines"] = static_cast<double>(decoded.size());
    state.counters["decoded_share"] =
        static_cast<double>(decoded_bytes) / static_cast<double>(transcript_bytes());
    state.counters["valid_lines"] = static_cast<double>(valid);
}

// A pretty-printed session document of about `bytes`: messages of text with a
// tool call in every third, as Gemini CLI or OpenCode write them.
std::string session_document(bool opencode, std::size_t bytes) {
    const std::string text(400, 'x');
    std::string doc = opencode ? "{\n  \"info\": {\"id\": \"s\"},\n  \"messages\": [\n"
                               : "{\n  \"sessionId\": \"s\",\n  \"messages\": [\n";
    // Messages are added whole until the size is reached, so the document exceeds `bytes` by at
    // most one message and the closing brackets.
    for (std::size_t i = 0; doc.size() < bytes; ++i) {
        doc += i == 0 ? "    " : ",\n    ";
        // True for messages 2, 5, 8 and so on, so the first tool call comes in the third message.
        const bool call = i % 3 == 2;
        if (opencode) {
            doc +=
                R"({"info": {"role": "assistant"}, "parts": [{"type": "text", "text": ")" + text +
                "\"}" +
                (call
                     ? R"(, {"type": "tool", "tool": "bash", "state": {"input": {"command": "ls -l"}}})"
                     : "") +
                "]}";
        } else {
            doc +=
                R"({"type": "gemini", "content": ")" + text + "\"" +
                (call
                     ? R"(, "toolCalls": [{"id": "c", "name": "run_shell_command", "args": {"command": "ls -l"}}])"
                     : "") +
                "}";
        }
    }
    return doc + "\n  ]\n}\n";
}

// The first call builds both documents whichever one is asked for, so about 100 MB is resident
// even when a filter selects a single format.
const TranscriptLines& document(bool opencode) {
    static const TranscriptLines gemini = [] {
        torvan_precommit::util::Buffer buffer;
        buffer.append(session_document(false, 50 * 1000 * 1000));
        return TranscriptLines::from_buffer(std::move(buffer));
    }();
    static const TranscriptLines open = [] {
        torvan_precommit::util::Buffer buffer;
        buffer.append(session_document(true, 50 * 1000 * 1000));
        return TranscriptLines::from_buffer(std::move(buffer));
    }();
    return opencode ? open : gemini;
}

std::int64_t document_bytes(const TranscriptLines& lines) {
    std::int64_t total = 0;
    for (const auto line : lines.lines()) {
        // The extra byte stands for the newline that separates lines in the document, so the total
        // covers the pretty-printed text and not just the line contents.
        total += static_cast<std::int64_t>(line.size()) + 1;
    }
    return total;
}

// The analysis of one session holding the document: told apart, joined, parsed, walked.
void BM_DocumentSession(benchmark::State& state) {
    // Argument 0 selects the Gemini CLI document and 1 the OpenCode one, here and in
    // BM_BareDocumentParse.
    const auto& lines = document(state.range(0) != 0);
    torvan_precommit::agents::entire::detail::SessionInput session;
    session.name = "bench";
    session.lines = &lines;
    std::size_t keys = 0;
    for (auto _ : state) {
        const auto result = torvan_precommit::agents::entire::detail::analyse_sessions(
            std::span(&session, 1),
            torvan_precommit::agents::entire::detail::_known_torvan_subcommands());
        keys = result.whole.tool_breakdown ? result.whole.tool_breakdown->size() : 0;
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(state.iterations() * document_bytes(lines));
    state.counters["histogram_keys"] = static_cast<double>(keys);
}

// A bare simdjson DOM parse of the same document, already in one buffer.
void BM_BareDocumentParse(benchmark::State& state) {
    const auto& lines = document(state.range(0) != 0);
    const auto first = lines.lines().front();
    const auto last = lines.lines().back();
    // Spans from the start of the first line to the end of the last, newlines between them
    // included. This works only because the lines are views, in order, into one contiguous buffer,
    // and it needs at least one line.
    const std::string_view whole(
        first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
    for (auto _ : state) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        const bool ok =
            parser.parse(whole.data(), whole.size(), false).get(root) == simdjson::SUCCESS;
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * document_bytes(lines));
}

// Benchmarks run in the order registered. In an unfiltered run both documents are therefore
// already resident when the transcript benchmarks report their peak. The minimum time of two
// seconds makes slow iterations repeat enough for a steadier average.
BENCHMARK(BM_BareDocumentParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DocumentSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseStreamed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ValidateDecodedLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
