// The lines of a file read a piece at a time are the lines of the whole file.
#include "torvan_precommit/agents/entire/stores/line_stream.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/agents/entire/stores/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace entire_test {
namespace {

using namespace std::string_literals;

using torvan_precommit::agents::entire::detail::LineStream;
using torvan_precommit::agents::entire::detail::TranscriptLines;
using torvan_precommit::util::Buffer;

std::vector<std::string> whole_lines(std::string_view text) {
    Buffer buffer;
    buffer.append(text);
    torvan_precommit::util::normalize_newlines(buffer);
    const auto lines = TranscriptLines::from_buffer(std::move(buffer));
    return {lines.lines().begin(), lines.lines().end()};
}

// Feeds `text` in pieces that end at `cuts`, each piece in a buffer of its own
// so that nothing past a piece is readable but its padding.
std::vector<std::string> streamed_lines(std::string_view text,
                                        const std::vector<std::size_t>& cuts) {
    std::vector<std::string> lines;
    LineStream stream([&](std::string_view line) { lines.emplace_back(line); });
    std::size_t start = 0;
    auto pieces = cuts;
    pieces.push_back(text.size());
    for (const auto end : pieces) {
        Buffer piece;
        piece.append(text.substr(start, end - start));
        stream.feed(piece.view());
        start = end;
    }
    stream.finish();
    return lines;
}

class LineStreamCase : public testing::TestWithParam<std::string> {};

TEST_P(LineStreamCase, GivesTheWholeFilesLinesWhereverThePiecesEnd) {
    const std::string& text = GetParam();
    const auto expected = whole_lines(text);
    EXPECT_EQ(streamed_lines(text, {}), expected) << "in one piece";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(streamed_lines(text, {cut}), expected) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        every_byte.push_back(cut);
    }
    EXPECT_EQ(streamed_lines(text, every_byte), expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    HostileText, LineStreamCase,
    testing::Values(std::string(""), std::string("\n"), std::string(" \t\n \n"),
                    std::string("{\"a\":1}"), std::string("{\"a\":1}\n{\"b\":2}\n"),
                    std::string("{\"a\":1}\n{\"b\":2"),  // a cut last line
                    std::string("  {\"a\":1}  \n\n  \n{\"b\":2}  \n \n"),
                    std::string("a\r\nb\rc\r\r\nd\r"),                       // CR LF, lone CRs
                    "a\0b\n\0\n"s,                                           // NULs
                    std::string("\xff\xfe{\"a\":1}\n\xc3\n{\"b\":2}\n"),     // invalid UTF-8
                    std::string("\xc2\xa0 x \xe3\x80\x80\n\xe2\x80\xa8\n"),  // Unicode white space
                    std::string("x\n\n\n"), std::string("\n\nx"),
                    std::string("x  \n  \ny \t\nz\xc2\xa0")));

TEST(LineStream, HandsOnALineFarLongerThanAnyPiece) {
    std::string text = "{\"k\":\"" + std::string(300000, 'v') + "\"}\n{\"n\":1}  \n";
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 4096; cut < text.size(); cut += 4096) {
        cuts.push_back(cut);
    }
    EXPECT_EQ(streamed_lines(text, cuts), whole_lines(text));
}

// A line, or a run of blank lines, beyond the stream's bound ends the reading
// before it is held, in one piece or in many; one at the bound is handed on.
struct BoundCase {
    std::string name;
    std::string text;
    std::string refusal;  // what the reading ends with; empty: it is read
};

class LineStreamBound : public testing::TestWithParam<BoundCase> {};

TEST_P(LineStreamBound, RefusesWhatPassesItAndReadsWhatFits) {
    constexpr std::size_t BOUND = 16;
    const auto& c = GetParam();
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{5}, std::size_t{1}}) {
        std::vector<std::string> lines;
        LineStream stream([&](std::string_view line) { lines.emplace_back(line); }, nullptr, BOUND);
        std::string refusal;
        try {
            for (std::size_t start = 0; start < c.text.size(); start += piece) {
                Buffer bytes;
                bytes.append(std::string_view(c.text).substr(start, piece));
                stream.feed(bytes.view());
            }
            stream.finish();
        } catch (const torvan_precommit::agents::entire::detail::TooLargeToHold& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal) << "pieces of " << piece;
        if (c.refusal.empty()) {
            EXPECT_EQ(lines, whole_lines(c.text)) << "pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStreamBound,
    testing::Values(BoundCase{"at_the_bound", std::string(16, 'a') + "\n" + std::string(16, 'b'),
                              ""},
                    BoundCase{"a_line_past_it", "x\n" + std::string(17, 'a') + "\ny\n",
                              "a transcript line is larger than 16 bytes"},
                    BoundCase{"no_line_break_at_all", std::string(40, 'a'),
                              "a transcript line is larger than 16 bytes"},
                    BoundCase{"a_last_line_past_it", "x\r\n" + std::string(17, 'a'),
                              "a transcript line is larger than 16 bytes"},
                    BoundCase{"blank_lines_past_it", "x\n" + std::string(20, '\n') + "y",
                              "a transcript holds more than 16 bytes of blank lines in a row"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace entire_test
