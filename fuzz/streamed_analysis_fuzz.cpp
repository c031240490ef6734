// The analysis of a transcript streamed a piece at a time, line by line, gives
// exactly the figures of the analysis over the whole transcript, whatever the
// bytes and wherever the pieces end.
#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"
#include "torvan_precommit/agents/entire/stores/line_stream.hpp"
#include "torvan_precommit/util/buffer.hpp"

namespace entire = torvan_precommit::agents::entire;
namespace util = torvan_precommit::util;

namespace {

bool same(const entire::detail::TranscriptAnalysis& a,
          const entire::detail::TranscriptAnalysis& b) {
    return a.skills_used == b.skills_used && a.torvan_tool_usage == b.torvan_tool_usage &&
           a.tool_breakdown == b.tool_breakdown;
}

bool same(const entire::detail::SessionAnalysis& a, const entire::detail::SessionAnalysis& b) {
    return a.agent == b.agent && a.recognised == b.recognised && a.units == b.units &&
           a.part_start == b.part_start && a.tool_calls == b.tool_calls &&
           a.part_tool_calls == b.part_tool_calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte picks the part start, compact or not and the label; the
    // second the size of the pieces; the rest is the transcript.
    entire::detail::SessionInput session;
    session.name = "fuzz";
    session.part_start = data[0] % 8;
    session.compact = (data[0] & 0x08) != 0;
    session.label = (data[0] & 0x10) != 0 ? "Cursor" : "";
    const std::size_t piece = std::size_t{data[1]} + 1;
    const auto text = torvan_fuzz::as_text(data + 2, size - 2);
    const auto& allowlist = entire::detail::_known_torvan_subcommands();

    util::Buffer buffer;
    buffer.append(text);
    util::normalize_newlines(buffer);
    const auto lines = entire::detail::TranscriptLines::from_buffer(std::move(buffer));
    session.lines = &lines;
    const auto whole = entire::detail::analyse_sessions(std::span(&session, 1), allowlist);

    entire::detail::SessionsStream stream(allowlist);
    session.lines = nullptr;
    stream.begin_session(session);
    entire::detail::LineStream splitter([&](std::string_view line) { stream.line(line); });
    for (std::size_t start = 0; start < text.size(); start += piece) {
        util::Buffer bytes;  // a buffer of its own: nothing past the piece but padding
        bytes.append(text.substr(start, piece));
        splitter.feed(bytes.view());
    }
    splitter.finish();
    stream.end_session();
    const auto streamed = std::move(stream).result();

    FUZZ_CHECK(same(streamed.whole, whole.whole));
    FUZZ_CHECK(same(streamed.part, whole.part));
    FUZZ_CHECK(streamed.sessions.size() == 1 && whole.sessions.size() == 1);
    FUZZ_CHECK(same(streamed.sessions[0], whole.sessions[0]));
    return 0;
}
