// The client of the findings service: one blocking GET per call, on libcurl.
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace torvan_precommit::protocol {

// What a command may report to the user: the service could not be reached, said
// no, or sent something that is not JSON. The message never holds the API key.
class RuntimeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The service answered with an HTTP status of 400 or more; the status lets a
// command tell the user what to do next (log in again, check the project).
class HttpStatusError : public RuntimeError {
  public:
    HttpStatusError(long status, const std::string& message)
        : RuntimeError(message), status_(status) {}
    long status() const { return status_; }
    // The URL that was asked, without user name or password; empty when unknown.
    const std::string& url() const { return url_; }
    void set_url(std::string url) { url_ = std::move(url); }

  private:
    long status_;
    std::string url_;
};

// Query filters of GET .../findings; an empty member is left out of the request.
struct FindingsQuery {
    std::optional<std::string> severity;
    std::optional<std::string> category;
    std::optional<std::string> feature_slug;
    std::optional<std::string> source;
    std::optional<std::string> since;
    std::optional<std::int64_t> limit;
};

struct HttpSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::size_t max_body_bytes = 16 * 1024 * 1024;
};

class HttpClient {
  public:
    HttpClient() = default;
    explicit HttpClient(const HttpSettings& settings) : settings_(settings) {}

    // GET <base_url>/api/agent/projects/<project id>/findings with the filters.
    // `project_id` is the configured value (its text form names the project).
    // Returns the parsed answer, whatever JSON kind it is; throws RuntimeError
    // for a transport failure, a redirect, a status of 400 or more, a body over
    // the cap or a body that is not JSON, and for a key or base URL it refuses
    // to send.
    util::Json get_findings(const util::Json& project_id, const std::string& api_key,
                            const std::string& base_url, const FindingsQuery& query = {}) const;

    const HttpSettings& settings() const { return settings_; }

  private:
    HttpSettings settings_{};
};

// "torvan/<version>".
std::string user_agent();

namespace detail {

// The findings URL for `base_url` and `project_id_text`, with the query.
// Throws RuntimeError for a base URL that holds a NUL or control character,
// that curl cannot parse or that is not http or https.
std::string findings_url(const std::string& base_url, const std::string& project_id_text,
                         const FindingsQuery& query);

// `url` as messages show it: without the user name and password it may carry,
// control characters escaped.
std::string shown_url(const std::string& url);

// `text` percent-encoded as one path segment; "." and ".." become %2E and
// %2E%2E, which curl would otherwise drop from the path as dot segments.
std::string escape_path_segment(const std::string& text);

// The service's own error text in a body, if it has one: "error" (a text, or an
// object with "message"), else "message", else "detail"; escaped and cut.
std::optional<std::string> service_error_text(const std::string& body);

// What the service's answer means once the transfer has ended: the parsed body
// (any JSON kind) for a status below 300. Throws RuntimeError for a redirect
// (naming only the host of `redirect_url`, which may be null), for a status of
// 400 or more (with the service's own error text when the body has one) and for
// a body that is not JSON.
util::Json read_response(long status, const char* redirect_url, const std::string& body);

// `text` with control characters escaped, cut to `max_chars` code points
// ("..." marks a cut).
std::string short_text(std::string_view text, std::size_t max_chars = 200);

}  // namespace detail

}  // namespace torvan_precommit::protocol
