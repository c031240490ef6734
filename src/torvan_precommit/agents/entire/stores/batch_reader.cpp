#include "torvan_precommit/agents/entire/stores/batch_reader.hpp"

#include "torvan_precommit/agents/entire/stores/batch_protocol.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/strings.hpp"

namespace torvan_precommit::agents::entire::detail {

namespace {

constexpr std::chrono::milliseconds REF_LISTING_LIMIT{10000};
// Checkpoint folders are two or three levels deep; anything far deeper is not
// one and is not walked.
constexpr int MAX_LISTING_DEPTH = 32;

std::string joined_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string path(folder);
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

}  // namespace

BatchObjectReader::BatchObjectReader(
    std::filesystem::path repo_root, util::ChildGuard& guard,
    std::shared_ptr<const std::optional<std::vector<std::string>>> refs,
    std::chrono::milliseconds idle_limit)
    : repo_root_(std::move(repo_root)),
      guard_(guard),
      refs_(std::move(refs)),
      idle_limit_(idle_limit) {}

void BatchObjectReader::set_broken(std::string reason) {
    broken_ = true;
    ++trouble_count_;
    last_failure_ = std::move(reason);
    child_.reset();
}

std::optional<BatchObjectReader::Object> BatchObjectReader::fetch(std::string_view rev,
                                                                  std::string_view path) {
    if (broken_) {
        ++trouble_count_;
        return std::nullopt;
    }
    last_failure_.clear();
    const auto request = batch_request(rev, path);
    if (!request) {
        return std::nullopt;  // a name git cannot be asked for names nothing it could give
    }
    if (!child_) {
        child_ = util::BatchChild::start({"git", "cat-file", "--batch"}, repo_root_, guard_);
        if (!child_) {
            set_broken("git cat-file could not be started");
            return std::nullopt;
        }
    }
    const auto io_failure = [this](util::BatchIo io) {
        std::string reason = io == util::BatchIo::idle
                                 ? "git cat-file delivered nothing for " +
                                       std::to_string(idle_limit_.count() / 1000) + " s"
                                 : "git cat-file ended";
        const auto first_line =
            util::trim(child_->stderr_text().substr(0, child_->stderr_text().find('\n')));
        if (!first_line.empty()) {
            reason += ": " + std::string(first_line);
        }
        set_broken(std::move(reason));
    };
    if (const auto io = child_->write_all(*request, idle_limit_); io != util::BatchIo::ok) {
        io_failure(io);
        return std::nullopt;
    }
    std::string line;
    if (const auto io = child_->read_line(line, idle_limit_); io != util::BatchIo::ok) {
        io_failure(io);
        return std::nullopt;
    }
    const auto header = parse_batch_header(line);
    switch (header.kind) {
        case BatchHeader::Kind::missing:
        case BatchHeader::Kind::ambiguous:
            last_failure_ = "git cat-file: " + line;
            return std::nullopt;
        case BatchHeader::Kind::malformed:
            set_broken("git cat-file gave an answer of unknown shape");
            return std::nullopt;
        case BatchHeader::Kind::object:
            break;
    }
    Object object;
    object.type = header.type;
    object.oid_hex = header.oid_hex;
    object.id = line.substr(0, header.oid_hex);
    if (const auto io = child_->read_exact(header.size, object.content, idle_limit_);
        io != util::BatchIo::ok) {
        io_failure(io);
        return std::nullopt;
    }
    util::Buffer newline;
    if (const auto io = child_->read_exact(1, newline, idle_limit_); io != util::BatchIo::ok) {
        io_failure(io);
        return std::nullopt;
    }
    if (newline.view() != "\n") {
        set_broken("git cat-file gave an answer of unknown shape");
        return std::nullopt;
    }
    return object;
}

std::optional<util::Buffer> BatchObjectReader::read_blob(std::string_view rev,
                                                         std::string_view path,
                                                         std::chrono::milliseconds /*limit*/) {
    // The per-read limit of the one-call reader bounds a whole git run; here
    // the idle limit bounds every wait instead, so a large blob that keeps
    // flowing is never cut off while a hung child still is.
    auto object = fetch(rev, path);
    if (!object || object->type != "blob") {
        return std::nullopt;
    }
    return std::move(object->content);
}

std::optional<std::vector<TreeEntry>> BatchObjectReader::list_folder(std::string_view rev,
                                                                     std::string_view path) {
    auto object = fetch(rev, path);
    if (!object || object->type != "tree") {
        return std::nullopt;
    }
    return parse_tree_object(object->content.view(), object->oid_hex / 2);
}

bool BatchObjectReader::collect_files(std::string_view rev, const std::string& folder,
                                      const Object& object, const std::string& prefix,
                                      std::vector<std::string>& files, int depth) {
    const auto entries = parse_tree_object(object.content.view(), object.oid_hex / 2);
    if (!entries) {
        return false;
    }
    for (const auto& entry : *entries) {
        if (!entry.is_folder) {
            files.push_back(prefix + entry.name);
            continue;
        }
        if (depth >= MAX_LISTING_DEPTH) {
            continue;
        }
        const auto sub_folder = joined_path(folder, entry.name);
        // The root of rev's tree is "rev:"; a folder below it "rev:path".
        auto sub = fetch(rev, sub_folder);
        if (!sub) {
            return false;
        }
        if (sub->type != "tree" ||
            !collect_files(rev, sub_folder, *sub, prefix + entry.name + "/", files, depth + 1)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::string>> BatchObjectReader::list_files(std::string_view rev,
                                                                      std::string_view path) {
    auto object = fetch(rev, path);
    if (!object || object->type != "tree") {
        return std::nullopt;
    }
    std::vector<std::string> files;
    if (!collect_files(rev, std::string(path), *object, "", files, 0)) {
        return std::nullopt;
    }
    return files;
}

std::optional<std::string> BatchObjectReader::tree_id(std::string_view rev, std::string_view path) {
    auto object = fetch(rev, path);
    if (!object || object->type != "tree") {
        return std::nullopt;
    }
    return std::move(object->id);
}

std::optional<std::vector<std::string>> BatchObjectReader::list_refs(std::string_view prefix) {
    if (!refs_ || !*refs_) {
        return std::nullopt;
    }
    std::vector<std::string> matching;
    for (const auto& name : **refs_) {
        if (util::starts_with(name, prefix)) {
            matching.push_back(name);
        }
    }
    return matching;
}

std::optional<std::vector<std::string>> list_all_refs(const std::filesystem::path& repo_root) {
    auto outcome = util::run_process({"git", "for-each-ref", "--format=%(refname)"}, repo_root,
                                     REF_LISTING_LIMIT);
    if (!outcome.result || outcome.result->exit_status != 0) {
        return std::nullopt;
    }
    return parse_ref_names(outcome.result->out.view());
}

}  // namespace torvan_precommit::agents::entire::detail
