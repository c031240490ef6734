// How an export names a repository: its top folder, and its origin's URL
// with any user and password taken out, which is the same in every clone.
#pragma once

#include "torvan_precommit/agents/entire/exporting/writer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::agents::entire::exporting {

// `url` without the user and password of its authority
// (https://u:p@host/x -> https://host/x, ssh://git@host/x -> ssh://host/x)
// or of the scp-like form (git@host:x -> host:x); a local path as it is.
std::string url_without_credentials(std::string_view url);

// The identity of the repository at `folder`; nullopt when git finds none.
std::optional<RepositoryIdentity> identify_repository(const std::filesystem::path& folder);

}  // namespace torvan_precommit::agents::entire::exporting
