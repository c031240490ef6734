// Fields as bytes: fixed-width little-endian integers, doubles by their bits,
// strings and lists after their length, optionals after a flag. The fields of
// each type are listed once, in a `fields` function found beside the type (or
// here, for the records), and walked by both the writer and the reader; the
// report's cache encodes its own types with the same two.
#pragma once

#include "torvan_precommit/agents/entire/stores/object_reader.hpp"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvan_precommit::agents::entire::detail::codec {

// Ignores const on T, so that one fields function serves both the Writer, which passes a const
// value, and the Reader, which fills a mutable one.
template <typename T, typename U>
concept Either = std::same_as<std::remove_const_t<T>, U>;

template <typename Io, Either<base::TokenCounters> T>
void fields(Io& io, T& v) {
    // The order of the arguments is the byte layout, here and in the functions below. Reordering,
    // adding or dropping a field changes what earlier bytes decode to, or gets them refused.
    io(v.input, v.output, v.cache_read, v.cache_creation, v.input_uncached);
}

template <typename Io, Either<base::Attribution> T>
void fields(Io& io, T& v) {
    io(v.agent_lines, v.human_added, v.agent_percentage);
}

template <typename Io, Either<base::ToolUsage> T>
void fields(Io& io, T& v) {
    io(v.skills);
}

template <typename Io, Either<base::AgentTelemetry> T>
void fields(Io& io, T& v) {
    io(v.tokens, v.api_call_count, v.model, v.completeness, v.session_id_match, v.subagent_tokens,
       v.agent_attribution, v.files_touched, v.skills_used, v.torvan_tool_usage, v.tool_breakdown);
}

template <typename Io, Either<ModelUsage> T>
void fields(Io& io, T& v) {
    io(v.model, v.tokens, v.api_call_count);
}

template <typename Io, Either<RequestSum> T>
void fields(Io& io, T& v) {
    io(v.model, v.slot, v.band, v.tokens, v.cache_write_1h, v.requests);
}

template <typename Io, Either<RequestBands> T>
void fields(Io& io, T& v) {
    io(v.edges, v.slot_seconds);
}

template <typename Io, Either<SessionFigures> T>
void fields(Io& io, T& v) {
    io(v.agent, v.label, v.models, v.transcript, v.recognised, v.document, v.units, v.part_start,
       v.tool_calls, v.part_tool_calls, v.requests);
}

template <typename Io, Either<CommittedLines> T>
void fields(Io& io, T& v) {
    io(v.human_modified, v.total_committed);
}

template <typename Io, Either<CheckpointParts> T>
void fields(Io& io, T& v) {
    io(v.skills_used, v.torvan_tool_usage, v.tool_breakdown, v.sessions, v.committed_lines,
       v.subagent_model, v.request_bands);
}

template <typename Io, Either<CheckpointTelemetry> T>
void fields(Io& io, T& v) {
    io(v.record, v.reason, v.why, v.parts, v.untested_cli_version);
}

// A new reason has to be listed here as well: the Writer would store it, but the Reader would
// refuse the whole value.
inline bool is_known(NoRecordReason reason) {
    switch (reason) {
        case NoRecordReason::no_trailer:
        case NoRecordReason::not_stored_here:
        case NoRecordReason::no_usable_telemetry:
        case NoRecordReason::unreadable:
            return true;
    }
    return false;
}

class Writer {
  public:
    // The fold over the comma runs from left to right, which keeps the bytes in argument order.
    template <typename... T>
    void operator()(const T&... values) {
        (put(values), ...);
    }
    // Empties the writer by moving its string out, so it comes last.
    std::string take() { return std::move(out_); }

  private:
    void put_word(std::uint64_t word) {
        // Shifting instead of copying memory puts the low byte first on any host: 258 becomes 02
        // 01 and six zero bytes.
        for (int i = 0; i < 8; ++i) {
            out_.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
        }
    }
    // The integer overloads want exact types; a plain int would be ambiguous between them, double
    // and bool.
    void put(std::int64_t value) { put_word(static_cast<std::uint64_t>(value)); }
    void put(std::size_t value) { put_word(value); }
    // Copying the bits brings back negative zero and NaN unchanged, which a text form might not.
    void put(double value) { put_word(std::bit_cast<std::uint64_t>(value)); }
    void put(bool value) { out_.push_back(value ? '\1' : '\0'); }
    // With its length in front, text may contain any byte, zero included; "ab" takes ten bytes.
    void put(const std::string& text) {
        put_word(text.size());
        out_.append(text);
    }
    void put(NoRecordReason reason) { put(static_cast<std::int64_t>(reason)); }
    template <typename T>
    void put(const std::optional<T>& value) {
        put(value.has_value());
        if (value) {
            put(*value);
        }
    }
    template <typename T>
    void put(const std::vector<T>& list) {
        put_word(list.size());
        for (const auto& element : list) {
            put(element);
        }
    }
    template <typename A, typename B>
    void put(const std::pair<A, B>& pair) {
        put(pair.first);
        put(pair.second);
    }
    // Takes the records, for which no closer overload exists. Their fields function is found by
    // argument lookup, through the namespace of the record or of the Writer.
    template <typename T>
    requires std::is_class_v<T>
    void put(const T& value) { fields(*this, value); }

    std::string out_;
};

// The fewest bytes that encode one value of each type: what a length word,
// a flag or a fixed-width number takes, and for a class the sum over its
// fields. Never 0, so that it can divide.
class MinBytes {
  public:
    template <typename... T>
    void operator()(const T&... values) {
        (add(values), ...);
    }
    std::size_t total() const { return total_; }

  private:
    void add(std::int64_t /*value*/) { total_ += 8; }
    void add(std::size_t /*value*/) { total_ += 8; }
    void add(double /*value*/) { total_ += 8; }
    void add(bool /*value*/) { total_ += 1; }
    void add(const std::string& /*text*/) { total_ += 8; }
    void add(NoRecordReason /*reason*/) { total_ += 8; }
    template <typename T>
    void add(const std::optional<T>& /*value*/) {
        total_ += 1;
    }
    template <typename T>
    void add(const std::vector<T>& /*list*/) {
        total_ += 8;
    }
    template <typename A, typename B>
    void add(const std::pair<A, B>& pair) {
        add(pair.first);
        add(pair.second);
    }
    template <typename T>
    requires std::is_class_v<T>
    void add(const T& value) { fields(*this, value); }

    std::size_t total_ = 0;
};

template <typename T>
std::size_t min_bytes() {
    static const std::size_t bytes = [] {
        MinBytes counter;
        counter(T{});
        return std::max<std::size_t>(counter.total(), 1);
    }();
    return bytes;
}

// Stops at the first thing out of shape; everything read after that is
// ignored, and the result is refused.
class Reader {
  public:
    // Only a view is kept, so the bytes must outlive the reader.
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    template <typename... T>
    void operator()(T&... values) {
        (get(values), ...);
    }
    // Bytes left over are refused too, not just a value cut short.
    bool finished_cleanly() const { return ok_ && in_.empty(); }

  private:
    std::uint64_t get_word() {
        if (!ok_ || in_.size() < 8) {
            ok_ = false;
            return 0;
        }
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) {
            word = (word << 8) | static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]);
        }
        in_.remove_prefix(8);
        return word;
    }
    // A length, which can never exceed the bytes that are left.
    std::size_t get_length() {
        const std::uint64_t length = get_word();
        if (length > in_.size()) {
            ok_ = false;
            return 0;
        }
        return static_cast<std::size_t>(length);
    }
    void get(std::int64_t& value) { value = static_cast<std::int64_t>(get_word()); }
    void get(std::size_t& value) { value = get_word(); }
    void get(double& value) { value = std::bit_cast<double>(get_word()); }
    void get(bool& value) {
        if (!ok_ || in_.empty() || static_cast<unsigned char>(in_.front()) > 1) {
            ok_ = false;
            return;
        }
        value = in_.front() == '\1';
        in_.remove_prefix(1);
    }
    void get(std::string& text) {
        const std::size_t length = get_length();
        text.assign(in_.substr(0, length));
        in_.remove_prefix(length);
    }
    void get(NoRecordReason& reason) {
        std::int64_t raw = 0;
        get(raw);
        reason = static_cast<NoRecordReason>(raw);
        if (raw < 0 || raw > 255 || !is_known(reason)) {
            ok_ = false;
            reason = NoRecordReason::unreadable;
        }
    }
    template <typename T>
    void get(std::optional<T>& value) {
        bool present = false;
        get(present);
        if (!ok_ || !present) {
            value = std::nullopt;
            return;
        }
        T inner{};
        get(inner);
        value = std::move(inner);
    }
    template <typename T>
    void get(std::vector<T>& list) {
        const std::size_t count = get_length();
        list.clear();
        // Room for no more elements than the bytes left can hold: a count that
        // claims more fails when they run out, and must not first ask for
        // gigabytes of elements that are far larger than their encoding.
        list.reserve(std::min(count, in_.size() / min_bytes<T>()));
        for (std::size_t i = 0; i < count && ok_; ++i) {
            get(list.emplace_back());
        }
    }
    template <typename A, typename B>
    void get(std::pair<A, B>& pair) {
        get(pair.first);
        get(pair.second);
    }
    template <typename T>
    requires std::is_class_v<T>
    void get(T& value) { fields(*this, value); }

    std::string_view in_;
    bool ok_ = true;
};

// The bytes of `value`.
template <typename T>
std::string encode(const T& value) {
    Writer writer;
    writer(value);
    return writer.take();
}

// The value that `bytes` are exactly the encoding of, or nullopt.
template <typename T>
std::optional<T> decode(std::string_view bytes) {
    // Value-initialised, so plain members have defined values even where a failed read leaves them
    // untouched.
    T value{};
    Reader reader(bytes);
    reader(value);
    // The only check needed, made once at the end: a half-read value never reaches the caller.
    if (!reader.finished_cleanly()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace torvan_precommit::agents::entire::detail::codec
