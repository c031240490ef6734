// Every agent's transcript format, on the real sessions of realdata/agents put
// into real checkpoints: the histogram, skills and product calls as the
// agents' rules give them. Expected values were counted by
// data/count_agent_fixtures.py, which reads the files on its own.
#include "entire_fixture.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/formats/format.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"

#include <gtest/gtest.h>

namespace entire_test {
namespace {

using entire::EntireAdapter;
using torvan_precommit::agents::base::AgentTelemetry;
using torvan_precommit::agents::base::ToolBreakdown;
namespace formats = entire::formats;

// The fixture names below are relative to this folder. The tests that read it check that it exists
// and skip themselves otherwise; the tests with inline transcripts run without it.
const std::filesystem::path AGENTS = std::filesystem::path(TORVAN_REALDATA_DIR) / "agents";

std::string fixture(const std::string& name) {
    return torvan_test::read_file(AGENTS / name);
}

// An empty label and a start of 0 leave their keys out instead of writing empty values, so a case
// without a label tests metadata that has no "agent" at all.
std::string session_metadata(const std::string& label, int start = 0) {
    Json meta = {{"session_id", "s"}, {"token_usage", {{"output_tokens", 1}}}};
    if (!label.empty()) {
        meta["agent"] = label;
    }
    if (start != 0) {
        meta["checkpoint_transcript_start"] = start;
    }
    return meta.dump();
}

// Tests fill this by position, as in {text, "Claude Code", false, 1}, so the order of the fields
// is part of its use: a swap of label and transcript would still compile.
struct Session {
    std::string transcript;
    std::string label;
    bool compact = false;
    int start = 0;
};

// The files of checkpoint aa/bbccddeeff holding `sessions` in folders 0, 1, ...
FileTree checkpoint_files(const std::vector<Session>& sessions) {
    FileTree files;
    Json entries = Json::array();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const auto folder = "aa/bbccddeeff/" + std::to_string(i) + "/";
        // The flag only picks the file name; the text itself must already be in the matching form.
        // The root metadata points at whichever name was chosen.
        const auto name = sessions[i].compact ? "transcript.jsonl" : "full.jsonl";
        files[folder + "metadata.json"] = session_metadata(sessions[i].label, sessions[i].start);
        files[folder + name] = sessions[i].transcript;
        // Paths inside the metadata begin with "/", while the keys of the file tree do not: the
        // entry "/aa/bbccddeeff/0/full.jsonl" refers to the file "aa/bbccddeeff/0/full.jsonl".
        entries.push_back(
            {{"metadata", "/" + folder + "metadata.json"}, {"transcript", "/" + folder + name}});
    }
    // The root metadata is written last because it needs the finished list, whose order is that of
    // `sessions`.
    files["aa/bbccddeeff/metadata.json"] =
        Json{{"cli_version", "0.9.0"}, {"sessions", entries}}.dump();
    return files;
}

// Takes the whole way a user's call takes: the sessions are stored as one checkpoint, a commit is
// made for its id, and the adapter is asked about that commit. The id aabbccddeeff is the folder
// aa/bbccddeeff without its slash, so the two must change together.
std::optional<AgentTelemetry> telemetry_of(const std::vector<Session>& sessions) {
    CheckpointRepo repo;
    repo.checkpoints(checkpoint_files(sessions));
    const auto commit = repo.commit_for("aabbccddeeff");
    return EntireAdapter({}, host_tree()).get_telemetry_for_commit(commit, repo.path());
}

// One real file and what must be read from it. An empty histogram stands for a record whose
// tool_breakdown is unset, not for one that holds an empty histogram.
struct FixtureCase {
    std::string file;
    std::string label;  // the session's "agent", wrong on purpose in places
    formats::Agent agent;
    ToolBreakdown histogram;
    std::vector<std::string> skills;
};

class AgentFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Checks each file twice: first that its format is recognised from the lines and the label, then
// that the counts are right when the same text is read back from a checkpoint. A failure of both
// points to the detection, a failure of the second alone to the counting or the storing.
TEST_P(AgentFixtures, CountEachCallOnceUnderTheAgentsOwnName) {
    if (!std::filesystem::is_directory(AGENTS)) {
        GTEST_SKIP() << "real data not present at " << AGENTS;
    }
    const auto& c = GetParam();
    const auto text = fixture(c.file);
    const bool compact = c.agent == formats::Agent::compact;
    // Compact cases do not go through detect_format here. They are stored as transcript.jsonl and
    // judged by their counts alone.
    if (!compact) {
        auto buffer = torvan_precommit::util::Buffer();
        buffer.append(text);
        // The buffer is moved into the lines, so `text` stays intact for the checkpoint stored
        // below.
        const auto lines = entire::detail::TranscriptLines::from_buffer(std::move(buffer));
        EXPECT_EQ(formats::detect_format(lines, c.label), c.agent);
    }
    const auto record = telemetry_of({{text, c.label, compact}});
    ASSERT_TRUE(record.has_value());
    // The Copilot file without expected calls takes this branch: the field must be absent, and an
    // empty histogram would fail.
    if (c.histogram.empty()) {
        EXPECT_EQ(record->tool_breakdown, std::nullopt);
    } else {
        EXPECT_EQ(record->tool_breakdown, c.histogram);
    }
    // Here an unset skills_used and an empty list count as the same, unlike the histogram above.
    EXPECT_EQ(record->skills_used.value_or(std::vector<std::string>{}), c.skills);
}

using A = formats::Agent;
// Several labels contradict the content or are missing, and the expected agent is still the one
// the lines show: a Codex file labelled "Claude Code" must come out as codex. Session bba56bfc5e94
// appears as a full and as a compact transcript with equal expected counts and skills, so a change
// that alters one reading but not the other fails.
INSTANTIATE_TEST_SUITE_P(
    Real, AgentFixtures,
    ::testing::Values(
        // Labelled Gemini CLI though it holds Claude Code lines, as real sessions do.
        FixtureCase{"claude-code/entireio-cli_37995ebed6e4_0_full.jsonl",
                    "Gemini CLI",
                    A::claude_code,
                    {{"WebFetch", 3}, {"Read", 2}, {"Edit", 1}, {"mcp__ide__getDiagnostics", 1}},
                    {}},
        FixtureCase{"claude-code/entireio-skills_bba56bfc5e94_0_full.jsonl",
                    "Claude Code",
                    A::claude_code,
                    {{"Agent", 2},
                     {"ToolSearch", 2},
                     {"WebFetch", 1},
                     {"Read", 3},
                     {"Glob", 1},
                     {"Skill", 1},
                     {"Write", 2},
                     {"ExitPlanMode", 1},
                     {"Edit", 1},
                     {"Bash", 7}},
                    {"superpowers:brainstorming"}},
        FixtureCase{"codex/agentv_96eca76f596a_0_full.head.jsonl",
                    "Codex",
                    A::codex,
                    {{"exec_command", 17}, {"mcp__deepwiki__ask_question", 2}},
                    {}},
        // No label at all.
        FixtureCase{"codex/agentv_a392ff332928_0_full.jsonl",
                    "",
                    A::codex,
                    {{"exec_command", 20}, {"update_plan", 2}, {"apply_patch", 1}},
                    {}},
        FixtureCase{"codex/entireio-skills_01da544acf74_0_full.jsonl",
                    "Claude Code",
                    A::codex,
                    {{"exec_command", 2}},
                    {}},
        FixtureCase{"copilot-cli/agentv_269e1b9e5502_0_full.head.jsonl",
                    "Copilot CLI",
                    A::copilot_cli,
                    {{"bash", 23}, {"stop_bash", 1}},
                    {}},
        FixtureCase{
            "copilot-cli/agentv_db325365b92c_0_full.jsonl", "Copilot CLI", A::copilot_cli, {}, {}},
        FixtureCase{
            "cursor/real_session_tool_use.jsonl",
            "Cursor",
            A::cursor,
            {{"Shell", 2}, {"Write", 1}, {"Read", 1}, {"StrReplace", 1}, {"Glob", 1}, {"Grep", 1}},
            {}},
        FixtureCase{"factoryai-droid/droid_full.jsonl",
                    "",
                    A::droid,
                    {{"Write", 1}, {"Read", 1}, {"Edit", 1}},
                    {}},
        // A real Gemini document labelled "Agent".
        FixtureCase{"gemini-cli/attribution_session.json",
                    "Agent",
                    A::gemini_cli,
                    {{"run_shell_command", 1}, {"read_file", 2}, {"glob", 1}},
                    {}},
        FixtureCase{"gemini-cli/entireio-cli_9c53780d06b7_0_full.jsonl",
                    "",
                    A::gemini_cli,
                    {{"write_file", 1}, {"run_shell_command", 3}},
                    {}},
        FixtureCase{"gemini-cli/entireio-cli_ab2b9748b105_0_full.jsonl",
                    "Gemini CLI",
                    A::gemini_cli,
                    {{"write_file", 1}, {"run_shell_command", 6}, {"read_file", 2}},
                    {}},
        FixtureCase{"opencode/attribution_export.json",
                    "OpenCode",
                    A::opencode,
                    {{"bash", 1}, {"read", 1}, {"task", 1}, {"skill", 1}},
                    {"artifact-design"}},
        FixtureCase{"opencode/opencode2_tools.json",
                    "",
                    A::opencode,
                    {{"write", 1}, {"edit", 1}, {"shell", 1}},
                    {}},
        FixtureCase{"pi/pi_full.jsonl", "Pi", A::pi, {{"write", 1}}, {}},
        FixtureCase{"antigravity/transcript_sample.jsonl",
                    "",
                    A::antigravity,
                    {{"list_dir", 2}, {"run_command", 2}, {"list_permissions", 1}},
                    {}},
        FixtureCase{"compact/entireio-skills_v2main_bba56bfc5e94_0_transcript.jsonl",
                    "Claude Code",
                    A::compact,
                    {{"Agent", 2},
                     {"ToolSearch", 2},
                     {"WebFetch", 1},
                     {"Read", 3},
                     {"Glob", 1},
                     {"Skill", 1},
                     {"Write", 2},
                     {"ExitPlanMode", 1},
                     {"Edit", 1},
                     {"Bash", 7}},
                    {"superpowers:brainstorming"}}));

// Three sessions of different agents share one checkpoint, and their counts are joined in one
// histogram. Names are not translated between agents: Gemini's write_file and Droid's Write do the
// same kind of work but keep separate entries.
TEST(AgentFormats, MergesThreeAgentsInSessionOrder) {
    if (!std::filesystem::is_directory(AGENTS)) {
        GTEST_SKIP() << "real data not present at " << AGENTS;
    }
    const auto record =
        telemetry_of({{fixture("codex/entireio-skills_01da544acf74_0_full.jsonl"), "Codex"},
                      {fixture("gemini-cli/entireio-cli_9c53780d06b7_0_full.jsonl"), "Gemini CLI"},
                      {fixture("factoryai-droid/droid_full.jsonl"), "Factory AI Droid"}});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tool_breakdown, (ToolBreakdown{{"exec_command", 2},
                                                     {"write_file", 1},
                                                     {"run_shell_command", 3},
                                                     {"Write", 1},
                                                     {"Read", 1},
                                                     {"Edit", 1}}));
}

// Wraps a payload in the outer line of a Codex response item. The payload is pasted in as it is,
// so it must be the text of a complete JSON object on one line.
std::string codex_call(const std::string& payload) {
    return R"({"timestamp":"t","type":"response_item","payload":)" + payload + "}";
}

// Covers the forms in which a Codex session can call the product: a command string, an argument
// list, a shell given a script, and an MCP tool named with or without a namespace. The `arguments`
// value is itself JSON inside a string, hence the double escaping.
TEST(AgentFormats, CodexCallsOfTheProductCountUnderProductKeys) {
    const std::string transcript =
        R"({"timestamp":"t","type":"session_meta","payload":{"id":"x"}})"
        "\n" +
        codex_call(
            R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"torvan findings list --json\",\"workdir\":\"/w\"}","call_id":"c1"})") +
        "\n"
        R"({"timestamp":"t","type":"event_msg","payload":{"type":"exec_command_end","call_id":"c1","command":["torvan","findings","list"]}})"
        "\n" +
        codex_call(
            R"({"type":"function_call","namespace":"mcp__torvan","name":"list_findings","arguments":"{}","call_id":"c2"})") +
        "\n" +
        codex_call(
            R"({"type":"function_call","name":"mcp__torvan__show_finding","arguments":"{}","call_id":"c3"})") +
        "\n" +
        codex_call(
            R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"torvan status | head\"]}","call_id":"c4"})") +
        "\n" +
        codex_call(
            R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"torvan\",\"sync\"]}","call_id":"c5"})") +
        "\n" +
        codex_call(
            R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls\"}","call_id":"c6"})") +
        "\n" + codex_call(R"({"type":"web_search_call","status":"completed"})") + "\n";
    // The exec_command_end event repeats call c1 and must not count again, and the web_search_call
    // adds no entry. That leaves six calls, c1 to c6.
    const auto record = telemetry_of({{transcript, "Codex"}});
    ASSERT_TRUE(record.has_value());
    // The key keeps the subcommand and drops what follows: c1's "torvan findings list --json"
    // gives "findings list", and c4's "torvan status | head", run through bash -lc, gives
    // "status". Call c6 runs plain ls, so it stays under the tool's own name.
    EXPECT_EQ(record->tool_breakdown, (ToolBreakdown{{"torvan:cli:findings list", 1},
                                                     {"torvan:mcp:list_findings", 1},
                                                     {"torvan:mcp:show_finding", 1},
                                                     {"torvan:cli:status", 1},
                                                     {"torvan:cli:sync", 1},
                                                     {"exec_command", 1}}));
}

// The namespace and name as the call gives them, and the key they must be counted under.
struct NamespacedCase {
    std::string name_space;
    std::string name;
    std::string key;
};

class CodexNamespacedMcp : public testing::TestWithParam<NamespacedCase> {};

// A Codex MCP call named beside its namespace counts under the flat name
// mcp__<server>__<tool>, the server and tool being those the session's own
// mcp_tool_call_end names (server codex_apps, tool github_fetch_pr for the
// first case; server deepwiki, tool ask_question in realdata's Codex session).
TEST_P(CodexNamespacedMcp, CountsUnderTheFlatName) {
    // The session_meta line comes first, as in the other Codex transcripts here, followed by the
    // single call under test. Its `arguments` is the text "{}", a string and not an object.
    const std::string transcript = R"({"timestamp":"t","type":"session_meta","payload":{"id":"x"}})"
                                   "\n" +
                                   codex_call(Json{
                                       {"type", "function_call"},
                                       {"namespace", GetParam().name_space},
                                       {"name", GetParam().name},
                                       {"arguments", "{}"},
                                       {"call_id",
                                        "c1"}}.dump());
    const auto record = telemetry_of({{transcript, "Codex"}});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tool_breakdown, (ToolBreakdown{{GetParam().key, 1}}));
}

// The joint between the two halves varies. "mcp__deepwiki" and "ask_question" need "__" between
// them, "mcp__deepwiki__" already ends in it and must not get a second one, and "_fetch_pr"
// continues the tool name begun in the namespace, so it is joined directly. In the last case
// "findings" and "_list" become the tool findings_list of the product's server. Tests are named by
// namespace alone, and Google Test needs distinct names, so a new case needs a namespace of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodexNamespacedMcp,
    testing::Values(
        NamespacedCase{"mcp__codex_apps__github", "_fetch_pr", "mcp__codex_apps__github_fetch_pr"},
        NamespacedCase{"mcp__deepwiki", "ask_question", "mcp__deepwiki__ask_question"},
        NamespacedCase{"mcp__deepwiki__", "ask_question", "mcp__deepwiki__ask_question"},
        NamespacedCase{"mcp__torvan", "list_findings", "torvan:mcp:list_findings"},
        NamespacedCase{"mcp__torvan__findings", "_list", "torvan:mcp:findings_list"}),
    [](const auto& test_info) { return test_name(test_info.param.name_space); });

// Older compact transcripts of Codex sessions keep exec_command and its
// "cmd": the same calls count under the same keys in both files.
TEST(AgentFormats, CompactCodexShellCallsCountAsTheirFullLinesDo) {
    // The inner dump makes the text of the arguments object, and the outer dump quotes and escapes
    // that text as a JSON string, the form a full Codex line carries.
    const auto full_call = [](const std::string& cmd) {
        return codex_call(R"({"type":"function_call","name":"exec_command","arguments":)" +
                          Json(Json{{"cmd", cmd}, {"workdir", "/w"}}.dump()).dump() +
                          R"(,"call_id":"c"})");
    };
    // The compact form differs in two ways that matter here: the call sits in an assistant line's
    // content list, and its input is a plain object instead of JSON inside a string.
    const auto compact_call = [](const std::string& cmd) {
        return Json{{"v", 1},
                    {"agent", "codex"},
                    {"type", "assistant"},
                    {"content",
                     {{{"type", "tool_use"},
                       {"id", "c"},
                       {"name", "exec_command"},
                       {"input", {{"cmd", cmd}, {"workdir", "/w"}}}}}}}
            .dump();
    };
    // Both calls carry the id "c" and are still expected to count separately. The last line has no
    // line feed at its end, so it must be read without one.
    const std::string full = R"({"timestamp":"t","type":"session_meta","payload":{"id":"x"}})"
                             "\n" +
                             full_call("torvan findings list --json") + "\n" + full_call("ls");
    const std::string compact =
        compact_call("torvan findings list --json") + "\n" + compact_call("ls");
    const ToolBreakdown expected{{"torvan:cli:findings list", 1}, {"exec_command", 1}};
    // The third field stores the second session as transcript.jsonl. Both readings are held
    // against the same histogram, which is what the test is about.
    for (const auto& session : {Session{full, "Codex"}, Session{compact, "Codex", true}}) {
        // Names the form in the failure message, since both passes run the same checks.
        SCOPED_TRACE(session.compact ? "compact" : "full");
        const auto record = telemetry_of({session});
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->tool_breakdown, expected);
    }
}

TEST(AgentFormats, EachAgentsShellMcpAndSkillRules) {
    // One call of each kind per agent, in the agent's own words.
    const auto gemini =
        R"json({"sessionId":"s","messages":[{"type":"gemini","toolCalls":[
            {"id":"1","name":"run_shell_command","args":{"command":"torvan status"}},
            {"id":"2","name":"list_findings","displayName":"list_findings (torvan MCP Server)","args":{}},
            {"id":"3","name":"torvan__show_finding","args":{}},
            {"id":"4","name":"activate_skill","args":{"name":"torvan-review"}}]}]})json";
    // OpenCode joins server and tool with one underscore, so torvan_list_findings is the tool
    // list_findings. The "pdf" skill is a skill used, but not one of the product's.
    const auto opencode =
        R"({"info":{},"messages":[{"info":{"role":"assistant"},"parts":[
            {"type":"tool","tool":"bash","state":{"input":{"command":"torvan sync"}}},
            {"type":"tool","tool":"torvan_list_findings","state":{"input":{}}},
            {"type":"tool","tool":"skill","state":{"input":{"name":"pdf"}}}]}]})";
    // Copilot joins server and tool with a hyphen. The tool.execution_start line reports the start
    // of t1, which was already requested above, and must not count a second time.
    const auto copilot =
        R"({"type":"session.start","data":{}})"
        "\n"
        R"({"type":"assistant.message","data":{"toolRequests":[{"toolCallId":"t1","name":"bash","arguments":{"command":"torvan setup /x"}},{"toolCallId":"t2","name":"torvan-list_findings","arguments":{}}]}})"
        "\n"
        R"({"type":"tool.execution_start","data":{"toolCallId":"t1","toolName":"bash"}})";
    // The command line arrives wrapped in a further pair of quotation marks, which have to be
    // taken off before the product's name can be found at its start.
    const auto antigravity =
        R"({"step_index":2,"type":"PLANNER_RESPONSE","tool_calls":[{"name":"run_command","args":{"CommandLine":"\"torvan findings show X\""}}]})";
    // No session has a label, so each format has to be recognised from its content alone.
    const auto record =
        telemetry_of({{gemini, ""}, {opencode, ""}, {copilot, ""}, {antigravity, ""}});
    ASSERT_TRUE(record.has_value());
    // Three agents call list_findings, each naming it in its own way, and the calls add up to 3
    // under one key. Skill calls keep the tool's name here (activate_skill, skill), while the
    // skill itself goes to skills_used.
    EXPECT_EQ(record->tool_breakdown, (ToolBreakdown{{"torvan:cli:status", 1},
                                                     {"torvan:mcp:list_findings", 3},
                                                     {"torvan:mcp:show_finding", 1},
                                                     {"activate_skill", 1},
                                                     {"torvan:cli:sync", 1},
                                                     {"skill", 1},
                                                     {"torvan:cli:setup", 1},
                                                     {"torvan:cli:findings show", 1}}));
    // skills_used lists the skills of all four sessions, Gemini's before OpenCode's.
    EXPECT_EQ(record->skills_used, (std::vector<std::string>{"torvan-review", "pdf"}));
    ASSERT_TRUE(record->torvan_tool_usage.has_value());
    // The product's own usage keeps torvan-review and leaves out pdf, which belongs to something
    // else.
    EXPECT_EQ(record->torvan_tool_usage->skills, std::vector<std::string>{"torvan-review"});
}

// A Pi session is a tree linked by parentId. Both a and b hang from m1, and the last entry, c,
// continues b, so the active branch is m1, b, c. The edit call in a lies on the abandoned branch
// and must not be counted.
TEST(AgentFormats, PiCountsTheActiveBranchOnly) {
    const auto pi =
        R"({"type":"session","version":3,"id":"s"})"
        "\n"
        R"({"type":"message","id":"m1","parentId":null,"message":{"role":"user","content":[]}})"
        "\n"
        R"({"type":"message","id":"a","parentId":"m1","message":{"role":"assistant","content":[{"type":"toolCall","id":"t1","name":"edit","arguments":{}}]}})"
        "\n"
        R"({"type":"message","id":"b","parentId":"m1","message":{"role":"assistant","content":[{"type":"toolCall","id":"t2","name":"bash","arguments":{"command":"torvan status"}}]}})"
        "\n"
        R"({"type":"message","id":"c","parentId":"b","message":{"role":"assistant","content":[{"type":"toolCall","id":"t3","name":"read","arguments":{}}]}})";
    const auto record = telemetry_of({{pi, "Pi"}});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tool_breakdown, (ToolBreakdown{{"torvan:cli:status", 1}, {"read", 1}}));
}

TEST(AgentFormats, ATranscriptOfNoKnownShapeIsNamedInTheLog) {
    CheckpointRepo repo;
    // A Gemini document cut short, and Claude Code lines without a tool call
    // (which are JSON of a known shape, so not named).
    repo.checkpoints(
        checkpoint_files({{"{\n  \"sessionId\": \"s\",\n  \"messages\": [", "Gemini CLI"},
                          {R"({"type":"user","message":{"content":"hi"}})", "Claude Code"}}));
    const auto commit = repo.commit_for("aabbccddeeff");
    // The capture begins after the repository is set up, just before the call whose messages are
    // checked. The telemetry itself is of no interest here and is dropped.
    LogCapture log;
    EntireAdapter({}, host_tree()).get_telemetry_for_commit(commit, repo.path());
    const auto lines = log.lines();
    // The whole line has to match, with its level, path and wording. The session is labelled
    // "Gemini CLI", but the message speaks of the Claude Code format, so a change to how an
    // unrecognised text is handled shows up here.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "debug: Session transcript aa/bbccddeeff/0/full.jsonl has no shape of the "
                        "Claude Code format: no tool calls read"),
              lines.end())
        << ::testing::PrintToString(lines);
    // Exactly one such line may appear. A second would mean that session 1, which has a known
    // shape and merely no tool calls, was reported too.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("has no shape") != std::string::npos;
                            }),
              1);
}

}  // namespace
}  // namespace entire_test

namespace entire_test {
namespace {

// The checkpoint's part and sessions, as the report receives them.
entire::detail::CheckpointTelemetry checkpoint_of(const FileTree& files) {
    // Unlike telemetry_of, this asks for the checkpoint by its id, without the adapter, a commit
    // or a host tree. It takes the file tree itself so that a test can write metadata the helper
    // above does not produce. The repository is declared before the reader and so outlives it.
    CheckpointRepo repo;
    repo.checkpoints(files);
    entire::detail::GitObjectReader reader(repo.path(), {});
    return entire::detail::telemetry_for_checkpoint(reader, "aabbccddeeff");
}

// The record covers whole sessions and the parts cover what came after each start, which is
// 0-based. A start of 1 skips one line of the Claude session, but one message of the Gemini
// document.
TEST(CheckpointParts, CountFromWhereEachSessionsCheckpointBegan) {
    // A Claude session whose checkpoint began at line 1, and a Gemini document
    // whose checkpoint began at message 1.
    auto files = checkpoint_files(
        {{R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read"}]}})"
          "\n"
          R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit"}]}})",
          "Claude Code", false, 1},
         {R"({"sessionId":"s","messages":[{"toolCalls":[{"name":"read_file"}]},)"
          "\n"
          R"({"toolCalls":[{"name":"write_file"},{"name":"read_file"}]}]})",
          "Gemini CLI", false, 1}});
    const auto result = checkpoint_of(files);
    // Both are dereferenced below, so the test must stop here when either is empty.
    ASSERT_TRUE(result.record && result.parts);
    EXPECT_EQ(result.record->tool_breakdown,
              (ToolBreakdown{{"Read", 1}, {"Edit", 1}, {"read_file", 2}, {"write_file", 1}}));
    EXPECT_EQ(result.parts->tool_breakdown,
              (ToolBreakdown{{"Edit", 1}, {"write_file", 1}, {"read_file", 1}}));
    // The size is asserted before sessions[1] is used, since indexing past the end is undefined.
    ASSERT_EQ(result.parts->sessions.size(), 2u);
    const auto& gemini = result.parts->sessions[1];
    EXPECT_EQ(gemini.agent, "Gemini CLI");
    EXPECT_TRUE(gemini.document);
    // The units of a document are its messages, two here. They hold 1 + 2 = 3 calls, and the part
    // begins at message 1, which holds 2.
    EXPECT_EQ(gemini.units, 2u);
    EXPECT_EQ(gemini.tool_calls, 3);
    EXPECT_EQ(gemini.part_tool_calls, 2);
}

TEST(CheckpointParts, TheCompactTranscriptStandsInForAMissingFullOne) {
    FileTree files;
    // The metadata names full.jsonl as the transcript, but the tree is given no such file. The
    // compact_transcript entry is therefore the one that can be read.
    files["aa/bbccddeeff/metadata.json"] =
        R"({"sessions":[{"metadata":"/aa/bbccddeeff/0/metadata.json","transcript":"/aa/bbccddeeff/0/full.jsonl","compact_transcript":"/aa/bbccddeeff/0/transcript.jsonl"}]})";
    files["aa/bbccddeeff/0/metadata.json"] =
        R"({"agent":"Codex","model":"gpt-5","compact_transcript_start":1,"token_usage":{"output_tokens":3}})";
    // Compact lines name the product's MCP tool with a dot, torvan.list_findings, which must give
    // the same key as the other spellings.
    files["aa/bbccddeeff/0/transcript.jsonl"] =
        R"({"v":1,"agent":"codex","type":"assistant","content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan status"}}]})"
        "\n"
        R"({"v":1,"agent":"codex","type":"assistant","content":[{"type":"tool_use","name":"torvan.list_findings","input":{}}]})";
    const auto result = checkpoint_of(files);
    ASSERT_TRUE(result.record && result.parts);
    // Through the process-wide allowlist (no host tree): one-word subcommands.
    EXPECT_EQ(result.record->tool_breakdown,
              (ToolBreakdown{{"torvan:cli:status", 1}, {"torvan:mcp:list_findings", 1}}));
    EXPECT_EQ(result.parts->tool_breakdown, (ToolBreakdown{{"torvan:mcp:list_findings", 1}}));
    ASSERT_EQ(result.parts->sessions.size(), 1u);
    EXPECT_EQ(result.parts->sessions[0].agent, "Codex");
    // The path reported is that of the file really read, not the full.jsonl the metadata names
    // first, and it has no leading "/".
    EXPECT_EQ(result.parts->sessions[0].transcript, "aa/bbccddeeff/0/transcript.jsonl");
    // Neither transcript line names a model, so the one entry can only come from the session's
    // metadata.
    ASSERT_EQ(result.parts->sessions[0].models.size(), 1u);
    EXPECT_EQ(result.parts->sessions[0].models[0].model, "gpt-5");
}

}  // namespace
}  // namespace entire_test

namespace entire_test {
namespace {

// The expected part skills are spelled out for each form although they are equal, because that
// equality is the point of the test.
struct SkillEventCase {
    std::string name;
    bool compact;  // the session is read from its compact transcript
    std::vector<std::string> part_skills;
};

class SkillEventsInParts : public testing::TestWithParam<SkillEventCase> {};

// Skill events are anchored in the full transcript's lines (0-based, as
// checkpoint_transcript_start is): a skill used before the checkpoint's part
// belongs to the whole session, not to the part, whichever file was read.
TEST_P(SkillEventsInParts, FollowThePartRuleOfToolCalls) {
    // Without a start the event gets no transcript_anchor at all, which is how a skill of unknown
    // place is written. With one, the anchor spans a single line: start 2 gives end 3.
    const auto event = [](const std::string& skill, std::optional<int> start) {
        Json value = {{"skill", {{"name", skill}}}, {"source", {{"signal", "skill_tool_use"}}}};
        if (start) {
            value["transcript_anchor"] = {{"unit", "line"}, {"start", *start}, {"end", *start + 1}};
        }
        return value;
    };
    const std::string folder = "aa/bbccddeeff/0/";
    const std::string read = GetParam().compact ? "transcript.jsonl" : "full.jsonl";
    Json meta = {{"agent", "Claude Code"},
                 {"checkpoint_transcript_start", 2},
                 {"compact_transcript_start", 0},
                 {"token_usage", {{"output_tokens", 1}}},
                 {"skill_events",
                  {event("early", 0), event("at-start", 2), event("later", 3),
                   event("unplaced", std::nullopt), event("early", 1)}}};
    // The same Read call in the two forms; the skills come from the metadata events, not from
    // these lines.
    const std::string call =
        GetParam().compact
            ? R"({"v":1,"agent":"claude-code","type":"assistant","content":[{"type":"tool_use","name":"Read","input":{}}]})"
            : R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read"}]}})";
    FileTree files;
    files["aa/bbccddeeff/metadata.json"] =
        Json{
            {"sessions",
             {{{"metadata", "/" + folder + "metadata.json"}, {"transcript", "/" + folder + read}}}}}
            .dump();
    files[folder + "metadata.json"] = meta.dump();
    // Four lines, numbered 0 to 3, so that each anchor used above falls on an existing line.
    files[folder + read] = call + "\n" + call + "\n" + call + "\n" + call;
    const auto result = checkpoint_of(files);
    ASSERT_TRUE(result.record && result.parts);
    // The whole session keeps each skill once, at its first appearance: the second "early" adds
    // nothing.
    EXPECT_EQ(result.record->skills_used,
              (std::vector<std::string>{"early", "at-start", "later", "unplaced"}));
    EXPECT_EQ(result.parts->skills_used, GetParam().part_skills);
}

// The case name is passed to Google Test unchanged, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkillEventsInParts,
    testing::Values(SkillEventCase{"full_transcript", false, {"at-start", "later", "unplaced"}},
                    // The compact part starts at 0 here, yet the anchors still count in
                    // the full transcript's lines.
                    SkillEventCase{"compact_transcript", true, {"at-start", "later", "unplaced"}}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace entire_test
