// Pieces both generators draw from: a small fast random source (the same
// sequence on every run) and the tool-call blocks that assistant lines carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvan_bench {

// xorshift64: fast and repeatable, which is all synthetic data needs.
struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t initial_state = 0x9E3779B97F4A7C15ull) : state(initial_state) {}
    // A distinct, never-zero start for each seed.
    static Rng from_seed(std::uint64_t seed) { return Rng(seed * 0x9E3779B97F4A7C15ull + 1); }
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return next() % n; }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Ordinary tools, Skill calls, MCP tools and shell runs of the host tool.
inline constexpr std::array<std::string_view, 12> TOOL_CALLS = {
    R"({"type":"tool_use","id":"toolu_01","name":"Read","input":{"file_path":"/repo/src/a.cpp"}})",
    R"({"type":"tool_use","id":"toolu_02","name":"Edit","input":{"file_path":"/repo/src/b.cpp","old_string":"x","new_string":"y"}})",
    R"({"type":"tool_use","id":"toolu_03","name":"Bash","input":{"command":"ninja -C build && ctest"}})",
    R"({"type":"tool_use","id":"toolu_04","name":"Bash","input":{"command":"torvan findings list --json"}})",
    R"({"type":"tool_use","id":"toolu_05","name":"Bash","input":{"command":"torvan sync --force"}})",
    R"({"type":"tool_use","id":"toolu_06","name":"Skill","input":{"skill":"torvan-review"}})",
    R"({"type":"tool_use","id":"toolu_07","name":"Skill","input":{"skill":"pdf"}})",
    R"({"type":"tool_use","id":"toolu_08","name":"mcp__torvan__get_rules","input":{}})",
    R"({"type":"tool_use","id":"toolu_09","name":"mcp__github__create_issue","input":{"title":"t"}})",
    R"({"type":"tool_use","id":"toolu_10","name":"Grep","input":{"pattern":"TODO"}})",
    R"({"type":"tool_use","id":"toolu_11","name":"Glob","input":{"pattern":"**/*.cpp"}})",
    R"({"type":"tool_use","id":"toolu_12","name":"TodoWrite","input":{"todos":[]}})"};

}  // namespace torvan_bench
