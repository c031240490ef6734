// The transcript analysis over a buffer of lines, as git's output reaches it:
// newlines normalised, the text trimmed and split, then one pass over the lines.
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/buffer.hpp"

namespace entire = torvan_precommit::agents::entire;
namespace util = torvan_precommit::util;

namespace {

// Whether a decoded line adds to the histogram: a tool-call block with a
// non-empty string name, other than the bare product prefix.
bool counts_a_tool(const util::Json& entry) {
    for (const auto* block : entire::detail::_iter_tool_use_blocks(entry)) {
        const auto* name = util::find_member(*block, "name");
        if (name != nullptr && name->is_string()) {
            const auto& text = name->get_ref<const std::string&>();
            if (!text.empty() && text != entire::detail::TORVAN_MCP_TOOL_PREFIX) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    util::Buffer buffer;
    buffer.append(torvan_fuzz::as_text(data, size));
    util::normalize_newlines(buffer);
    const auto lines = entire::detail::TranscriptLines::from_buffer(std::move(buffer));
    const auto analysis = entire::EntireAdapter::_parse_transcript(lines);

    std::set<std::string> skills;
    for (const auto& skill : analysis.skills_used) {
        FUZZ_CHECK(skills.insert(skill).second);  // distinct
    }
    if (analysis.torvan_tool_usage) {
        FUZZ_CHECK(!analysis.torvan_tool_usage->skills.empty());
    }
    if (analysis.tool_breakdown) {
        FUZZ_CHECK(analysis.tool_breakdown->size() <= entire::detail::HISTOGRAM_KEY_CAP + 1);
        std::set<std::string> keys;
        for (const auto& [key, count] : *analysis.tool_breakdown) {
            FUZZ_CHECK(count > 0);
            FUZZ_CHECK(keys.insert(key).second);
        }
    }
    std::size_t compared = 0;
    for (const auto line : lines.lines()) {
        FUZZ_CHECK(line.find('\r') == std::string_view::npos);
        const auto parsed = util::parse_json(line);
        if (!parsed) {
            continue;
        }
        const bool counted_by_general_reader = counts_a_tool(*parsed);
        // The pre-filter only passes over lines that hold no tool call.
        if (!entire::detail::may_hold_tool_call(line)) {
            FUZZ_CHECK(!counted_by_general_reader);
        }
        // The fast reader and the general one agree on whether a line counts.
        if (compared++ < 32) {
            const auto alone = entire::detail::TranscriptLines::from_strings({std::string(line)});
            const auto one = entire::EntireAdapter::_parse_transcript(alone);
            FUZZ_CHECK(one.tool_breakdown.has_value() == counted_by_general_reader);
        }
    }
    return 0;
}
