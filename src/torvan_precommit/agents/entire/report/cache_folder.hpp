// The folders of the report's record cache, used only when they are private:
// a real folder (not a symbolic link to one) that belongs to this user and
// that neither group nor others may use, as ssh and gpg ask of theirs. Any
// other folder may hold what others placed or may read, and is left alone.
#pragma once

#include "torvan_precommit/util/unique_fd.hpp"

#include <filesystem>
#include <string>

namespace torvan_precommit::agents::entire::report {

struct PrivateFolder {
    util::UniqueFd fd;    // open when the folder is there and may be used
    std::string refusal;  // why it may not, as "FOLDER is ..."; empty when it may
};

// Opens `sub` below `folder` after `folder` itself, each checked as above.
// With `create`, what is missing of them (and of `folder`'s parents) is made
// for this user alone; without it, a missing folder gives neither a
// descriptor nor a refusal.
PrivateFolder open_private_folder(const std::filesystem::path& folder, const std::string& sub,
                                  bool create);

}  // namespace torvan_precommit::agents::entire::report
