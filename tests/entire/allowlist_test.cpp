// The subcommand allowlist: the walk of the host tree, its fallback, and the
// reduction of shell command lines.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

namespace entire_test {
namespace {

namespace detail = entire::detail;
using torvan_precommit::host::CommandEntry;
using torvan_precommit::host::CommandObject;

// The child list is set even when the vector is empty, so node({}) is a root with an empty list,
// while leaf() leaves the list unset. The fallback test needs both shapes.
std::shared_ptr<CommandObject> node(std::vector<CommandEntry> children) {
    auto command = std::make_shared<CommandObject>();
    command->commands = std::move(children);
    return command;
}

std::shared_ptr<CommandObject> leaf() {
    return std::make_shared<CommandObject>();
}

struct ExtractCase {
    std::string command;
    std::optional<std::string> expected;
};

class ExtractSubcommand : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractSubcommand, LongestAllowlistedMatch) {
    const detail::SubcommandSet allowlist{"sync",     "status",        "setup",
                                          "findings", "findings list", "findings show"};
    const auto result = detail::extract_subcommand(GetParam().command, allowlist);
    EXPECT_EQ(result ? std::optional<std::string>(*result) : std::nullopt, GetParam().expected);
}

// The line must start with torvan and one plain space, so a tab, a leading blank or U+3000 in that
// place gives nothing, though more white space may follow. Words are then joined by one space and
// the longest allowlisted run wins: findings, show, ABC gives findings show and drops the
// argument. An option in between keeps the later list from counting. In "status;" the semicolon
// belongs to the word, which is then unlisted. U+200B is not white space, so findings and list
// stay one unknown word.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractSubcommand,
    testing::Values(
        ExtractCase{"torvan findings list --json", "findings list"},
        ExtractCase{"torvan findings --json list", "findings"},
        ExtractCase{"torvan findings open", "findings"},
        ExtractCase{"torvan setup /private/path", "setup"},
        ExtractCase{"torvan status | grep x", "status"},
        ExtractCase{"torvan status; rm -rf x", std::nullopt},
        ExtractCase{"torvan sync && torvan status", "sync"}, ExtractCase{"torvan sync - x", "sync"},
        ExtractCase{"torvan --version", std::nullopt},
        ExtractCase{"torvan deploy prod", std::nullopt}, ExtractCase{"torvan", std::nullopt},
        ExtractCase{"torvan ", std::nullopt}, ExtractCase{" torvan sync", std::nullopt},
        ExtractCase{"echo x && torvan sync", std::nullopt},
        ExtractCase{"torvan\tsync", std::nullopt}, ExtractCase{"Torvan sync", std::nullopt},
        ExtractCase{"torvan   findings \t show   ABC", "findings show"},
        ExtractCase{"torvan SYNC", std::nullopt},
        // Unicode white space separates words too.
        ExtractCase{"torvan findings\u00a0list", "findings list"},
        ExtractCase{"torvan\u3000findings list", std::nullopt},
        ExtractCase{"torvan \u2003findings\u2028show\u0085x", "findings show"},
        ExtractCase{"torvan findings\u200blist", std::nullopt}));

// The array holds a line that would match as a plain string, so values are not searched for
// strings inside them.
TEST(ExtractTorvanSubcommand, NonStringsGiveNothing) {
    for (const auto& value : {Json(5), Json(nullptr), Json::array({"torvan sync"}), Json(true)}) {
        EXPECT_EQ(detail::_extract_torvan_subcommand(value), std::nullopt) << value.dump();
    }
}

TEST(KnownTorvanSubcommands, WalksTheHandedTreeOrKeepsTheFallbackForTheProcess) {
    EXPECT_EQ(detail::known_subcommands_from(host_tree()),
              (detail::SubcommandSet{"sync", "status", "setup", "findings", "findings list",
                                     "findings show"}));
    // Without a tree handed over: the fixed set, built once.
    const auto& first = detail::_known_torvan_subcommands();
    EXPECT_EQ(first, detail::STATIC_SUBCOMMAND_FALLBACK());
    // Equal addresses show that the second call returns the same object and not a fresh copy.
    EXPECT_EQ(&first, &detail::_known_torvan_subcommands());
    // The fallback has findings but not findings list, so the line is cut shorter than the host
    // tree would allow.
    EXPECT_EQ(detail::_extract_torvan_subcommand(Json("torvan findings list --json")), "findings");
}

TEST(WalkCommandTree, EveryDepthWithTrimmedNames) {
    const auto root =
        node({{"a", node({{"b", node({{"c", leaf()}})}, {" d ", leaf()}})}, {"e", nullptr}});
    // Trimming applies to the whole joined path and not to each name: a, a space and " d " make "a
    // d ", which loses just its last blank and keeps two spaces inside. Entry e has a null command
    // and still gives its own name.
    EXPECT_EQ(detail::walk_command_tree(*root),
              (detail::SubcommandSet{"a", "a b", "a b c", "a  d", "e"}));
}

TEST(KnownSubcommandsFrom, FaultyTreesGiveTheFallback) {
    const auto& fallback = detail::STATIC_SUBCOMMAND_FALLBACK();
    ASSERT_EQ(fallback.size(), 16u);
    EXPECT_EQ(fallback.count("findings list"), 0u);

    auto cyclic = node({{"loop", nullptr}});
    cyclic->commands->front().command = cyclic;
    auto deep = leaf();
    for (int i = 0; i < 200; ++i) {
        deep = node({{"x", deep}});
    }
    // Shared subtrees that would make the walk visit 2^40 entries.
    auto wide = leaf();
    for (int i = 0; i < 40; ++i) {
        // Both entries share one object, so 40 small nodes stand for a doubling at each level. A
        // depth of 40 is modest, so it takes a limit on the size to stop the walk.
        wide = node({{"l", wide}, {"r", wide}});
    }
    // A null provider makes an empty std::function, which throws std::bad_function_call when
    // called, so the unregistered case must be tested for or caught.
    const std::vector<std::pair<std::string, std::function<std::shared_ptr<const CommandObject>()>>>
        providers{
            {"throws",
             []() -> std::shared_ptr<const CommandObject> { throw std::runtime_error("no tree"); }},
            {"null_root", [] { return nullptr; }},
            {"root_without_commands", [] { return leaf(); }},
            {"empty_commands", [] { return node({}); }},
            {"cycle", [cyclic] { return cyclic; }},
            {"absurd_depth", [deep] { return deep; }},
            {"absurd_size", [wide] { return wide; }},
            {"unregistered", nullptr}};
    for (const auto& [name, provider] : providers) {
        // The result must be the whole fallback set: names gathered before the fault may not leak
        // into it.
        EXPECT_EQ(detail::known_subcommands_from(provider), fallback) << name;
    }
    cyclic->commands->clear();  // break the cycle so the tree is freed

    const auto& with_fallback = detail::STATIC_SUBCOMMAND_FALLBACK();
    EXPECT_EQ(detail::extract_subcommand("torvan findings list", with_fallback), "findings");
    EXPECT_EQ(detail::extract_subcommand("torvan attest", with_fallback), "attest");
}

}  // namespace
}  // namespace entire_test
