// The analysis of a checkpoint's sessions as their lines arrive from git, one
// line at a time: the same figures as analyse_sessions over the whole
// transcripts. Only the lines that tell a transcript's format are kept (the
// first line and up to 64 more; the whole text of a document spread over
// lines), then they are walked and dropped like every later line.
#pragma once

#include "torvan_precommit/agents/entire/analysis/sessions.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/util/buffer.hpp"
#include "torvan_precommit/util/memory_budget.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::agents::entire::detail {

class SessionsStream {
  public:
    // The lines kept while a transcript's format is not told count against
    // `memory`, when given (see util::MemoryShare); more than `max_kept`
    // bytes of them (a document spread over lines, or the lines sniffed)
    // end the reading with TooLargeToHold.
    // With `bands`, each session's requests in the checkpoint's part are
    // summed by them as the lines go by.
    explicit SessionsStream(const SubcommandSet& allowlist, util::MemoryShare* memory = nullptr,
                            std::size_t max_kept = MAX_TRANSCRIPT_DOCUMENT,
                            const RequestBands* bands = nullptr);
    ~SessionsStream();
    SessionsStream(const SessionsStream&) = delete;
    SessionsStream& operator=(const SessionsStream&) = delete;

    // A session begins; its lines follow. `session.lines` is not read; its
    // `skill_events` must live until end_session().
    void begin_session(const SessionInput& session);
    // The session's next line, with util::Buffer::PADDING readable bytes past
    // its end; valid during the call only.
    void line(std::string_view text);
    void end_session();
    // Gives up the session begun last: nothing it counted is kept (its reading
    // failed part way; the caller may begin it again or another in its place).
    void abandon_session();
    // The figures of every session ended so far.
    CheckpointAnalysis result() &&;

  private:
    struct Session;
    // True when the lines kept so far tell the format as all lines would.
    bool format_told() const;
    // Tells the format from the kept lines and walks them.
    void start_walking();
    // Tells the format from `lines` and walks them.
    void walk(const TranscriptLines& lines);
    // True when `text` decodes as JSON; `object` tells whether to an object.
    bool sniff(std::string_view text, bool& object);

    const SubcommandSet& allowlist_;
    util::MemoryShare* memory_;
    std::size_t max_kept_;
    const RequestBands* bands_;
    ToolTally whole_;
    ToolTally part_;
    CheckpointAnalysis analysis_;
    std::unique_ptr<Session> session_;
};

}  // namespace torvan_precommit::agents::entire::detail
