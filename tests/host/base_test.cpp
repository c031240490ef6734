/*
 * Checks the helpers that the agents share: turning a JSON value into an integer that clamps
 * instead of failing, saturating addition, the JSON text of a telemetry record, and the module
 * loggers. The number and JSON tests are plain calls compared with fixed results. The logger tests
 * work on state of the whole process, namely the log level, file descriptor 2 and an environment
 * variable, so they set that state, observe it and then set it again for the tests that follow.
 */
#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/util/json_text.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

using namespace torvan_precommit::agents::base;
using torvan_precommit::util::Json;
using torvan_precommit::util::parse_json;

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

struct SafeIntCase {
    const char* json;
    std::int64_t expected;
};

class SafeInt : public ::testing::TestWithParam<SafeIntCase> {};

// The ASSERT has to come before the dereference: text that does not parse ends the test there, so
// a bad table entry is not mistaken for a conversion result.
TEST_P(SafeInt, NeverFailsAndClamps) {
    const auto value = parse_json(GetParam().json);
    ASSERT_TRUE(value.has_value()) << GetParam().json;
    EXPECT_EQ(safe_int(*value), GetParam().expected) << GetParam().json;
}

// Fractions are cut towards zero, so -2.9 gives -2 and not -3. 9223372036854775808 is one above
// MAX and still fits an unsigned 64-bit integer, where a plain cast would turn negative; the
// expected result is MAX. Values that are not numbers give 0, even the string "12" and true.
INSTANTIATE_TEST_SUITE_P(Values, SafeInt,
                         ::testing::Values(SafeIntCase{"7", 7}, SafeIntCase{"-7", -7},
                                           SafeIntCase{"2.9", 2}, SafeIntCase{"-2.9", -2},
                                           SafeIntCase{"1e300", MAX}, SafeIntCase{"-1e300", MIN},
                                           SafeIntCase{"9223372036854775807", MAX},
                                           SafeIntCase{"-9223372036854775808", MIN},
                                           SafeIntCase{"18446744073709551615", MAX},
                                           SafeIntCase{"9223372036854775808", MAX},
                                           SafeIntCase{"123456789012345678901234567890", MAX},
                                           SafeIntCase{"-123456789012345678901234567890", MIN},
                                           SafeIntCase{"9.223372036854775807e18", MAX},
                                           SafeIntCase{"null", 0}, SafeIntCase{"true", 0},
                                           SafeIntCase{"\"12\"", 0}, SafeIntCase{"[1]", 0},
                                           SafeIntCase{"{\"a\":1}", 0}));

// JSON text has no spelling for infinity or NaN, so these values are built directly. Infinity
// gives 0, unlike the finite 1e300, which clamps to MAX.
TEST(SafeInt, NonFiniteFloatsGiveZero) {
    EXPECT_EQ(safe_int(Json(std::numeric_limits<double>::infinity())), 0);
    EXPECT_EQ(safe_int(Json(std::numeric_limits<double>::quiet_NaN())), 0);
}

TEST(SaturatingAdd, ClampsAtBothEnds) {
    EXPECT_EQ(saturating_add(1, 2), 3);
    EXPECT_EQ(saturating_add(MAX, 1), MAX);
    EXPECT_EQ(saturating_add(MIN, -1), MIN);
    // Operands of opposite sign cannot overflow, so this sum must be exact and not clamped.
    EXPECT_EQ(saturating_add(MAX, MIN), -1);
}

TEST(AgentTelemetryJson, EveryMemberInOrderUnsetAsNull) {
    AgentTelemetry record;
    // The values are positional: input, output, cache_read, cache_creation, input_uncached.
    // Swapping two of them shows up in the expected text below.
    record.tokens = {420, 50, 300, 20, 100};
    record.api_call_count = 7;
    record.completeness = "complete";
    record.session_id_match = "explicit";
    record.agent_attribution = Attribution{10, 2, 62.5};
    record.tool_breakdown = ToolBreakdown{{"Bash", 2}, {"torvan:cli:status", 1}};
    EXPECT_EQ(torvan_precommit::util::to_json_text(to_json(record)),
              R"({
  "tokens": {
    "input": 420,
    "output": 50,
    "cache_read": 300,
    "cache_creation": 20,
    "input_uncached": 100
  },
  "api_call_count": 7,
  "model": null,
  "completeness": "complete",
  "session_id_match": "explicit",
  "subagent_tokens": null,
  "agent_attribution": {
    "agent_lines": 10,
    "human_added": 2,
    "agent_percentage": 62.5
  },
  "files_touched": null,
  "skills_used": null,
  "torvan_tool_usage": null,
  "tool_breakdown": {
    "Bash": 2,
    "torvan:cli:status": 1
  }
})");
}

TEST(ModuleLogger, SharesOneLoggerPerNameAndFollowsTheLevel) {
    auto logger = module_logger("torvan_test.logging");
    EXPECT_EQ(logger, module_logger("torvan_test.logging"));
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%l %v");
    // Replacing the sinks, not adding one, keeps the test's lines off the logger's usual output.
    logger->sinks() = {sink};

    // The level is set after the logger exists, which shows that a change reaches loggers already
    // handed out.
    set_log_level(spdlog::level::warn);
    logger->debug("hidden");
    logger->warn("shown {}", 1);
    set_log_level(spdlog::level::debug);
    logger->debug("now shown");
    set_log_level(spdlog::level::warn);
    EXPECT_EQ(captured.str(), "warning shown 1\ndebug now shown\n");
}

TEST(ModuleLogger, StandardErrorShowsControlCharactersAsEscapes) {
    auto logger = module_logger("torvan_test.stderr");
    std::FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, so the capture does not depend on how the logger reaches
    // standard error. The flush before it keeps earlier buffered text out of the capture; the one
    // after the warning pushes the text out before the old descriptor returns.
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    // The literal is split because a hex escape takes every hex digit that follows: "\x07b" in one
    // piece would be read as a single escape.
    logger->warn("checkpoint {}",
                 "a\x1b]0;title\x07"
                 "b");
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);

    std::rewind(capture);
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string(text, n), "Warning: checkpoint a\\x1b]0;title\\x07b\n");
}

TEST(ModuleLogger, LevelFromEnvironment) {
    // A null value stands for an unset variable. Unset and the unknown word "loud" both fall back
    // to warn.
    const struct {
        const char* value;
        spdlog::level::level_enum level;
    } cases[] = {{nullptr, spdlog::level::warn},   {"debug", spdlog::level::debug},
                 {"warning", spdlog::level::warn}, {"warn", spdlog::level::warn},
                 {"off", spdlog::level::off},      {"loud", spdlog::level::warn}};
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            ::unsetenv("TORVAN_LOG_LEVEL");
        } else {
            ::setenv("TORVAN_LOG_LEVEL", c.value, 1);
        }
        EXPECT_EQ(log_level_from_env(), c.level) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("TORVAN_LOG_LEVEL");
}

}  // namespace
