// Walking transcript lines in place (the scanner) gives, call for call, what
// the DOM decoding with the general reader behind it gives, for every format
// that is walked a line at a time: on every real transcript and on a table of
// hostile lines.
#include "entire_fixture.hpp"
#include "support/realdata.hpp"
#include "torvan_precommit/agents/entire/formats/format.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace entire_test {
namespace {

using namespace std::string_literals;
namespace d = torvan_precommit::agents::entire::detail;
namespace formats = torvan_precommit::agents::entire::formats;

// The formats compared below. A format that is walked line by line but not listed here gets no
// comparison; gemini_cli and opencode, which the sniffing cases give as whole documents, are left
// out.
constexpr formats::Agent LINE_FORMATS[] = {
    formats::Agent::claude_code, formats::Agent::cursor,      formats::Agent::droid,
    formats::Agent::codex,       formats::Agent::copilot_cli, formats::Agent::pi,
    formats::Agent::antigravity, formats::Agent::compact,
};

// Keeps an absent value apart from an empty one: no value prints as "-", an empty text as "[]",
// and a text that is itself a dash as "[-]".
std::string shown(const std::optional<std::string_view>& text) {
    return text ? "[" + std::string(*text) + "]" : "-";
}

// Every call the walk gives, then its units and whether it was recognised.
std::string walk(formats::Agent agent, const d::TranscriptLines& lines, bool reference,
                 std::size_t* calls = nullptr) {
    const auto& format = formats::format_of(agent);
    std::ostringstream out;
    // Both walkers get the same rules and the same callback, so a difference between two results
    // can only come from how the lines were read.
    const auto make = reference ? format.make_reference_walker : format.make_walker;
    // The call is written out while the callback runs, so its views need not outlive it. The order
    // of calls is part of the text and is therefore compared too.
    auto walker = make(format.rules, [&](const formats::ToolCall& call) {
        out << call.unit << " " << call.name << " server=" << call.server
            << " display=" << call.display_name << " shell=" << shown(call.shell_command)
            << " skill=" << shown(call.skill) << "\n";
        if (calls != nullptr) {
            ++*calls;
        }
    });
    for (const auto line : lines.lines()) {
        walker->line(line);
    }
    // Must follow the last line and precede units() and recognised(), so that whatever the walker
    // still settles at the end is in the totals.
    walker->finish();
    out << "units=" << walker->units() << " recognised=" << walker->recognised();
    return out.str();
}

// Returns the number of calls the reference walks gave, summed over all the formats; one line that
// several formats accept counts once for each. Only the reference walk gets the counter, otherwise
// every call would count twice. The expectations do not stop at a failure, so each format that
// differs is reported.
std::size_t expect_same_walks(const d::TranscriptLines& lines, const std::string& what) {
    std::size_t calls = 0;
    for (const auto agent : LINE_FORMATS) {
        EXPECT_EQ(walk(agent, lines, false), walk(agent, lines, true, &calls))
            << what << " as " << formats::format_of(agent).name;
    }
    return calls;
}

TEST(ScannedLines, WalkAsTheDomDecodingOnEveryRealTranscript) {
    const auto root = torvan_test::realdata_dir();
    if (!std::filesystem::is_directory(root / "agents")) {
        // The real transcripts are optional, so their absence skips the test instead of failing
        // it.
        GTEST_SKIP() << "real data not present at " << root;
    }
    std::size_t files = 0;
    std::size_t calls = 0;
    for (const auto* folder : {"agents", "transcripts"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".jsonl" && extension != ".json")) {
                continue;
            }
            torvan_precommit::util::Buffer text;
            text.append(torvan_test::read_file(entry.path()));
            const auto lines = d::TranscriptLines::from_buffer(std::move(text));
            calls += expect_same_walks(lines, entry.path().string());
            ++files;
        }
    }
    // Guards against passing without having compared anything, as would happen if the folders were
    // empty or the extension filter matched nothing.
    EXPECT_GT(files, 20u);
    EXPECT_GT(calls, 100u);  // the walks did read tool calls
}

// Gives `depth` arrays one inside the other, the innermost empty: nested(2) is "[[]]". Inside an
// object the total depth is one more.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A Claude Code tool call with `extra` members after its name.
std::string call(const std::string& name, const std::string& extra = "") {
    // Both arguments go into the JSON text as they stand. A name can thus carry JSON escapes or
    // broken text, and `extra` must bring its own leading comma: call("A", ",\"name\":\"B\"")
    // gives an object with two names.
    return R"({"type":"tool_use","name":")" + name + "\"" + extra + "}";
}

// The value is raw JSON, not text: skill("0") holds a number and skill("\"named\"") a string. The
// command beside it gives the walk something else to take, so the output shows whether a skill
// value was used or passed over.
std::string skill(const std::string& value) {
    return R"({"type":"tool_use","name":"Skill","input":{"skill":)" + value +
           R"(,"command":"/fallback"}})";
}

// Lines are kept as separate strings, so one can hold a NUL byte or be empty.
struct HostileCase {
    std::string name;
    std::vector<std::string> lines;
};

class ScannedHostile : public testing::TestWithParam<HostileCase> {};

// States no expected calls: the reference walk is the measure, and many of these lines rightly
// give none. The returned count is therefore ignored.
TEST_P(ScannedHostile, WalkAsTheDomDecoding) {
    expect_same_walks(d::TranscriptLines::from_strings(GetParam().lines), GetParam().name);
}

std::vector<HostileCase> hostile_cases() {
    std::string dense = R"({"type":"tool_use","name":"Dense","data":[)";
    // Adds two bytes a turn until the line passes 3 MiB, which makes about 1.57 million array
    // elements. So many values in so few bytes strain a reader that sizes its storage by the
    // text's length.
    while (dense.size() < (3u << 20)) {
        dense += "0,";
    }
    // The loop leaves a comma at the end, so a last element is needed before the bracket for the
    // line to stay valid JSON.
    dense += "0]}";
    // Some lines depend on exact sizes. The object around nested(1023) is itself a level, so
    // Deep1024 is 1024 deep and Deep1025 one deeper. Cutting call("Cut") at 20 bytes stops just
    // after the opening quote of the second member's name. The NUL is added as a std::string
    // literal because a plain one would end at it. Doubled backslashes leave the escape for the
    // JSON reader to decode.
    return {
        {"the formats' own lines",
         {R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"},{"type":"tool_use","name":"Bash","input":{"command":"torvan sync"}}]}})",
          R"({"type":"response_item","payload":{"type":"function_call","name":"shell","namespace":"mcp__torvan","arguments":"{\"command\":[\"bash\",\"-lc\",\"torvan sync\"]}"}})",
          R"({"type":"assistant.message","data":{"toolRequests":[{"name":"bash","arguments":{"command":"torvan x"}}]}})",
          R"({"type":"session","version":3,"id":"root"})",
          R"({"type":"message","id":"a","parentId":"root","message":{"content":[{"type":"toolCall","name":"bash","arguments":{"command":"torvan sync"}}]}})",
          R"({"step_index":1,"type":"x","tool_calls":[{"name":"run_command","args":{"CommandLine":"\"torvan sync\""}}]})",
          R"({"type":"assistant","content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan sync"}}]})"}},
        {"duplicate names: the last wins",
         {call("A", R"(,"name":"B")"), R"({"type":"tool_use","type":"text","name":"C"})",
          R"({"type":"text","name":"D","type":"tool_use"})",
          R"({"type":"response_item","payload":{"type":"function_call","name":"x"},"payload":{"type":"function_call","name":"y"}})",
          R"({"message":{"content":[]},"message":{"content":[{"type":"tool_use","name":"E"}]}})"}},
        {"escapes in names and values",
         {R"({"ty\u0070e":"tool\u005fuse","n\u0061me":"Esc\u0061ped\n\"\/\\"})",
          R"({"type":"tool\u005Fuse","name":"Bash","input":{"comm\u0061nd":"torvan\u0020sync"}})",
          R"({"type":"resp\u006fnse_item","payload":{"type":"function_call","name":"s"}})",
          call("\\ud83d\\ude00 pair"), call("caf\\u00e9")}},
        {"what the fast parser refuses but the general reader takes",
         {call("\\ud800 lone high"), call("\\udc00 lone low"), call("\\ud800\\u0041"),
          call("Big", R"(,"n":123456789012345678901234)"), call("Inf", R"(,"n":1e400)"),
          call("Small", R"(,"n":-9223372036854775809)"),
          R"({"type":"tool_use","name":"Skill","input":{"skill":"\ud800"}})"}},
        {"skill values and their truth",
         {skill("0"), skill("-0"), skill("0.0"), skill("1e-400"), skill("1e400"),
          skill("123456789012345678901234"), skill("\"\""), skill("[]"), skill("{}"), skill("[0]"),
          skill("{\"a\":0}"), skill("false"), skill("true"), skill("null"), skill("\"named\""),
          skill("2.5")}},
        {"not JSON",
         {call("Nan", R"(,"x":NaN)"), call("Garbage") + " x", call("First") + call("Second"),
          "\xEF\xBB\xBF" + call("Bom"), call("Nul") + "\0"s, call("Bad", ",\"x\":\"\xff\""),
          call("Surrogate", ",\"x\":\"\xED\xA0\x80\""), call("Tab", ",\"x\":\"a\tb\""),
          call("Comma", ","), call("Cut").substr(0, 20), "{\"type\":\"tool_use\",\"name\":\"A\"",
          call("Escape", R"(,"x":"\q")"), call("Hex", R"(,"x":"\u12G4")")}},
        {"nesting at and past the depth limit",
         {call("Deep1024", ",\"x\":" + nested(1023)), call("Deep1025", ",\"x\":" + nested(1024))}},
        {"shapes that are not the formats'",
         {R"({"type":"assistant","message":{"content":{"type":"tool_use","name":"NotArray"}}})",
          R"({"type":"assistant","message":{"content":[1,"tool_use",null,[],{"type":"tool_use","name":"Kept"}]}})",
          R"({"type":"assistant","message":"tool_use"})", R"(["tool_use"])", R"("tool_use")", "123",
          "true", "null", "{}", "[]", call("Spaces") + " \r", " \t " + call("Led"),
          R"({"type":"tool_use"})", R"({"type":"tool_use","name":7})",
          R"({"type":"tool_use","name":"Bash","input":"ls"})",
          R"({"type":"tool_use","name":"Bash","input":{"command":["ls"]}})"}},
        {"empty and blank lines", {"", " ", "\t", call("Between"), ""}},
        {"a dense huge line", {dense, call("After")}},
    };
}

// The case names are phrases with spaces, which GoogleTest does not accept in test names, so
// test_name has to turn them into usable ones. They must still differ from each other afterwards.
INSTANTIATE_TEST_SUITE_P(Lines, ScannedHostile, testing::ValuesIn(hostile_cases()),
                         [](const auto& test) { return test_name(test.param.name); });

// The sniffing reads lines in place but tells formats from the lines simdjson
// decodes, as it always has: a first line it refuses tells nothing.
struct SniffCase {
    std::string name;
    std::string text;
    // claude_code is also the answer when nothing tells the format, so the cases below that expect
    // it check that a line was not taken for a pi session.
    formats::Agent agent;
};

class SniffedFormat : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffedFormat, IsToldFromWhatSimdjsonDecodes) {
    torvan_precommit::util::Buffer text;
    text.append(GetParam().text);
    // The text is split into lines here, unlike in the walks above, so a case can hold a document
    // that runs over several lines.
    const auto lines = d::TranscriptLines::from_buffer(std::move(text));
    EXPECT_EQ(formats::detect_format(lines, ""), GetParam().agent);
}

std::vector<SniffCase> sniff_cases() {
    // Stops right after the version's colon: each case adds the value and closes the object, so
    // the cases differ only in what follows.
    const std::string pi_line = R"({"type":"session","version":)";
    std::string dense = pi_line + R"(1,"data":[)";
    while (dense.size() < (3u << 20)) {
        dense += "0,";
    }
    dense += "0]}";
    const auto pi = formats::Agent::pi;
    const auto claude = formats::Agent::claude_code;
    // The version must be a non-zero integer that fits a signed 64-bit number: 9223372036854775807
    // passes and one more does not, nor does 3.0 or 1e2, whole as their values are. Of two
    // versions the last counts, so 0 then 2 is pi. A number or surrogate that is refused spoils
    // the whole line even when its version is 3, whereas 1e-400 merely rounds to zero and is
    // accepted. When the first line tells nothing, a later object can still decide.
    return {
        {"a version", pi_line + "3}", pi},
        {"the largest signed version", pi_line + "9223372036854775807}", pi},
        {"a version beyond signed 64 bits", pi_line + "9223372036854775808}", claude},
        {"a version with a fraction", pi_line + "3.0}", claude},
        {"a version with an exponent", pi_line + "1e2}", claude},
        {"a version of zero", pi_line + "0}", claude},
        {"a version as text", pi_line + "\"3\"}", claude},
        {"the last of two versions", pi_line + R"(0,"version":2})", pi},
        {"an integer beyond 64 bits", pi_line + R"(3,"n":123456789012345678901234})", claude},
        {"a number beyond a double", pi_line + R"(3,"n":-1e400})", claude},
        {"a lone surrogate", pi_line + R"(3,"n":"\ud800"})", claude},
        {"a lone low surrogate", pi_line + R"(3,"n":"x\udc00"})", claude},
        {"a surrogate pair", pi_line + R"(3,"n":"\ud83d\ude00"})", pi},
        {"a tiny number", pi_line + R"(3,"n":1e-400})", pi},
        {"a dense huge first line", dense, pi},
        {"an object after a line that is not JSON",
         "x\n"
         R"({"type":"response_item"})",
         formats::Agent::codex},
        {"an object after a refused one",
         R"({"type":"x","n":1e999})"
         "\n"
         R"({"type":"assistant.message"})",
         formats::Agent::copilot_cli},
        {"a one-line document", R"({"sessionId":"s","messages":[]})", formats::Agent::gemini_cli},
        {"a document over lines", "{\n\"info\": {},\n\"messages\": []\n}",
         formats::Agent::opencode},
    };
}

INSTANTIATE_TEST_SUITE_P(Lines, SniffedFormat, testing::ValuesIn(sniff_cases()),
                         [](const auto& test) { return test_name(test.param.name); });

}  // namespace
}  // namespace entire_test
