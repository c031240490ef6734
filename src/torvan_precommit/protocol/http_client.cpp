/*
 * Sends one GET with a bearer key per call and turns the outcome into parsed JSON or an exception.
 * The URL is built first from the base URL, the encoded project segment and the filters; then a
 * fresh curl handle is set up, the transfer runs into a capped body, and the status decides what
 * that body means. Transport failures are reported before any status is read, and an error status
 * gains the displayable URL on its way out. Curl's handles, lists and strings sit in owning
 * pointers, so a throw frees them.
 */
#include "torvan_precommit/protocol/http_client.hpp"

#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"
#include "torvan_precommit/util/version.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

namespace torvan_precommit::protocol {

namespace {

constexpr std::string_view FINDINGS_PATH_PREFIX = "/api/agent/projects/";
constexpr std::string_view FINDINGS_PATH_SUFFIX = "/findings";
// A nesting cap well below what would strain a recursive copy or dump.
constexpr int RESPONSE_MAX_DEPTH = 256;

struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct SlistFree {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Threads that make their first request together run the setup once, and the others wait until it
// has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Gives nullopt when the URL lacks the part. Curl allocates the text, so CurlString takes it
// before the copy and frees it even if the copy throws.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    CurlString owned(raw);
    return std::string(owned.get());
}

// The host named by a redirect target, for the error message.
std::string redirect_host(const char* location) {
    if (location == nullptr) {
        return "an unnamed location";
    }
    Url url(curl_url());
    if (url && curl_url_set(url.get(), CURLUPART_URL, location, 0) == CURLUE_OK) {
        // Only the host is reported, since the rest of the target may be long or carry private
        // values. The text comes from the server, hence the escaping and the limit.
        if (std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST)) {
            return detail::short_text(*host, 100);
        }
    }
    return "an unreadable location";
}

// The size of bytes stays at or below cap, which the subtraction in on_body relies on. The flag
// tells a refusal for size from other write errors.
struct Body {
    std::string bytes;
    std::size_t cap = 0;
    bool too_large = false;
};

// Refuses bytes beyond the cap, which stops the transfer with a write error;
// curl does not enforce MAXFILESIZE on chunked bodies.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    // Comparing with the room left avoids an overflowing sum. With a cap of 100 and 90 bytes held,
    // a chunk of 10 fits and one of 11 is refused.
    if (n > body->cap - body->bytes.size()) {
        body->too_large = true;
        return 0;
    }
    // An exception must not travel through curl's C frames. Returning 0 stops the transfer
    // instead, and since too_large stays false it is reported as a failed request.
    try {
        body->bytes.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// Leaves letters, digits, "-", ".", "_" and "~" as they are and encodes all other bytes: "a b&c"
// becomes "a%20b%26c".
std::string escape_component(const std::string& text) {
    global_init();
    CurlString escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!escaped) {
        throw RuntimeError("out of memory while building the request");
    }
    return std::string(escaped.get());
}

}  // namespace

std::string user_agent() {
    return "torvan/" + std::string(util::VERSION);
}

namespace detail {

std::string short_text(std::string_view text, std::size_t max_chars) {
    // Escaping comes before counting because it can lengthen the text, and the limit applies to
    // what is shown.
    std::string escaped = util::escape_controls(text);
    for (char& c : escaped) {
        if (c == '\n' || c == '\t') {
            c = ' ';  // one line
        }
    }
    if (util::code_point_count(escaped) <= max_chars) {
        return escaped;
    }
    // With a limit of 200, a text of 201 code points keeps 197 and gains three dots, ending at
    // 200.
    std::string cut(util::first_code_points(escaped, max_chars > 3 ? max_chars - 3 : 0));
    return cut + "...";
}

std::string escape_path_segment(const std::string& text) {
    // Percent-encoding leaves dots alone, so these two names are spelt out here. A slash does get
    // encoded, which keeps any other text within one segment.
    if (text == ".") {
        return "%2E";
    }
    if (text == "..") {
        return "%2E%2E";
    }
    return escape_component(text);
}

std::string findings_url(const std::string& base_url, const std::string& project_id_text,
                         const FindingsQuery& query) {
    global_init();
    // Tested before parsing, so that an unset URL gets the message that tells the user how to set
    // it.
    if (base_url.empty()) {
        throw RuntimeError(
            "no service URL configured (set TORVAN_API_URL or run 'torvan auth login --url URL')");
    }
    Url url(curl_url());
    if (!url) {
        throw RuntimeError("out of memory while building the request");
    }
    // A NUL byte would cut the text curl sees short, and the request would go
    // to whatever stands before it.
    if (base_url.find('\0') != std::string::npos || util::has_control_character(base_url) ||
        curl_url_set(url.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK) {
        // The URL itself is not repeated: it may carry a user name and password.
        throw RuntimeError("the service URL is not a valid URL");
    }
    const std::string scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
    if (scheme != "http" && scheme != "https") {
        throw RuntimeError("the service URL must start with http:// or https://");
    }
    std::string path = url_part(url.get(), CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    path += FINDINGS_PATH_PREFIX;
    path += escape_path_segment(project_id_text);
    path += FINDINGS_PATH_SUFFIX;

    // Each value is encoded whole, so "&", "=" or "#" in it stay inside it.
    std::string query_text;
    // An absent filter adds nothing, while one that is present but empty is sent as "source=".
    // Severity "high" with limit 5 gives "severity=high&limit=5".
    auto add = [&](std::string_view name, const std::optional<std::string>& value) {
        if (!value) {
            return;
        }
        if (!query_text.empty()) {
            query_text += '&';
        }
        query_text += name;
        query_text += '=';
        query_text += escape_component(*value);
    };
    add("severity", query.severity);
    add("category", query.category);
    add("feature_slug", query.feature_slug);
    add("source", query.source);
    add("since", query.since);
    add("limit",
        query.limit ? std::optional<std::string>(std::to_string(*query.limit)) : std::nullopt);

    // The parts are set as already encoded text, so curl takes them as they are.
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_QUERY, query_text.empty() ? nullptr : query_text.c_str(),
                     0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        throw RuntimeError("cannot build the request URL");
    }
    // A query or fragment in the base URL has been replaced or removed by now. A user name and
    // password are still part of the result, so messages must use shown_url instead.
    std::optional<std::string> full = url_part(url.get(), CURLUPART_URL);
    if (!full) {
        throw RuntimeError("cannot build the request URL");
    }
    return *full;
}

// Setting a part to null removes it. If parsing or removal fails, fixed words are returned rather
// than the raw URL, which could still hold a password.
std::string shown_url(const std::string& url) {
    Url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
        return "the service URL";
    }
    return util::escape_controls(url_part(parsed.get(), CURLUPART_URL).value_or("the service URL"));
}

std::optional<std::string> service_error_text(const std::string& body) {
    std::optional<util::Json> parsed = util::parse_json(body, RESPONSE_MAX_DEPTH);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    // Points into parsed, so the text has to be copied out before this function returns.
    const util::Json* text = nullptr;
    if (const util::Json* error = util::find_member(*parsed, "error")) {
        text = error->is_object() ? util::find_member(*error, "message") : error;
    }
    // A later key is tried only while no string has been found. For
    // {"error":{"code":5},"detail":"no project"} the error object has no message, "message" is
    // missing too, and "detail" supplies the text. An empty string also ends the search and gives
    // nullopt.
    for (std::string_view key : {"message", "detail"}) {
        if (text == nullptr || !text->is_string()) {
            text = util::find_member(*parsed, key);
        }
    }
    if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return short_text(text->get_ref<const std::string&>());
}

}  // namespace detail

util::Json HttpClient::get_findings(const util::Json& project_id, const std::string& api_key,
                                    const std::string& base_url, const FindingsQuery& query) const {
    // curl would send a line break in a header value as a second header.
    if (util::has_control_character(api_key)) {
        throw RuntimeError("the API key holds a control character; store it again");
    }
    // This call also runs global_init, which has to happen before curl_easy_init.
    const std::string url = detail::findings_url(base_url, util::text_form(project_id), query);

    Easy easy(curl_easy_init());
    if (!easy) {
        throw RuntimeError("cannot start an HTTP request");
    }
    CURL* h = easy.get();
    const std::string authorization = "Authorization: Bearer " + api_key;
    // Appending to an existing list returns the same head, so headers remains the owner and the
    // second result only needs a null test.
    Slist headers(curl_slist_append(nullptr, authorization.c_str()));
    if (!headers || !curl_slist_append(headers.get(), "Accept: application/json")) {
        throw RuntimeError("out of memory while building the request");
    }
    // Curl keeps plain pointers to the header list, this body and the error buffer, so all three
    // must live until the transfer has ended.
    Body body;
    body.cap = settings_.max_body_bytes;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    const std::string agent = user_agent();

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect comes back as a plain 3xx status, which read_response reports, so the API key is
    // not carried on to the redirect's target.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl match the certificate's name against the host.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl's variadic setter reads these as long.
    const long connect_ms = settings_.connect_timeout.count();
    const long total_ms = settings_.total_timeout.count();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    // Ends the transfer early when the announced length is over the cap; on_body covers bodies
    // that announce none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.cap));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());

    const CURLcode rc = curl_easy_perform(h);
    // Tested before the general failure, because a refusal by on_body reaches this point as a mere
    // write error.
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw RuntimeError("the response is larger than " + std::to_string(body.cap) + " bytes");
    }
    if (rc != CURLE_OK) {
        // Curl does not fill the buffer for every failure; the general text for the code then
        // stands in.
        std::string reason = error_text[0] != '\0' ? std::string(error_text.data())
                                                   : std::string(curl_easy_strerror(rc));
        throw RuntimeError("request failed: " + detail::short_text(reason));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The redirect text belongs to the curl handle, which outlives the call to read_response.
    char* location = nullptr;
    if (status >= 300 && status < 400) {
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    }
    try {
        return detail::read_response(status, location, body.bytes);
    } catch (HttpStatusError& e) {
        // read_response does not know the URL, so it is added here to the exception in flight; the
        // bare throw passes on that same object.
        e.set_url(detail::shown_url(url));
        throw;
    }
}

namespace detail {

util::Json read_response(long status, const char* redirect_url, const std::string& body) {
    if (status >= 300 && status < 400) {
        throw RuntimeError("HTTP " + std::to_string(status) + ": redirect to " +
                           redirect_host(redirect_url) + " not followed");
    }
    if (status >= 400) {
        std::string message = "HTTP " + std::to_string(status);
        // Gives "HTTP 404: no such project" when the body explains itself, and plain "HTTP 404"
        // otherwise.
        if (std::optional<std::string> text = service_error_text(body)) {
            message += ": " + *text;
        }
        throw HttpStatusError(status, message);
    }
    std::optional<util::Json> parsed = util::parse_json(body, RESPONSE_MAX_DEPTH);
    if (!parsed) {
        throw RuntimeError("HTTP " + std::to_string(status) + ": the response is not valid JSON");
    }
    // Moving out of the optional avoids a copy of the whole parsed tree.
    return std::move(*parsed);
}

}  // namespace detail

}  // namespace torvan_precommit::protocol
