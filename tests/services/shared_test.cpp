/*
 * Tests how the commands find and store their settings: the project file under the repository, the
 * user's credentials file, the environment and the repository root. The fixture points the
 * relevant variables into a temporary folder, so a test writes files there, adjusts the
 * environment, calls the shared function and checks the result or the bytes on disk. Several tests
 * write through one function and read back through another, so a change to the file layout shows
 * up in both.
 */
#include "torvan_precommit/commands/_shared/shared.hpp"
#include "services/scoped_env.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace shared = torvan_precommit::commands::_shared;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using torvan_precommit::util::Json;
using torvan_test::GitRepo;
using torvan_test::ScopedCwd;
using torvan_test::ScopedEnv;
using torvan_test::TempDir;

mode_t mode_of(const fs::path& path) {
    // Zeroed, so a failed `stat` reports a test failure and gives mode 0 instead of an undefined
    // value.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

// Member order matters: `repo_root` is built from `tmp`, so `tmp` must come first. `env` is
// destroyed before `tmp`, so the variables are restored before the folder they point to is cleaned
// up.
class SharedServices : public ::testing::Test {
  protected:
    SharedServices() {
        // Values from the developer's own shell would otherwise win over the files that the tests
        // write.
        for (const char* name : {"TORVAN_PROJECT_ID", "TORVAN_API_KEY", "TORVAN_API_URL"}) {
            env.unset(name);
        }
        env.set("HOME", (tmp.path() / "home").string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
        fs::create_directories(repo_root);
    }
    void write_credentials(const std::string& text) const {
        // Must match the XDG_CONFIG_HOME set in the constructor, or the code under test would not
        // find the file.
        tmp.write_file("xdg/torvan/credentials.json", text);
    }
    void write_config(const std::string& text) const {
        tmp.write_file("repo/.torvan/config.json", text);
    }

    TempDir tmp;
    ScopedEnv env;
    fs::path repo_root = tmp.path() / "repo";
};

TEST_F(SharedServices, LocalConfigIsEmptyWhenAbsentAndTheEnvironmentOverridesTheProject) {
    EXPECT_EQ(shared::load_local_config(repo_root), Json::object());
    write_config(R"({"project_id": "p1", "api_url": "http://x"})");
    EXPECT_EQ(shared::load_local_config(repo_root).dump(),
              R"({"project_id":"p1","api_url":"http://x"})");
    // An empty variable counts as unset, so the project from the file stays.
    env.set("TORVAN_PROJECT_ID", "");
    EXPECT_EQ(shared::load_local_config(repo_root)["project_id"], "p1");
    env.set("TORVAN_PROJECT_ID", "from-env");
    EXPECT_EQ(shared::load_local_config(repo_root)["project_id"], "from-env");
}

TEST_F(SharedServices, LocalConfigThatIsNotAnObjectIsAClearError) {
    // An empty file is an error although an absent one is not, and a byte order mark before a
    // valid object is refused too.
    for (const char* text : {"[1]", "not json", "", "\"p\"", "\xEF\xBB\xBF{}"}) {
        write_config(text);
        try {
            shared::load_local_config(repo_root);
            // Reached only when nothing was thrown. It records a failure without throwing, so the
            // loop goes on to the next text.
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(".torvan/config.json does not hold a JSON object."));
        }
    }
}

// One mix of sources and the key and URL it must give. An empty optional leaves the source alone,
// while an empty string sets the variable to "".
struct ContextCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::optional<std::string> env_key;
    std::optional<std::string> env_url;
    std::optional<std::string> local_config;
    std::optional<std::string> credentials;
    std::string key;
    std::string url;
};

class ResolveApiContext : public SharedServices,
                          public ::testing::WithParamInterface<ContextCase> {};

TEST_P(ResolveApiContext, TakesEachValueFromTheFirstSourceThatHasIt) {
    const ContextCase& c = GetParam();
    if (c.env_key)
        env.set("TORVAN_API_KEY", *c.env_key);
    if (c.env_url)
        env.set("TORVAN_API_URL", *c.env_url);
    if (c.local_config)
        write_config(*c.local_config);
    if (c.credentials)
        write_credentials(*c.credentials);
    const shared::ApiContext context = shared::resolve_api_context(repo_root);
    EXPECT_EQ(context.api_key, c.key);
    EXPECT_EQ(context.base_url, c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveApiContext,
    ::testing::Values(
        ContextCase{"nothing", {}, {}, {}, {}, "", ""},
        ContextCase{"credentials_only",
                    {},
                    {},
                    {},
                    R"({"api_key": "ck", "api_url": "http://c"})",
                    "ck",
                    "http://c"},
        ContextCase{"environment_first", "ek", "http://e", R"({"api_url": "http://l"})",
                    R"({"api_key": "ck", "api_url": "http://c"})", "ek", "http://e"},
        ContextCase{"local_url_before_credentials",
                    {},
                    {},
                    R"({"api_url": "http://l"})",
                    R"({"api_key": "ck", "api_url": "http://c"})",
                    "ck",
                    "http://l"},
        ContextCase{"empty_environment_ignored", "", "", {}, R"({"api_key": "ck"})", "ck", ""},
        ContextCase{"wrong_kinds_count_as_missing",
                    {},
                    {},
                    R"({"api_url": 5})",
                    R"({"api_key": 12, "api_url": "http://c"})",
                    "",
                    "http://c"},
        ContextCase{"broken_credentials_unread_when_not_needed",
                    "ek",
                    "http://e",
                    {},
                    "garbage",
                    "ek",
                    "http://e"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(SharedServices, BrokenCredentialsFileIsAnErrorWhenNeeded) {
    // Valid JSON but not an object. With no key in the environment, the file has to be read.
    write_credentials("[]");
    EXPECT_THROW(shared::resolve_api_context(repo_root), std::runtime_error);
}

TEST_F(SharedServices, CredentialsPathFallsBackToHomeForARelativeXdgFolder) {
    EXPECT_EQ(shared::credentials_path(), tmp.path() / "xdg/torvan/credentials.json");
    // A relative folder is ignored instead of being resolved against the current one. Without HOME
    // as well there is no place left, hence nullopt at the end.
    env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(shared::credentials_path(), tmp.path() / "home/.config/torvan/credentials.json");
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    EXPECT_EQ(shared::credentials_path(), std::nullopt);
}

TEST_F(SharedServices, WriteProjectIdKeepsOtherMembersAndTheFileMode) {
    write_config(R"({"api_url": "http://l", "project_id": "old", "extra": [1]})");
    const fs::path path = repo_root / ".torvan/config.json";
    // A mode unlike the 0600 of the credentials file, so a rewrite that applied a fixed private
    // mode would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(shared::write_project_id(repo_root, "caf\xc3\xa9"), path);
    // The member is replaced in place, between its neighbours, and the accented letter is written
    // as an ASCII escape.
    EXPECT_EQ(torvan_test::read_file(path),
              "{\n  \"api_url\": \"http://l\",\n  \"project_id\": \"caf\\u00e9\",\n  \"extra\": [\n"
              "    1\n  ]\n}\n");
    EXPECT_EQ(mode_of(path), 0640u);
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}),
              1);
}

TEST_F(SharedServices, WriteProjectIdCreatesTheFolderAndRefusesABrokenFile) {
    // No .torvan folder exists yet at this point; the fixture creates only the repository folder.
    shared::write_project_id(repo_root, "p");
    EXPECT_EQ(shared::load_local_config(repo_root).dump(), R"({"project_id":"p"})");
    write_config("{oops");
    EXPECT_THROW(shared::write_project_id(repo_root, "p"), std::runtime_error);
    // The broken text must survive, so that the user can still repair it by hand.
    EXPECT_EQ(torvan_test::read_file(repo_root / ".torvan/config.json"), "{oops");
}

TEST_F(SharedServices, WriteCredentialsIsPrivateAndKeepsOtherMembers) {
    write_credentials(R"({"api_url": "http://old", "other": true})");
    const fs::path path = shared::write_credentials("new-key", std::nullopt);
    // The file and its folder already existed, so the modes must be set on them too, not just when
    // they are created.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(
        torvan_test::read_file(path),
        "{\n  \"api_url\": \"http://old\",\n  \"other\": true,\n  \"api_key\": \"new-key\"\n}\n");
    shared::write_credentials("k2", std::string("http://new"));
    const shared::ApiContext context = shared::resolve_api_context(repo_root);
    EXPECT_EQ(context.api_key, "k2");
    EXPECT_EQ(context.base_url, "http://new");
}

TEST_F(SharedServices, RepoRootIsTheTopFolderAndOutsideARepositoryAnError) {
    GitRepo repo(repo_root);
    fs::create_directories(repo_root / "a/b");
    {
        ScopedCwd cwd(repo_root / "a/b");
        // Both sides are made canonical because the temporary folder may be reached through a
        // symbolic link.
        EXPECT_EQ(fs::canonical(shared::get_repo_root()), fs::canonical(repo_root));
    }
    fs::create_directories(tmp.path() / "outside");
    ScopedCwd cwd(tmp.path() / "outside");
    // Stops git's upward search at the temporary folder, so a repository somewhere above it can't
    // make this case pass as "inside".
    env.set("GIT_CEILING_DIRECTORIES", tmp.path().string());
    try {
        shared::get_repo_root();
        ADD_FAILURE() << "no error outside a repository";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(),
                  fs::canonical(tmp.path() / "outside").string() +
                      " is not inside a git repository; run torvan in the folder of one.");
    }
}

}  // namespace
