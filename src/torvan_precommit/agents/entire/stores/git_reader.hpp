// The adapter's git calls: one child process per call, each with its time
// limit, and the object reader that the single-commit commands read through.
#pragma once

#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/agents/entire/stores/trouble_log.hpp"
#include "torvan_precommit/util/process.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// One finished or failed git call.
struct GitCall {
    std::optional<util::ProcessResult> result;                  // set when git ran to its end
    util::RunFailure failure = util::RunFailure::spawn_failed;  // meaningful when not
};

// Runs git with `args` (the words after "git") in repo_root, under `guard`
// when given; output beyond `max_output` bytes ends it with output_too_large.
GitCall run_git(const std::vector<std::string>& args, const std::filesystem::path& repo_root,
                std::chrono::milliseconds limit, std::size_t max_output = util::NO_OUTPUT_CAP,
                util::ChildGuard* guard = nullptr);

// Why a call gave nothing, for log lines: "exit status 128: fatal: ...", "timed
// out after 5000 ms", "git not found". Empty for a call that exited with 0.
std::string describe_failure(const GitCall& call, std::chrono::milliseconds limit);

// True when the call failed for another reason than git saying no: a time-out,
// a git that could not be started, that died by a signal or was lost.
bool is_trouble(const GitCall& call);

// Reads with one git call each: `git show <rev>:<path>` for a file (`git
// cat-file blob <id>` for one the last listing named), `git ls-tree` for
// listings, `git for-each-ref` for refs.
class GitObjectReader final : public ObjectReader {
  public:
    explicit GitObjectReader(std::filesystem::path repo_root, GitLimits limits = {});

    std::optional<util::Buffer> read_blob(std::string_view rev, std::string_view path,
                                          std::chrono::milliseconds limit) override;
    bool stream_blob(std::string_view rev, std::string_view path, std::chrono::milliseconds limit,
                     const BlobSink& sink) override;
    std::optional<std::vector<TreeEntry>> list_folder(std::string_view rev,
                                                      std::string_view path) override;
    std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                       std::string_view path) override;
    std::optional<std::string> tree_id(std::string_view rev, std::string_view path) override;
    std::optional<std::string> object_type(std::string_view rev) override;
    std::optional<std::vector<std::string>> list_refs(std::string_view prefix) override;
    std::size_t trouble_count() const override { return troubles_.count(); }
    std::string last_failure() const override { return last_failure_; }
    std::string first_failure_since(std::size_t trouble_before) const override {
        return troubles_.first_since(trouble_before);
    }

  private:
    // The output of a call that exited with 0; records the failure otherwise.
    std::optional<util::Buffer> run(const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit,
                                    std::size_t max_output = util::NO_OUTPUT_CAP);
    // The same with the output handed to `sink` as it arrives; true when git
    // exited with 0.
    bool run_streaming(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                       const BlobSink& sink);
    // The id the last listing gave the file `<rev>:<path>`, when it named it.
    const std::string* listed_id(std::string_view rev, std::string_view path) const;
    // Records why `call` of git `what` gave nothing.
    std::nullopt_t note_failure(const GitCall& call, std::string_view what,
                                std::chrono::milliseconds limit);

    std::filesystem::path repo_root_;
    GitLimits limits_;
    TroubleLog troubles_;
    std::string last_failure_;
    // The files of the most recent listing and their ids: a read of one of
    // them asks git for the id, which it need not resolve from the root.
    std::string listed_rev_;
    std::string listed_folder_;
    std::unordered_map<std::string, std::string> listed_ids_;
};

// The entries of `git ls-tree -z` output; with `files_only`, blobs alone.
std::vector<TreeEntry> parse_ls_tree(std::string_view output, bool files_only);

}  // namespace torvan_precommit::agents::entire::detail
