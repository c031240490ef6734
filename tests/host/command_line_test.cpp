// The command line around the commands, through the real binary: version,
// help pages, mistakes, completion scripts run in a real bash, the manual
// page and the install layout.
#include "support/git_repo.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/util/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using torvan_test::CommandRun;
using torvan_test::run_command;
using torvan_test::run_torvan;
using torvan_test::TempDir;

const std::string VERSION_LINE = "torvan " + std::string(torvan_precommit::util::VERSION) + "\n";

// Base of the tests below. GoogleTest builds a new fixture for each test, so files that one test
// writes under tmp are not seen by another.
class CommandLine : public ::testing::Test {
  protected:
    CommandRun torvan(const std::vector<std::string>& args) { return run_torvan(args, tmp.path()); }
    TempDir tmp;
};

TEST_F(CommandLine, VersionOnStdout) {
    for (const char* flag : {"--version", "-V"}) {
        const CommandRun run = torvan({flag});
        EXPECT_EQ(run.exit_status, 0) << flag;
        EXPECT_EQ(run.out, VERSION_LINE);
        EXPECT_EQ(run.err, "");
    }
}

// The command paths listed on the root help page ("findings list").
std::set<std::string> listed_commands(const std::string& page) {
    std::set<std::string> commands;
    // 11 is the length of "\nCommands:\n", so reading starts at the first entry below the heading.
    std::istringstream lines(page.substr(page.find("\nCommands:\n") + 11));
    std::string line;
    // An entry is two spaces, words joined by single spaces, then at least two spaces and a
    // summary. The double space ends the name: "  findings list  List check" gives "findings
    // list". Wrapped summary lines are indented deeper, so their third character is a space and
    // they do not match.
    const std::regex entry(R"(^  ([a-z-]+(?: [a-z-]+)*)  +\S.*$)");
    // The first empty line ends the section, so entries of later sections such as Environment are
    // not taken for commands.
    while (std::getline(lines, line) && !line.empty()) {
        std::smatch match;
        if (std::regex_match(line, match, entry)) {
            commands.insert(match[1]);
        }
    }
    return commands;
}

// The page without arguments is the reference: --help and the help command must print the same
// bytes, and the content checks then need to read it just once.
TEST_F(CommandLine, RootHelpListsEveryCommandTheEnvironmentFilesAndExitStatuses) {
    const CommandRun bare = torvan({});
    EXPECT_EQ(bare.exit_status, 0);
    EXPECT_EQ(bare.err, "");
    EXPECT_EQ(torvan({"--help"}).out, bare.out);
    EXPECT_EQ(torvan({"help"}).out, bare.out);

    const std::set<std::string> commands = listed_commands(bare.out);
    // The check goes one way: each name here must be on the page, while a further command on the
    // page does not fail the test.
    for (const char* command :
         {"agent", "agent status", "agent telemetry", "agent session-id", "agent doctor",
          "findings", "findings list", "findings show", "setup project", "auth login",
          "auth status", "auth logout", "help", "completion"}) {
        EXPECT_TRUE(commands.count(command)) << command << " missing from\n" << bare.out;
    }
    for (const char* text : {"\nEnvironment:\n", "  TORVAN_API_KEY ", "  TORVAN_API_URL ",
                             "  TORVAN_PROJECT_ID ", "  NO_COLOR ", "\nFiles:\n",
                             "  .torvan/config.json ", "$XDG_CONFIG_HOME/torvan/credentials.json",
                             "\nExit status:\n", "  0 ", "  1 ", "  2 ", "  3 "}) {
        EXPECT_THAT(bare.out, HasSubstr(text));
    }
}

TEST_F(CommandLine, HelpCommandShowsThePageOfThatLevel) {
    // The page printed by "help findings list" must equal that of "findings list --help". The
    // usage line is checked as well, since two equal but wrong outputs would satisfy the
    // comparison alone.
    for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
             {"findings"}, {"findings", "list"}, {"auth", "status"}}) {
        std::vector<std::string> with_help = path;
        with_help.emplace_back("--help");
        std::vector<std::string> help_command{"help"};
        help_command.insert(help_command.end(), path.begin(), path.end());
        const CommandRun expected = torvan(with_help);
        const CommandRun run = torvan(help_command);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_THAT(run.out, HasSubstr("Usage: torvan " + path[0]));
    }
}

// One command line with a mistake in it, and the first line expected on standard error, without
// its newline.
struct MistakeCase {
    std::vector<std::string> args;
    std::string first_line;
};

// CommandLine already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Mistakes : public CommandLine, public ::testing::WithParamInterface<MistakeCase> {};

// Only the first line is compared, because the second one depends on the kind of mistake and has
// its own test, MistakesNameWhereTheListIs. If there is no newline, find gives npos and substr
// keeps the whole text.
TEST_P(Mistakes, NameTheWordAndWhereOnStderrExitTwo) {
    const CommandRun run = torvan(GetParam().args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), GetParam().first_line) << run.err;
}

// A suggestion is expected only for a near miss: "agnt" gets "agent", while "foo" and "zzz" get
// none. An option in front, as in "-v findngs", must not hide the wrong word, and in "-vx" the
// known v is passed over and x is named. The expected raw strings hold a backslash, x, 1 and b as
// four characters, so a control character typed by the user must come back as visible text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mistakes,
    ::testing::Values(
        MistakeCase{{"agnt"}, R"(unknown command "agnt" for "torvan"; did you mean "agent"?)"},
        MistakeCase{{"-v", "findngs", "list"},
                    R"(unknown command "findngs" for "torvan"; did you mean "findings"?)"},
        MistakeCase{{"agent", "foo"}, R"(unknown command "foo" for "torvan agent")"},
        MistakeCase{{"findings", "lst"},
                    R"(unknown command "lst" for "torvan findings"; did you mean "list"?)"},
        MistakeCase{{"auth", "stat"},
                    R"(unknown command "stat" for "torvan auth"; did you mean "status"?)"},
        MistakeCase{{"help", "agent", "telemtry"},
                    R"(unknown command "telemtry" for "torvan agent"; did you mean "telemetry"?)"},
        MistakeCase{{"zzz"}, R"(unknown command "zzz" for "torvan")"},
        MistakeCase{{"a\x1b[2Jb"}, R"(unknown command "a\x1b[2Jb" for "torvan")"},
        // The value of an option is not taken for a command.
        MistakeCase{{"agent", "status", "--repo", "/nonexistent"},
                    "--repo names no folder: '/nonexistent'."},
        // Options: the nearest long name of the command or a command above it.
        MistakeCase{{"agent", "report", "--formt", "json"},
                    "unknown option --formt; did you mean --format?"},
        MistakeCase{{"agent", "report", "HEAD", "--formt=json"},
                    "unknown option --formt; did you mean --format?"},
        MistakeCase{{"findings", "list", "--sevrity", "error"},
                    "unknown option --sevrity; did you mean --severity?"},
        MistakeCase{{"agent", "status", "--verbos"},
                    "unknown option --verbos; did you mean --verbose?"},
        MistakeCase{{"--verison"}, "unknown option --verison; did you mean --version?"},
        MistakeCase{{"-x"}, "unknown option -x"},
        MistakeCase{{"agent", "report", "-vx"}, "unknown option -x"},
        MistakeCase{{"findings", "list", "--zzzzzz"}, "unknown option --zzzzzz"},
        MistakeCase{{"--\x1b[2J"}, R"(unknown option --\x1b[2J)"},
        // A command word that is close to an option of the level.
        MistakeCase{{"version"},
                    R"(unknown command "version" for "torvan"; did you mean "--version"?)"}));

// The parser's usage errors in our words: the option, what it takes, and the
// page to read; exit 2 with nothing on standard output.
TEST_F(CommandLine, UsageErrorsInOurWords) {
    // Pairs of arguments and the first line of the message. The second line is worked out in the
    // loop below from the arguments, so a new case needs no further text unless its command takes
    // positional words.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"agent", "report", "--format"},
         "--format needs a value: table, json, jsonl, csv, markdown or html."},
        {{"agent", "report", "--format", "xml"},
         "--format takes table, json, jsonl, csv, markdown or html, not 'xml'."},
        {{"agent", "report", "--since"}, "--since needs a value (DATE)."},
        {{"agent", "report", "-j", "0"}, "--jobs takes a whole number from 1 to 256, not '0'."},
        {{"agent", "report", "-j", "x"}, "--jobs must be a whole number from 1 to 256."},
        {{"agent", "report", "--utc", "--tz", "UTC"},
         "--utc and --tz cannot be given together: give one."},
        {{"agent", "report", "--no-cost=\x1b[2J"}, "--no-cost takes no value, not '\\x1b[2J'."},
        {{"agent", "telemetry", "a", "b"}, "not expected here: 'b'."},
        {{"findings", "list", "--limit", "x"}, "--limit takes a whole number, not 'x'."},
        {{"findings", "show"}, "finding_id is missing: the command needs it."},
    };
    for (const auto& [args, line] : cases) {
        const CommandRun run = torvan(args);
        EXPECT_EQ(run.exit_status, 2) << line;
        EXPECT_EQ(run.out, "");
        std::string command = "torvan";
        // Rebuilds the command's name from the leading words and stops at the first option: "agent
        // report --format xml" gives "torvan agent report". The words after "agent telemetry" are
        // arguments and not commands, so the loop also stops there; without that the expected hint
        // would read "torvan agent telemetry a b --help".
        for (const auto& word : args) {
            if (word.front() == '-') {
                break;
            }
            command += " " + word;
            if (command == "torvan agent telemetry") {
                break;
            }
        }
        // The whole of standard error is compared, so extra output from the parser would fail the
        // test too.
        EXPECT_EQ(run.err, line + "\nRun '" + command + " --help' for more information.\n");
    }
}

// The hint follows the mistake: a wrong option points to the page of the command it was given to,
// a wrong command word to the page of the level where the word stood.
TEST_F(CommandLine, MistakesNameWhereTheListIs) {
    const CommandRun option = torvan({"agent", "report", "--formt", "json"});
    EXPECT_EQ(option.err,
              "unknown option --formt; did you mean --format?\n"
              "Run 'torvan agent report --help' for the list of options.\n");
    const CommandRun command = torvan({"agnt"});
    EXPECT_EQ(command.err,
              "unknown command \"agnt\" for \"torvan\"; did you mean \"agent\"?\n"
              "Run 'torvan --help' for the list of commands.\n");
}

TEST_F(CommandLine, OptionsThatExistAreNotMistakes) {
    // A value after "--", a negative number, a value that looks like an option,
    // and a short option joined to its value all reach the parser.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"agent", "report", "--repo", tmp.path().string(), "--since", "--formt", "-n", "0"},
             {"agent", "report", "-n0", "--repo=" + tmp.path().string(), "--", "--formt"},
             {"-v", "agent", "status", "--repo", tmp.path().string()}}) {
        const CommandRun run = torvan(args);
        // Only the absence of the message is checked, not the exit status: the temporary folder is
        // not made a repository here, so a run may end with an error for that reason.
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr("unknown option"))) << run.err;
    }
}

// The entries of commands are regular expressions, not plain text: " +" matches the padding
// between name and summary, and dots and brackets of a summary have to be escaped.
struct GroupCase {
    std::vector<std::string> args;
    std::string name;                   // "torvan agent"
    std::vector<std::string> commands;  // "status", with its summary after it
};

class GroupAlone : public CommandLine, public ::testing::WithParamInterface<GroupCase> {};

// The output is checked in three parts: the heading at the very start, one line per expected
// command in between, and the closing advice at the very end. Commands that are listed but not in
// the table do not fail it.
TEST_P(GroupAlone, ListsItsCommandsOnStderrAndExitsTwo) {
    const CommandRun run = torvan(GetParam().args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("Commands of " + GetParam().name + ":\n"));
    for (const std::string& line : GetParam().commands) {
        EXPECT_THAT(run.err, ::testing::ContainsRegex("\n  " + line)) << run.err;
    }
    EXPECT_THAT(run.err, ::testing::EndsWith(
                             "\n\n" + GetParam().name + " needs one of these commands; run '" +
                             GetParam().name + " COMMAND --help' for the help of one.\n"));
}

// "-v" alone counts as the root group without a command and exits 2, whereas no arguments at all
// print the help page and exit 0, as RootHelpListsEveryCommandTheEnvironmentFilesAndExitStatuses
// expects. "-v setup" shows that an option in front does not change which group is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupAlone,
    ::testing::Values(
        GroupCase{{"agent"},
                  "torvan agent",
                  {"status +Say whether the repository carries Entire checkpoints\\.\n",
                   "telemetry +Print the telemetry record of a commit as JSON\\.\n", "session-id +",
                   "doctor +", "report +Sum the telemetry of many commits"}},
        GroupCase{{"findings"},
                  "torvan findings",
                  {"list +List check findings filtered by category/severity/feature/source\\.\n",
                   "show +Show full detail for a single finding \\(by id\\)\\.\n"}},
        GroupCase{{"auth"}, "torvan auth", {"login +", "status +", "logout +"}},
        GroupCase{{"-v", "setup"}, "torvan setup", {"project +"}},
        GroupCase{{"-v"}, "torvan", {"agent +", "findings +", "auth +"}}));

// A group alone is a usage error, but with --help or --version it has a complete request and must
// succeed.
TEST_F(CommandLine, GroupWithHelpOrVersionIsNoMistake) {
    EXPECT_EQ(torvan({"agent", "--help"}).exit_status, 0);
    EXPECT_EQ(torvan({"agent", "--version"}).out, VERSION_LINE);
}

// Every help page and the manual page: plain value names, never the parser's
// type tags (TEXT, UINT:..., TEXT=30d, INT in [1 - 256]), whatever options a
// command has.
TEST_F(CommandLine, HelpPagesAndManualShowNoParserTypeTags) {
    // The word boundaries let a longer word that contains TEXT pass. ":DIR" needs its colon, so
    // the plain value name in "--repo DIR" is fine. "[A-Z]=\S" catches a default glued to a type,
    // as in "TEXT=30d", and the bracket pattern catches ranges such as "[1 - 256]".
    const std::regex tags(
        R"(\b(TEXT|INT|UINT|FLOAT|ENUM|BOOLEAN)\b|:DIR|:FILE|\[[0-9]+ - [0-9]+\]|[A-Z]=\S|:\{)");
    std::vector<std::string> pages{torvan({}).out};
    // The pages come from the root page's own list, so a command added there is covered without a
    // change here.
    for (const std::string& command : listed_commands(torvan({}).out)) {
        std::vector<std::string> args;
        std::istringstream words(command);
        // A listed path such as "findings list" has to become two arguments; passed as one it
        // would be an unknown command.
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        args.emplace_back("--help");
        pages.push_back(torvan(args).out);
    }
    for (const std::string& page : pages) {
        std::smatch match;
        EXPECT_FALSE(std::regex_search(page, match, tags)) << match.str() << " in\n" << page;
    }
    // The manual page is read from the build tree, so the build must have produced it before this
    // test runs.
    const std::string roff =
        torvan_test::read_file(std::filesystem::path(TORVAN_BUILD_DIR) / "src/share/man/torvan.1");
    std::smatch match;
    EXPECT_FALSE(std::regex_search(roff, match, tags)) << match.str();
}

TEST_F(CommandLine, DefaultsRangesAndChoicesInWords) {
    const std::string report = torvan({"agent", "report", "--help"}).out;
    // The spaces around an entry are part of the check: they pin the indentation and show that
    // nothing else is attached to the value name.
    for (const char* text :
         {"  --repo DIR ", "  --since DATE ", "  -n,--max-count N ", "  --by BY ",
          "One of: day, week, month, author, repository.\n", "  --format FORMAT ",
          "(default: table). One of: table, json, jsonl, csv, markdown, html.\n",
          "  -o,--output FILE ", "  -j,--jobs N ", "From 1 to 256.\n", "  --commits  ",
          "refs/entire/) is no history and left out.\n",
          "Entire's checkpoint branch is left out.\n"}) {
        EXPECT_THAT(report, HasSubstr(text));
    }
    const std::string list = torvan({"findings", "list", "--help"}).out;
    // The text starts with the end of the sentence before it, which pins that the choices directly
    // follow that description.
    const char* const choices =
        "architecture+drift-classifier. One of: rules, security, architecture, capabilities, "
        "impact, quality, operations, drift.\n";
    for (const char* text :
         {"Server caps at 365d. Default: 30d.\n", "  --limit N ",
          "Max rows (server caps at 100). Default: 50.\n", "  --category CATEGORY ", choices}) {
        EXPECT_THAT(list, HasSubstr(text));
    }
}

// Five everyday uses, on the command's page and in the manual's EXAMPLES.
TEST_F(CommandLine, ReportExamplesOnItsPageAndInTheManual) {
    const std::vector<std::string> examples{
        "torvan agent report", "torvan agent report main..feature",
        "torvan agent report --since 2.weeks --by week", "torvan agent report -n 20 --commits",
        "torvan agent report --format csv > agents.csv"};
    const std::string page = torvan({"agent", "report", "--help"}).out;
    // The ASSERT protects the next line: without the heading, find would give npos and the offset
    // added to it would point to an unrelated place.
    ASSERT_THAT(page, HasSubstr("\n\nExamples:\n"));
    // 10 is the length of "Examples:\n", so the block starts with the first example.
    const std::string block = page.substr(page.find("Examples:\n") + 10);
    std::istringstream lines(block);
    // One line is read per example, so the examples must stand in this order with nothing between
    // them. The two spaces after the command matter: "torvan agent report" is a prefix of the
    // other four, and without them it would match any of their lines.
    for (const std::string& example : examples) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_THAT(line, StartsWith("    " + example + "  "));
        EXPECT_THAT(line, HasSubstr("# "));
    }
    const std::string roff =
        torvan_test::read_file(std::filesystem::path(TORVAN_BUILD_DIR) / "src/share/man/torvan.1");
    const std::string manual_examples = roff.substr(roff.find(".SH EXAMPLES\n"));
    for (const std::string& example : examples) {
        // The manual writes each hyphen as "\-", so "-n 20 --commits" is looked up as "\-n 20
        // \-\-commits". The newline at the end makes the short first example match just its own
        // line.
        EXPECT_THAT(manual_examples,
                    HasSubstr(".B " + std::regex_replace(example, std::regex("-"), "\\-") + "\n"));
    }
}

// Completion: the script that `torvan completion bash` prints, loaded into a
// real bash, asked as bash asks it.
class BashCompletion : public CommandLine {
  protected:
    // EXPECT is used because the ASSERT macros contain a return statement that a constructor
    // cannot hold. A failure here is therefore recorded, and the test body still runs.
    BashCompletion() {
        const CommandRun script = torvan({"completion", "bash"});
        EXPECT_EQ(script.exit_status, 0) << script.err;
        script_path = tmp.write_file("torvan.bash", script.out);
        std::filesystem::create_directories(tmp.path() / "repo");
        torvan_test::GitRepo repo(tmp.path() / "repo");
        // The branch needs a commit to start from, so main gets its commit before feature-x is
        // created. These two names are what the revision tests expect to be offered.
        const std::string tree = repo.tree({{"a", "x"}});
        repo.git({"update-ref", "refs/heads/main", repo.commit(tree, "first")});
        repo.git({"branch", "feature-x"});
    }
    // What bash offers after `line` (the last word is the one completed; an
    // empty last word completes a new word). `preload` is sourced first.
    std::string offers(const std::vector<std::string>& line, const std::string& preload = "") {
        // Single quotes hand each word to bash unchanged, backslashes and dollar signs included,
        // as completion sees a line that was typed. A word that itself holds a single quote would
        // end the quoting early, so callers must not pass one.
        std::string words;
        for (const std::string& word : line) {
            words += " '" + word + "'";
        }
        // Sets the variables bash fills before it calls a completion function, calls it, and
        // prints its reply one per line. COMP_CWORD is the index of the last word: {"torvan",
        // "fi"} has two words, so it is 1. The test for an empty reply is needed because printf
        // without arguments would still print one newline, and "no offers" could not be told from
        // an empty offer.
        const std::string program =
            preload + "source \"$1\"; COMP_WORDS=(" + words +
            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _torvan; "
            "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"";
        // The second "bash" becomes $0 of the program, so the script path arrives as $1. The
        // startup files are turned off, which keeps the user's own completions out of the result.
        const CommandRun run = run_command(
            {"bash", "--norc", "--noprofile", "-c", program, "bash", script_path.string()},
            tmp.path() / "repo", torvan_test::GitRepo::fixed_env());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // Anything on standard error would appear in the middle of the user's prompt, so silence
        // is part of the result.
        EXPECT_EQ(run.err, "");
        return run.out;
    }
    // Set by the constructor and read by offers.
    std::filesystem::path script_path;
};

// Order counts, since the whole output is compared. The "-v" and "--limit 5" cases show that
// options and their values are stepped over when the script works out which command the line has
// reached.
TEST_F(BashCompletion, OffersCommandsOptionsAndTheChoicesOfTheTree) {
    EXPECT_EQ(offers({"torvan", ""}), "agent\nfindings\nsetup\nauth\nhelp\ncompletion\n");
    EXPECT_EQ(offers({"torvan", "fi"}), "findings\n");
    EXPECT_EQ(offers({"torvan", "-v", "agent", "s"}), "status\nsession-id\n");
    EXPECT_EQ(offers({"torvan", "findings", "list", "--category", ""}),
              "rules\nsecurity\narchitecture\ncapabilities\nimpact\nquality\noperations\ndrift\n");
    EXPECT_EQ(offers({"torvan", "findings", "list", "--limit", "5", "--severity", "w"}),
              "warning\n");
    EXPECT_EQ(offers({"torvan", "findings", "list", "--fail-on", ""}), "error\nwarning\ninfo\n");
    EXPECT_EQ(offers({"torvan", "findings", "list", "--f"}), "--feature-slug\n--fail-on\n");
    EXPECT_EQ(offers({"torvan", "completion", ""}), "bash\nzsh\nfish\n");
    EXPECT_EQ(offers({"torvan", "help", "findings", ""}), "list\nshow\n");
    // A value that is free text offers nothing.
    EXPECT_EQ(offers({"torvan", "findings", "list", "--since", ""}), "");
}

TEST_F(BashCompletion, CommitArgumentsCompleteAsRevisions) {
    EXPECT_EQ(offers({"torvan", "agent", "telemetry", "fea"}), "feature-x\n");
    // The "." belongs to --repo, so "ma" must still be completed as the commit argument.
    EXPECT_EQ(offers({"torvan", "agent", "session-id", "--repo", ".", "ma"}), "main\n");
    const std::filesystem::path git_completion = "/usr/share/bash-completion/completions/git";
    // Runs the same completion again with git's own bash completion loaded first; its functions
    // being there must not change the offer. Where that file is not installed, this half is left
    // out.
    if (std::filesystem::exists(git_completion)) {
        EXPECT_EQ(offers({"torvan", "agent", "telemetry", "fea"},
                         "source " + git_completion.string() + "; "),
                  "feature-x\n");
    }
}

// zsh, when it is installed: the script's own functions, with zsh's
// completion builtins replaced by ones that print what they are given.
TEST_F(BashCompletion, ZshScriptOffersTheSame) {
    // "-f" skips the user's startup files. Any status other than 0, including that of a zsh that
    // could not be started, skips the test.
    if (run_command({"zsh", "-fc", "true"}, tmp.path()).exit_status != 0) {
        GTEST_SKIP() << "zsh is not installed";
    }
    const CommandRun script = torvan({"completion", "zsh"});
    const auto file = tmp.write_file("_torvan", script.out);
    const std::string program =
        "compdef() { :; }; source \"$1\"; _describe() { print -rl -- ${(P)4%%:*}; }; "
        "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\"; }; "
        "words=(${=2} ''); CURRENT=${#words}; PREFIX=''; _torvan";
    auto offers_zsh = [&](const std::string& line) {
        const CommandRun run = run_command({"zsh", "-fc", program, "zsh", file.string(), line},
                                           tmp.path() / "repo", torvan_test::GitRepo::fixed_env());
        EXPECT_EQ(run.err, "");
        return run.out;
    };
    // The line passed in stops before the word being completed, since the program adds the empty
    // one itself.
    EXPECT_EQ(offers_zsh("torvan findings list --fail-on"), "error\nwarning\ninfo\n");
    EXPECT_EQ(offers_zsh("torvan -v agent"),
              "status\ntelemetry\nsession-id\ndoctor\nreport\nexport\n");
    // Revisions come from git, which needs PATH inside the function.
    EXPECT_EQ(offers_zsh("torvan agent telemetry"), "feature-x\nmain\nHEAD\n");
}

// Names that git or the file system give the completion (refs, branches,
// remote-tracking refs, folders) stay text in every shell: none of them runs
// the command it spells, and each is offered as itself.
class HostileNames : public BashCompletion {
  protected:
    // The base constructor has already run, so the repository and its main branch exist. The same
    // text is then planted in every place completion reads names from: a branch, a remote-tracking
    // ref, a tag with text around it, and a folder.
    HostileNames() {
        const torvan_test::GitRepo repo(tmp.path() / "repo");
        repo.git({"branch", PAYLOAD});
        repo.git({"update-ref", "refs/remotes/" + std::string(PAYLOAD) + "/main", "main"});
        repo.git({"tag", "v$(touch${IFS}pwned)1"});
        std::filesystem::create_directory(tmp.path() / "repo" / PAYLOAD);
    }
    // Whether anything created a file named pwned in the test's folders.
    bool pwned() const {
        // Walks the whole temporary folder, since a command might run in another folder than the
        // repository. The comparison is with the full file name, so the planted branch and folder,
        // whose names merely contain "pwned", do not count.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
            if (entry.path().filename() == "pwned") {
                return true;
            }
        }
        return false;
    }
    // What `shell` offers for `line` (the words before the one completed, which
    // is `last`), through the script of `torvan completion SHELL`.
    std::string offers_in(const std::string& shell, const std::vector<std::string>& line,
                          const std::string& last) {
        // The bash variants reuse offers, which takes the unfinished word as the last element of
        // the line.
        if (shell == "bash") {
            std::vector<std::string> words = line;
            words.push_back(last);
            return offers(words);
        }
        if (shell == "bash-with-git") {
            std::vector<std::string> words = line;
            words.push_back(last);
            return offers(words, "source /usr/share/bash-completion/completions/git; ");
        }
        const CommandRun script = torvan({"completion", shell});
        const auto file = tmp.write_file("torvan." + shell, script.out);
        std::string joined;
        // Each word is followed by a space, so last starts a word of its own even when it is
        // empty.
        for (const auto& word : line) {
            joined += word + " ";
        }
        std::vector<std::string> argv;
        if (shell == "zsh") {
            // zsh's completion builtins replaced by ones that print what they get.
            const std::string program =
                "compdef() { :; }; source \"$1\"; _describe() { print -rl -- ${(P)4%%:*}; }; "
                "_files() { print -rl -- *(/); }; _message() { :; }; "
                "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\"; }; "
                "words=(${(z)2} \"$3\"); CURRENT=${#words}; PREFIX=$3; _torvan";
            argv = {"zsh", "-fc", program, "zsh", file.string(), joined, last};
        } else {
            argv = {"fish",        "--no-config",
                    "-c",          "source $argv[1]; complete -C \"$argv[2]$argv[3]\"",
                    file.string(), joined,
                    last};
        }
        const CommandRun run =
            run_command(argv, tmp.path() / "repo", torvan_test::GitRepo::fixed_env());
        EXPECT_EQ(run.exit_status, 0) << shell << ": " << run.err;
        return run.out;
    }
    // Contains ${IFS} in place of a space, because git does not allow spaces in ref names. A shell
    // that evaluated the name would create a file called pwned.
    static constexpr const char* PAYLOAD = "$(touch${IFS}pwned)";
};

TEST_F(HostileNames, NeverRunAndAreOfferedAsText) {
    // The payload as each shell writes it on the command line.
    const std::string escaped = R"(\$\(touch\$\{IFS\}pwned\))";
    const std::string quoted = "'$(touch${IFS}pwned)'";
    // bash is required; git's bash completion, zsh and fish join the list only where they are
    // present, so coverage depends on the machine.
    std::vector<std::string> shells{"bash"};
    if (std::filesystem::exists("/usr/share/bash-completion/completions/git")) {
        shells.emplace_back("bash-with-git");
    }
    for (const char* shell : {"zsh", "fish"}) {
        if (run_command({shell, "-c", "true"}, tmp.path()).exit_status == 0) {
            shells.emplace_back(shell);
        }
    }
    // One line to complete. words are complete and already in the shell's own quoting, last is the
    // word still being typed.
    struct Line {
        std::vector<std::string> words;
        std::string last;
        std::string offered;  // a word that must be among the offers, "" for none
    };
    for (const auto& shell : shells) {
        // fish is given the single-quoted form, the other shells the form with backslashes.
        const std::string& typed = shell == "fish" ? quoted : escaped;
        // Looking for "pwned" is enough to prove the planted name is offered, however the shell
        // quotes it. The lines that contain the typed payload test the other direction: a script
        // reads earlier words to find the command or the repository, and must not evaluate them
        // while doing so. In fish the unfinished word opens a quote, to match the quoted form.
        const std::vector<Line> lines{
            {{"torvan", "agent", "telemetry"}, "", "pwned"},
            {{"torvan", "agent", "telemetry"}, shell == "fish" ? "'$" : "$", "pwned"},
            {{"torvan", "agent", "report", "main"}, "", "pwned"},
            {{"torvan", "agent", "report", typed}, "", "pwned"},
            {{"torvan", "agent", "report", "--repo"}, "", "pwned"},
            {{"torvan", "agent", "report", "--repo", typed}, "", ""},
            {{"torvan", "help", typed}, "", ""},
            {{"torvan", typed, "--repo"}, "", ""},
        };
        for (const auto& line : lines) {
            std::string shown;
            for (const auto& word : line.words) {
                shown += word + " ";
            }
            const auto offered = offers_in(shell, line.words, line.last);
            // Checked after each line so that the failure names the line that caused it. The file
            // is not removed, so once it exists the lines after it fail as well, and the first
            // failure is the one to read.
            EXPECT_FALSE(pwned()) << shell << ": " << shown << line.last;
            if (!line.offered.empty()) {
                EXPECT_NE(offered.find(line.offered), std::string::npos)
                    << shell << ": " << shown << line.last << "\n"
                    << offered;
            }
        }
    }
    // In bash, which inserts offers as they stand, the payload comes quoted.
    EXPECT_NE(offers({"torvan", "agent", "telemetry", "$"}).find(escaped), std::string::npos);
}

// A folder that git will not work in, for every command that needs a
// repository: no repository at all gets the one message; a repository git
// refuses gets git's own reason and hints, never "not inside a git repository".
struct RefusalCase {
    std::string name;
    std::string dot_git;                // a .git file's contents; "" for `git init`, "-" for none
    std::vector<std::string> env;       // "@" stands for the folder
    std::vector<std::string> expected;  // pieces of the message, in order; "@" for the folder
};

class Refusals : public CommandLine, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, SayWhatGitSaysAndWhatToDo) {
    const auto& param = GetParam();
    const auto folder = tmp.path() / "work";
    std::filesystem::create_directories(folder);
    // An empty dot_git asks for a real repository with one commit. The format version is changed
    // last, because git refuses to work in the repository from then on.
    if (param.dot_git.empty()) {
        torvan_test::GitRepo repo(folder);
        repo.commit_to("main", {{"a", "b"}}, "first");
        if (param.name == "unknown_format") {
            repo.git({"config", "core.repositoryformatversion", "9"});
        }
    } else if (param.dot_git != "-") {
        tmp.write_file("work/.git", param.dot_git);
    }
    // The search goes on behind the inserted path and not at its start; a folder whose own path
    // contains "@" would otherwise be replaced without end.
    const auto with_folder = [&](std::string text) {
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            text.replace(at, 1, folder.string());
            at += folder.string().size();
        }
        return text;
    };
    // The ceiling stops git from searching above the temporary folder, so a repository that
    // happens to surround it is not found and "no_repository" stays true. The key and the project
    // are given so that the findings commands do not lack their settings when git's refusal is
    // what is being tested.
    std::vector<std::string> env{"GIT_CEILING_DIRECTORIES=" + tmp.path().string(),
                                 "TORVAN_API_KEY=sk-test", "TORVAN_PROJECT_ID=p1"};
    for (const auto& entry : param.env) {
        env.push_back(with_folder(entry));
    }
    for (const std::vector<std::string>& command : {std::vector<std::string>{"agent", "telemetry"},
                                                    {"agent", "session-id"},
                                                    {"agent", "doctor"},
                                                    {"agent", "report"},
                                                    {"findings", "list"},
                                                    {"findings", "show", "f1"}}) {
        std::vector<std::string> argv{TORVAN_BINARY_PATH};
        argv.insert(argv.end(), command.begin(), command.end());
        const CommandRun answer = run_command(argv, folder, env);
        // Both streams are joined, so the test does not fix which of them a command uses for the
        // message.
        const std::string said = answer.out + answer.err;
        EXPECT_EQ(answer.exit_status, 1) << command[1] << "\n" << said;
        std::size_t at = 0;
        // Each piece is searched from where the one before it was found, which enforces their
        // order. After a miss the position stays where it was, so the remaining pieces are still
        // checked and reported.
        for (const auto& piece : param.expected) {
            const auto found = said.find(with_folder(piece), at);
            EXPECT_NE(found, std::string::npos)
                << command[0] << " " << command[1] << ": " << with_folder(piece) << "\n"
                << said;
            at = found == std::string::npos ? at : found;
        }
        // In every other case a repository was meant to be there, and the plain message would hide
        // git's reason.
        if (param.name != "no_repository") {
            EXPECT_EQ(said.find("not inside a git repository"), std::string::npos) << said;
        }
    }
}

// The name of a case does more than label the test: "unknown_format" and "no_repository" are
// compared in the test body, so renaming either changes what is checked. GoogleTest accepts only
// letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(
    , Refusals,
    testing::Values(
        RefusalCase{"no_repository",
                    "-",
                    {},
                    {"@ is not inside a git repository; run torvan in the folder of one.\n"}},
        RefusalCase{"dubious_ownership",
                    "",
                    {"GIT_TEST_ASSUME_DIFFERENT_OWNER=1"},
                    {"git cannot work in @: detected dubious ownership in repository at '@'\n",
                     "git config --global --add safe.directory @\n"}},
        RefusalCase{"gitfile_to_nowhere",
                    "gitdir: /nonexistent/x\n",
                    {},
                    {"git cannot work in @: not a git repository: /nonexistent/x\n"}},
        RefusalCase{"broken_gitfile",
                    "garbage\n",
                    {},
                    {"git cannot work in @: invalid gitfile format: @/.git\n"}},
        RefusalCase{"broken_git_dir",
                    "-",
                    {"GIT_DIR=/nonexistent/y"},
                    {"git cannot work in @: not a git repository: '/nonexistent/y'\n"}},
        RefusalCase{"unknown_format",
                    "",
                    {},
                    {"git cannot work in @: Expected git repo version <= 1, found 9\n"}}),
    [](const auto& test_info) { return test_info.param.name; });

// The copies made by the build must equal, byte for byte, what the binary prints, so neither can
// change without the other. An unknown shell is a usage error with exit status 2.
TEST_F(CommandLine, CompletionScriptsOfEachShellAndTheInstalledCopies) {
    const std::filesystem::path share = std::filesystem::path(TORVAN_BUILD_DIR) / "src/share";
    for (const auto& [shell, file, first] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"bash", "bash/torvan", "# bash completion for torvan"},
             {"zsh", "zsh/_torvan", "#compdef torvan\n"},
             {"fish", "fish/torvan.fish", "# fish completion for torvan"}}) {
        const CommandRun run = torvan({"completion", shell});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_THAT(run.out, StartsWith(first));
        EXPECT_EQ(torvan_test::read_file(share / file), run.out) << "built " << file;
    }
    EXPECT_EQ(torvan({"completion", "tcsh"}).exit_status, 2);
}

TEST_F(CommandLine, ManualPageHasEveryCommandAndRendersCleanly) {
    const std::filesystem::path page =
        std::filesystem::path(TORVAN_BUILD_DIR) / "src/share/man/torvan.1";
    const std::string roff = torvan_test::read_file(page);
    // The names come from the root help page, so a command that is added there but not to the
    // manual fails here. The closing quote and newline make the heading match in full: "agent" is
    // not satisfied by the heading of "agent status".
    for (const std::string& command : listed_commands(torvan({}).out)) {
        EXPECT_THAT(roff, HasSubstr(".SS \"torvan " +
                                    std::regex_replace(command, std::regex("-"), "\\-") + "\"\n"));
    }
    for (const char* section :
         {".SH ENVIRONMENT\n", ".SH FILES\n", ".SH EXIT STATUS\n", ".SH EXAMPLES\n"}) {
        EXPECT_THAT(roff, HasSubstr(section));
    }
    EXPECT_THAT(roff, HasSubstr("\\fB\\-\\-fail\\-on\\fR"));
    // What the report reads from its surroundings and where it keeps its cache.
    for (const char* entry : {".TP\n\\fBTORVAN_PRICES\\fR\n", ".TP\n\\fBXDG_CACHE_HOME\\fR\n",
                              ".TP\n$XDG_CACHE_HOME/torvan/records/\n"}) {
        EXPECT_THAT(roff, HasSubstr(entry));
    }
    // "-ww" turns on all of groff's warnings and "-z" drops the rendered page, so whatever is left
    // on standard error is a complaint about the markup.
    const CommandRun groff =
        run_command({"groff", "-man", "-Tutf8", "-ww", "-z", page.string()}, tmp.path());
    // A status of -1 is taken to mean that groff did not run, and the check is then skipped.
    if (groff.exit_status != -1) {
        EXPECT_EQ(groff.err, "");
    }
}

// What `make install` runs: every file where Debian looks for it, the binary
// stripped (no symbol table, no debug sections), the record's documentation
// as in the source tree and named by the manual page.
TEST_F(CommandLine, InstallPutsEachFileWhereDebianLooks) {
    const std::filesystem::path prefix = tmp.path() / "prefix";
    const CommandRun install = run_command(
        {std::string(TORVAN_SOURCE_DIR) + "/scripts/install.sh", TORVAN_BUILD_DIR, prefix.string()},
        tmp.path());
    // Everything below reads files from the prefix, so a failed install ends the test here with
    // the script's own output.
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    for (const char* file :
         {"bin/torvan", "share/man/man1/torvan.1.gz", "share/bash-completion/completions/torvan",
          "share/zsh/vendor-completions/_torvan", "share/fish/vendor_completions.d/torvan.fish",
          "share/doc/torvan/record.md"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;
    }
    // Runs the installed copy and not the one in the build tree, to show that it still works after
    // stripping.
    const CommandRun installed =
        run_command({(prefix / "bin/torvan").string(), "--version"}, tmp.path());
    EXPECT_EQ(installed.out, VERSION_LINE);

    const CommandRun sections =
        run_command({"readelf", "-S", "-W", (prefix / "bin/torvan").string()}, tmp.path());
    // The two checks below look for missing text, and the empty output of a failed readelf would
    // pass both.
    ASSERT_EQ(sections.exit_status, 0) << sections.err;
    EXPECT_THAT(sections.out, ::testing::Not(HasSubstr(".debug_")));
    EXPECT_THAT(sections.out, ::testing::Not(HasSubstr(".symtab")));

    EXPECT_EQ(torvan_test::read_file(prefix / "share/doc/torvan/record.md"),
              torvan_test::read_file(std::filesystem::path(TORVAN_SOURCE_DIR) / "docs/record.md"));
    // The page is installed compressed and is unpacked to standard output, leaving the installed
    // file as it is. The path it has to name is the one relative to the prefix.
    const CommandRun manual =
        run_command({"gzip", "-dc", (prefix / "share/man/man1/torvan.1.gz").string()}, tmp.path());
    EXPECT_THAT(manual.out, HasSubstr("share/doc/torvan/record.md"));
}

}  // namespace
