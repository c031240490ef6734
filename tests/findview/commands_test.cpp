// list_findings and show_finding in process, against a real service on
// 127.0.0.1 and a real repository.
#include "services/fake_service.hpp"
#include "services/scoped_env.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/protocol/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace output = torvan_precommit::display::output;
namespace findview = torvan_precommit::commands::findview;
using torvan_test::FakeService;
using torvan_test::ScopedCwd;
using torvan_test::ScopedEnv;
using torvan_test::TempDir;

using Params = std::multimap<std::string, std::string>;

// Each test gets a fresh temporary repository, its own environment and its own local service, then
// calls the command functions directly and compares exit status, captured text and recorded
// requests. Neither command is passed a path, so the project link is found through the working
// directory that cwd sets.
class FindingsCommand : public ::testing::Test {
  protected:
    // The variables are cleared first so that values from the developer's shell cannot reach a
    // test. TORVAN_PROJECT_ID then stays unset, which leaves the config file as the source of the
    // project id, p-1.
    FindingsCommand() : repo(tmp.path() / "repo"), cwd(repo.path()) {
        for (const char* name : {"TORVAN_PROJECT_ID", "TORVAN_API_KEY", "TORVAN_API_URL"}) {
            env.unset(name);
        }
        env.set("HOME", (tmp.path() / "home").string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
        env.set("TORVAN_API_KEY", "sk-test");
        env.set("TORVAN_API_URL", service.base_url() + "//");
        config(R"({"project_id": "p-1"})");
    }
    void config(const std::string& text) const { tmp.write_file("repo/.torvan/config.json", text); }
    // Runs `command` with the console captured; returns its exit status.
    template <typename Command>
    int run(Command&& command) {
        output::ScopedConsoleRedirect redirect(console, {&out, &err, false, false});
        return command();
    }
    // Leaves the four filters unset and passes a 30d window and a limit of 50, which
    // ListSendsDefaultsAndPrintsTheTable then expects as since=30d&limit=50.
    int list(bool as_json = false) {
        return run([&] {
            return findview::list_findings(host, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, "30d", 50, as_json);
        });
    }
    int show(const std::string& id, bool as_json = false) {
        return run([&] { return findview::show_finding(host, id, as_json); });
    }

    // Members are built in declaration order, so this order must hold: the directory is created
    // before GitRepo and ScopedCwd use it, and console and http_client exist before host is built
    // from them. Destruction runs in reverse, so cwd goes before the directory it points into.
    TempDir tmp;
    // The comma operator creates the repo directory as a side effect of initialising this member;
    // the stored path is just tmp.path().
    std::filesystem::path made =
        (std::filesystem::create_directories(tmp.path() / "repo"), tmp.path());
    torvan_test::GitRepo repo;
    ScopedCwd cwd;
    ScopedEnv env;
    FakeService service;
    output::Console console;
    const torvan_precommit::protocol::HttpClient http_client;
    const torvan_precommit::host::HostContext host{console, http_client, {}};
    // Both streams keep growing across runs in one test. A test that checks several runs
    // separately must reset them with str(""); others compare the joined text.
    std::ostringstream out;
    std::ostringstream err;
};

const char* const RESPONSE = R"({
  "findings": [
    {"id": "f-2", "severity": "warning", "category": "security", "title": "Token in log",
     "featureSlug": "auth", "createdAt": "2024-05-02T10:00:00Z"},
    {"id": "drift:p-1:element:auth-service", "severity": "warning", "category": "architecture",
     "source": "drift-classifier", "title": "Caf\u00e9 drifted", "synthetic": true,
     "primitiveType": "element", "primitiveId": "auth-service", "evidence": ["a.cpp:3"]},
    {"id": "f-1", "severity": "error", "category": "rules", "title": "Rule broken"}
  ],
  "syntheticDriftCount": 1
})";

TEST_F(FindingsCommand, ListSendsDefaultsAndPrintsTheTable) {
    service.respond_json(RESPONSE);
    EXPECT_EQ(list(), 0);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Both trailing slashes of the base URL are gone; unset filters are not sent.
    EXPECT_EQ(requests[0].target, "/api/agent/projects/p-1/findings?since=30d&limit=50");
    EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
    // The error row comes first and, between the two warnings, architecture precedes security,
    // although the response lists them the other way round. Severity and category are padded so
    // that titles start after 26 characters. The feature slug follows the title when there is one,
    // and the total of 3 includes the synthetic row.
    EXPECT_EQ(out.str(),
              "\n  Findings  (3 total)  (1 synthetic drift)\n\n"
              "  error    rules          Rule broken\n"
              "            id: f-1\n"
              "  warning  architecture   Caf\xc3\xa9 drifted\n"
              "            id: drift:p-1:element:auth-service\n"
              "  warning  security       Token in log  auth\n"
              "            id: f-2\n\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(FindingsCommand, ListPassesEveryFilterUnchanged) {
    EXPECT_EQ(run([this] {
                  return findview::list_findings(host, "drift", "error", "a b", "drift-classifier",
                                                 "7d", 500, false);
              }),
              0);
    ASSERT_EQ(service.requests().size(), 1u);
    // Params is keyed by name, so the order in the URL does not matter here, while a parameter
    // sent twice would show up as an extra entry. The space in "a b" must survive encoding and
    // decoding.
    EXPECT_EQ(service.requests()[0].params, (Params{{"category", "drift"},
                                                    {"feature_slug", "a b"},
                                                    {"limit", "500"},
                                                    {"severity", "error"},
                                                    {"since", "7d"},
                                                    {"source", "drift-classifier"}}));
    EXPECT_EQ(err.str(), "No findings.\n");
}

TEST_F(FindingsCommand, ListJsonWritesTheWholeResponseAsAsciiOnStdout) {
    service.respond_json(R"({"findings": [], "title": "\u00e9 [bold]x", "n": 1.0})");
    EXPECT_EQ(list(true), 0);
    // Members keep the order of the response, 1.0 keeps its fraction, and [bold] stays plain text
    // instead of being taken as markup. The empty findings list prints no "No findings." notice in
    // this mode, hence the empty stderr below.
    EXPECT_EQ(out.str(),
              "{\n  \"findings\": [],\n  \"title\": \"\\u00e9 [bold]x\",\n  \"n\": 1.0\n}\n");
    EXPECT_EQ(err.str(), "");
}

// The presence of syntheticDriftCount decides, not its value: with null there, the 3 under the old
// name is ignored and the header has no drift part. The old name counts when the new one is
// absent.
TEST_F(FindingsCommand, ListDriftCountPrefersTheNewMemberEvenWhenNull) {
    const std::string rows = R"("findings": [{"id": "a", "severity": "info"}])";
    struct Case {
        std::string body;
        std::string header;
    };
    for (const Case& c :
         {Case{"{" + rows + R"(, "syntheticDriftCount": null, "synthetic_drift_count": 3})",
               "  Findings  (1 total)\n"},
          Case{"{" + rows + R"(, "synthetic_drift_count": 3})",
               "  Findings  (1 total)  (3 synthetic drift)\n"}}) {
        service.respond_json(c.body);
        out.str("");
        EXPECT_EQ(list(), 0);
        // \x28 is an opening parenthesis; the escape ends at "u", which is not a hex digit. A
        // finding without a title prints as (untitled), and the missing category leaves its column
        // blank so that the title stays aligned.
        EXPECT_EQ(out.str(), "\n" + c.header +
                                 "\n  info                    \x28untitled)\n"
                                 "            id: a\n\n");
    }
}

struct CheckCase {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file
    std::optional<std::string> key;     // TORVAN_API_KEY; nullopt: unset
    // Must not be null, since the test reads its first character to decide whether to write the
    // file.
    const char* credentials;            // credentials file text, "" for none
    std::string list_message;
    std::string show_message;
};

class FindingsChecks : public FindingsCommand, public ::testing::WithParamInterface<CheckCase> {};

// The two commands word the same problem differently: list also names the environment variable
// that would solve it, show does not. Each case therefore carries two messages.
const std::string NO_PROJECT_LIST =
    "Error: No project linked. Run 'torvan setup project <pid>' or pass TORVAN_PROJECT_ID.\n";
const std::string NO_PROJECT_SHOW = "Error: No project linked. Run 'torvan setup project <pid>'.\n";
const std::string NO_KEY_LIST =
    "Error: No API key configured. Run 'torvan auth login' or set TORVAN_API_KEY.\n";
const std::string NO_KEY_SHOW = "Error: No API key configured. Run 'torvan auth login'.\n";

TEST_P(FindingsChecks, StopWithOneMessageAndNoRequest) {
    const CheckCase& c = GetParam();
    // The fixture has already linked p-1 and set a key. Both must be undone here, or the cases for
    // a missing file and an unset key would run with working defaults.
    std::filesystem::remove(repo.path() / ".torvan/config.json");
    if (c.config)
        config(*c.config);
    if (c.key)
        env.set("TORVAN_API_KEY", *c.key);
    else
        env.unset("TORVAN_API_KEY");
    if (*c.credentials != '\0') {
        // Private, as auth login writes it: a file others can read adds a warning.
        const auto path = tmp.write_file("xdg/torvan/credentials.json", c.credentials);
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // Both commands must fail before any network call, so the recorded request list is still empty
    // after the two runs.
    EXPECT_EQ(list(), 1);
    EXPECT_EQ(err.str(), c.list_message);
    err.str("");
    EXPECT_EQ(show("abc"), 1);
    EXPECT_EQ(err.str(), c.show_message);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(service.requests().empty());
}

// A project id that is absent, null, empty or the number 0 counts as not linked, and an empty
// api_key counts as no key. The project cases other than both_missing set the key "k", so the
// project is the one thing lacking. The last argument turns each name into the test's suffix, so
// names must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindingsChecks,
    ::testing::Values(
        CheckCase{"no_config", std::nullopt, "k", "", NO_PROJECT_LIST, NO_PROJECT_SHOW},
        CheckCase{"no_project_member", R"({"api_url": "x"})", "k", "", NO_PROJECT_LIST,
                  NO_PROJECT_SHOW},
        CheckCase{"empty_project", R"({"project_id": ""})", "k", "", NO_PROJECT_LIST,
                  NO_PROJECT_SHOW},
        CheckCase{"zero_project", R"({"project_id": 0})", "k", "", NO_PROJECT_LIST,
                  NO_PROJECT_SHOW},
        // The credentials are never read without a project: the broken file is not noticed.
        CheckCase{"both_missing", R"({"project_id": null})", std::nullopt, "[broken",
                  NO_PROJECT_LIST, NO_PROJECT_SHOW},
        CheckCase{"no_key", R"({"project_id": "p"})", std::nullopt, "", NO_KEY_LIST, NO_KEY_SHOW},
        CheckCase{"empty_key", R"({"project_id": "p"})", std::nullopt, R"({"api_key": ""})",
                  NO_KEY_LIST, NO_KEY_SHOW}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(FindingsCommand, ServiceFailureIsReportedOnce) {
    // The fake service keeps giving this answer until another is set, so both commands below
    // receive the 404.
    service.respond_json(R"({"error": "project p-1 not found"})", 404);
    EXPECT_EQ(list(), 1);
    EXPECT_EQ(show("x"), 1);
    const std::string message =
        "Error: Failed to fetch findings: HTTP 404: project p-1 not found\n"
        "Nothing was found at " +
        service.base_url() +
        "/api/agent/projects/p-1/findings?{query}. Check the linked project "
        "(now 'p-1') with 'torvan setup project <pid>', and the service URL with 'torvan auth "
        "status' (set it with TORVAN_API_URL or 'torvan auth login --url URL').\n";
    // The URL asked: list sends its window and limit, show a page of 100.
    const auto with_query = [&](const std::string& query) {
        std::string text = message;
        // 7 is the length of "{query}".
        return text.replace(text.find("{query}"), 7, query);
    };
    // Comparing the joined text of both runs shows that each failure is printed exactly once.
    EXPECT_EQ(err.str(), with_query("since=30d&limit=50") + with_query("limit=100"));
    EXPECT_EQ(out.str(), "");
}

TEST_F(FindingsCommand, ResponsesOfTheWrongShapePassToTheHost) {
    // A null body is a shape error, whereas an object whose findings member is null counts as
    // having no findings, as ShowWarnsWhenNothingMatches checks. In the last body the element 1 is
    // not an object.
    for (const char* body : {"[]", "null", R"({"findings": "abc"})", R"({"findings": [1]})"}) {
        service.respond_json(body);
        EXPECT_THROW(list(), findview::ResponseShapeError) << body;
        EXPECT_THROW(show("x"), findview::ResponseShapeError) << body;
    }
    EXPECT_EQ(err.str(), "");  // never "not found"
}

struct RequestCase {
    std::string id;
    Params params;
};

class ShowRequest : public FindingsCommand, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ShowRequest, AsksForOnePageNarrowedOnlyForDriftIds) {
    // The exit status is ignored because only the outgoing request matters here.
    show(GetParam().id);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].params, GetParam().params);
}

// The id must start with exactly "drift:" to add the category filter. Upper case or a leading
// space makes it an ordinary id, and just the limit is sent.
INSTANTIATE_TEST_SUITE_P(Cases, ShowRequest,
                         ::testing::Values(RequestCase{"drift:42:element:auth-service",
                                                       {{"category", "drift"}, {"limit", "100"}}},
                                           RequestCase{"abc123", {{"limit", "100"}}},
                                           RequestCase{"DRIFT:42:element:auth-service",
                                                       {{"limit", "100"}}},
                                           RequestCase{" drift:42", {{"limit", "100"}}}));

TEST_F(FindingsCommand, ShowPrintsTheFirstMatchInDetail) {
    // Ids compare with case, so "ABC" is passed over and the first "abc" wins over the second. The
    // search stops there: the trailing string is not an object and would raise ResponseShapeError
    // if it were reached.
    service.respond_json(R"({"findings": [
        {"id": "ABC", "title": "upper"}, {"id": "abc", "title": "first", "severity": "error",
         "category": "rules", "source": "rule-evaluator", "detail": "D"},
        {"id": "abc", "title": "second"}, "never looked at"]})");
    EXPECT_EQ(show("abc"), 0);
    EXPECT_EQ(out.str(), "\n  first\n  error  rules  source=rule-evaluator\n\nD\n\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(FindingsCommand, ShowMatchesTheTextFormOfTheId) {
    // Ids are compared as text, so the number 42 matches "42". A missing id and a null id both
    // read as "None"; asking for "None" returns the "no id" row because it comes first. JSON mode
    // prints the finding as received, without adding an id.
    service.respond_json(R"({"findings": [{"title": "no id"}, {"id": 42, "title": "int"},
                                          {"id": null, "title": "null id"}]})");
    EXPECT_EQ(show("42", true), 0);
    EXPECT_EQ(show("None", true), 0);
    EXPECT_EQ(out.str(),
              "{\n  \"id\": 42,\n  \"title\": \"int\"\n}\n{\n  \"title\": \"no id\"\n}\n");
}

// A missing, null or empty list and an id differing in case all end the same way. The warning goes
// to stderr with status 1 in JSON mode too, so stdout stays empty for a program reading it.
TEST_F(FindingsCommand, ShowWarnsWhenNothingMatches) {
    for (const char* body : {R"({})", R"({"findings": null})", R"({"findings": []})",
                             R"({"findings": [{"id": "ABC"}]})"}) {
        service.respond_json(body);
        for (const bool as_json : {false, true}) {
            err.str("");
            EXPECT_EQ(show("abc", as_json), 1);
            EXPECT_EQ(err.str(), "Warning: No finding with id 'abc' in the last 30 days.\n")
                << body;
        }
    }
    EXPECT_EQ(out.str(), "");
}

}  // namespace
