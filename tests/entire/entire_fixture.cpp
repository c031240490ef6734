/*
 * Sets up the surroundings the adapter tests need by changing state the whole process shares, PATH
 * and the module logger, and putting it back. LogCapture, FakeGit and PathOverride each save the
 * old state on construction and restore it on destruction, so overlapping objects must end in
 * reverse order of creation. A fake git is a shell script that can append its words to a record
 * file in its own folder; invocations() reads that file back as one word list per run.
 */
#include "entire_fixture.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/util/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace entire_test {

namespace {

// Copies the value at once, since a later setenv may invalidate the pointer getenv returned;
// nullopt keeps an unset variable apart from an empty one.
std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void restore_path(const std::optional<std::string>& old_path) {
    if (old_path) {
        setenv("PATH", old_path->c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

using torvan_precommit::host::CommandEntry;
using torvan_precommit::host::CommandObject;

std::shared_ptr<const CommandObject> node(std::vector<CommandEntry> children) {
    auto command = std::make_shared<CommandObject>();
    command->commands = std::move(children);
    return command;
}

std::shared_ptr<const CommandObject> leaf() {
    return std::make_shared<CommandObject>();
}

}  // namespace

torvan_precommit::host::MainProvider host_tree() {
    return [] {
        return node({{"sync", leaf()},
                     {"status", leaf()},
                     {"setup", leaf()},
                     {"findings", node({{"list", leaf()}, {"show", leaf()}})}});
    };
}

// stream_ is declared before sink_, which writes to it by reference, and old_level_ is read here
// before the body changes the level.
LogCapture::LogCapture()
    : logger_(
          torvan_precommit::agents::base::module_logger(std::string(entire::detail::LOGGER_NAME))),
      sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)),
      old_level_(logger_->level()) {
    sink_->set_pattern("%l: %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
}

LogCapture::~LogCapture() {
    // The shared logger can outlive this object, so the sink must go before stream_ is destroyed,
    // or the next message would be written to a dead stream.
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
}

std::vector<std::string> LogCapture::lines() const {
    logger_->flush();
    std::vector<std::string> result;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

FakeGit::FakeGit(const std::string& body) : old_path_(get_env("PATH")) {
    const auto script = dir_.write_file(
        "git", "#!/bin/sh\nRECORD=\"" + (dir_.path() / "record").string() + "\"\n" + body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The fallback lets the script find commands such as sleep and head when PATH was unset.
    setenv("PATH", (dir_.path().string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
}

FakeGit::~FakeGit() {
    restore_path(old_path_);
}

std::string FakeGit::record_line() {
    return "for word in \"$@\"; do printf '%s\\n' \"$word\" >> \"$RECORD\"; done; "
           "echo --end-- >> \"$RECORD\"";
}

std::string FakeGit::real_git() {
    // Looked up once and kept, so the first call must come while PATH still leads to the real git;
    // with a FakeGit already in place, a recording script would find and run itself.
    static const std::string real = [] {
        const auto found = torvan_precommit::util::find_on_path("git");
        return "'" + (found ? found->string() : std::string("/usr/bin/git")) + "'";
    }();
    return real;
}

std::string FakeGit::recording_real_git() {
    return record_line() + "; exec " + real_git() + " \"$@\"";
}

const std::vector<std::string>& FakeGit::settings_words() {
    // Every git command starts with the settings that keep its output in
    // git's default shape, whatever the user's configuration says.
    static const std::vector<std::string> words{
        "-c", "log.showSignature=false", "-c", "i18n.logOutputEncoding=UTF-8",
        "-c", "core.commentChar=#",      "-c", "trailer.separators=:",
        "-c", "color.ui=false",          "-c", "log.decorate=false",
        "-c", "core.quotePath=true",     "-c", "log.showRoot=true",
        "-c", "diff.relative=false",     "-c", "diff.orderFile=/dev/null",
        "-c", "diff.renames=true"};
    return words;
}

std::vector<std::vector<std::string>> FakeGit::invocations(bool only_ours) const {
    std::vector<std::vector<std::string>> result;
    std::ifstream in(dir_.path() / "record");
    std::vector<std::string> current;
    const auto& settings = settings_words();
    for (std::string line; std::getline(in, line);) {
        if (line != "--end--") {
            current.push_back(line);
            continue;
        }
        // The size check comes first because this form of std::equal reads as many words from
        // current as settings holds. With 22 settings words, a recorded run of 24 ending in
        // "show", "x" is cut to {"show", "x"}.
        const bool carries = current.size() >= settings.size() &&
                             std::equal(settings.begin(), settings.end(), current.begin());
        EXPECT_TRUE(carries || !only_ours)
            << "git " << (current.empty() ? "" : current.front()) << " without the output settings";
        if (carries) {
            current.erase(current.begin(),
                          current.begin() + static_cast<std::ptrdiff_t>(settings.size()));
        }
        result.push_back(current);
        current.clear();
    }
    return result;
}

PathOverride::PathOverride(const std::string& path) : old_path_(get_env("PATH")) {
    setenv("PATH", path.c_str(), 1);
}

PathOverride::~PathOverride() {
    restore_path(old_path_);
}

std::string test_name(std::string_view description) {
    std::string name;
    for (const char c : description) {
        // The cast is needed because isalnum is undefined for negative char values; "a b/2"
        // becomes "a_b_2".
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

std::vector<std::string> as_strings(const entire::detail::TranscriptLines& lines) {
    return {lines.lines().begin(), lines.lines().end()};
}

}  // namespace entire_test
