// Transcript collection: every session transcript of a checkpoint, one by one
// (each is analysed in its own format), its lines handed on as git writes
// them, or kept.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/agents/entire/stores/line_stream.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>

namespace torvan_precommit::agents::entire {

namespace detail {

namespace {

bool is_compact_path(std::string_view path) {
    return path == COMPACT_TRANSCRIPT_NAME ||
           path.ends_with("/" + std::string(COMPACT_TRANSCRIPT_NAME));
}

// The reading of one session's transcript into the receiver: its first file,
// then its chunks, each file split into lines on its own.
class SessionReading {
  public:
    SessionReading(ObjectReader& reader, const CheckpointStore& store, const GitLimits& limits,
                   ReadTrace* trace, TranscriptReceiver& receiver)
        : reader_(reader), store_(store), limits_(limits), trace_(trace), receiver_(receiver) {}

    // The file the manifest lists at `path` and, with `chunks`, its chunks;
    // nullopt when the file could not be read (the session is then abandoned).
    std::optional<TranscriptSource> read_listed(std::string_view path, std::string_view file_name,
                                                bool compact, std::size_t entry, bool chunks) {
        const auto trace_mark = trace_ != nullptr ? trace_->steps.size() : 0;
        // A chunk that fails after some of its lines were handed on leaves the
        // session's figures holding them: the session is read again from its
        // start without that chunk, so that it counts as a chunk that could not
        // be read at all.
        FailedChunks failed_chunks;
        for (;;) {
            TranscriptSource source{std::string(path), compact, entry, 0};
            const auto read = stream_listed_file(reader_, store_, path, file_name,
                                                 limits_.lines_call, trace_, file_sink(source));
            if (!read) {
                return std::nullopt;
            }
            source.path = *read;
            lines_->finish();
            if (!chunks || read_chunks(source, failed_chunks)) {
                receiver_.end();
                return source;
            }
            receiver_.abandon();
            if (trace_ != nullptr) {
                trace_->steps.resize(trace_mark);
            }
        }
    }

    // The probe file `path` (no manifest names the session) with its chunks;
    // nullopt when it is missing or could not be read.
    std::optional<TranscriptSource> read_probe(const std::string& path, std::size_t entry) {
        const auto trace_mark = trace_ != nullptr ? trace_->steps.size() : 0;
        FailedChunks failed_chunks;
        for (;;) {
            TranscriptSource source{path, false, entry, 0};
            const auto sink = file_sink(source);
            sink.begin();
            if (!reader_.stream_blob(store_.rev, path, limits_.lines_call, sink.bytes)) {
                sink.give_up();
                return std::nullopt;
            }
            lines_->finish();
            if (read_chunks(source, failed_chunks)) {
                receiver_.end();
                return source;
            }
            receiver_.abandon();
            if (trace_ != nullptr) {
                trace_->steps.resize(trace_mark);
            }
        }
    }

  private:
    // The chunks that failed part way, with their warning.
    using FailedChunks = std::map<std::string, std::string>;

    // Where a file's bytes go: lines into the receiver, counted in `source`.
    // begin() starts the session (again), give_up() abandons it.
    FileSink file_sink(TranscriptSource& source) {
        return FileSink{[this, &source] {
                            source.lines = 0;
                            receiver_.begin(source);
                            start_file(source);
                        },
                        [this](std::string_view bytes) { lines_->feed(bytes); },
                        [this] {
                            lines_.reset();
                            receiver_.abandon();
                        }};
    }

    void start_file(TranscriptSource& source) {
        lines_ = std::make_unique<LineStream>(
            [this, &source](std::string_view line) {
                ++source.lines;
                ++file_lines_;
                receiver_.line(line);
            },
            limits_.memory);
        file_lines_ = 0;
    }

    // The chunks after the first file; false when one failed after handing on
    // lines (it joins `failed_chunks`).
    bool read_chunks(TranscriptSource& source, FailedChunks& failed_chunks) {
        const auto plan = plan_transcript_chunks(reader_, store_, source.path);
        std::size_t joined = 0;
        for (const auto& step : plan.steps) {
            if (!step.warning.empty()) {
                warn_once(step.warning);
                continue;
            }
            if (const auto failed = failed_chunks.find(step.path); failed != failed_chunks.end()) {
                warn_once(failed->second);
                continue;
            }
            start_file(source);
            if (!reader_.stream_blob(store_.rev, step.path, limits_.lines_call,
                                     [this](std::string_view bytes) { lines_->feed(bytes); })) {
                auto warning = unreadable_chunk_warning(step.path, reader_.last_failure());
                warn_once(warning);
                if (file_lines_ != 0) {
                    failed_chunks.emplace(step.path, std::move(warning));
                    return false;
                }
                continue;
            }
            lines_->finish();
            ++joined;
        }
        lines_.reset();
        if (joined != 0) {
            note(trace_, fmt::format("{} is followed by {} chunk(s): {} to {}", source.path, joined,
                                     plan.first_name, plan.last_name));
        }
        return true;
    }

    // A warning about a missing part, logged once however often the session
    // is read; the trace has it every time (a reading again starts it anew).
    void warn_once(const std::string& message) {
        if (warned_.insert(message).second) {
            warn_missing_part(trace_, message);
        } else {
            note(trace_, message);
        }
    }

    ObjectReader& reader_;
    const CheckpointStore& store_;
    const GitLimits& limits_;
    ReadTrace* trace_;
    TranscriptReceiver& receiver_;
    std::unique_ptr<LineStream> lines_;  // of the file being read
    std::size_t file_lines_ = 0;         // lines it handed on so far
    std::set<std::string> warned_;
};

// The session's transcript: the file its entry lists as "transcript" (a compact
// transcript.jsonl when that is what it names), else, when that is missing or
// unreadable, the compact transcript listed as "compact_transcript".
std::optional<TranscriptSource> stream_session_transcript(SessionReading& reading,
                                                          const Json& entry, std::size_t index,
                                                          bool& listed) {
    listed = false;
    if (const auto path = _session_path(entry, "transcript"); path && !path->empty()) {
        listed = true;
        const bool compact = is_compact_path(*path);
        if (auto source = reading.read_listed(
                *path, compact ? COMPACT_TRANSCRIPT_NAME : "full.jsonl", compact, index, true)) {
            return source;
        }
    }
    if (const auto path = _session_path(entry, "compact_transcript"); path && !path->empty()) {
        listed = true;
        return reading.read_listed(*path, COMPACT_TRANSCRIPT_NAME, true, index, false);
    }
    return std::nullopt;
}

// Keeps every line it receives: the transcripts read whole.
class KeptTranscripts final : public TranscriptReceiver {
  public:
    void begin(const TranscriptSource& /*source*/) override {
        joined_ = util::Buffer();
        count_ = 0;
    }
    void line(std::string_view text) override {
        if (count_ != 0) {
            joined_.append("\n");
        }
        joined_.append(text);
        ++count_;
    }
    void end() override {
        kept_.push_back(TranscriptLines::from_joined(std::move(joined_), count_));
    }
    void abandon() override { begin({}); }

    std::vector<TranscriptLines> take() && { return std::move(kept_); }

  private:
    util::Buffer joined_;
    std::size_t count_ = 0;
    std::vector<TranscriptLines> kept_;
};

}  // namespace

std::optional<std::vector<TranscriptSource>> stream_session_transcripts(
    ObjectReader& reader, const CheckpointStore& store, std::string_view checkpoint_id,
    const GitLimits& limits, ReadTrace* trace, TranscriptReceiver& receiver) {
    const auto root = read_json_members(reader, store.rev, store.path("metadata.json"), limits,
                                        MANIFEST_SESSIONS);
    const Json* sessions =
        root && root->is_object() ? util::find_member(*root, "sessions") : nullptr;

    SessionReading reading(reader, store, limits, trace, receiver);
    std::vector<TranscriptSource> read_ones;
    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        std::size_t listed = 0;
        for (std::size_t index = 0; index < sessions->size(); ++index) {
            bool is_listed = false;
            auto source = stream_session_transcript(reading, (*sessions)[index], index, is_listed);
            listed += is_listed ? 1 : 0;
            if (!source) {
                continue;
            }
            note(trace, fmt::format("transcript {}: {} line(s)", source->path, source->lines));
            read_ones.push_back(std::move(*source));
        }
        if (listed != 0 && read_ones.empty()) {
            base::module_logger(std::string(LOGGER_NAME))
                ->warn(
                    "Entire manifest listed {} transcript(s) but none were readable for "
                    "checkpoint {}",
                    listed, checkpoint_id);
            note(trace, fmt::format("none of the {} listed transcript(s) was readable", listed));
        }
        if (read_ones.empty()) {
            return std::nullopt;
        }
        return read_ones;
    }

    std::size_t probe_number = 0;
    for (const auto* probe : {"0/full.jsonl", "1/full.jsonl"}) {
        if (auto source = reading.read_probe(store.path(probe), probe_number)) {
            note(trace, fmt::format("transcript {}: {} line(s)", source->path, source->lines));
            read_ones.push_back(std::move(*source));
            return read_ones;
        }
        ++probe_number;
    }
    note(trace, "no transcript in 0/ or 1/");
    return std::nullopt;
}

std::optional<std::vector<SessionTranscript>> read_session_transcripts(
    ObjectReader& reader, const CheckpointStore& store, std::string_view checkpoint_id,
    const GitLimits& limits, ReadTrace* trace) {
    KeptTranscripts kept;
    auto sources = stream_session_transcripts(reader, store, checkpoint_id, limits, trace, kept);
    if (!sources) {
        return std::nullopt;
    }
    auto lines = std::move(kept).take();
    std::vector<SessionTranscript> transcripts;
    for (std::size_t i = 0; i < sources->size(); ++i) {
        transcripts.push_back({std::move((*sources)[i]), std::move(lines[i])});
    }
    return transcripts;
}

std::optional<TranscriptLines> read_transcript_lines(ObjectReader& reader,
                                                     const CheckpointStore& store,
                                                     std::string_view checkpoint_id,
                                                     const GitLimits& limits, ReadTrace* trace) {
    auto sessions = read_session_transcripts(reader, store, checkpoint_id, limits, trace);
    if (!sessions) {
        return std::nullopt;
    }
    TranscriptLines lines;
    for (auto& session : *sessions) {
        lines.append(std::move(session.lines));
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return lines;
}

}  // namespace detail

std::optional<detail::TranscriptLines> EntireAdapter::_read_transcript_lines(
    std::string_view checkpoint_id, const std::filesystem::path& repo_root) const {
    detail::GitObjectReader reader(repo_root, limits_);
    const auto store = detail::find_checkpoint(reader, checkpoint_id).store;
    if (!store) {
        return std::nullopt;
    }
    return detail::read_transcript_lines(reader, *store, checkpoint_id, limits_);
}

}  // namespace torvan_precommit::agents::entire
