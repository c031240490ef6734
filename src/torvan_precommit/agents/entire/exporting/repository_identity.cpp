#include "torvan_precommit/agents/entire/exporting/repository_identity.hpp"

#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <chrono>

namespace torvan_precommit::agents::entire::exporting {

namespace {

constexpr std::chrono::milliseconds GIT_LIMIT{30000};

std::optional<std::string> git_line(const std::filesystem::path& folder,
                                    const std::vector<std::string>& args) {
    const auto run = util::run_process(util::git_command(args), folder, GIT_LIMIT, 1 << 20);
    if (!run.result || run.result->exit_status != 0) {
        return std::nullopt;
    }
    std::string text(run.result->out.view());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string url_without_credentials(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        const auto authority = scheme_end + 3;
        const auto path = url.find('/', authority);
        const auto host_part = url.substr(
            authority, path == std::string_view::npos ? std::string_view::npos : path - authority);
        const auto at = host_part.rfind('@');
        if (at == std::string_view::npos) {
            return std::string(url);
        }
        return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
    }
    // scp-like user@host:path, when the part before ":" has no "/".
    const auto colon = url.find(':');
    const auto at = url.find('@');
    const auto slash = url.find('/');
    if (colon != std::string_view::npos && at != std::string_view::npos && at < colon &&
        (slash == std::string_view::npos || slash > colon)) {
        return std::string(url.substr(at + 1));
    }
    return std::string(url);
}

std::optional<RepositoryIdentity> identify_repository(const std::filesystem::path& folder) {
    const auto top = git_line(folder, {"rev-parse", "--show-toplevel"});
    if (!top || top->empty()) {
        return std::nullopt;
    }
    RepositoryIdentity identity;
    identity.path = *top;
    identity.name = std::filesystem::path(*top).filename().string();
    if (const auto origin = git_line(folder, {"config", "--get", "remote.origin.url"});
        origin && !origin->empty()) {
        identity.origin_url = url_without_credentials(*origin);
        identity.key = *identity.origin_url;
    } else {
        identity.key = identity.path;
    }
    return identity;
}

}  // namespace torvan_precommit::agents::entire::exporting
