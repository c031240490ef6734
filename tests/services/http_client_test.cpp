/*
 * Exercises the HTTP client over real loopback connections. A typical test gives the fake service
 * a canned response, calls `get_findings`, and then compares the returned JSON, the error text or
 * the request that the service recorded. Failures are read through `runtime_error_of`, which turns
 * the expected exception into a string. The last test has no fixture, because it needs a port
 * where nothing listens.
 */
#include "torvan_precommit/protocol/http_client.hpp"
#include "services/fake_service.hpp"
#include "torvan_precommit/util/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using torvan_precommit::protocol::FindingsQuery;
using torvan_precommit::protocol::HttpClient;
using torvan_precommit::protocol::HttpSettings;
using torvan_precommit::protocol::RuntimeError;
using torvan_precommit::util::Json;
using torvan_test::CannedResponse;
using torvan_test::FakeService;

// The message of the RuntimeError that `call` throws ("" when none is thrown).
template <typename Call>
std::string runtime_error_of(Call&& call) {
    // Only `RuntimeError` is turned into text. An exception of another type passes through and
    // fails the test, so these tests also pin the error type.
    try {
        call();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own port and an empty
// request list. The client's last setting, 1024 * 1024, is the body cap that the size test expects
// in its message as 1048576.
class HttpClientTest : public ::testing::Test {
  protected:
    Json get(const Json& project, const FindingsQuery& query = {}, const std::string& key = "k-1") {
        return client.get_findings(project, key, service.base_url(), query);
    }

    FakeService service;
    HttpClient client{HttpSettings{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                   1024 * 1024}};
};

TEST_F(HttpClientTest, SendsPathFiltersAndHeaders) {
    service.respond_json(R"({"findings": [{"id": "a"}], "extra": 1})");
    FindingsQuery query;
    query.severity = "error";
    query.category = "drift";
    // Holds characters that would split or end a query string if they were sent raw.
    query.feature_slug = "a&b=c d#e";
    query.since = "30d";
    query.limit = 50;
    const Json response = get("proj-1", query, "secret-key");

    // The member unknown to the query survives, and the order is that of the body: sorted keys
    // would put "extra" first.
    EXPECT_EQ(response.dump(), R"({"findings":[{"id":"a"}],"extra":1})");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compares the raw target, because the decoded `params` would look right even if the escaping
    // differed.
    EXPECT_EQ(
        requests[0].target,
        "/api/agent/projects/proj-1/findings?severity=error&category=drift&feature_slug=a%26b%"
        "3dc%20d%23e&since=30d&limit=50");
    EXPECT_EQ(requests[0].params.count("source"), 0u);  // not passed, not sent
    EXPECT_EQ(requests[0].authorization, "Bearer secret-key");
    EXPECT_EQ(requests[0].accept, "application/json");
    EXPECT_EQ(requests[0].user_agent, "torvan/" + std::string(torvan_precommit::util::VERSION));
}

// A project id as JSON, which may be a string or a number, and the exact request target it must
// produce.
struct SegmentCase {
    Json project;
    std::string path;
};

class ProjectSegment : public HttpClientTest, public ::testing::WithParamInterface<SegmentCase> {};

// curl writes percent escapes in lower case; the server decodes either.
TEST_P(ProjectSegment, ProjectIdIsOneEscapedPathSegment) {
    get(GetParam().project);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, GetParam().path);
}

// Each id must stay a single segment. A bare ".." would mean the parent folder, so its dots are
// escaped; in "../../admin" the escaped slashes already keep it one segment and the dots stay. The
// two bytes of the accented letter are escaped one by one, and the number 42 is sent as its
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectSegment,
    ::testing::Values(SegmentCase{"a/b?c#d", "/api/agent/projects/a%2fb%3fc%23d/findings"},
                      SegmentCase{"..", "/api/agent/projects/%2e%2e/findings"},
                      SegmentCase{".", "/api/agent/projects/%2e/findings"},
                      SegmentCase{"../../admin", "/api/agent/projects/..%2f..%2fadmin/findings"},
                      SegmentCase{"caf\xc3\xa9", "/api/agent/projects/caf%c3%a9/findings"},
                      SegmentCase{42, "/api/agent/projects/42/findings"}));

// The slash that ends "/prefix/" is not doubled, and both "x=1" and the fragment are gone from the
// target.
TEST_F(HttpClientTest, BaseUrlPathIsKeptAndItsQueryReplaced) {
    client.get_findings("p", "k", service.base_url() + "/prefix/?x=1#frag", FindingsQuery{});
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/prefix/api/agent/projects/p/findings");
}

TEST_F(HttpClientTest, ErrorStatusesCarryTheServiceTextButNeverTheKey) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // The text may come from "error" as a string, from "message" inside "error", or from a
    // top-level "message" or "detail". HTML or an "error" that is a number leaves just the status.
    // In the last case the line break becomes a space and the escape character becomes the visible
    // text \x1b, so the service can't send control codes to a terminal.
    const std::vector<Case> cases{
        {401, R"({"error": "invalid key"})", "HTTP 401: invalid key"},
        {403, R"({"error": {"message": "no access"}})", "HTTP 403: no access"},
        {404, R"({"message": "no such project"})", "HTTP 404: no such project"},
        {422, R"({"detail": "bad since"})", "HTTP 422: bad since"},
        {500, "<html>oops</html>", "HTTP 500"},
        {502, R"({"error": 7})", "HTTP 502"},
        {500, R"({"error": "line\nbreak \u001b[31m"})", "HTTP 500: line break \\x1b[31m"},
    };
    for (const Case& c : cases) {
        CannedResponse response;
        response.status = c.status;
        response.body = c.body;
        service.respond(response);
        const std::string message = runtime_error_of([&] { get("p", {}, "top-secret"); });
        EXPECT_EQ(message, c.message) << c.status << " " << c.body;
        EXPECT_THAT(message, Not(HasSubstr("top-secret")));
    }
}

TEST_F(HttpClientTest, LongServiceTextIsCutToAboutTwoHundredCharacters) {
    service.respond_json(R"({"error": ")" + std::string(500, 'x') + "\"}", 500);
    const std::string message = runtime_error_of([&] { get("p"); });
    // 197 characters plus the three dots make 200; the "HTTP 500: " prefix is not counted.
    EXPECT_EQ(message, "HTTP 500: " + std::string(197, 'x') + "...");
}

TEST_F(HttpClientTest, BodiesThatAreNotJsonAreRuntimeErrors) {
    // The length 3 keeps the NUL byte after "{}", which a plain C string would lose. The last body
    // is well-formed JSON, but 300 nested arrays are deeper than the client accepts.
    const std::vector<std::string> bodies{"not json", "", "{\"a\": 1} trailing",
                                          std::string("{}\0", 3),
                                          std::string(300, '[') + std::string(300, ']')};
    for (const std::string& body : bodies) {
        service.respond_json(body);
        EXPECT_EQ(runtime_error_of([&] { get("p"); }), "HTTP 200: the response is not valid JSON")
            << body.substr(0, 20);
    }
}

// The client checks that the body parses, not that it is an object, so code that needs an object
// must check for itself.
TEST_F(HttpClientTest, JsonOfAnotherKindIsReturnedForTheCallerToJudge) {
    service.respond_json("[1, 2]");
    EXPECT_EQ(get("p").dump(), "[1,2]");
}

TEST_F(HttpClientTest, BodyCapHoldsForChunkedAndSizedBodies) {
    // A sized body announces its length up front. A chunked one does not, so there the client can
    // find the excess only by counting what arrives. Both bodies are a little over 2 MiB, twice
    // the cap.
    for (const bool chunked : {true, false}) {
        CannedResponse response;
        response.body = "[\"" + std::string(2 * 1024 * 1024, 'x') + "\"]";
        response.chunked = chunked;
        service.respond(response);
        EXPECT_EQ(runtime_error_of([&] { get("p"); }), "the response is larger than 1048576 bytes")
            << "chunked " << chunked;
    }
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedAndNameTheTargetHost) {
    // Another loopback address, so the host in the message can't be confused with that of
    // `service`.
    FakeService other("127.0.0.2");
    CannedResponse response;
    response.status = 302;
    response.headers = {{"Location", other.base_url() + "/steal"}};
    service.respond(response);
    EXPECT_EQ(runtime_error_of([&] { get("p"); }), "HTTP 302: redirect to 127.0.0.2 not followed");
    // The message alone would not show whether the client contacted the target; the empty list
    // does.
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, SlowAnswerTimesOut) {
    CannedResponse response;
    response.delay = std::chrono::milliseconds(1500);
    service.respond(response);
    // The delay of 1500 ms is below the fixture client's 2000 ms, so that client would get its
    // answer. This one gives up after 300 ms.
    HttpClient impatient(
        HttpSettings{std::chrono::milliseconds(300), std::chrono::milliseconds(300), 1024});
    const std::string message = runtime_error_of(
        [&] { impatient.get_findings("p", "k", service.base_url(), FindingsQuery{}); });
    EXPECT_THAT(message, HasSubstr("request failed: "));
    EXPECT_THAT(message, HasSubstr("timed out"));
}

TEST_F(HttpClientTest, RefusesBeforeAnyRequest) {
    // Keys with a line break or a DEL character could not go into a header unchanged. The URLs are
    // empty, use a scheme other than HTTP, or leave an IPv6 bracket open. The test asks for some
    // `RuntimeError` and does not fix its wording.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"key\r\nX-Injected: 1", service.base_url()},
        {"key\x7f", service.base_url()},
        {"key", ""},
        {"key", "file:///etc/passwd"},
        {"key", "ftp://127.0.0.1:" + std::to_string(service.port())},
        {"key", "http://[::1"},
    };
    for (const auto& [key, base] : cases) {
        EXPECT_NE(runtime_error_of([&] { client.get_findings("p", key, base, {}); }), "") << base;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClientTransport, UnreachableServiceIsARuntimeError) {
    int port = 0;
    {
        // The service is destroyed at the end of this block, which leaves a port number that was
        // just valid but has no listener.
        FakeService gone;
        port = gone.port();
    }
    HttpClient client;
    const std::string message = runtime_error_of(
        [&] { client.get_findings("p", "k", "http://127.0.0.1:" + std::to_string(port), {}); });
    EXPECT_THAT(message, HasSubstr("request failed: "));
}

}  // namespace
