/*
 * Gathers repository folders from the command line and then from a list file or standard input
 * into one list without duplicates. Both sources go through add_folder with the same set of
 * canonical paths, so a folder named in both is kept once, at its first place. The first bad entry
 * ends the work through refused, which starts a fresh list and so drops the folders gathered until
 * then. Callers therefore have to look at the error before they use the folders.
 */
#include "torvan_precommit/cli/app/repository_list.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace torvan_precommit::cli {

namespace {

// A list of folders is small; a file past this (or a device that never ends)
// is refused rather than read into memory.
constexpr std::size_t MAX_LIST_BYTES = std::size_t{16} << 20;

// Reads `in` whole, or nullopt when it passes MAX_LIST_BYTES.
std::optional<std::string> read_capped(std::istream& in) {
    std::string text;
    char buffer[65536];
    // The last read usually comes up short and sets failbit, yet its bytes count: 70000 bytes
    // arrive as 65536 and then 4464, the second kept because of gcount.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after appending, so the text can pass the limit by at most one buffer; exactly
        // 16 MiB is still accepted.
        if (text.size() > MAX_LIST_BYTES) {
            return std::nullopt;
        }
    }
    return text;
}

std::string_view trim_blanks(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = line.find_last_not_of(" \t");
    // "  a b\t" has first 2 and last 4, giving the 3 characters "a b"; blanks inside a name stay.
    // The result views the caller's text and must not outlive it.
    return line.substr(first, last - first + 1);
}

RepositoryList refused(std::string message) {
    RepositoryList list;
    list.error = std::move(message);
    return list;
}

// Adds `folder` unless the list holds it already (the same folder by another
// name included); false when it is not a folder.
bool add_folder(RepositoryList& list, std::set<std::filesystem::path>& seen,
                const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return false;
    }
    auto canonical = std::filesystem::canonical(folder, error);
    if (error) {
        // The set still needs a key when the path cannot be resolved; the cleaned-up spelling then
        // stands in, without following links.
        canonical = folder.lexically_normal();
    }
    if (seen.insert(canonical).second) {
        // The folder is kept as it was spelled; the canonical form serves for comparison alone. A
        // duplicate adds nothing but still returns true, since it is a folder.
        list.folders.push_back(folder);
    }
    return true;
}

}  // namespace

RepositoryList read_repository_list(const std::vector<std::string>& repo_options,
                                    const std::optional<std::string>& repos_file,
                                    std::istream& standard_input) {
    RepositoryList list;
    list.as_list = repos_file.has_value() || repo_options.size() > 1;
    std::set<std::filesystem::path> seen;
    for (const auto& folder : repo_options) {
        if (folder.empty() || !add_folder(list, seen, folder)) {
            return refused("--repo " + util::quoted_literal(folder) + " is no folder.");
        }
    }
    if (repos_file) {
        const bool from_stdin = *repos_file == "-";
        const auto shown =
            from_stdin ? std::string("- (standard input)") : util::quoted_literal(*repos_file);
        std::optional<std::string> text;
        std::filesystem::path base;
        if (from_stdin) {
            text = read_capped(standard_input);
        } else {
            std::error_code error;
            // On Linux a folder can be opened for reading but yields no bytes, so without this
            // test it would be reported as a list that names no folder.
            if (std::filesystem::is_directory(*repos_file, error)) {
                return refused("--repos " + shown +
                               " is a folder: give a file that lists one folder a line, or "
                               "--repo " +
                               util::quoted_literal(*repos_file) + ".");
            }
            std::ifstream file(*repos_file, std::ios::binary);
            if (!file) {
                return refused("--repos " + shown + " cannot be read: " + std::strerror(errno) +
                               ".");
            }
            text = read_capped(file);
            // Empty for a bare file name such as "repos.txt", whose entries are then taken from
            // the current folder, which is the file's own.
            base = std::filesystem::path(*repos_file).parent_path();
        }
        if (!text) {
            return refused("--repos " + shown + " holds more than " +
                           std::to_string(MAX_LIST_BYTES >> 20) +
                           " MiB: a list of folders is one folder a line.");
        }
        std::string_view rest = *text;
        std::size_t line_number = 0;
        std::size_t named = 0;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // A last line without a line break takes the whole rest, which ends the loop.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            // Counted before blank and comment lines are skipped, so the number in an error
            // matches the line in the file.
            ++line_number;
            // Has to come before trimming: trim_blanks does not remove a carriage return, and "a
            // \r" would keep its blank.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            line = trim_blanks(line);
            if (line.empty() || line.front() == '#') {
                continue;
            }
            // Counts duplicates too, so a file that merely repeats the --repo folders is not
            // refused as empty.
            ++named;
            const std::filesystem::path folder(line);
            const auto resolved = folder.is_relative() && !base.empty() ? base / folder : folder;
            // The system reads a path up to its first NUL, so "src\0x" would be tested as "src";
            // such a line is refused first.
            if (line.find('\0') != std::string_view::npos || !add_folder(list, seen, resolved)) {
                return refused("--repos " + shown + " line " + std::to_string(line_number) +
                               " names " + util::quoted_literal(line) + ", which is no folder.");
            }
        }
        // Without this, an empty list file given alone would fall through to the current folder
        // below.
        if (named == 0) {
            return refused("--repos " + shown +
                           " names no folder: give one repository folder a line.");
        }
    }
    if (list.folders.empty()) {
        list.folders.emplace_back(".");
    }
    return list;
}

}  // namespace torvan_precommit::cli
