/*
 * Builds git objects by running low-level git commands, each with the fixed environment.
 * `commit_to` ties the steps together: `tree` stores each file through `blob`, `commit` wraps the
 * tree, and `update-ref` moves the branch. The working tree and the repository's own index are not
 * involved, so a branch can be built without checking it out. The helper files have fixed names
 * inside .git, so calls on one repository must not overlap.
 */
#include "support/git_repo.hpp"

#include "support/run_torvan.hpp"

#include <fstream>
#include <stdexcept>

namespace torvan_test {

namespace {

std::string trim_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string full_ref(const std::string& ref) {
    // "main" becomes "refs/heads/main", while "refs/heads/main" stays as it is.
    return ref.rfind("refs/", 0) == 0 ? ref : "refs/heads/" + ref;
}

}  // namespace

std::vector<std::string> GitRepo::fixed_env() {
    return {"GIT_AUTHOR_NAME=Test Author",
            "GIT_AUTHOR_EMAIL=author@example.com",
            "GIT_COMMITTER_NAME=Test Committer",
            "GIT_COMMITTER_EMAIL=committer@example.com",
            "GIT_CONFIG_GLOBAL=/dev/null",
            "GIT_CONFIG_NOSYSTEM=1",
            "LC_ALL=C"};
}

GitRepo::GitRepo(std::filesystem::path dir) : path_(std::move(dir)) {
    git({"init", "-q", "-b", "main"});
}

std::string GitRepo::git(const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env) const {
    std::vector<std::string> env = fixed_env();
    // The extra entries come last because `env` applies assignments in order and the later one
    // wins, so a caller can override a fixed value.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = run_command(argv, path_, env);
    if (run.exit_status != 0) {
        std::string joined;
        for (const auto& arg : args) {
            joined += " " + arg;
        }
        throw std::runtime_error("git" + joined + " failed (" + std::to_string(run.exit_status) +
                                 "): " + run.err);
    }
    return trim_end(run.out);
}

std::string GitRepo::blob(const std::string& contents) const {
    const auto file = path_ / ".git" / "fixture-blob";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    // `--no-filters` stores the bytes exactly, with no line ending conversion.
    auto id = git({"hash-object", "-w", "--no-filters", file.string()});
    std::filesystem::remove(file);
    return id;
}

std::string GitRepo::tree(const FileTree& files) const {
    const auto index = (path_ / ".git" / "fixture-index").string();
    // Entries from a leftover index would otherwise end up in the new tree.
    std::filesystem::remove(index);
    const std::vector<std::string> env{"GIT_INDEX_FILE=" + index};
    for (const auto& [file, contents] : files) {
        // Mode 100644 makes each entry a regular file that is not executable.
        git({"update-index", "--add", "--cacheinfo", "100644," + blob(contents) + "," + file}, env);
    }
    auto id = git({"write-tree"}, env);
    std::filesystem::remove(index);
    return id;
}

std::string GitRepo::commit(const std::string& tree, const std::string& message,
                            const std::vector<std::string>& parents) const {
    // The first commit is dated 1700000000 and the second 1700000060. Dates are part of what a
    // commit id hashes, so the same calls in the same order give the same ids.
    const std::string date = "@" + std::to_string(1700000000 + 60 * clock_++) + " +0000";
    std::vector<std::string> args{"commit-tree", tree, "-m", message};
    for (const auto& parent : parents) {
        args.emplace_back("-p");
        args.push_back(parent);
    }
    return git(args, {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
}

std::string GitRepo::commit_to(const std::string& ref, const FileTree& files,
                               const std::string& message) const {
    std::vector<std::string> parents;
    // A ref that does not exist yet gives no parent, so its first commit is a root commit.
    if (auto tip = resolve(full_ref(ref))) {
        parents.push_back(*tip);
    }
    auto id = commit(tree(files), message, parents);
    git({"update-ref", full_ref(ref), id});
    return id;
}

std::optional<std::string> GitRepo::resolve(const std::string& ref) const {
    std::vector<std::string> argv{"git", "rev-parse", "--verify", "-q", ref};
    // Runs git directly because a missing ref is a normal answer here, while `git()` would throw.
    const auto run = run_command(argv, path_, fixed_env());
    if (run.exit_status != 0) {
        return std::nullopt;
    }
    return trim_end(run.out);
}

}  // namespace torvan_test
