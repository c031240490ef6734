// Every agent's transcript format over one buffer of lines: the format told by
// the content, and each format's walk forced on the same lines, whole and from
// a part start; the part never counts more than the whole, the histogram
// stays within its cap, and each walk gives byte for byte what the same walk
// over lines decoded by simdjson's DOM parser and the general reader gives,
// the requests of each format's usage fields included (no count below 0, the
// hour's cache writes within the cache writes).
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/analysis/sessions.hpp"
#include "torvan_precommit/util/buffer.hpp"

namespace entire = torvan_precommit::agents::entire;
namespace formats = entire::formats;
namespace util = torvan_precommit::util;

namespace {

void check(const entire::detail::TranscriptAnalysis& analysis) {
    if (analysis.tool_breakdown) {
        FUZZ_CHECK(analysis.tool_breakdown->size() <= entire::detail::HISTOGRAM_KEY_CAP + 1);
        std::set<std::string> keys;
        for (const auto& [key, count] : *analysis.tool_breakdown) {
            FUZZ_CHECK(count > 0);
            FUZZ_CHECK(keys.insert(key).second);
        }
    }
}

std::string shown(const std::optional<std::string_view>& text) {
    return text ? "[" + std::string(*text) + "]" : "-";
}

std::string describe(const formats::ToolCall& call) {
    return std::to_string(call.unit) + " " + std::string(call.name) + " " +
           std::string(call.server) + " " + std::string(call.display_name) + " " +
           shown(call.shell_command) + " " + shown(call.skill) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the part start; the rest is the transcript.
    const std::size_t part_start = data[0] % 8;
    util::Buffer buffer;
    buffer.append(torvan_fuzz::as_text(data + 1, size - 1));
    util::normalize_newlines(buffer);
    const auto lines = entire::detail::TranscriptLines::from_buffer(std::move(buffer));
    const auto& allowlist = entire::detail::_known_torvan_subcommands();

    entire::detail::SessionInput session;
    session.name = "fuzz";
    session.lines = &lines;
    session.part_start = part_start;
    const auto told = entire::detail::analyse_sessions(std::span(&session, 1), allowlist);
    check(told.whole);
    check(told.part);
    FUZZ_CHECK(told.sessions.size() == 1);
    FUZZ_CHECK(told.sessions[0].part_tool_calls <= told.sessions[0].tool_calls);

    // Each walk forced on the same lines: no crash, bounded counts.
    for (const auto agent :
         {formats::Agent::claude_code, formats::Agent::codex, formats::Agent::copilot_cli,
          formats::Agent::gemini_cli, formats::Agent::opencode, formats::Agent::pi,
          formats::Agent::antigravity, formats::Agent::compact}) {
        const auto& format = formats::format_of(agent);
        std::string walked[2];
        for (const bool reference : {false, true}) {
            auto& out = walked[reference ? 1 : 0];
            const auto make = reference ? format.make_reference_walker : format.make_walker;
            auto walker = make(format.rules, [&](const formats::ToolCall& call) {
                FUZZ_CHECK(format.whole_document || call.unit < lines.size());
                out += describe(call);
            });
            walker->take_requests([&](const formats::Request& request) {
                const auto& t = request.tokens;
                FUZZ_CHECK(format.whole_document || request.unit < lines.size());
                FUZZ_CHECK(t.input_uncached >= 0 && t.cache_read >= 0 && t.cache_creation >= 0 &&
                           t.output >= 0 && t.input >= t.cache_read);
                FUZZ_CHECK(request.cache_write_1h >= 0 &&
                           request.cache_write_1h <= t.cache_creation);
                out += "request " + std::string(request.model) + " " +
                       std::to_string(request.epoch.value_or(-1)) + " " + std::to_string(t.input) +
                       " " + std::to_string(t.output) + " " + std::to_string(request.unit) + "\n";
            });
            for (const auto line : lines.lines()) {
                walker->line(line);
            }
            walker->finish();
            FUZZ_CHECK(format.whole_document || walker->units() == lines.size());
            out += std::to_string(walker->units()) + (walker->recognised() ? " seen" : " unseen");
        }
        FUZZ_CHECK(walked[0] == walked[1]);
    }
    return 0;
}
