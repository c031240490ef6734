/*
 * Calls the findings service and turns the client's errors into messages for the user.
 * fetch_findings passes a trimmed base URL to the HTTP client; when that throws a status error,
 * next_step picks advice from the status code. The caller gets nullopt with the messages already
 * printed, so it only has to stop and need not report the failure again.
 */
#include "torvan_precommit/commands/findview/service_call.hpp"

#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/strings.hpp"

namespace torvan_precommit::commands::findview::detail {

std::string without_trailing_slashes(std::string url) {
    // The empty test guards back(), which must not be called on an empty string; a text of slashes
    // alone ends up empty.
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::optional<std::string> next_step(long status, const util::Json& project_id,
                                     const std::string& url) {
    constexpr long UNAUTHORIZED = 401;
    constexpr long FORBIDDEN = 403;
    constexpr long NOT_FOUND = 404;
    if (status == UNAUTHORIZED || status == FORBIDDEN) {
        // The key itself is never named, only where it was taken from.
        if (_shared::detail::non_empty_env("TORVAN_API_KEY")) {
            return "The service refused the API key from TORVAN_API_KEY. Set a valid key there, "
                   "or unset it and run 'torvan auth login'.";
        }
        // Reached only when the variable is unset or empty, so the key is taken to come from the
        // credentials file; without a known path, general words name it.
        const std::optional<std::filesystem::path> file = _shared::credentials_path();
        return "The service refused the API key stored in " +
               (file ? file->string() : std::string("the credentials file")) +
               ". Run 'torvan auth login' to store a valid one.";
    }
    if (status == NOT_FOUND) {
        return "Nothing was found at " + (url.empty() ? std::string("the service URL") : url) +
               ". Check the linked project (now '" +
               util::escape_controls(util::text_form(project_id)) +
               "') with 'torvan setup project <pid>', and the service URL with 'torvan auth "
               "status' (set it with TORVAN_API_URL or 'torvan auth login --url URL').";
    }
    // Other codes, such as 500, get no advice.
    return std::nullopt;
}

std::optional<util::Json> fetch_findings(const host::HostContext& host,
                                         const util::Json& project_id,
                                         const _shared::ApiContext& api,
                                         const protocol::FindingsQuery& query) {
    // Handlers are tried in order, so the one that reads the status and URL for next_step stands
    // first.
    try {
        return host.http_client.get_findings(project_id, api.api_key,
                                             without_trailing_slashes(api.base_url), query);
    } catch (const protocol::HttpStatusError& e) {
        host.console.error(std::string("Failed to fetch findings: ") + e.what());
        if (const std::optional<std::string> step = next_step(e.status(), project_id, e.url())) {
            // success() adds no prefix, so the advice follows the error as a plain line on
            // standard error.
            host.console.success(*step);
        }
        return std::nullopt;
    } catch (const protocol::RuntimeError& e) {
        host.console.error(std::string("Failed to fetch findings: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace torvan_precommit::commands::findview::detail
