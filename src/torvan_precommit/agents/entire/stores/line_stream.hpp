// The lines of one file as git writes it, a piece at a time: the same lines
// that TranscriptLines::from_buffer gives for the whole file after its line
// breaks are normalised (CR LF and a lone CR end a line; white space is trimmed
// from both ends of the whole text; an empty or all-white text is one empty
// line), without holding more than the current line.
#pragma once

#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/util/buffer.hpp"
#include "torvan_precommit/util/memory_budget.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

namespace torvan_precommit::agents::entire::detail {

class LineStream {
  public:
    // Receives each line in order. The view is valid during the call only and
    // keeps util::Buffer::PADDING readable bytes past its end.
    using Sink = std::function<void(std::string_view)>;

    // What it holds of a line that spans pieces counts against `memory`, when
    // given: growing past the worker's share waits for its turn. A line longer
    // than `max_line` bytes (or a run of blank lines as long) ends the reading
    // with TooLargeToHold before it is held.
    explicit LineStream(Sink sink, util::MemoryShare* memory = nullptr,
                        std::size_t max_line = MAX_TRANSCRIPT_LINE);

    // The next bytes of the file. They must keep util::Buffer::PADDING
    // readable bytes past their end: lines that lie wholly inside them are
    // handed on where they are.
    void feed(std::string_view bytes);
    // The end of the file: hands on what is left.
    void finish();

  private:
    // A complete line (its line break left out).
    void take_line(std::string_view line);
    // The blank lines kept since the last line with content, handed on.
    void release_blanks();
    // Empties the joined line, giving back the room of a large one.
    void drop_partial();
    // Makes room for `extra` more bytes of the line being joined, within the bound.
    void grow_partial(std::size_t extra);
    // Tells the share what is held, with `extra` bytes about to be added.
    void account(std::size_t extra = 0);

    Sink sink_;
    util::Buffer partial_;  // the start of a line that the next piece goes on with
    util::Buffer held_;     // a line with content whose end is white space: trimmed if last
    util::Buffer blanks_;   // all-white lines after the last with content, each line-break ended
    bool has_held_ = false;
    bool seen_content_ = false;
    bool after_cr_ = false;  // the last byte fed was a CR: an LF next belongs to it
    util::MemoryHold hold_;
    std::size_t max_line_;
};

}  // namespace torvan_precommit::agents::entire::detail
