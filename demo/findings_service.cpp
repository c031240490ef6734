// A small sample findings service for the demo: answers
// GET /api/agent/projects/<id>/findings on a loopback port with a realistic
// set of findings, filtered by the same query parameters the tool sends.
//
//   findings_service --key KEY [--port N]
//
// Port 0 (the default) picks a free one. The port is printed on the first line
// of standard output once the service is ready. Requests without
// "Authorization: Bearer KEY" get 401.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// The entries differ on purpose-relevant points: f-102 spells its slug feature_slug, f-104 has no
// slug, and only the drift entry carries synthetic. Their order here is the order of the answer.
const char* const FINDINGS = R"json([
  {"id": "f-101", "severity": "error", "category": "security", "source": "arch-review",
   "title": "Session token written to the request log", "featureSlug": "auth",
   "createdAt": "2024-05-02T09:14:00Z",
   "detail": "The login handler logs the whole request, including the session cookie.",
   "suggestion": "Redact cookies and Authorization headers before logging.",
   "evidence": ["src/auth/login.cpp:88", "logs/request.log: Cookie: session=..."]},
  {"id": "f-102", "severity": "error", "category": "rules", "source": "rule-evaluator",
   "title": "Direct database access from the UI layer", "feature_slug": "billing",
   "createdAt": "2024-05-01T16:40:00Z"},
  {"id": "f-103", "severity": "warning", "category": "quality", "source": "cap-review",
   "title": "Übersetzung fehlt: „Rechnung“ has no English label — café menu shows raw keys",
   "featureSlug": "billing", "createdAt": "2024-04-29T11:05:00Z"},
  {"id": "drift:42:element:auth-service", "severity": "warning", "category": "architecture",
   "source": "drift-classifier", "synthetic": true, "featureSlug": "auth",
   "primitiveType": "element", "primitiveId": "auth-service",
   "title": "auth-service calls the billing database directly",
   "detail": "The architecture says auth-service talks to billing only through billing-api.\nThe code opens a connection to billing-db in token_refresh.cpp.",
   "evidence": ["src/auth/token_refresh.cpp:41 connects to billing-db",
                "architecture.md: auth-service -> billing-api (only)"]},
  {"id": "f-104", "severity": "info", "category": "operations", "source": "arch-review",
   "title": "No readiness probe for the worker", "createdAt": "2024-04-20T08:00:00Z"},
  {"id": "f-105", "severity": "info", "category": "impact", "source": "cap-review",
   "title": "Changing the invoice format touches 14 call sites", "featureSlug": "billing",
   "createdAt": "2024-04-22T13:30:00Z"}
])json";

// The filters combine with AND, and a parameter that is absent filters nothing. A field that is
// missing or not a string reads as empty text, so f-104 is dropped for feature_slug=billing.
bool matches(const Json& finding, const httplib::Request& req) {
    auto field = [&](const char* key) {
        const auto it = finding.find(key);
        return it != finding.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (req.has_param("severity") && field("severity") != req.get_param_value("severity")) {
        return false;
    }
    if (req.has_param("category")) {
        // The drift finding is stored under architecture, so category=architecture returns it as
        // well as category=drift.
        const std::string category = req.get_param_value("category");
        // "drift" is the transitional name of architecture + drift-classifier.
        if (category == "drift") {
            if (field("category") != "architecture" || field("source") != "drift-classifier") {
                return false;
            }
        } else if (field("category") != category) {
            return false;
        }
    }
    if (req.has_param("source") && field("source") != req.get_param_value("source")) {
        return false;
    }
    if (req.has_param("feature_slug")) {
        // Either spelling of the slug counts, with featureSlug preferred, so feature_slug=billing
        // finds f-102 along with f-103 and f-105.
        const std::string slug =
            field("featureSlug").empty() ? field("feature_slug") : field("featureSlug");
        if (slug != req.get_param_value("feature_slug")) {
            return false;
        }
    }
    return true;
}

int serve(int argc, char** argv) {
    std::string key;
    int port = 0;
    // Arguments are read as name and value pairs. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--key") {
            key = argv[i + 1];
        } else if (name == "--port") {
            port = std::atoi(argv[i + 1]);
        }
    }
    if (key.empty()) {
        std::fprintf(stderr, "usage: %s --key KEY [--port N]\n", argv[0]);
        return 2;
    }

    // Parsed once, before the port is opened, so bad JSON throws to main and no port is printed.
    // The handler captures this by reference and only reads it; each answer is built in its own
    // body.
    const Json all = Json::parse(FINDINGS);
    httplib::Server server;
    server.Get(R"(/api/agent/projects/([^/]+)/findings)", [&](const httplib::Request& req,
                                                              httplib::Response& res) {
        // The whole header value must match exactly. A request without the header compares as
        // empty text and also gets 401.
        if (req.get_header_value("Authorization") != "Bearer " + key) {
            res.status = 401;
            res.set_content(R"({"error": "invalid API key"})", "application/json");
            return;
        }
        long limit = 50;
        if (req.has_param("limit")) {
            limit = std::strtol(req.get_param_value("limit").c_str(), nullptr, 10);
            // The limit is kept within 0 to 100: 500 becomes 100 and -3 becomes 0. Text that is
            // not a number also parses to 0, which gives an empty list.
            limit = limit < 0 ? 0 : (limit > 100 ? 100 : limit);
        }
        Json body{{"findings", Json::array()}};
        long drift = 0;
        for (const Json& finding : all) {
            // The limit is tested first, so the drift count covers only findings that are
            // returned. Without filters, limit=3 stops before the drift entry and reports 0, while
            // limit=4 reports 1.
            if (static_cast<long>(body["findings"].size()) < limit && matches(finding, req)) {
                drift += finding.value("synthetic", false) ? 1 : 0;
                body["findings"].push_back(finding);
            }
        }
        body["syntheticDriftCount"] = drift;
        body["project"] = req.matches[1].str();
        res.set_content(body.dump(), "application/json");
    });

    // The two bind calls report differently: one returns the port it picked, the other only
    // success. Both are brought to a port number, with -1 for a failed fixed port.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    // The port must be printed between binding and listening, because a free port is known only
    // after the bind and listen_after_bind blocks while the service runs. The flush matters when
    // output goes to a pipe, where the line would otherwise stay in the buffer.
    std::printf("%d\n", bound);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

// Exit status 2 means the key was not given, and 1 a failure to bind or listen or an exception
// during startup.
int main(int argc, char** argv) {
    try {
        return serve(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "findings_service: %s\n", e.what());
        return 1;
    }
}
