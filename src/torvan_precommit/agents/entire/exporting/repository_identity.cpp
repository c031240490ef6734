/*
 * Works out how an export identifies a repository: by its origin when it has one, otherwise by the
 * top folder that git reports. Git is asked first, and when it fails, times out or prints nothing
 * there is no identity at all, even if an origin is known.
 */
#include "torvan_precommit/agents/entire/exporting/repository_identity.hpp"

#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/process.hpp"

#include <chrono>

namespace torvan_precommit::agents::entire::exporting {

namespace {

constexpr std::chrono::milliseconds GIT_LIMIT{30000};

// The repository's top folder, as git prints it.
std::optional<std::string> top_folder(const std::filesystem::path& folder) {
    const auto run = util::run_process(util::git_command({"rev-parse", "--show-toplevel"}), folder,
                                       GIT_LIMIT, std::size_t{1} << 20);
    if (!run.result || run.result->exit_status != 0) {
        return std::nullopt;
    }
    std::string text(run.result->out.view());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

}  // namespace

std::optional<RepositoryIdentity> identify_repository(const report::Repository& repository) {
    auto top = top_folder(repository.folder);
    if (!top) {
        return std::nullopt;
    }
    RepositoryIdentity identity;
    identity.path = std::move(*top);
    // Needs identity.path to be set already: without a given name, /work/app is called "app".
    identity.name = repository.name.empty()
                        ? std::filesystem::path(identity.path).filename().string()
                        : repository.name;
    identity.origin_url = repository.origin;
    // Clones with the same origin share one key wherever they lie; without an origin, moving the
    // folder changes the key.
    identity.key = repository.origin ? *repository.origin : identity.path;
    return identity;
}

}  // namespace torvan_precommit::agents::entire::exporting
