/*
 * Runs git as child processes and turns their output into file contents, listings, ref names and
 * object ids. The reader's methods go through run or run_streaming, except list_files, which calls
 * run_git itself to tell an output beyond its cap from other failures. A failed call leaves its
 * reason in last_failure_, which the next call overwrites, and is counted in troubles_ only when
 * git did not answer. A successful list_files also keeps the ids of the files it found, and later
 * reads below the same revision and folder ask for those ids instead of paths.
 */
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"

#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace torvan_precommit::agents::entire::detail {

namespace {

std::string_view first_line(std::string_view text) {
    // Trimming comes first so that a leading blank line does not give an empty result: "\nfatal:
    // a\nhint: b\n" becomes "fatal: a".
    text = util::trim(text);
    const auto end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// Room in `git ls-tree -r -t -z` output for the most entries and names a
// listing may hold: mode, type and a SHA-256 id take 77 bytes an entry.
constexpr std::size_t LS_TREE_OUTPUT_CAP = MAX_LISTED_ENTRIES * 80 + MAX_LISTED_PATH_BYTES;

// The output cap alone does not keep these two limits: it is one sum for both, so a few entries
// with very long names could fit in it and still pass the bound on name bytes.
bool within_listing_bounds(const std::vector<TreeEntry>& entries) {
    if (entries.size() > MAX_LISTED_ENTRIES) {
        return false;
    }
    std::size_t bytes = 0;
    for (const auto& entry : entries) {
        bytes += entry.name.size();
    }
    return bytes <= MAX_LISTED_PATH_BYTES;
}

// The part of the tree path `path` below `folder` ("" = the root), or nullopt.
std::optional<std::string_view> relative_path(std::string_view folder, std::string_view path) {
    if (folder.empty()) {
        return path;
    }
    // The size test comes first, so that the index of the slash is in range and something follows
    // it. The slash test keeps siblings out: below "a/b", "a/b/c.json" gives "c.json", while
    // "a/bc/d" and "a/b/" give nullopt.
    if (path.size() > folder.size() + 1 && util::starts_with(path, folder) &&
        path[folder.size()] == '/') {
        return path.substr(folder.size() + 1);
    }
    return std::nullopt;
}

// Builds git's "<rev>:<path>" form. An empty path leaves "<rev>:", which git reads as the root
// folder of that revision.
std::string object_name(std::string_view rev, std::string_view path) {
    std::string name(rev);
    name += ':';
    name += path;
    return name;
}

}  // namespace

GitCall run_git(const std::vector<std::string>& args, const std::filesystem::path& repo_root,
                std::chrono::milliseconds limit, std::size_t max_output, util::ChildGuard* guard) {
    auto outcome = util::run_process(util::git_command(args), repo_root, limit, max_output, guard);
    return {std::move(outcome.result), outcome.failure};
}

std::string describe_failure(const GitCall& call, std::chrono::milliseconds limit) {
    if (call.result) {
        if (call.result->exit_status == 0) {
            return {};
        }
        // A negative status carries the signal number: -9 gives "killed by signal 9".
        if (call.result->exit_status < 0) {
            return fmt::format("killed by signal {}", -call.result->exit_status);
        }
        // Only the first line of git's error text is used, so that the reason stays on one log
        // line.
        const auto err = first_line(call.result->err);
        return err.empty() ? fmt::format("exit status {}", call.result->exit_status)
                           : fmt::format("exit status {}: {}", call.result->exit_status, err);
    }
    // Without a default label, compilers can warn when a new kind of failure is not handled; the
    // return below the switch covers values outside the list.
    switch (call.failure) {
        case util::RunFailure::program_not_found:
            return "git not found on PATH";
        case util::RunFailure::bad_working_dir:
            return "the repository folder is missing or not a folder";
        case util::RunFailure::timed_out:
            return fmt::format("timed out after {} ms", limit.count());
        case util::RunFailure::spawn_failed:
            return "git could not be started";
        case util::RunFailure::wait_failed:
            return "git's exit status was lost";
        case util::RunFailure::output_too_large:
            return "git's output was larger than expected";
    }
    return "git failed";
}

bool is_trouble(const GitCall& call) {
    return !call.result || call.result->exit_status < 0;
}

GitObjectReader::GitObjectReader(std::filesystem::path repo_root, GitLimits limits)
    : repo_root_(std::move(repo_root)), limits_(limits) {}

// Returns nullopt so that methods with different optional results can record a failure and return
// in one statement.
std::nullopt_t GitObjectReader::note_failure(const GitCall& call, std::string_view what,
                                             std::chrono::milliseconds limit) {
    last_failure_ = "git " + std::string(what) + ": " + describe_failure(call, limit);
    if (is_trouble(call)) {
        troubles_.add(last_failure_);
    }
    return std::nullopt;
}

std::optional<util::Buffer> GitObjectReader::run(const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit,
                                                 std::size_t max_output) {
    auto call = run_git(args, repo_root_, limit, max_output, limits_.guard);
    if (call.result && call.result->exit_status == 0) {
        // Cleared on success, so that last_failure_ speaks of the latest call and not of an older
        // one.
        last_failure_.clear();
        return std::move(call.result->out);
    }
    // The first word names the git command in the reason, so args must not be empty.
    return note_failure(call, args.front(), limit);
}

// The sink may already have received part of the output when git fails, so on false the caller
// must not take what arrived for the whole file.
bool GitObjectReader::run_streaming(const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit, const BlobSink& sink) {
    auto outcome = util::run_process_streaming(util::git_command(args), repo_root_, limit, sink,
                                               util::NO_OUTPUT_CAP, limits_.guard);
    const GitCall call{std::move(outcome.result), outcome.failure};
    if (call.result && call.result->exit_status == 0) {
        last_failure_.clear();
        return true;
    }
    note_failure(call, args.front(), limit);
    return false;
}

const std::string* GitObjectReader::listed_id(std::string_view rev, std::string_view path) const {
    // Revisions are compared as text. Another spelling of the same commit finds no id, and the
    // read then goes by path.
    if (rev != listed_rev_) {
        return nullptr;
    }
    const auto inside = relative_path(listed_folder_, path);
    const auto listed = inside ? listed_ids_.find(std::string(*inside)) : listed_ids_.end();
    // The pointer leads into listed_ids_ and holds only until the next successful list_files
    // replaces the map.
    return listed != listed_ids_.end() ? &listed->second : nullptr;
}

namespace {

// What `git show` prints first for a folder instead of a file's bytes.
std::string folder_header(std::string_view name) {
    return "tree " + std::string(name) + "\n\n";
}

}  // namespace

std::optional<util::Buffer> GitObjectReader::read_blob(std::string_view rev, std::string_view path,
                                                       std::chrono::milliseconds limit) {
    if (const auto* id = listed_id(rev, path)) {
        // Asking for a blob by id makes git refuse any other type, so the folder check below is
        // not needed on this path.
        return run({"cat-file", "blob", *id}, limit);
    }
    const auto name = object_name(rev, path);
    auto out = run({"show", name}, limit);
    if (!out) {
        return std::nullopt;
    }
    // For a folder, git show prints "tree <name>" and the listing instead.
    if (util::starts_with(out->view(), folder_header(name))) {
        // Git exited with 0 and run cleared the reason, so it is set by hand. It is not counted as
        // trouble, since git did answer.
        last_failure_ = "git show: " + name + " is a folder, not a file";
        return std::nullopt;
    }
    return out;
}

bool GitObjectReader::stream_blob(std::string_view rev, std::string_view path,
                                  std::chrono::milliseconds limit, const BlobSink& sink) {
    if (const auto* id = listed_id(rev, path)) {
        return run_streaming({"cat-file", "blob", *id}, limit, sink);
    }
    // The first bytes are held back until they are known not to be what git
    // show prints for a folder.
    const auto name = object_name(rev, path);
    // For the name "r:a" the header is "tree r:a\n\n", 10 bytes. If a file arrives as "tr" and
    // "ue", the first piece matches and is held; "true" then differs from "tree" at the third
    // byte, and all four bytes go to the sink at once.
    const auto header = folder_header(name);
    util::Buffer held;
    bool deciding = true;
    bool folder = false;
    const auto on_bytes = [&](std::string_view bytes) {
        // Once the output is known to be a folder's listing, the rest is dropped while git runs to
        // its end.
        if (folder) {
            return;
        }
        if (!deciding) {
            sink(bytes);
            return;
        }
        held.append(bytes);
        const auto seen = held.view();
        const auto compared = std::min(seen.size(), header.size());
        if (seen.substr(0, compared) != std::string_view(header).substr(0, compared)) {
            deciding = false;
            sink(held.view());
            // Replacing the buffer lets go of the held bytes; later pieces go straight to the
            // sink.
            held = util::Buffer();
        } else if (seen.size() >= header.size()) {
            folder = true;
        }
    };
    if (!run_streaming({"show", name}, limit, on_bytes)) {
        return false;
    }
    if (folder) {
        last_failure_ = "git show: " + name + " is a folder, not a file";
        return false;
    }
    // A file shorter than the header that matches it so far, such as one holding just "tree", is
    // still undecided when git ends. Its bytes are handed over here, or they would be lost.
    if (deciding && held.size() != 0) {
        sink(held.view());
    }
    return true;
}

std::optional<std::vector<TreeEntry>> GitObjectReader::list_folder(std::string_view rev,
                                                                   std::string_view path) {
    // --full-tree: the names are the same whatever folder of the work tree git
    // runs in.
    const auto out =
        run({"ls-tree", "--full-tree", "-z", object_name(rev, path)}, limits_.short_call);
    if (!out) {
        return std::nullopt;
    }
    // Lists one level, with folders kept. The ids are not remembered for later reads, so the
    // listing of list_files stays in force.
    return parse_ls_tree(out->view(), false);
}

std::optional<std::vector<std::string>> GitObjectReader::list_files(std::string_view rev,
                                                                    std::string_view path) {
    // -t: folders are listed too, so that the output grows with every entry
    // the walk meets and the cap bounds the walk.
    const auto name = object_name(rev, path);
    auto call = run_git({"ls-tree", "--full-tree", "-r", "-t", "-z", name}, repo_root_,
                        limits_.short_call, LS_TREE_OUTPUT_CAP);
    // Output beyond the cap gets the same message and treatment as a listing that fits the cap but
    // breaks the bounds below.
    const bool too_large = !call.result && call.failure == util::RunFailure::output_too_large;
    if (!too_large && (!call.result || call.result->exit_status != 0)) {
        return note_failure(call, "ls-tree", limits_.short_call);
    }
    std::optional<std::vector<TreeEntry>> entries;
    if (!too_large) {
        entries = parse_ls_tree(call.result->out.view(), false);
    }
    if (!entries || !within_listing_bounds(*entries)) {
        last_failure_ =
            fmt::format("{}: more than {} entries or {} MiB of names below {}", TOO_LARGE_TO_LIST,
                        MAX_LISTED_ENTRIES, MAX_LISTED_PATH_BYTES >> 20U, name);
        // Counted by hand, because git may have exited with 0 here. A caller that compares trouble
        // counts then sees an incomplete answer, not an empty folder.
        troubles_.add(last_failure_);
        return std::nullopt;
    }
    last_failure_.clear();
    std::vector<std::string> files;
    std::unordered_map<std::string, std::string> ids;
    for (auto& entry : *entries) {
        // Folders were needed for the bounds only and are left out of the result.
        if (!entry.is_folder) {
            // A name listed twice is read as git resolves it: the first one.
            ids.try_emplace(entry.name, std::move(entry.oid));
            // The name is moved only after try_emplace has copied it as the key; in the other
            // order the key would be a moved-from string. A name listed twice stays twice in files
            // but has one id.
            files.push_back(std::move(entry.name));
        }
    }
    // Revision, folder and ids belong together and are replaced together, after the last point of
    // failure. A failed listing leaves the previous one usable.
    listed_rev_ = std::string(rev);
    listed_folder_ = std::string(path);
    listed_ids_ = std::move(ids);
    return files;
}

std::optional<std::string> GitObjectReader::object_type(std::string_view rev) {
    auto out = run({"cat-file", "-t", std::string(rev)}, limits_.short_call);
    if (!out) {
        return std::nullopt;
    }
    return std::string(util::trim(out->view()));
}

std::optional<std::string> GitObjectReader::tree_id(std::string_view rev, std::string_view path) {
    // The "^{tree}" suffix makes git resolve to a folder, so a path that names a file fails
    // instead of giving the file's id.
    const auto out = run({"rev-parse", "--verify", "--quiet", object_name(rev, path) + "^{tree}"},
                         limits_.short_call);
    if (!out) {
        return std::nullopt;
    }
    const auto id = util::trim(out->view());
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(id);
}

std::optional<std::vector<std::string>> GitObjectReader::list_refs(std::string_view prefix) {
    const auto out =
        run({"for-each-ref", "--format=%(refname)", std::string(prefix)}, limits_.short_call);
    if (!out) {
        return std::nullopt;
    }
    // Ref names hold no line breaks; git matches whole path components, so the
    // prefix is checked again here.
    std::vector<std::string> refs;
    for (auto& name : parse_ref_names(out->view())) {
        if (util::starts_with(name, prefix)) {
            refs.push_back(std::move(name));
        }
    }
    // An empty list means that git answered and no ref matched; nullopt means that the call
    // failed.
    return refs;
}

std::vector<TreeEntry> parse_ls_tree(std::string_view output, bool files_only) {
    // Each entry: "<mode> <type> <object>\t<name>" ended by NUL.
    std::vector<TreeEntry> entries;
    while (!output.empty()) {
        // A last entry without its NUL is still read: find gives npos, which is cut to the size of
        // the rest. The advance below is capped for the same reason.
        const auto end = std::min(output.find('\0'), output.size());
        const auto entry = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        const auto tab = entry.find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        const auto info = entry.substr(0, tab);
        // In "100644 blob abc\tf.json" the spaces are at 6 and 11, so the type is the 4 characters
        // from 7, "blob", and the id starts at 12, "abc". Without a second space the type runs to
        // the tab and the id is empty.
        const auto first_space = info.find(' ');
        const auto second_space =
            first_space == std::string_view::npos ? first_space : info.find(' ', first_space + 1);
        const auto type = first_space == std::string_view::npos
                              ? std::string_view{}
                              : info.substr(first_space + 1, second_space - first_space - 1);
        // Entries of other types, such as the "commit" of a submodule, are dropped in both modes.
        if (type != "blob" && (files_only || type != "tree")) {
            continue;
        }
        const auto oid = second_space == std::string_view::npos ? std::string_view{}
                                                                : info.substr(second_space + 1);
        // The name is all that follows the first tab; with -z git does not quote names, so a
        // further tab belongs to the name.
        entries.push_back({std::string(entry.substr(tab + 1)), type == "tree", std::string(oid)});
    }
    return entries;
}

}  // namespace torvan_precommit::agents::entire::detail
