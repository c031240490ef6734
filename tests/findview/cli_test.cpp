// The real torvan binary: command line, messages and output compared exactly.
#include "services/fake_service.hpp"
#include "support/git_repo.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using torvan_test::CommandRun;
using torvan_test::FakeService;
using torvan_test::run_command;
using torvan_test::run_torvan;
using torvan_test::TempDir;
using Params = std::multimap<std::string, std::string>;

// Runs the binary in a repository linked to project p-1, against a fake service in the same test.
// Each test has its own folder, service and environment, so the order of the tests does not
// matter.
class TorvanBinary : public ::testing::Test {
  protected:
    TorvanBinary() {
        // The folder has to exist before the repository is set up in it. The members declared
        // further down are already initialised when this body runs.
        std::filesystem::create_directories(repo_dir);
        torvan_test::GitRepo repo(repo_dir);
        tmp.write_file("repo/.torvan/config.json", R"({"project_id": "p-1"})");
    }
    // The environment of a user with a linked project and a key. In `extra`,
    // "-u NAME" drops NAME and "NAME=value" adds or replaces it.
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        // Home and configuration folder lie inside the temporary folder, so the credentials and
        // settings of whoever runs the tests are not read. NO_PROXY keeps requests to the fake
        // service from going through a proxy. The service URL ends in a slash on purpose: request
        // paths must come out without a double one.
        std::map<std::string, std::string> vars{{"HOME", (tmp.path() / "home").string()},
                                                {"XDG_CONFIG_HOME", (tmp.path() / "xdg").string()},
                                                {"NO_PROXY", "127.0.0.1,localhost"},
                                                {"TORVAN_API_KEY", "sk-e2e"},
                                                {"TORVAN_API_URL", service.base_url() + "/"}};
        // Dropped in each run: a project id from outside would compete with the linked p-1, and
        // NO_COLOR would hide the colours one test looks for.
        std::vector<std::string> entries{"-u", "TORVAN_PROJECT_ID", "-u", "NO_COLOR"};
        for (std::size_t i = 0; i < extra.size(); ++i) {
            // A dropped name is taken out of the defaults and also passed on as "-u", so a value
            // inherited from the calling environment goes too. The name is consumed together with
            // the flag.
            if (extra[i] == "-u" && i + 1 < extra.size()) {
                vars.erase(extra[i + 1]);
                entries.emplace_back("-u");
                entries.push_back(extra[++i]);
            } else {
                // Splits at the first '=', so a value may hold more of them. An entry that gets
                // here must have one. Later entries replace earlier ones: "TERM=xterm" followed by
                // "TERM=dumb" gives dumb.
                const std::size_t eq = extra[i].find('=');
                vars[extra[i].substr(0, eq)] = extra[i].substr(eq + 1);
            }
        }
        // The assignments are added after the "-u" pairs, so the names to drop come first in the
        // list.
        for (const auto& [name, value] : vars) {
            entries.push_back(name);
            entries.back() += '=';
            entries.back() += value;
        }
        return entries;
    }
    CommandRun torvan(const std::vector<std::string>& args,
                      const std::vector<std::string>& extra = {}) {
        return run_torvan(args, repo_dir, env(extra));
    }

    // The order matters: repo_dir is initialised from tmp, so tmp must be declared before it.
    TempDir tmp;
    std::filesystem::path repo_dir = tmp.path() / "repo";
    FakeService service;
};

TEST_F(TorvanBinary, ListPrintsTheTableOnStdout) {
    // The info finding is sent first, yet the table shows the error first, so the rows are ordered
    // by severity and not as received.
    service.respond_json(R"({"findings": [
        {"id": "f-1", "severity": "info", "category": "quality", "title": "Sp\u00e4t [WIP]\u001b[2J"},
        {"id": "f-2", "severity": "error", "category": "security", "title": "Leak", "featureSlug": "auth"}],
        "syntheticDriftCount": 0})");
    const CommandRun run = torvan({"findings", "list"});
    EXPECT_EQ(run.exit_status, 0);
    // The escape character of the second title is printed as the four characters \x1b, so a title
    // cannot send commands to the terminal. Printable UTF-8 such as the "ä" passes unchanged.
    EXPECT_EQ(run.out,
              "\n  Findings  (2 total)\n\n"
              "  error    security       Leak  auth\n"
              "            id: f-2\n"
              "  info     quality        Sp\xc3\xa4t [WIP]\\x1b[2J\n"
              "            id: f-1\n\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(TorvanBinary, ChoicesCaseAndDecimalLimitAndLastRepeatWins) {
    // "010" is read as decimal 10, not as octal 8. --source takes the next word as its value even
    // though it looks like an option, which leaves the second --json to switch the output format.
    const CommandRun run =
        torvan({"findings", "list", "--category", "SECURITY", "--severity", "Warning", "--limit",
                "010", "--since", "7d", "--since", "24h", "--source", "--json", "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "{\n  \"findings\": []\n}\n");
    ASSERT_EQ(service.requests().size(), 1u);
    // The whole set of parameters is compared, so a repeated --since that was sent twice would
    // fail here.
    EXPECT_EQ(service.requests()[0].params, (Params{{"category", "security"},
                                                    {"limit", "10"},
                                                    {"severity", "warning"},
                                                    {"since", "24h"},
                                                    {"source", "--json"}}));
}

// An empty value is a value: it is sent as an empty parameter and does not fall back to the
// default window.
TEST_F(TorvanBinary, EmptyValueWithEqualsIsTheSameAsSeparate) {
    const std::vector<std::vector<std::string>> forms{
        {"--since=", "--feature-slug=", "--source=", "--json"},
        {"--since", "", "--feature-slug", "", "--source", "", "--json"}};
    for (const auto& form : forms) {
        std::vector<std::string> args{"findings", "list"};
        args.insert(args.end(), form.begin(), form.end());
        const CommandRun run = torvan(args);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, "{\n  \"findings\": []\n}\n");
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].params, requests[1].params);
    EXPECT_EQ(requests[0].params.find("since")->second, "");
}

TEST_F(TorvanBinary, ExactDigitsOfBigIntegersInJsonOutput) {
    // Numbers that fit neither a 64-bit integer nor a double, and a lone surrogate, which has no
    // valid UTF-8 form.
    service.respond_json(
        R"({"findings": [{"id": 123456789012345678901234, "n": -99999999999999999999, "x": 1e400,
            "t": "\ud800"}]})");
    const CommandRun run = torvan({"findings", "list", "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Integers keep their digits. A number beyond the range of a double is printed as the string
    // "inf", since JSON has no infinity, and the surrogate stays an escape so that the output is
    // valid UTF-8.
    EXPECT_EQ(run.out,
              "{\n  \"findings\": [\n    {\n      \"id\": 123456789012345678901234,\n"
              "      \"n\": -99999999999999999999,\n      \"x\": \"inf\",\n"
              "      \"t\": \"\\ud800\"\n    }\n  ]\n}\n");
    // The id on the command line is text while the one in the response is a number; they must
    // still match.
    const CommandRun show = torvan({"findings", "show", "123456789012345678901234", "--json"});
    EXPECT_EQ(show.exit_status, 0) << show.err;
}

// A write error on standard output is reported for every command; a reader
// that goes away is not.
TEST_F(TorvanBinary, WriteErrorsAreReportedAndClosedPipesAreQuiet) {
    // The long title makes the output far larger than a pipe's usual buffer of 64 KiB on Linux, so
    // the later run is still writing when its reader goes away.
    service.respond_json(R"({"findings": [{"id": "f-1", "title": ")" + std::string(300000, 'x') +
                         R"("}]})");
    const std::string binary = "'" TORVAN_BINARY_PATH "'";
    for (const std::string args :
         {"findings list --json", "findings list", "--help", "findings show f-1", "agent status"}) {
        // On Linux each write to /dev/full fails with "no space left on device". Small outputs
        // such as the help matter too: their error may not show before the stream is flushed.
        const CommandRun full =
            run_command({"sh", "-c", binary + " " + args + " > /dev/full"}, repo_dir, env());
        EXPECT_EQ(full.exit_status, 1) << args;
        // agent status says on standard error why it is "not available" first.
        const std::string why =
            args == "agent status" ? full.err.substr(0, full.err.rfind("Error:")) : std::string();
        EXPECT_EQ(full.err, why + "Error: cannot write output: No space left on device\n") << args;
    }
    // SIGPIPE ignored, as under some shells and runners: the write fails with EPIPE.
    const CommandRun piped =
        run_command({"sh", "-c",
                     "trap '' PIPE; { " + binary +
                         " findings list --json; echo \"status $?\" >&2; } | head -c 1"},
                    repo_dir, env());
    // head takes one byte and leaves. The command must then end with status 0 and without a
    // message.
    EXPECT_EQ(piped.out, "{");
    EXPECT_EQ(piped.err, "status 0\n");
}

// A plus sign is dropped before sending and a negative limit is sent as given: the range is left
// to the service.
TEST_F(TorvanBinary, SignedAndOutOfRangeLimits) {
    EXPECT_EQ(torvan({"findings", "list", "--limit", "+7"}).exit_status, 0);
    EXPECT_EQ(torvan({"findings", "list", "--limit", "-3"}).exit_status, 0);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].params.find("limit")->second, "7");
    EXPECT_EQ(requests[1].params.find("limit")->second, "-3");
}

struct UsageCase {
    std::vector<std::string> args;
    // Only the beginning is compared, so a case can leave out the list of choices or the usage
    // text that follows.
    std::string err_start;
};

class UsageErrors : public TorvanBinary, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithoutARequest) {
    // A mistake on the command line gives status 2, apart from the 1 of a failed command and the 3
    // of --fail-on.
    const CommandRun run = torvan(GetParam().args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, GetParam().err_start.size()), GetParam().err_start) << run.err;
    // The arguments must be checked in full before the service is asked for anything.
    EXPECT_TRUE(service.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(UsageCase{{"findings", "list", "--category", "drifts"},
                                "--category takes rules, security, architecture, capabilities, "
                                "impact, quality, operations or drift, not 'drifts'."},
                      UsageCase{{"findings", "list", "--severity", "fatal"}, "--severity takes "},
                      UsageCase{{"findings", "list", "--limit", "abc"},
                                "--limit takes a whole number, not 'abc'."},
                      UsageCase{{"findings", "list", "--limit", "1.5"},
                                "--limit takes a whole number, not '1.5'."},
                      UsageCase{{"findings", "list", "--limit", "0x10"},
                                "--limit takes a whole number, not '0x10'."},
                      UsageCase{{"findings", "list", "--limit", "99999999999999999999"},
                                "--limit takes a whole number, not '99999999999999999999'."},
                      UsageCase{{"findings", "list", "--limit"}, "--limit needs a value (N)."},
                      UsageCase{{"findings", "list", "--bogus"}, "unknown option --bogus\n"},
                      UsageCase{{"findings", "list", "--feature-slg", "a"},
                                "unknown option --feature-slg; did you mean --feature-slug?"},
                      UsageCase{{"findings", "list", "--limt", "5"},
                                "unknown option --limt; did you mean --limit?"},
                      UsageCase{{"findings", "show"},
                                "finding_id is missing: the command needs it."},
                      UsageCase{{"findings"}, "Commands of torvan findings:\n  list "}));

TEST_F(TorvanBinary, ShowDriftFindingInDetail) {
    service.respond_json(R"({"findings": [{"id": "drift:p-1:element:auth", "severity": "warning",
        "category": "architecture", "source": "drift-classifier", "synthetic": true,
        "primitiveType": "element", "primitiveId": "auth", "title": "Drift"}]})");
    const CommandRun run = torvan({"findings", "show", "drift:p-1:element:auth"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out,
              "\n  Drift\n  warning  architecture  source=drift-classifier\n"
              "  primitive: element / auth\n"
              "  synthetic drift finding (computed from PCL classification)\n\n");
    ASSERT_EQ(service.requests().size(), 1u);
    // An id that begins with "drift:" asks for the drift category. For other ids show sends the
    // limit of 100 and no category, as the tests of refused requests below check through the URL.
    EXPECT_EQ(service.requests()[0].params, (Params{{"category", "drift"}, {"limit", "100"}}));
}

TEST_F(TorvanBinary, FailuresPrintOneLineOnStderrAndExitOne) {
    struct Case {
        std::vector<std::string> args;
        std::string body;
        int status;
        std::string err;
    };
    // A finding that does not exist is worded as a warning but still ends with status 1, so
    // scripts can tell. A body that is not JSON adds nothing to the HTTP status, and valid JSON of
    // the wrong shape gets a message that names the part at fault.
    const std::vector<Case> cases{
        {{"findings", "show", "x"},
         R"({"findings": []})",
         200,
         "Warning: No finding with id 'x' in the last 30 days.\n"},
        {{"findings", "list"},
         "<html>bad gateway</html>",
         502,
         "Error: Failed to fetch findings: HTTP 502\n"},
        {{"findings", "list", "--json"},
         "[1]",
         200,
         "Error: the findings response is not a JSON object\n"},
        {{"findings", "show", "x"},
         R"({"findings": ["x"]})",
         200,
         "Error: a finding in the findings response is not a JSON object\n"},
    };
    for (const Case& c : cases) {
        // Sets the answer for the next run; the service itself is shared by all the cases in the
        // loop.
        service.respond_json(c.body, c.status);
        const CommandRun run = torvan(c.args);
        EXPECT_EQ(run.exit_status, 1) << c.body;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(TorvanBinary, OutsideARepositoryIsAHostFailure) {
    // The ceiling stops git from searching above the temporary folder, which might itself lie
    // inside a repository.
    std::filesystem::create_directories(tmp.path() / "plain");
    const CommandRun run = run_torvan({"findings", "list"}, tmp.path() / "plain",
                                      env({"GIT_CEILING_DIRECTORIES=" + tmp.path().string()}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // The message gives the path with symbolic links resolved, so the expected one is made
    // canonical as well; the two differ where the temporary folder is reached through a link.
    EXPECT_EQ(run.err, "Error: " + std::filesystem::canonical(tmp.path() / "plain").string() +
                           " is not inside a git repository; run torvan in the folder of one.\n");
}

TEST_F(TorvanBinary, GroupHelpPrintsTheExamplesLineForLine) {
    const CommandRun run = torvan({"findings", "--help"});
    EXPECT_EQ(run.exit_status, 0);
    // The block is compared with its line breaks and the spacing before each '#', so help output
    // that wraps or joins these lines fails.
    EXPECT_THAT(run.out,
                HasSubstr("List and inspect check findings (incl. synthetic drift).\n"
                          "\n"
                          "Drift findings come back automatically when no category filter is\n"
                          "applied (or when filtering by `architecture`). They carry\n"
                          "`synthetic: true` and `source='drift-classifier'`.\n"
                          "\n"
                          "Examples:\n"
                          "    torvan findings list                        # last 30d, all "
                          "categories\n"
                          "    torvan findings list --severity error       # blockers only\n"
                          "    torvan findings list --source drift-classifier   # drift "
                          "findings only\n"
                          "    torvan findings list --feature-slug auth    # findings for "
                          "one feature\n"
                          "    torvan findings show drift:42:element:auth-service\n"));
    // Commands are listed by their first line only.
    EXPECT_THAT(run.out, HasSubstr("  show                        Show full detail for a single "
                                   "finding (by id).\n\n"));
}

TEST_F(TorvanBinary, CommandHelpTextsAndDefaults) {
    const CommandRun list = torvan({"findings", "list", "--help"});
    EXPECT_EQ(list.exit_status, 0);
    // Each text is looked for by itself, so the order of the options is free except where one text
    // runs over into the next option. Those with a final newline also check that the description
    // ends there.
    for (const char* text :
         {"List check findings filtered by category/severity/feature/source.\n",
          // One text over several lines, not a missing comma.
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
          "Filter by category. Drift findings bucket under 'architecture'; use --source "
          "drift-classifier to filter to drift only. 'drift' is accepted transitionally "
          "\xe2\x80\x94 "
          "server normalizes to architecture+drift-classifier. One of: rules, security, "
          "architecture, capabilities, impact, quality, operations, drift.\n",
          "error / warning / info.\n", "Scope to a specific change spec.\n",
          "Producer: arch-review, cap-review, drift-classifier, rule-evaluator, etc.\n",
          "--since SINCE               Lookback window (e.g. 7d, 24h, 30d). Server caps at 365d. "
          "Default: 30d.\n",
          "--limit N                   Max rows (server caps at 100). Default: 50.\n",
          "--json                      Raw JSON for piping.\n  --fail-on "
          "error|warning|info\n",
          "higher one: error > warning > info.\n  -h,--help"}) {
        EXPECT_THAT(list.out, HasSubstr(text));
    }
    const CommandRun show = torvan({"findings", "show", "--help"});
    EXPECT_THAT(
        show.out,
        HasSubstr("Show full detail for a single finding (by id).\n\n"
                  "Synthetic drift findings have id `drift:<project>:<type>:<primitive_id>` and\n"
                  "come back under `category='architecture'` with `source='drift-classifier'`.\n"
                  "Wave 10.1: we fetch with no category filter and match on id; drift rows\n"
                  "arrive automatically alongside persisted findings.\n"));
    EXPECT_THAT(show.out, HasSubstr("--json                      Raw JSON.\n"));
}

TEST_F(TorvanBinary, ColourOnlyOnATerminalWithoutNoColor) {
    service.respond_json(R"({"findings": [{"id": "e", "severity": "error", "title": "T"}]})");
    const std::string command = "'" TORVAN_BINARY_PATH "' findings list";
    // script runs the command on a pseudo-terminal, so the binary sees a terminal on standard
    // output; -e passes on the command's exit status. Through a plain pipe the colours could not
    // be tested.
    const CommandRun tty =
        run_command({"script", "-qfec", command, "/dev/null"}, repo_dir, env({"TERM=xterm"}));
    EXPECT_EQ(tty.exit_status, 0);
    // The severity is padded to seven characters, the width of "warning", before the colour is
    // switched off, so the reset comes after two spaces and columns still line up.
    EXPECT_THAT(tty.out, HasSubstr("\x1b[31merror  \x1b[0m"));
    // Either setting turns colour off, even on a terminal. "TERM=dumb" comes after "TERM=xterm" in
    // the list and replaces it.
    for (const char* off : {"NO_COLOR=1", "TERM=dumb"}) {
        const CommandRun plain = run_command({"script", "-qfec", command, "/dev/null"}, repo_dir,
                                             env({"TERM=xterm", off}));
        EXPECT_EQ(plain.exit_status, 0);
        // Four spaces: two of padding and two between the columns, with no codes in between.
        EXPECT_THAT(plain.out, HasSubstr("error    "));
        EXPECT_THAT(plain.out, Not(HasSubstr("\x1b[")));
    }
}

TEST_F(TorvanBinary, SetupProjectAndAuthLoginStoreWhatTheCommandsRead) {
    const std::string config = (repo_dir / ".torvan/config.json").string();
    const CommandRun setup = torvan({"setup", "project", "p-9"});
    EXPECT_EQ(setup.exit_status, 0) << setup.err;
    // Replacing another project is said on standard error with the old id, so a mistaken link can
    // be undone.
    EXPECT_EQ(setup.err, "Linked project p-9 in " + config + ", replacing project p-1.\n");
    EXPECT_EQ(torvan_test::read_file(repo_dir / ".torvan/config.json"),
              "{\n  \"project_id\": \"p-9\"\n}\n");
    // The same id again, or a first link, replaces nothing.
    EXPECT_EQ(torvan({"setup", "project", "p-9"}).err, "Linked project p-9 in " + config + ".\n");
    std::filesystem::remove(repo_dir / ".torvan/config.json");
    EXPECT_EQ(torvan({"setup", "project", "p-9"}).err, "Linked project p-9 in " + config + ".\n");
    // An empty id is a usage error with status 2.
    EXPECT_EQ(torvan({"setup", "project", ""}).exit_status, 2);

    // The key comes on standard input; it is never echoed in any output.
    const std::string login =
        "printf ' sk-stored\\n' | '" TORVAN_BINARY_PATH "' auth login --url \"$1\"";
    // The key and URL variables are dropped, so that what the login stores must come from standard
    // input and --url.
    const CommandRun run = run_command({"sh", "-c", login, "sh", service.base_url()}, repo_dir,
                                       env({"-u", "TORVAN_API_KEY", "-u", "TORVAN_API_URL"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("sk-stored")));
    const auto credentials = tmp.path() / "xdg/torvan/credentials.json";
    struct stat st {};
    ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
    // The file holds the key, so just its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Again without the two variables: the key and the URL now have to come from the stored file,
    // and the project from the link made above.
    const CommandRun list =
        torvan({"findings", "list"}, {"-u", "TORVAN_API_KEY", "-u", "TORVAN_API_URL"});
    EXPECT_EQ(list.exit_status, 0) << list.err;
    // One request in all, so neither linking a project nor storing a key contacts the service.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].authorization, "Bearer sk-stored");
    EXPECT_EQ(service.requests()[0].path, "/api/agent/projects/p-9/findings");

    // An end of input without a key is a failure with status 1, and the key in the environment
    // does not stand in for it.
    const CommandRun empty = run_command(
        {"sh", "-c", "'" TORVAN_BINARY_PATH "' auth login </dev/null"}, repo_dir, env());
    EXPECT_EQ(empty.exit_status, 1);
    EXPECT_EQ(empty.err, "Error: No API key given.\n");
}

struct FailOnCase {
    std::string threshold;
    std::string severities;  // JSON array of the listed findings' severities
    // 3 when a finding reaches the threshold, otherwise 0; either way the command itself has
    // succeeded.
    int exit_status;
};

class FailOn : public TorvanBinary, public ::testing::WithParamInterface<FailOnCase> {};

TEST_P(FailOn, ExitThreeAfterPrintingWhenAFindingReachesTheThreshold) {
    const FailOnCase& c = GetParam();
    std::string findings;
    std::size_t n = 0;
    // Takes off the brackets and splits at commas, keeping each piece as raw JSON so that null can
    // be given as well as a string. ["info","error"] becomes finding f-1 with "info" and f-2 with
    // "error". A severity must therefore not contain a comma, and an empty array gives no
    // findings.
    std::string rest = c.severities.substr(1, c.severities.size() - 2);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        findings += std::string(findings.empty() ? "" : ",") + R"({"id": "f-)" +
                    std::to_string(++n) + R"(", "title": "T", "severity": )" +
                    rest.substr(0, comma) + "}";
        // Without a further comma this was the last piece, and the empty rest ends the loop.
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    service.respond_json(R"({"findings": [)" + findings + "]}");
    // The status must be the same for the table and for JSON, and nothing may be added on standard
    // error to explain it.
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"findings", "list", "--fail-on", c.threshold};
        if (json) {
            args.emplace_back("--json");
        }
        const CommandRun run = torvan(args);
        EXPECT_EQ(run.exit_status, c.exit_status) << c.threshold << " " << c.severities;
        EXPECT_EQ(run.err, "");
        // The output is printed in full either way.
        EXPECT_THAT(run.out, HasSubstr(json ? "\"id\": \"f-" : "id: f-")) << run.out;
    }
}

// The threshold is read without regard to case, but a finding's severity is not: "Error",
// "critical" and null all rank as info. That is why three such findings stay below the warning
// threshold while a single one reaches info.
INSTANTIATE_TEST_SUITE_P(Cases, FailOn,
                         ::testing::Values(FailOnCase{"error", R"(["warning","info"])", 0},
                                           FailOnCase{"error", R"(["info","error"])", 3},
                                           FailOnCase{"ERROR", R"(["error"])", 3},
                                           FailOnCase{"warning", R"(["info","warning"])", 3},
                                           FailOnCase{"warning", R"(["critical",null,"Error"])", 0},
                                           FailOnCase{"info", R"(["critical"])", 3},
                                           FailOnCase{"info", R"([null])", 3}));

TEST_F(TorvanBinary, FailOnWithoutFindingsAndUnknownThreshold) {
    EXPECT_EQ(torvan({"findings", "list", "--fail-on", "info"}).exit_status, 0);
    const CommandRun bad = torvan({"findings", "list", "--fail-on", "fatal"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_THAT(bad.err, HasSubstr("--fail-on takes error, warning or info, not 'fatal'."));
}

TEST_F(TorvanBinary, RefusedKeyNamesWhereItCameFromNeverTheKey) {
    const std::string file = (tmp.path() / "xdg/torvan/credentials.json").string();
    // The stored key is there in each case. While TORVAN_API_KEY is set it is used first, so the
    // message names the variable; the 403 case drops it and the file is named instead.
    tmp.write_file("xdg/torvan/credentials.json", R"({"api_key": "sk-from-file"})");
    // Without this a warning about other users being able to read the file could join the errors
    // compared below.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        int status;
        std::vector<std::string> env;
        // The advice after the error line; {url} stands for the address that was asked. Empty for
        // a 500, where neither the key nor the project is to blame.
        std::string next_step;
    };
    const std::vector<Case> cases{
        {401,
         {},
         "The service refused the API key from TORVAN_API_KEY. Set a valid key there, or unset "
         "it and run 'torvan auth login'.\n"},
        {403,
         {"-u", "TORVAN_API_KEY"},
         "The service refused the API key stored in " + file +
             ". Run 'torvan auth login' to store a valid one.\n"},
        {404,
         {},
         "Nothing was found at {url}. Check the linked project (now 'p-1') with 'torvan setup "
         "project <pid>', and the service URL with 'torvan auth status' (set it with "
         "TORVAN_API_URL or 'torvan auth login --url URL').\n"},
        {500, {}, ""},
    };
    for (const Case& c : cases) {
        service.respond_json(R"({"error": "no"})", c.status);
        for (const char* command : {"list", "show"}) {
            std::vector<std::string> args{"findings", command};
            if (std::string(command) == "show") {
                args.emplace_back("x");
            }
            const CommandRun run = torvan(args, c.env);
            // The URL asked: list sends its window and limit, show a page of 100.
            const std::string url = service.base_url() + "/api/agent/projects/p-1/findings?" +
                                    (args.size() == 2 ? "since=30d&limit=50" : "limit=100");
            std::string next_step = c.next_step;
            if (const auto at = next_step.find("{url}"); at != std::string::npos) {
                // 5 is the length of "{url}".
                next_step.replace(at, 5, url);
            }
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.out, "");
            // The "no" after the status is the error member of the response body.
            EXPECT_EQ(run.err, "Error: Failed to fetch findings: HTTP " + std::to_string(c.status) +
                                   ": no\n" + next_step);
            EXPECT_THAT(run.err, Not(HasSubstr("sk-")));
        }
    }
}

TEST_F(TorvanBinary, NotFoundNamesTheUrlWithoutUserOrPassword) {
    service.respond_json(R"({"error": "no"})", 404);
    const std::string base = service.base_url();
    const std::string with_user = "http://someone:hunter2@" + base.substr(7);
    const CommandRun run = torvan({"findings", "list"}, {"TORVAN_API_URL=" + with_user});
    EXPECT_EQ(run.exit_status, 1);
    // The request reaches the service with the user part in the URL, but the message shows the
    // address without it.
    EXPECT_THAT(run.err, HasSubstr("Nothing was found at " + base +
                                   "/api/agent/projects/p-1/findings?since=30d&limit=50. Check"));
    EXPECT_THAT(run.err, Not(HasSubstr("hunter2")));
    EXPECT_THAT(run.err, Not(HasSubstr("someone")));
    EXPECT_THAT(run.err, Not(HasSubstr("sk-")));
}

TEST_F(TorvanBinary, AuthStatusShowsSourcesWithTheKeyMasked) {
    const CommandRun env_key = torvan({"auth", "status"}, {"TORVAN_API_KEY=sk-e2e-secret-wxyz"});
    EXPECT_EQ(env_key.exit_status, 0) << env_key.err;
    // The mask is four stars however long the key is, followed by its last four characters. The
    // service URL is shown as it was set, with its final slash.
    EXPECT_EQ(env_key.out,
              "API key:     ****wxyz (from TORVAN_API_KEY)\n"
              "Service URL: " +
                  service.base_url() +
                  "/ (from TORVAN_API_URL)\n"
                  "Credentials: " +
                  (tmp.path() / "xdg/torvan/credentials.json").string() + "\n");
    EXPECT_THAT(env_key.out + env_key.err, Not(HasSubstr("secret")));

    // A short key shows nothing of itself; the URL of the local configuration.
    tmp.write_file("repo/.torvan/config.json", R"({"project_id": "p-1", "api_url": "http://u"})");
    // Four characters out of six would give away most of the key, so none are shown. The URL
    // variable is dropped, which lets the one in the project's configuration apply.
    const CommandRun short_key =
        torvan({"auth", "status"}, {"TORVAN_API_KEY=abcdef", "-u", "TORVAN_API_URL"});
    EXPECT_EQ(short_key.exit_status, 0);
    EXPECT_THAT(short_key.out,
                HasSubstr("API key:     **** (from TORVAN_API_KEY)\nService URL: http://u (from " +
                          (repo_dir / ".torvan/config.json").string() + ")\n"));

    // A missing key is reported on standard output, as part of the status asked for, and the exit
    // status of 1 lets scripts check for it.
    const CommandRun none = torvan({"auth", "status"}, {"-u", "TORVAN_API_KEY"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_THAT(none.out, HasSubstr("API key:     not configured; run 'torvan auth login' or set "
                                    "TORVAN_API_KEY\n"));
}

TEST_F(TorvanBinary, AuthLogoutRemovesTheStoredKeyOnly) {
    const auto file = tmp.path() / "xdg/torvan/credentials.json";
    tmp.write_file("xdg/torvan/credentials.json", R"({"api_key": "sk-x", "api_url": "http://u"})");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The variable is dropped here so that the warning about it, checked at the end, does not
    // appear.
    const CommandRun logout = torvan({"auth", "logout"}, {"-u", "TORVAN_API_KEY"});
    EXPECT_EQ(logout.exit_status, 0) << logout.err;
    EXPECT_EQ(logout.err, "Removed the API key from " + file.string() + ".\n");
    // Only the key is taken out: the service URL stays, and so does the file.
    EXPECT_EQ(torvan_test::read_file(file), "{\n  \"api_url\": \"http://u\"\n}\n");

    // Nothing stored: the end state is the one asked for.
    const CommandRun again = torvan({"auth", "logout"}, {"-u", "TORVAN_API_KEY"});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "No API key is stored in " + file.string() + "; nothing to remove.\n");
    // Logging out cannot unset a variable of the calling shell, so the user is told that this key
    // still applies. The status stays 0.
    const CommandRun with_env = torvan({"auth", "logout"});
    EXPECT_EQ(with_env.exit_status, 0);
    EXPECT_EQ(with_env.err, "No API key is stored in " + file.string() +
                                "; nothing to remove.\nWarning: TORVAN_API_KEY is still set and "
                                "is used before the file.\n");
}

TEST_F(TorvanBinary, CredentialsOthersCanReadGiveAWarningWithTheFix) {
    const auto file = tmp.path() / "xdg/torvan/credentials.json";
    tmp.write_file("xdg/torvan/credentials.json", R"({"api_key": "sk-x"})");
    ::chmod(file.c_str(), 0644);
    const CommandRun run = torvan({"findings", "list"}, {"-u", "TORVAN_API_KEY"});
    EXPECT_EQ(run.exit_status, 0);
    // The warning goes to standard error and does not stop the command: the key is used and the
    // request is made. "No findings." is on the same stream, after it.
    EXPECT_EQ(run.err, "Warning: The credentials file " + file.string() +
                           " can be read by other users (mode 0644). Run 'chmod 600 " +
                           file.string() + "'.\nNo findings.\n");
    ::chmod(file.c_str(), 0600);
    // With mode 0600 the warning is gone and the rest is the same.
    EXPECT_EQ(torvan({"findings", "list"}, {"-u", "TORVAN_API_KEY"}).err, "No findings.\n");
}

}  // namespace
