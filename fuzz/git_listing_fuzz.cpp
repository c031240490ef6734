// The listings the one-call reader parses: `git ls-tree -z` output (folders
// and files), `git for-each-ref --format=%(refname)` output, and the report's
// listing of refs with their object ids, indexed by checkpoint id. The same
// input is read as both and each result checked against a plain reference;
// entries built from the input are also written out as git writes them and
// must come back exactly.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/agents/entire/stores/ref_index.hpp"
#include "torvan_precommit/util/strings.hpp"

namespace detail = torvan_precommit::agents::entire::detail;
using detail::TreeEntry;

namespace {

// "<mode> <type> <object>\t<name>" per NUL-ended entry; blobs always, trees
// unless files only, anything else (commits of submodules) never.
std::vector<TreeEntry> reference_ls_tree(std::string_view output, bool files_only) {
    std::vector<TreeEntry> entries;
    for (const auto entry : torvan_fuzz::split(output, std::string_view("\0", 1), SIZE_MAX)) {
        const auto tab = entry.find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        const auto words = torvan_fuzz::split(entry.substr(0, tab), " ", 3);
        const auto type = words.size() >= 2 ? words[1] : std::string_view{};
        if (type == "blob" || (!files_only && type == "tree")) {
            const auto oid = words.size() >= 3 ? words[2] : std::string_view{};
            entries.push_back(
                {std::string(entry.substr(tab + 1)), type == "tree", std::string(oid)});
        }
    }
    return entries;
}

void check_same(const std::vector<TreeEntry>& got, const std::vector<TreeEntry>& expected) {
    FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i].name == expected[i].name);
        FUZZ_CHECK(got[i].is_folder == expected[i].is_folder);
        FUZZ_CHECK(got[i].oid == expected[i].oid);
    }
}

void check_ref_names(std::string_view output) {
    const auto names = detail::parse_ref_names(output);
    std::vector<std::string_view> expected;
    for (const auto line : torvan_fuzz::split(output, "\n", SIZE_MAX)) {
        if (!line.empty()) {
            expected.push_back(line);
        }
    }
    FUZZ_CHECK(names.size() == expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        FUZZ_CHECK(names[i] == expected[i]);
    }
}

// Each line with a space and a name after it is one ref, in order; the index
// lists the checkpoint refs in the listing's order and picks, for an id, a
// ref of that id under the checkpoint refs.
void check_listed_refs(std::string_view output) {
    const auto refs = detail::parse_listed_refs(output);
    std::vector<detail::ListedRef> expected;
    for (const auto line : torvan_fuzz::split(output, "\n", SIZE_MAX)) {
        const auto space = line.find(' ');
        if (space != std::string_view::npos && space + 1 < line.size()) {
            expected.push_back(
                {std::string(line.substr(space + 1)), std::string(line.substr(0, space))});
        }
    }
    FUZZ_CHECK(refs.size() == expected.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
        FUZZ_CHECK(refs[i].name == expected[i].name && refs[i].oid == expected[i].oid);
    }
    const detail::RefIndex index(refs);
    std::vector<std::string> under;
    for (const auto& ref : refs) {
        if (torvan_precommit::util::starts_with(ref.name, detail::CHECKPOINT_REFS_PREFIX)) {
            under.push_back(ref.name);
        }
    }
    FUZZ_CHECK(index.names_with_prefix(detail::CHECKPOINT_REFS_PREFIX) == under);
    for (const auto& name : under) {
        const auto id = std::string_view(name).substr(name.rfind('/') + 1);
        if (const auto* picked = index.checkpoint_ref(id)) {
            FUZZ_CHECK(
                torvan_precommit::util::starts_with(picked->name, detail::CHECKPOINT_REFS_PREFIX));
            FUZZ_CHECK(picked->name.size() > id.size() &&
                       picked->name.compare(picked->name.size() - id.size(), id.size(), id) == 0);
        }
    }
}

// Entries made from the input: a type byte, then a name up to the next NUL
// (names in ls-tree -z output may hold any byte but NUL).
void check_round_trip(std::string_view input) {
    std::vector<TreeEntry> written;
    std::string output;
    torvan_fuzz::ByteReader reader(input);
    while (!reader.empty() && written.size() < 64) {
        const bool folder = (reader.byte() & 1) != 0;
        const auto rest = reader.rest();
        const auto name = rest.substr(0, std::min(rest.find('\0'), std::size_t{200}));
        (void)reader.bytes(name.size() + 1);
        if (name.empty()) {
            continue;
        }
        output += folder ? "040000 tree " : "100644 blob ";
        output += "4b825dc642cb6eb9a060e54bf8d69288fbee4904\t";
        output += name;
        output.push_back('\0');
        written.push_back({std::string(name), folder, "4b825dc642cb6eb9a060e54bf8d69288fbee4904"});
    }
    check_same(detail::parse_ls_tree(output, false), written);
    std::vector<TreeEntry> files;
    for (const auto& entry : written) {
        if (!entry.is_folder) {
            files.push_back(entry);
        }
    }
    check_same(detail::parse_ls_tree(output, true), files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = torvan_fuzz::as_text(data, size);
    check_same(detail::parse_ls_tree(input, false), reference_ls_tree(input, false));
    check_same(detail::parse_ls_tree(input, true), reference_ls_tree(input, true));
    check_ref_names(input);
    check_listed_refs(input);
    check_round_trip(input);
    return 0;
}
