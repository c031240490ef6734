// Transcript analysis: tool-call blocks, skills, product keys, the histogram
// cap, and lines that either JSON reader refuses.
#include "entire_fixture.hpp"
#include "support/realdata.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace entire_test {
namespace {

using entire::EntireAdapter;
namespace detail = entire::detail;
using Breakdown = torvan_precommit::agents::base::ToolBreakdown;

// The allowlist is walked from the fixture's host tree once and shared by later calls, so findings
// list is a known subcommand in these cases.
detail::TranscriptAnalysis parse(const std::vector<std::string>& lines) {
    static const detail::SubcommandSet allowlist = detail::known_subcommands_from(host_tree());
    return EntireAdapter::_parse_transcript(detail::TranscriptLines::from_strings(lines),
                                            allowlist);
}

// name and input are raw JSON text and go in as they are, so a string name must bring its own
// quotes, and a case can pass 5 or null to make a name of the wrong type. An empty input leaves
// the member out.
std::string tool(const std::string& name, const std::string& input = "") {
    return R"({"type":"tool_use","id":"t1","name":)" + name +
           (input.empty() ? "" : R"(,"input":)" + input) + "}";
}

// Blocks are joined as they come, with a comma before every one but the first, so a block may also
// be a bare string or an empty array.
std::string assistant(const std::vector<std::string>& blocks) {
    std::string content;
    for (const auto& block : blocks) {
        content += (content.empty() ? "" : ",") + block;
    }
    return R"({"type":"assistant","message":{"role":"assistant","content":[)" + content + "]}}";
}

// The escaped tool_use text sits inside a string value and must not be counted as a block.
const std::string TEXT = R"({"type":"text","text":"Let me look. {\"type\":\"tool_use\"}"})";
// It has a name, but its type is tool_result, so Hidden must not turn up in a breakdown.
const std::string RESULT =
    R"({"type":"tool_result","tool_use_id":"t1","name":"Hidden","content":"secret"})";

// torvan_skills is nullopt when torvan_tool_usage is absent, and breakdown is nullopt when no call
// was counted; neither is the same as an empty list. Lists are compared in order, so keys must
// stand in the order they were first seen.
struct AnalysisCase {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> skills;
    std::optional<std::vector<std::string>> torvan_skills;
    std::optional<Breakdown> breakdown;
};

class ParseTranscript : public testing::TestWithParam<AnalysisCase> {};

TEST_P(ParseTranscript, CountsToolCalls) {
    const auto result = parse(GetParam().lines);
    EXPECT_EQ(result.skills_used, GetParam().skills);
    EXPECT_EQ(
        result.torvan_tool_usage ? std::optional(result.torvan_tool_usage->skills) : std::nullopt,
        GetParam().torvan_skills);
    EXPECT_EQ(result.tool_breakdown, GetParam().breakdown);
}

// The same line with an integer beyond 64 bits as its first member, which
// simdjson refuses: the filtered general reader then decodes it.
std::string with_big_integer(const std::string& line) {
    const auto next = line.find_first_not_of(" \t", 1);
    // Lines that cannot take the new member go back unchanged: non-objects, a lone brace, and an
    // empty object, where the comma after the member would make the JSON invalid. The empty test
    // must come before front(), which is undefined on an empty string.
    if (line.empty() || line.front() != '{' || next == std::string::npos || line[next] == '}') {
        return line;
    }
    // The old opening brace is cut off and a new one put in front, so {"type":"text"} becomes an
    // object with big first and type second.
    return R"({"big":123456789012345678901234567890,)" + line.substr(1);
}

// The expected values are the same ones as in CountsToolCalls, so the two readers must agree on
// duplicates, escapes, bad lines and order. Lines that are not objects pass through unchanged.
TEST_P(ParseTranscript, SameThroughTheGeneralReader) {
    std::vector<std::string> lines;
    for (const auto& line : GetParam().lines) {
        lines.push_back(with_big_integer(line));
    }
    const auto result = parse(lines);
    EXPECT_EQ(result.skills_used, GetParam().skills);
    EXPECT_EQ(
        result.torvan_tool_usage ? std::optional(result.torvan_tool_usage->skills) : std::nullopt,
        GetParam().torvan_skills);
    EXPECT_EQ(result.tool_breakdown, GetParam().breakdown);
}

const std::string SKILL_T = tool(R"("Skill")", R"({"skill":"torvan-review"})");

// Of the six Bash calls, findings list and setup match the allowlist and get torvan:cli keys; git
// status, the unlisted deploy, a missing input and a numeric command stay under Bash, which counts
// 4. A Skill call counts even when no skill name can be read. command stands in for an empty
// skill, so {} yields empty-object, while [0] and {"a":[1]} are non-empty values of the wrong type
// and yield nothing. The bare mcp__torvan__ adds no key. An invalid byte, a byte order mark or a
// cut line costs the call on that line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTranscript,
    testing::Values(
        AnalysisCase{"ordinary_tool_among_other_blocks",
                     {assistant({TEXT, tool(R"("Read")", R"({"file_path":"/x"})"), RESULT})},
                     {},
                     std::nullopt,
                     Breakdown{{"Read", 1}}},
        AnalysisCase{
            "top_level_tool_line", {tool(R"("Grep")")}, {}, std::nullopt, Breakdown{{"Grep", 1}}},
        AnalysisCase{"nested_first_then_the_line_itself",
                     {R"({"type":"tool_use","name":"Outer","message":{"content":[)" +
                      tool(R"("Inner")") + "]}}"},
                     {},
                     std::nullopt,
                     Breakdown{{"Inner", 1}, {"Outer", 1}}},
        AnalysisCase{"product_skill_three_times",
                     {assistant({SKILL_T}), assistant({SKILL_T, SKILL_T})},
                     {"torvan-review"},
                     std::vector<std::string>{"torvan-review"},
                     Breakdown{{"Skill", 3}}},
        AnalysisCase{"empty_skill_uses_command",
                     {assistant({tool(R"("Skill")", R"({"skill":"","command":"pdf"})")})},
                     {"pdf"},
                     std::nullopt,
                     Breakdown{{"Skill", 1}}},
        AnalysisCase{"skill_without_input_or_name",
                     {assistant({tool(R"("Skill")"), tool(R"("Skill")", R"({"skill":7})"),
                                 tool(R"("Skill")", R"({"skill":null,"command":["x"]})"),
                                 tool(R"("Skill")", R"("torvan-x")")})},
                     {},
                     std::nullopt,
                     Breakdown{{"Skill", 4}}},
        AnalysisCase{"skills_in_first_seen_order",
                     {assistant({tool(R"("Skill")", R"({"skill":"b"})"),
                                 tool(R"("Skill")", R"({"skill":"torvan-a"})"),
                                 tool(R"("Skill")", R"({"skill":"b"})")})},
                     {"b", "torvan-a"},
                     std::vector<std::string>{"torvan-a"},
                     Breakdown{{"Skill", 3}}},
        AnalysisCase{"mcp_tools",
                     {assistant({tool(R"("mcp__torvan__get_rules")"), tool(R"("mcp__torvan__")"),
                                 tool(R"("mcp__github__create_issue")"),
                                 tool(R"("mcp__torvan__get_rules")")})},
                     {},
                     std::nullopt,
                     Breakdown{{"torvan:mcp:get_rules", 2}, {"mcp__github__create_issue", 1}}},
        AnalysisCase{
            "bash_calls",
            {assistant({tool(R"("Bash")", R"({"command":"torvan findings list --json"})"),
                        tool(R"("Bash")", R"({"command":"git status"})"),
                        tool(R"("Bash")", R"({"command":"torvan setup /home/me/secret"})"),
                        tool(R"("Bash")", R"({"command":"torvan deploy"})"), tool(R"("Bash")"),
                        tool(R"("Bash")", R"({"command":5})")})},
            {},
            std::nullopt,
            Breakdown{{"torvan:cli:findings list", 1}, {"Bash", 4}, {"torvan:cli:setup", 1}}},
        AnalysisCase{"names_that_are_not_counted",
                     {assistant({R"({"type":"tool_use"})", tool("5"), tool(R"("")"), tool("null"),
                                 R"({"type":"tool_result","name":"X"})", R"("tool_use")", "[]"})},
                     {},
                     std::nullopt,
                     std::nullopt},
        AnalysisCase{
            "wrong_shapes_are_passed_over",
            {R"({"message":"text"})", R"({"message":{"content":{"type":"tool_use","name":"A"}}})",
             R"({"message":[{"content":[]}]})", R"([{"type":"tool_use","name":"A"}])", "42",
             R"("x")", R"({"type":"TOOL_USE","name":"A"})"},
            {},
            std::nullopt,
            std::nullopt},
        AnalysisCase{"empty_and_invalid_lines_only",
                     {"", "   ", "{", "not json", R"({"type":"tool_use","name":"A"} trailing)",
                      R"({"type":"tool_use","name":NaN})"},
                     {},
                     std::nullopt,
                     std::nullopt},
        AnalysisCase{"a_bad_line_costs_only_itself",
                     {tool(R"("A")"), "{\"type\":\"tool_use\",\"name\":\"B\xFF\"}", tool(R"("C")"),
                      "\xEF\xBB\xBF" + tool(R"("D")"), tool(R"("E")").substr(0, 20)},
                     {},
                     std::nullopt,
                     Breakdown{{"A", 1}, {"C", 1}}},
        AnalysisCase{"integer_beyond_64_bits_is_valid_json",
                     {R"({"type":"tool_use","name":"Big","n":123456789012345678901234567890})"},
                     {},
                     std::nullopt,
                     Breakdown{{"Big", 1}}},
        // Valid JSON that simdjson refuses; NUL padding after a line is not JSON.
        AnalysisCase{"valid_lines_simdjson_refuses",
                     {R"({"type":"tool_use","name":"Inf","n":1e400})",
                      R"({"type":"tool_use","name":"Lone","text":"\ud800"})",
                      R"({"type":"tool_use","name":"\udc00"})",
                      std::string(R"({"type":"tool_use","name":"Padded"})") + '\0' + '\0'},
                     {},
                     std::nullopt,
                     Breakdown{{"Inf", 1}, {"Lone", 1}, {"\xED\xB0\x80", 1}}},
        AnalysisCase{"skill_values_of_every_kind",
                     {tool(R"("Skill")", R"({"skill":[0],"command":"by-command"})"),
                      tool(R"("Skill")", R"({"skill":{},"command":"empty-object"})"),
                      tool(R"("Skill")", R"({"skill":{"a":[1]},"command":"unused"})"),
                      tool(R"("Skill")", R"({"skill":"torvan-x","skill":"torvan-last"})")},
                     {"empty-object", "torvan-last"},
                     std::vector<std::string>{"torvan-last"},
                     Breakdown{{"Skill", 4}}},
        // Last of duplicate keys wins, whichever reader decodes the line.
        AnalysisCase{
            "duplicate_keys_last_wins",
            {R"({"type":"tool_use","name":"First","name":"Last"})",
             R"({"type":"tool_use","name":"First","name":"Late","n":123456789012345678901234567890})",
             R"({"type":"tool_use","type":"text","name":"Hidden"})",
             R"({"type":"text","type":"tool_use","name":"Shown"})"},
            {},
            std::nullopt,
            Breakdown{{"Last", 1}, {"Late", 1}, {"Shown", 1}}},
        // The type value written with escapes is still the string tool_use.
        AnalysisCase{"escaped_tool_use_type_counted",
                     {R"({"type":"tool\u005fuse","name":"A"})",
                      R"({"type":"\u0074ool_us\u0065","name":"B"})",
                      R"({"message":{"content":[{"type":"tool_u\u0073e","name":"C"}]}})",
                      R"({"type":"tool\u005Fuse","name":"D"})"},
                     {},
                     std::nullopt,
                     Breakdown{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}}},
        AnalysisCase{"unicode_names_kept",
                     {tool("\"Lese\\u00e4\""), tool("\"Lese\xC3\xA4\"")},
                     {},
                     std::nullopt,
                     Breakdown{{"Lese\xC3\xA4", 2}}}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(MayHoldToolCall, PassesOverOnlyLinesThatCannotSpellTheType) {
    const struct {
        std::string line;
        bool may;
    } cases[] = {
        {R"({"type":"tool_use"})", true},
        {R"({"type":"tool\u005fuse"})", true},
        {R"({"type":"\u0054ool_use"})", false},  // \u0054 is T, not t
        {R"({"type":"tool_result","tool_use_id":"x","content":"a\nb \u001b[31m"})", false},
        {R"({"type":"text","text":"a tool_use block"})", false},
        {R"({"x":"\\u0074"})", true},  // an escaped backslash: parsed, harmlessly
        {R"(tool_use\u00)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::may_hold_tool_call(c.line), c.may) << c.line;
    }
}

TEST(ParseTranscript, AbsurdNestingIsSkippedWithoutCrashing) {
    // The first line never closes its 200000 arrays; the second one does, which makes it
    // well-formed JSON. A reader that recursed once per level could exhaust the stack on either,
    // so both must be given up and the next line still counted.
    const std::string deep(200000, '[');
    const auto result = parse({deep, deep + std::string(200000, ']'), tool(R"("Kept")")});
    EXPECT_EQ(result.tool_breakdown, (Breakdown{{"Kept", 1}}));
}

TEST(IterToolUseBlocks, YieldsNestedBlocksThenTheLine) {
    const auto entry = Json::parse(
        R"({"type":"tool_use","name":"L","message":{"content":[{"type":"tool_use","name":"A"},{"type":"text"},7,{"type":"tool_use","name":"B"}]}})");
    // The result holds pointers into entry, so entry has to outlive blocks. The last pointer is
    // entry itself, as it is a tool_use line too; the text block and the 7 are left out.
    const auto blocks = detail::_iter_tool_use_blocks(entry);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ((*blocks[0])["name"], "A");
    EXPECT_EQ((*blocks[1])["name"], "B");
    EXPECT_EQ(blocks[2], &entry);
    EXPECT_TRUE(detail::_iter_tool_use_blocks(Json::array()).empty());
}

// Keys run k0, k1 and so on with a count of 1, except that k0 takes first_count. Equal counts
// leave the order of insertion to decide which keys are kept.
Breakdown distinct_keys(int count, int first_count = 1) {
    Breakdown counter;
    for (int i = 0; i < count; ++i) {
        counter.emplace_back("k" + std::to_string(i), i == 0 ? first_count : 1);
    }
    return counter;
}

TEST(CapHistogram, FiftyKeysStayAsTheyAre) {
    const auto counter = distinct_keys(50);
    EXPECT_EQ(detail::_cap_histogram(counter), counter);
}

TEST(CapHistogram, FoldsTheRestIntoOtherKeepingEarlierKeysOnTies) {
    auto counter = distinct_keys(51);
    // With 51 equal counts, k50 comes last and is the one key folded, giving other a count of 1.
    auto expected = distinct_keys(50);
    expected.emplace_back("other", 1);
    EXPECT_EQ(detail::_cap_histogram(counter), expected);

    // Highest counts first; ties keep first-seen order.
    counter = distinct_keys(55);
    // k54 with 9 and k3 with 4 move to the front. The other 48 places go to k0 to k48 without k3,
    // which leaves k49 to k53, five counts of 1, for other.
    counter[54].second = 9;
    counter[3].second = 4;
    const auto capped = detail::_cap_histogram(counter);
    ASSERT_EQ(capped.size(), 51u);
    EXPECT_EQ(capped[0], (std::pair<std::string, std::int64_t>{"k54", 9}));
    EXPECT_EQ(capped[1], (std::pair<std::string, std::int64_t>{"k3", 4}));
    EXPECT_EQ(capped[2].first, "k0");
    EXPECT_EQ(capped[49].first, "k48");
    EXPECT_EQ(capped[50], (std::pair<std::string, std::int64_t>{"other", 5}));
}

TEST(CapHistogram, ToolNamedOtherAbsorbsTheRemainder) {
    auto counter = distinct_keys(60);
    // The real key other replaces k10. It ranks first with 3, followed by 49 single keys up to
    // k49, and k50 to k59 add 10 to it. No second other is appended, so the size stays 50.
    counter[10] = {"other", 3};
    const auto capped = detail::_cap_histogram(counter);
    ASSERT_EQ(capped.size(), 50u);
    EXPECT_EQ(capped[0], (std::pair<std::string, std::int64_t>{"other", 3 + 10}));
    std::int64_t total = 0;
    for (const auto& [key, count] : capped) {
        total += count;
    }
    EXPECT_EQ(total, 62);
}

TEST(CapHistogram, HugeCountsSaturate) {
    const auto max = std::numeric_limits<std::int64_t>::max();
    Breakdown counter;
    for (int i = 0; i < 53; ++i) {
        // Three keys are left over, each at the 64-bit maximum. Adding them plainly would
        // overflow, which is undefined for signed integers, so the sum has to stop at the maximum.
        counter.emplace_back("k" + std::to_string(i), max);
    }
    const auto capped = detail::_cap_histogram(counter);
    ASSERT_EQ(capped.size(), 51u);
    EXPECT_EQ(capped[49].first, "k49");
    EXPECT_EQ(capped.back(), (std::pair<std::string, std::int64_t>{"other", max}));
}

TEST(ParseTranscript, RealTranscriptsParse) {
    const std::filesystem::path folder = torvan_test::realdata_dir() / "transcripts";
    // The samples are optional. GTEST_SKIP returns from the test here, before the iterator, which
    // throws on a missing folder.
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << "real data not present at " << folder;
    }
    std::size_t files = 0;
    std::int64_t calls = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") {
            continue;
        }
        torvan_precommit::util::Buffer buffer;
        buffer.append(torvan_test::read_file(entry.path()));
        // No allowlist is handed in, so the call relies on its default. The buffer is moved in and
        // must not be read afterwards.
        const auto result = EntireAdapter::_parse_transcript(
            detail::TranscriptLines::from_buffer(std::move(buffer)));
        ++files;
        if (result.tool_breakdown) {
            // The extra 1 is the other key that folding may append.
            EXPECT_LE(result.tool_breakdown->size(), detail::HISTOGRAM_KEY_CAP + 1);
            for (const auto& [key, count] : *result.tool_breakdown) {
                EXPECT_GE(count, 1) << key;
                calls += count;
            }
        }
    }
    // Without these two checks an empty folder would pass, as the loop would have nothing to test.
    EXPECT_GT(files, 0u);
    EXPECT_GT(calls, 0);
}

}  // namespace
}  // namespace entire_test
