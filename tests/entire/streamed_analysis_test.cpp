// The analysis of transcripts streamed a piece at a time, line by line, gives
// the figures of the analysis over the whole transcripts.
#include "entire_fixture.hpp"
#include "support/realdata.hpp"
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/agents/entire/stores/line_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace entire_test {
namespace {

using namespace std::string_literals;

namespace d = torvan_precommit::agents::entire::detail;
using torvan_precommit::util::Buffer;

// One session as files: the transcript and its chunks, each a file of its own.
struct SessionFiles {
    // In reading order. Both analyses split each file into lines by itself, so the last line of
    // one file is never joined to the first line of the next.
    std::vector<std::string> files;
    bool compact = false;
    std::string label;
    std::size_t part_start = 0;
};

// The two analyses are compared as this text, so a figure that is not printed here is not
// compared. Order counts too: the same skills in another order make a difference.
std::string describe(const d::TranscriptAnalysis& a) {
    std::ostringstream out;
    out << "skills:";
    for (const auto& s : a.skills_used) {
        out << " " << s;
    }
    // No torvan usage and usage without skills both print 0, and a missing breakdown prints the
    // same as an empty one, so these pairs are not told apart.
    out << " | torvan:" << (a.torvan_tool_usage ? a.torvan_tool_usage->skills.size() : 0);
    if (a.tool_breakdown) {
        for (const auto& [key, count] : *a.tool_breakdown) {
            out << " " << key << "=" << count;
        }
    }
    return out.str();
}

// The figures of each session are printed besides the totals, so two errors that cancel out in a
// total still show.
std::string describe(const d::CheckpointAnalysis& a) {
    std::ostringstream out;
    out << "whole " << describe(a.whole) << "\npart " << describe(a.part) << "\n";
    for (const auto& s : a.sessions) {
        out << "session agent=" << static_cast<int>(s.agent) << " recognised=" << s.recognised
            << " units=" << s.units << " part_start=" << s.part_start << " calls=" << s.tool_calls
            << " part_calls=" << s.part_tool_calls << "\n";
    }
    return out.str();
}

// Line breaks are normalised here before the split, while analyse_streamed feeds the raw bytes.
// The streamed side therefore has to deal with CR itself, also when CR and LF fall into different
// pieces.
d::TranscriptLines whole_lines(const SessionFiles& session) {
    d::TranscriptLines lines;
    for (const auto& file : session.files) {
        Buffer buffer;
        buffer.append(file);
        torvan_precommit::util::normalize_newlines(buffer);
        lines.append(d::TranscriptLines::from_buffer(std::move(buffer)));
    }
    return lines;
}

std::string analyse_whole(const std::vector<SessionFiles>& sessions) {
    std::vector<d::TranscriptLines> lines;
    std::vector<d::SessionInput> inputs;
    lines.reserve(sessions.size());
    for (const auto& session : sessions) {
        lines.push_back(whole_lines(session));
    }
    // The inputs point into `lines`, so they are made only after the last push_back; a vector that
    // grew later could move its elements and leave the pointers dangling.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        inputs.push_back({"t", &lines[i], sessions[i].compact, sessions[i].label,
                          sessions[i].part_start, nullptr});
    }
    return describe(d::analyse_sessions(inputs, d::_known_torvan_subcommands()));
}

// Each file fed in pieces of `piece` bytes, each piece in a buffer of its own.
std::string analyse_streamed(const std::vector<SessionFiles>& sessions, std::size_t piece) {
    // The calls must keep this order: begin_session, then for each file a LineStream that is fed
    // and finished, then end_session, and result() once after the last session. `piece` must not
    // be 0, or the loop over a file would never end.
    d::SessionsStream stream(d::_known_torvan_subcommands());
    for (const auto& session : sessions) {
        // The second field, which points to the lines in analyse_whole, is null here because the
        // lines arrive through line().
        stream.begin_session(
            {"t", nullptr, session.compact, session.label, session.part_start, nullptr});
        for (const auto& file : session.files) {
            // A new splitter for each file, so nothing of an unfinished line is carried into the
            // next chunk. An empty file is fed nothing and still gets its finish().
            d::LineStream lines([&](std::string_view line) { stream.line(line); });
            for (std::size_t start = 0; start < file.size(); start += piece) {
                // The buffer is gone after each round, so whatever a line needs from an earlier
                // piece must have been copied by then. A kept view would point to freed memory.
                Buffer bytes;
                bytes.append(std::string_view(file).substr(start, piece));
                lines.feed(bytes.view());
            }
            lines.finish();
        }
        stream.end_session();
    }
    return describe(std::move(stream).result());
}

// The expected text comes from the other analysis and not from written figures, so this proves
// that the two agree, not that either is right.
void expect_same(const std::vector<SessionFiles>& sessions, const std::string& what) {
    const auto expected = analyse_whole(sessions);
    // The first size takes a text below 1 GiB in one feed. With 7 bytes nearly every line is cut:
    // one that starts with {"type":"assistant" arrives as {"type" and then :"assis, and CR LF
    // pairs and multi-byte characters can be split as well.
    for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{7}}) {
        EXPECT_EQ(analyse_streamed(sessions, piece), expected) << what << ", pieces of " << piece;
    }
}

TEST(StreamedAnalysis, AgreesWithTheWholeTranscriptOnEveryRealTranscript) {
    const auto root = torvan_test::realdata_dir();
    if (!std::filesystem::is_directory(root / "agents")) {
        GTEST_SKIP() << "real data not present at " << root;
    }
    std::size_t files = 0;
    for (const auto* folder : {"agents", "transcripts"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".jsonl" && extension != ".json")) {
                continue;
            }
            const auto text = torvan_test::read_file(entry.path());
            // Goes by the end of the name, so a prefix before transcript.jsonl is allowed.
            const bool compact = entry.path().filename().string().ends_with("transcript.jsonl");
            for (const auto* label : {"", "Cursor"}) {
                expect_same({{{text}, compact, label, 3}}, entry.path().string());
            }
            // Cut in two chunks at a line break in the middle.
            const auto middle = text.find('\n', text.size() / 2);
            // The line break at the cut is dropped, since the end of a chunk already ends the
            // line. For "ab\ncd\n" the search starts at 3 and finds 5, which gives "ab\ncd" and an
            // empty second chunk. A text with no break in its second half is not cut.
            if (middle != std::string::npos) {
                expect_same({{{text.substr(0, middle), text.substr(middle + 1)}, compact, "", 0}},
                            entry.path().string() + " in two chunks");
            }
            ++files;
        }
    }
    // Keeps the test from passing on folders that hold hardly any transcripts.
    EXPECT_GT(files, 20u);
}

struct HostileCase {
    std::string name;
    std::vector<SessionFiles> sessions;
};

class StreamedHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(StreamedHostile, AgreesWithTheWholeTranscript) {
    expect_same(GetParam().sessions, GetParam().name);
}

// Runs a torvan command, so it counts in the torvan usage as well as in the tool breakdown, unlike
// READ.
const std::string BASH =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan sync"}}]}})";
const std::string READ =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{}}]}})";
// An object of another shape than BASH and READ. Behind plain text it shows whether the format was
// still being looked for when this line came.
const std::string CODEX =
    R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}"}})";
// One JSON document over several lines with a single tool call. Its first line is a lone brace, so
// it cannot be read line by line.
const std::string GEMINI_LINES =
    "{\n  \"sessionId\": \"s\",\n  \"messages\": [\n    {\"toolCalls\": [{\"name\": "
    "\"run_shell_command\", \"args\": {\"command\": \"torvan sync\"}}]}\n  ]\n}\n";

SessionFiles plain(std::vector<std::string> files) {
    return {std::move(files), false, "", 0};
}

std::string plain_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "plain text\n";
    }
    return text;
}

std::vector<HostileCase> hostile_cases() {
    // One line of 3 MiB, which at 7 bytes a piece takes about 450,000 feeds to complete.
    const std::string huge =
        R"({"type":"user","message":{"content":")" + std::string(3 << 20, 'x') + R"("}})";
    return {
        {"a cut last line", {{plain({BASH + "\n" + READ.substr(0, READ.size() / 2)})}}},
        {"a huge line", {{plain({READ + "\n" + huge + "\n" + BASH + "\n"})}}},
        {"a NUL", {{plain({BASH + "\n" + "{\"a\":\0}"s + "\n" + READ})}}},
        {"CR LF", {{plain({BASH + "\r\n" + READ + "\r\n\r\n"})}}},
        {"lone CRs", {{plain({BASH + "\r" + READ + "\r"})}}},
        {"invalid UTF-8",
         {{plain({BASH + "\n" + READ.substr(0, 20) + "\xff\xfe" + READ.substr(20)})}}},
        {"a valid line after an invalid one", {{plain({"{\"type\":\n" + BASH + "\n" + READ})}}},
        {"blank lines before, between and after",
         {{plain({" \n\n  " + BASH + "  \n \n\n" + READ + "\t\n\n"})}}},
        {"an empty transcript", {{plain({""})}}},
        {"only white space", {{plain({" \n\t\n"})}}},
        {"a document over lines", {{plain({GEMINI_LINES})}}},
        {"a document over lines with CR LF", {{plain({"\r\n" + GEMINI_LINES + "\r\n"})}}},
        {"a document over chunks",
         {{plain({GEMINI_LINES.substr(0, 40), GEMINI_LINES.substr(40)})}}},
        {"a one-line document then lines",
         {{plain({R"({"sessionId":"s","messages":[]})"
                  "\n" +
                  BASH})}}},
        // The format is told by the first line that is an object, within 64 lines.
        {"not JSON, then an object after 64 lines", {{plain({plain_lines(70) + CODEX})}}},
        {"not JSON, then an object within 64 lines", {{plain({plain_lines(10) + CODEX})}}},
        {"not JSON, then an object on the 64th line", {{plain({plain_lines(63) + CODEX})}}},
        {"not JSON, then an object on the 65th line", {{plain({plain_lines(64) + CODEX})}}},
        {"an empty chunk between chunks", {{plain({BASH, "", READ})}}},
        {"two sessions, the second compact",
         {SessionFiles{{BASH + "\n" + READ}, false, "", 1},
          SessionFiles{{R"({"type":"tool_call","name":"Bash"})"}, true, "", 0}}},
    };
}

// The names of the cases hold spaces and commas, which gtest does not allow, so test_name turns
// them into valid ones.
INSTANTIATE_TEST_SUITE_P(Lines, StreamedHostile, testing::ValuesIn(hostile_cases()),
                         [](const auto& test) { return test_name(test.param.name); });

// What is kept while a format is told (a document spread over lines, or the
// lines sniffed after a first line that is not JSON) ends the reading once it
// passes the bound; a document within it gives its figures.
TEST(StreamedAnalysis, KeepsNoMoreThanItsBoundWhileTellingTheFormat) {
    // GEMINI_LINES has 131 bytes, so the bound is 139: the document fits with 8 bytes to spare.
    const std::size_t bound = GEMINI_LINES.size() + 8;
    // Gives the message of the refusal, or the number of calls when the text was read to its end,
    // so both outcomes compare as text. An exception of another type is not caught and fails the
    // test.
    const auto refusal = [&](const std::string& transcript) {
        d::SessionsStream stream(d::_known_torvan_subcommands(), nullptr, bound);
        stream.begin_session({"t", nullptr, false, "", 0, nullptr});
        d::LineStream lines([&](std::string_view line) { stream.line(line); });
        try {
            Buffer bytes;
            bytes.append(transcript);
            lines.feed(bytes.view());
            lines.finish();
            stream.end_session();
        } catch (const d::TooLargeToHold& e) {
            return std::string(e.what());
        }
        const auto analysis = std::move(stream).result();
        return "read: " + std::to_string(analysis.sessions.at(0).tool_calls) + " call(s)";
    };
    const std::string bytes = " bytes";
    EXPECT_EQ(refusal(GEMINI_LINES), "read: 1 call(s)");
    // The pad member takes the place of the first two bytes and makes the document 29 bytes
    // longer, 21 over the bound. It stays a valid document, so its size alone is the reason for
    // the refusal.
    const std::string padded =
        "{\n  \"pad\": \"" + std::string(16, 'p') + "\",\n" + GEMINI_LINES.substr(2);
    EXPECT_EQ(refusal(padded),
              "a transcript document is larger than " + std::to_string(bound) + bytes);
    // A first line that opens like a document and never becomes one.
    EXPECT_EQ(refusal("{\"type\": \"x\n" + plain_lines(20)),
              "a transcript document is larger than " + std::to_string(bound) + bytes);
    // 20 lines of 11 bytes are 220 bytes: over the bound of 139, yet far from the 64 lines that
    // would end the search for a format.
    EXPECT_EQ(refusal(plain_lines(20)),
              "the first lines of a transcript, which tell its format, are larger than " +
                  std::to_string(bound) + bytes);
}

}  // namespace
}  // namespace entire_test
