/*
 * Tallies a checkpoint's sessions while their lines arrive, holding back text only until the
 * transcript's format can be told. Between begin_session and end_session, line() either buffers
 * and sniffs a line or, once walk() has made a walker, hands it straight on. The walker's
 * callbacks count into the session's own tallies and figures, which end_session merges into the
 * checkpoint's. A failed session is dropped with abandon_session instead, and result() is taken
 * last.
 */
#include "torvan_precommit/agents/entire/analysis/session_stream.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::detail {

namespace {

// How many lines after the first non-blank one the format sniffing reads.
constexpr std::size_t SNIFFED_LINES = 64;

// Rounds towards minus infinity where C++ division rounds towards zero, so times before the epoch
// get slots of equal width: -1 over 60 has quotient 0 and remainder -1, giving slot -1. `b` must
// not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void add_request(std::vector<RequestSum>& sums, const formats::Request& request,
                 const RequestBands& bands) {
    const std::int64_t slot = request.epoch && bands.slot_seconds > 0
                                  ? floor_div(*request.epoch, bands.slot_seconds)
                                  : NO_SLOT;
    // The band is the number of edges the input exceeds. An input equal to an edge stays below it:
    // with edges 100 and 200, 200 gives band 1 and 201 gives band 2.
    std::int64_t band = 0;
    for (const auto edge : bands.edges) {
        band += request.tokens.input > edge ? 1 : 0;
    }
    // Requests of one model come in runs, and slots grow: the latest sums are
    // the likely ones.
    auto it = std::find_if(sums.rbegin(), sums.rend(), [&](const RequestSum& sum) {
        return sum.slot == slot && sum.band == band && sum.model == request.model;
    });
    if (it == sums.rend()) {
        sums.push_back({std::string(request.model), slot, band, {}, 0, 0});
        // push_back may have moved the elements, so the iterator is taken afresh; rbegin() is the
        // sum just added.
        it = sums.rbegin();
    }
    auto& tokens = it->tokens;
    tokens.input = base::saturating_add(tokens.input, request.tokens.input);
    tokens.output = base::saturating_add(tokens.output, request.tokens.output);
    tokens.cache_read = base::saturating_add(tokens.cache_read, request.tokens.cache_read);
    tokens.cache_creation =
        base::saturating_add(tokens.cache_creation, request.tokens.cache_creation);
    tokens.input_uncached =
        base::saturating_add(tokens.input_uncached, request.tokens.input_uncached);
    it->cache_write_1h = base::saturating_add(it->cache_write_1h, request.cache_write_1h);
    it->requests = base::saturating_add(it->requests, 1);
}

struct SessionsStream::Session {
    SessionInput input;
    SessionAnalysis figures;
    // The session's own counts, added to the checkpoint's when it ends, so
    // that a session given up on leaves nothing behind.
    ToolTally whole;
    ToolTally part;
    // Null until walk() picks the format, together with the walker.
    const formats::FormatInfo* format = nullptr;
    std::unique_ptr<formats::TranscriptWalker> walker;
    bool walked_document = false;  // the walker took the parsed document: lines are done
    // While the format is not told: the lines so far, joined by line breaks.
    util::Buffer kept;
    std::size_t kept_count = 0;
    std::unique_ptr<util::MemoryHold> kept_hold;
    std::optional<std::size_t> first;  // the first non-blank line
    bool first_is_object = false;
    bool needs_document = false;  // the first line opens a document spread over lines
    bool found_object = false;    // a later sniffed line decodes to an object
};

// The allowlist, memory share and bands are kept by reference or pointer, so they must outlive the
// stream.
SessionsStream::SessionsStream(const SubcommandSet& allowlist, util::MemoryShare* memory,
                               std::size_t max_kept, const RequestBands* bands)
    : allowlist_(allowlist), memory_(memory), max_kept_(max_kept), bands_(bands) {}
// Defined here because destroying the unique_ptr needs the complete Session type.
SessionsStream::~SessionsStream() = default;

void SessionsStream::begin_session(const SessionInput& session) {
    session_ = std::make_unique<Session>();
    session_->kept_hold = std::make_unique<util::MemoryHold>(memory_);
    session_->input = session;
    session_->figures.part_start = session.part_start;
    // A compact transcript needs no sniffing: walking zero kept lines makes the walker before the
    // first line arrives.
    if (session.compact) {
        start_walking();
    }
}

bool SessionsStream::format_told() const {
    const auto& s = *session_;
    // A document spread over lines is never told early, so its whole text is kept until
    // end_session().
    if (!s.first || s.needs_document) {
        return false;
    }
    return s.first_is_object || s.found_object || s.kept_count >= *s.first + SNIFFED_LINES;
}

bool SessionsStream::sniff(std::string_view text, bool& object) {
    // Read in place by the scanner: no parser's room to give back after a large line.
    const auto decoded = formats::sniffed_is_object(text);
    object = decoded.value_or(false);
    return decoded.has_value();
}

void SessionsStream::line(std::string_view text) {
    auto& s = *session_;
    if (s.walker) {
        if (!s.walked_document) {
            s.walker->line(text);
        }
        return;
    }
    const bool blank = util::trim(text).empty();
    const bool first = !s.first && !blank;
    bool object = false;
    bool decodes = false;
    // Sniffing stops once a later line has given an object, as further lines could not change the
    // answer.
    if (first || (s.first && !s.found_object)) {
        decodes = sniff(text, object);
    }
    // With blank lines kept before it, the object takes the buffered path below instead, so that
    // the walker gets those lines too and its line count stays right.
    if (first && object && s.kept_count == 0) {
        // A first line that is an object tells the format: it is walked where
        // it is, never kept.
        s.first = 0;
        s.first_is_object = true;
        s.kept_count = 1;
        walk(TranscriptLines::over(text));
        return;
    }
    // The extra byte is for the line break, and the min keeps the unsigned subtraction from
    // wrapping. With a limit of 100 and 90 bytes kept, a line of 9 bytes still fits and one of 10
    // throws.
    if (text.size() + 1 > max_kept_ - std::min(s.kept.size(), max_kept_)) {
        if (s.needs_document || (first && util::starts_with(util::trim(text), "{"))) {
            throw_document_too_large(max_kept_);
        }
        throw_sniffed_lines_too_large(max_kept_);
    }
    s.kept_hold->set(s.kept.size() + text.size() + 1);
    // Tests the count, not the size: after an empty first line the buffer is still empty but the
    // break is needed.
    if (s.kept_count != 0) {
        s.kept.append("\n");
    }
    s.kept.append(text);
    ++s.kept_count;
    if (first) {
        s.first = s.kept_count - 1;
        if (decodes) {
            s.first_is_object = object;
        } else {
            // An opening brace that does not decode alone is taken as the start of a document
            // spread over lines.
            s.needs_document = util::starts_with(util::trim(text), "{");
        }
    } else if (s.first && object) {
        s.found_object = true;
    }
    if (s.first && format_told()) {
        start_walking();
    }
}

void SessionsStream::start_walking() {
    auto& s = *session_;
    {
        // The count goes along because an empty text could be no lines or one empty line. The
        // block ends the life of `lines` before the memory hold is released.
        const auto lines = TranscriptLines::from_joined(std::move(s.kept), s.kept_count);
        s.kept = util::Buffer();
        walk(lines);
    }
    // The kept lines are gone once walked.
    s.kept_hold->set(0);
}

void SessionsStream::walk(const TranscriptLines& lines) {
    auto& s = *session_;
    auto detection = s.input.compact ? formats::Detection{formats::Agent::compact, nullptr, true}
                                     : formats::detect(lines, s.input.label);
    s.format = &formats::format_of(detection.agent);
    s.figures.agent = detection.agent;
    s.figures.recognised = detection.structured;
    const auto& rules = s.format->rules;
    // The callbacks outlive this call, so they capture pointers into the heap-allocated Session,
    // which stays put until it is reset.
    auto* figures = &s.figures;
    const auto part_start = s.input.part_start;
    auto* whole = &s.whole;
    auto* part = &s.part;
    s.walker = s.format->make_walker(
        rules, [this, &rules, figures, whole, part, part_start](const formats::ToolCall& call) {
            if (whole->count(call, rules, allowlist_)) {
                figures->tool_calls = base::saturating_add(figures->tool_calls, 1);
            }
            if (call.unit >= part_start && part->count(call, rules, allowlist_)) {
                figures->part_tool_calls = base::saturating_add(figures->part_tool_calls, 1);
            }
        });
    // Must be set before any line is walked, or the requests of the first lines would be missed.
    if (bands_ != nullptr) {
        s.walker->take_requests(
            [figures, part_start, bands = bands_](const formats::Request& request) {
                if (request.unit >= part_start) {
                    add_request(figures->requests, request, *bands);
                }
            });
    }
    // Once the parsed document is taken, later lines are ignored and finish() is not called;
    // otherwise the lines are walked one by one.
    if (detection.document && s.walker->walk_parsed(detection.document->value())) {
        s.walked_document = true;
        return;
    }
    for (const auto line : lines.lines()) {
        s.walker->line(line);
    }
}

void SessionsStream::end_session() {
    auto& s = *session_;
    // The input ended before the format was told, as with an empty, short or multi-line document
    // transcript: it is decided from what was kept.
    if (!s.walker) {
        start_walking();
    }
    if (!s.walked_document) {
        s.walker->finish();
    }
    s.figures.units = s.walker->units();
    s.figures.recognised = s.walker->recognised() || s.figures.recognised;
    // Merged before the skill events are added, so skills from tool calls come first in first-seen
    // order, as in analyse_sessions.
    whole_.absorb(std::move(s.whole));
    part_.absorb(std::move(s.part));
    add_skill_events(s.input.skill_events, s.input.skill_part_start, whole_, part_);
    if (!s.figures.recognised) {
        base::module_logger(std::string(LOGGER_NAME))
            ->debug("Session transcript {} has no shape of the {} format: no tool calls read",
                    s.input.name, s.format->name);
    }
    analysis_.sessions.push_back(s.figures);
    session_.reset();
}

// Only end_session() writes to the checkpoint's tallies, so dropping the Session undoes
// everything.
void SessionsStream::abandon_session() {
    session_.reset();
}

CheckpointAnalysis SessionsStream::result() && {
    // The histogram cap is applied here, to the merged counts; a session not yet ended is left
    // out.
    analysis_.whole = std::move(whole_).result();
    analysis_.part = std::move(part_).result();
    return std::move(analysis_);
}

}  // namespace torvan_precommit::agents::entire::detail
