/*
 * Turns the error output of a failed git run into lines for the user. The output is split into
 * trimmed, non-blank lines: the first becomes the headline with the folder's name, and the later
 * ones follow it indented. One known reason replaces the whole result with the message that
 * not_a_repository_message builds.
 */
#include "torvan_precommit/util/git_refusal.hpp"

#include "torvan_precommit/util/strings.hpp"

namespace torvan_precommit::util {

namespace {

// The folder as a user would write it: absolute, without "." parts or a
// trailing "/".
std::string shown_folder(const std::filesystem::path& folder) {
    // The error_code form does not throw for a failed lookup; the folder is then shown as it was
    // given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    auto shown = (ec ? folder : absolute).lexically_normal().string();
    // Normalising "/a/b/." leaves "/a/b/", so the slash is dropped here; the size check keeps the
    // root "/" itself.
    while (shown.size() > 1 && shown.back() == '/') {
        shown.pop_back();
    }
    return shown;
}

}  // namespace

std::string not_a_repository_message(const std::filesystem::path& folder) {
    return shown_folder(folder) +
           " is not inside a git repository; run torvan in the folder of one.";
}

std::vector<std::string> git_refusal(const std::filesystem::path& folder, int exit_status,
                                     std::string_view err) {
    std::vector<std::string> lines;
    for (std::string_view rest = err; !rest.empty();) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const auto line = trim(rest.substr(0, end));
        // The last line may have no newline; end is then rest.size(), and the limit keeps the
        // removal within the view.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty()) {
            continue;
        }
        if (lines.empty()) {
            std::string_view reason = line;
            if (starts_with(reason, "fatal: ")) {
                reason.remove_prefix(7);
            }
            // Git looked in the folder and every folder above it.
            if (starts_with(reason, "not a git repository (or any")) {
                return {not_a_repository_message(folder)};
            }
            lines.push_back("git cannot work in " + shown_folder(folder) + ": " +
                            std::string(reason));
        } else {
            // Hints, such as the command that trusts the repository, indented.
            lines.push_back("    " + std::string(line));
        }
    }
    // Git printed nothing, or only blank lines, so the exit status is all there is to report.
    if (lines.empty()) {
        lines.push_back("git cannot work in " + shown_folder(folder) + " (exit status " +
                        std::to_string(exit_status) + ").");
    }
    return lines;
}

}  // namespace torvan_precommit::util
