// The folders of --repo and --repos: what a list file may hold, and what is
// refused as a usage error.
#include "torvan_precommit/cli/app/repository_list.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using torvan_precommit::cli::read_repository_list;

// Runs read_repository_list against real folders in a temporary directory and checks the folders,
// the error text and the as_list flag it returns. GoogleTest builds a new fixture for each test,
// so SetUp recreates the four folders every time and no list file carries over from one test to
// the next.
class RepositoryList : public testing::Test {
  protected:
    void SetUp() override {
        for (const auto* folder : {"one", "two", "with space", "lists/three"}) {
            std::filesystem::create_directories(dir_.path() / folder);
        }
    }
    const std::filesystem::path& root() const { return dir_.path(); }
    // Returns the full path as text, because the reader resolves relative entries against the
    // folder that holds the list.
    std::string write(const std::string& name, const std::string& text) const {
        return dir_.write_file(name, text).string();
    }

  private:
    torvan_test::TempDir dir_;
};

TEST_F(RepositoryList, ReadsFoldersCommentsAndBlankLines) {
    // Relative folders are taken from the list's own folder.
    const auto file = write("lists/repos.txt",
                            "# team\n\n  ../one  \r\n\t# old\n../with space\n three\n../two/\n");
    std::istringstream unused;
    // The folder given directly comes first in the result, then the file's entries in file order.
    // Spaces and tabs around an entry and the \r of a CRLF ending are dropped, while the space
    // inside "with space" stays.
    const auto list = read_repository_list({(root() / "two").string()}, file, unused);
    ASSERT_TRUE(list.error.empty()) << list.error;
    EXPECT_TRUE(list.as_list);
    // "two" is named twice (as ../two/ in the file): it is read once.
    const std::vector<std::filesystem::path> expected{root() / "two", root() / "lists" / "../one",
                                                      root() / "lists" / "../with space",
                                                      root() / "lists" / "three"};
    // Paths compare element by element, so this also pins that "../one" is kept as written and not
    // shortened to root/one.
    EXPECT_EQ(list.folders, expected);
}

TEST_F(RepositoryList, StandardInputAndTheDefault) {
    // The last line has no newline and must still count, giving two folders.
    std::istringstream in((root() / "one").string() + "\n" + (root() / "two").string());
    const auto list = read_repository_list({}, "-", in);
    ASSERT_TRUE(list.error.empty()) << list.error;
    EXPECT_EQ(list.folders.size(), 2u);

    std::istringstream unused;
    const auto none = read_repository_list({}, std::nullopt, unused);
    EXPECT_EQ(none.folders, std::vector<std::filesystem::path>{"."});
    EXPECT_FALSE(none.as_list);
    const auto single = read_repository_list({(root() / "one").string()}, std::nullopt, unused);
    EXPECT_FALSE(single.as_list);
    // A list of one is still a list: the output names its repository.
    std::istringstream one_line((root() / "one").string());
    EXPECT_TRUE(read_repository_list({}, "-", one_line).as_list);
}

TEST_F(RepositoryList, RefusesWhatNamesNoFolder) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"# only a comment\n\n", "names no folder"},
        {"one\nmissing\n", "line 2 names 'missing', which is no folder."},
        {std::string("one\n") + "tw" + std::string(1, '\0') + "o\n", "line 2 names"},
    };
    for (const auto& [text, message] : cases) {
        std::istringstream unused;
        const auto list = read_repository_list({}, write("repos.txt", text), unused);
        EXPECT_NE(list.error.find(message), std::string::npos) << list.error;
        EXPECT_TRUE(list.folders.empty());
    }
    std::istringstream unused;
    EXPECT_NE(read_repository_list({}, (root() / "nothing.txt").string(), unused)
                  .error.find("cannot be read"),
              std::string::npos);
    EXPECT_NE(read_repository_list({}, root().string(), unused).error.find("is a folder"),
              std::string::npos);
    EXPECT_NE(read_repository_list({(root() / "gone").string()}, std::nullopt, unused)
                  .error.find("is no folder"),
              std::string::npos);
}

}  // namespace
