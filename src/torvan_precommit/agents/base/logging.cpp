/*
 * Hands out spdlog loggers by name, all writing through one shared standard-error sink that
 * escapes each formatted line before it goes out. A logger takes the stored level when it is
 * created, and a later level change updates both that stored value and the loggers already
 * registered. Reading the environment only returns a level; it takes effect once passed to
 * set_log_level.
 */
#include "torvan_precommit/agents/base/logging.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdio>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

namespace torvan_precommit::agents::base {

namespace {

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returned by reference so that set_log_level can assign through it; callers hold registry_mutex
// while they read or write it.
spdlog::level::level_enum& current_level() {
    static spdlog::level::level_enum level = spdlog::level::warn;
    return level;
}

// Standard error, with control characters shown as visible escapes: messages
// carry repository data (checkpoint ids from commit messages, versions) that
// must not drive the user's terminal.
class EscapingStderrSink : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    // base_sink calls this with its own mutex held, so lines from different loggers cannot
    // interleave.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const std::string line = util::escape_controls({formatted.data(), formatted.size()});
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

// The level's name with a capital first, "Warning", as the console's own
// "Warning:" and "Error:" lines write it.
class CapitalizedLevel final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm& /*time*/,
                spdlog::memory_buf_t& dest) override {
        const auto name = spdlog::level::to_string_view(msg.level);
        if (name.size() == 0) {
            return;
        }
        const char first = name.data()[0];
        dest.push_back(first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first);
        dest.append(name.data() + 1, name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<CapitalizedLevel>();
    }
};

spdlog::sink_ptr stderr_sink() {
    static spdlog::sink_ptr sink = [] {
        auto created = std::make_shared<EscapingStderrSink>();
        auto formatter = std::make_unique<spdlog::pattern_formatter>();
        // The flag has to be added before set_pattern, which compiles the pattern and looks up
        // custom flags as it goes. A warning "x" then reads "Warning: x".
        formatter->add_flag<CapitalizedLevel>('*').set_pattern("%*: %v");
        created->set_formatter(std::move(formatter));
        return created;
    }();
    return sink;
}

}  // namespace

std::shared_ptr<spdlog::logger> module_logger(const std::string& name) {
    std::lock_guard lock(registry_mutex());
    // Lookup and registration share one lock, since register_logger throws on a name already
    // taken.
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto logger = std::make_shared<spdlog::logger>(name, stderr_sink());
    logger->set_level(current_level());
    spdlog::register_logger(logger);
    return logger;
}

void set_log_level(spdlog::level::level_enum level) {
    std::lock_guard lock(registry_mutex());
    // Storing the level and updating the registered loggers under one lock keeps a logger created
    // meanwhile from being left at the old level.
    current_level() = level;
    spdlog::apply_all(
        [level](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(level); });
}

spdlog::level::level_enum log_level_from_env() {
    const char* raw = std::getenv("TORVAN_LOG_LEVEL");
    if (raw == nullptr) {
        return spdlog::level::warn;
    }
    const std::string_view text(raw);
    if (text == "warn") {
        return spdlog::level::warn;
    }
    const auto level = spdlog::level::from_str(std::string(text));
    // from_str maps unknown names to "off"; only an explicit "off" means off.
    if (level == spdlog::level::off && text != "off") {
        // Matching is case-sensitive, so "WARN" also comes back as off and ends here.
        return spdlog::level::warn;
    }
    return level;
}

}  // namespace torvan_precommit::agents::base
