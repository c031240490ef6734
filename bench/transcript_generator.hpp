// A realistic synthetic coding-agent transcript: long text and tool-result
// blocks, a minority of tool calls (ordinary tools, Skill, MCP tools, shell
// runs of the host tool) and a few invalid lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace torvan_bench {

// Lines whose sizes add up to about `target_bytes`; the same lines every run.
std::vector<std::string> generate_transcript(std::size_t target_bytes);

}  // namespace torvan_bench
