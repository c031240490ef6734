// The checkpoint object reader of the report: one long-lived
// `git cat-file --batch` child, asked for one object at a time.
#pragma once

#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/agents/entire/stores/ref_index.hpp"
#include "torvan_precommit/agents/entire/stores/trouble_log.hpp"
#include "torvan_precommit/util/batch_child.hpp"
#include "torvan_precommit/util/child_guard.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// How long a batch child may deliver nothing before it counts as hung.
inline constexpr std::chrono::milliseconds BATCH_IDLE_LIMIT{10000};

class BatchObjectReader : public ObjectReader {
  public:
    // `refs` is the one listing of the repository's refs that every reader of
    // a report shares (nullopt when git failed to list them); the child starts
    // at the first read.
    BatchObjectReader(std::filesystem::path repo_root, util::ChildGuard& guard,
                      std::shared_ptr<const std::optional<RefIndex>> refs,
                      std::chrono::milliseconds idle_limit = BATCH_IDLE_LIMIT);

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
    const RefIndex* ref_index() const override;
    std::size_t trouble_count() const override { return troubles_.count(); }
    std::string last_failure() const override { return last_failure_; }
    std::string first_failure_since(std::size_t trouble_before) const override {
        return troubles_.first_since(trouble_before);
    }

    // True once a read failed for another reason than absence (the child hung,
    // died or could not be started); every read then gives nothing. The report
    // counts the checkpoint unreadable and goes on with a new reader.
    bool broken() const { return broken_; }

  private:
    struct Object {
        std::string type;
        util::Buffer content;
        std::size_t oid_hex = 0;
        std::string id;  // the object id in hex
    };
    struct Header {
        std::string type;
        std::size_t size = 0;
        std::size_t oid_hex = 0;
        std::string id;
    };
    // Asks for the object `name` (an id or `<rev>:<path>`) and reads the
    // answer's first line; nullopt when git says it is missing (or the name
    // cannot be asked for), or when the reader broke. The object's bytes
    // follow: read_content or stream_content must take them.
    std::optional<Header> ask(std::string_view name);
    bool read_content(const Header& header, util::Buffer& into);
    bool stream_content(const Header& header, const BlobSink& sink);
    // The line break that ends every answer.
    bool read_answer_end();
    // Records why a read of the child failed and breaks the reader.
    void io_failure(util::BatchIo io);
    // The object `name` (an id or `<rev>:<path>`), nullopt when git says it
    // is missing (or the name cannot be asked for), or when the reader broke.
    std::optional<Object> fetch(std::string_view name);
    std::optional<Object> fetch(std::string_view rev, std::string_view path);
    // What to ask for the file `<rev>:<path>`: the id the last listing gave
    // it, else the name.
    std::string name_to_ask(std::string_view rev, std::string_view path) const;
    void set_broken(std::string reason);
    struct Listing;
    // Appends the files below the tree `entries` to the listing, depth first
    // in git's tree order, with `prefix` before each name; sub-trees are asked
    // for by their ids, each tree object once.
    bool collect_files(const std::vector<TreeEntry>& entries, std::size_t oid_hex,
                       const std::string& prefix, Listing& listing, int depth);

    // The files of the most recent listing and their ids: a read of one of
    // them asks for the id, which git need not resolve from the root.
    std::string listed_rev_;
    std::string listed_folder_;
    std::unordered_map<std::string, std::string> listed_ids_;

    std::filesystem::path repo_root_;
    util::ChildGuard& guard_;
    std::shared_ptr<const std::optional<RefIndex>> refs_;
    std::chrono::milliseconds idle_limit_;
    std::unique_ptr<util::BatchChild> child_;
    bool broken_ = false;
    TroubleLog troubles_;
    std::string last_failure_;
};

// The refs of the repository with `git for-each-ref`, listed once for a whole
// report and indexed, under `guard` (so that an interrupt ends it) and a time limit
// of its own; nullopt when git failed.
std::optional<RefIndex> list_all_refs(const std::filesystem::path& repo_root,
                                      util::ChildGuard* guard = nullptr,
                                      std::chrono::milliseconds limit = BATCH_IDLE_LIMIT);

}  // namespace torvan_precommit::agents::entire::detail
