// Reading JSON of the shapes that a search per member or a depth check per
// value would make quadratic, at growing sizes: the time per megabyte must stay
// flat from 10k to 1M members or elements. Run:
//   build/<dir>/bench/json_bench
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_members.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <string>

namespace {

using torvan_precommit::util::parse_json;
using torvan_precommit::util::parse_json_members;

// The values travel through the integer benchmark arguments and are cast back from range(0).
enum Shape { MEMBERS, EMPTY_OBJECTS, SMALL_OBJECTS, BIG_INTEGER_MEMBERS };

std::string make_document(Shape shape, std::size_t count) {
    std::string text;
    text.reserve(count * 24);
    const bool object = shape == MEMBERS || shape == BIG_INTEGER_MEMBERS;
    text += object ? '{' : '[';
    if (shape == BIG_INTEGER_MEMBERS) {
        // This member brings its own comma, so at least one generated member has to follow it; the
        // registered counts start at 10,000.
        text += "\"big\":123456789012345678901234,";  // refused by simdjson
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ',';
        }
        switch (shape) {
            case MEMBERS:
            case BIG_INTEGER_MEMBERS:
                text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
                break;
            case EMPTY_OBJECTS:
                text += "{}";
                break;
            case SMALL_OBJECTS:
                text += R"({"id":")" + std::to_string(i) + R"(","n":[1,{}]})";
                break;
        }
    }
    text += object ? '}' : ']';
    return text;
}

const std::string& document(Shape shape, std::size_t count) {
    // Each document is built once and reused by both benchmarks, outside their timed loops.
    // References into a std::map survive later insertions, so those already handed out stay valid.
    static std::map<std::pair<int, std::size_t>, std::string> cache;
    auto& text = cache[{shape, count}];
    // An empty string can only be an entry just created by the lookup, since a built document has
    // at least its brackets.
    if (text.empty()) {
        text = make_document(shape, count);
    }
    return text;
}

void report(benchmark::State& state, const std::string& text) {
    // The counter below multiplies this by the iterations, divides by the time and inverts the
    // result. For 2 MB parsed 100 times in one second that is 200 MB/s, shown as 5m, or 5 ms per
    // megabyte.
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["MB"] = megabytes;
    // Seconds per megabyte, printed with a unit prefix (12.3m is 12.3 ms).
    state.counters["time_per_MB"] = benchmark::Counter(
        megabytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseWhole(benchmark::State& state) {
    const auto& text =
        document(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        // The value is destroyed at the end of each iteration, so the time includes freeing it as
        // well as parsing.
        auto value = parse_json(text);
        benchmark::DoNotOptimize(value);
    }
    report(state, text);
}

void BM_ParseMembers(benchmark::State& state) {
    const auto& text =
        document(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    // Only "key5" occurs, and only in the two member shapes. The other two keys are in no
    // document, and the array shapes have no top-level members at all.
    static const std::array<std::string_view, 3> keys{"model", "session_id", "key5"};
    for (auto _ : state) {
        auto value = parse_json_members(text, keys);
        benchmark::DoNotOptimize(value);
    }
    report(state, text);
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"shape", "count"});
    // Every shape is paired with every count, giving sixteen runs per benchmark; growth shows when
    // comparing counts within one shape.
    for (const int shape : {MEMBERS, EMPTY_OBJECTS, SMALL_OBJECTS, BIG_INTEGER_MEMBERS}) {
        for (const int count : {10'000, 100'000, 1'000'000, 4'000'000}) {
            bench->Args({shape, count});
        }
    }
}

BENCHMARK(BM_ParseWhole)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMembers)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
