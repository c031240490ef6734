/*
 * Builds a synthetic agent transcript in memory as JSON lines drawn from one random stream. The
 * append helpers add pieces to the end of a string, the two line builders wrap those pieces in a
 * fixed JSON frame, and generate_transcript picks between them until the byte target is reached.
 * The draws share one Rng, so adding, dropping or reordering a draw changes the lines after it.
 */
#include "transcript_generator.hpp"

#include "generator_parts.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace torvan_bench {

namespace {

// These are pasted into JSON strings with no escaping step, so each entry must already be valid
// inside one: the quotes and the line break are spelled as JSON escapes. A bare quote or backslash
// added here would break the lines that draw it.
constexpr std::array<std::string_view, 24> WORDS = {"the",
                                                    "function",
                                                    "returns",
                                                    "a",
                                                    "value",
                                                    "when",
                                                    "called",
                                                    "with",
                                                    "config",
                                                    "file",
                                                    "error",
                                                    "handler",
                                                    "should",
                                                    "retry",
                                                    "request",
                                                    "timeout",
                                                    "\\\"quoted\\\"",
                                                    "path/to/src/main.cpp",
                                                    "\\n",
                                                    "caf\\u00e9",
                                                    "naïve",
                                                    "{braces}",
                                                    "[x]",
                                                    "42"};

void append_text(Rng& rng, std::string& out, std::size_t bytes) {
    const std::size_t start = out.size();
    // Growth is measured from start because out already holds JSON. Words go in whole, so the text
    // can pass bytes: one byte short, path/to/src/main.cpp and its space end it 20 bytes over.
    while (out.size() - start < bytes) {
        out += WORDS[rng.below(WORDS.size())];
        out += ' ';
    }
}

void append_text_block(Rng& rng, std::string& out, std::size_t bytes) {
    out += R"({"type":"text","text":")";
    append_text(rng, out, bytes);
    out += R"("})";
}

void append_tool_call(Rng& rng, std::string& out) {
    out += TOOL_CALLS[rng.below(TOOL_CALLS.size())];
}

std::string assistant_line(Rng& rng, std::size_t n) {
    std::string line =
        R"({"parentUuid":"a1","isSidechain":false,"type":"assistant","uuid":"u)" +
        std::to_string(n) +
        R"(","timestamp":"2026-01-06T10:00:00.000Z","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-opus-4-6","content":[)";
    // The text block is always the first item in content, which is why each tool call below can
    // begin with a comma.
    append_text_block(rng, line, 200 + rng.below(3000));
    if (rng.below(3) == 0) {  // a minority of assistant lines call tools
        const std::size_t calls = 1 + rng.below(3);
        for (std::size_t i = 0; i < calls; ++i) {
            line += ',';
            append_tool_call(rng, line);
        }
    }
    line += R"(],"usage":{"input_tokens":4,"output_tokens":310,"cache_read_input_tokens":91234}}})";
    return line;
}

std::string tool_result_line(Rng& rng, std::size_t n) {
    std::string line =
        R"({"parentUuid":"a2","type":"user","uuid":"r)" + std::to_string(n) +
        R"(","message":{"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":")";
    append_text(rng, line, 1000 + rng.below(16000));
    line += R"(","is_error":false}]},"toolUseResult":{"stdout":"ok","interrupted":false}})";
    return line;
}

}  // namespace

std::vector<std::string> generate_transcript(std::size_t target_bytes) {
    Rng rng;
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (std::size_t n = 0; total < target_bytes; ++n) {
        std::string line = rng.below(2) == 0 ? assistant_line(rng, n) : tool_result_line(rng, n);
        if (rng.below(200) == 0) {
            line.resize(line.size() / 2);  // cut off mid-object, as real transcripts end
        }
        // The extra byte is the line break that the caller writes. A cut line counts at its
        // shortened size, and a target of 0 gives no lines.
        total += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace torvan_bench
