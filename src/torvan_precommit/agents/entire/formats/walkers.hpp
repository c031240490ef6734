// What the walkers of the formats share: a line-at-a-time walker for JSON
// Lines formats, and one that keeps the lines of a one-document format and
// walks the document at the end.
#pragma once

#include "torvan_precommit/agents/entire/formats/access.hpp"
#include "torvan_precommit/agents/entire/formats/format.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/util/buffer.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace torvan_precommit::agents::entire::formats {

// Calls `Derived::walk_line(A{}, value)` for each line that decodes; lines that
// are empty or fail `Derived::may_matter` (a cheap test on the raw text) are
// not decoded, which changes no result. When requests are asked for, the
// lines that pass `Derived::may_matter_or_hold_request` are decoded.
template <typename Derived>
class LineWalker : public TranscriptWalker {
  public:
    LineWalker(const ToolRules& rules, ToolCallSink sink) : rules_(rules), sink_(std::move(sink)) {}

    void line(std::string_view text) override {
        const std::size_t unit = units_++;
        if (text.empty() ||
            !(requests_ ? Derived::may_matter_or_hold_request(text) : Derived::may_matter(text))) {
            return;
        }
        current_unit_ = unit;
        const auto walk = [&](auto access, auto root) {
            static_cast<Derived*>(this)->walk_line(access, root);
        };
        const bool decoded = reference_ ? with_decoded(parser_, text, Derived::line_shape(), walk)
                                        : with_scanned(scanned_, text, walk);
        decoded_ = decoded || decoded_;
    }
    void finish() override {}
    std::size_t units() const override { return units_; }
    bool recognised() const override { return decoded_ || units_ == 0; }
    void take_requests(const RequestSink& sink) override { requests_ = sink; }

    static bool may_matter(std::string_view /*line*/) { return true; }
    static bool may_hold_request(std::string_view /*line*/) { return false; }
    static bool may_matter_or_hold_request(std::string_view line) {
        return Derived::may_matter(line) || Derived::may_hold_request(line);
    }
    static const util::JsonShape* line_shape() { return nullptr; }

    // Decodes lines as they were decoded before the scanner: simdjson's DOM
    // parser, then the general reader after line_shape(). The same tool calls
    // come out either way; tests compare the two.
    void decode_for_reference() { reference_ = true; }

  protected:
    void emit(ToolCall call) {
        call.unit = current_unit_;
        sink_(call);
    }
    // Whether requests are asked for: walks read them only then.
    bool wants_requests() const { return static_cast<bool>(requests_); }
    // A request of the line being walked, or (with `unit`) of an earlier one.
    void emit_request(Request request) {
        request.unit = current_unit_;
        requests_(request);
    }
    void emit_request_at(Request request, std::size_t unit) {
        request.unit = unit;
        requests_(request);
    }
    std::size_t current_unit() const { return current_unit_; }
    const ToolRules& rules() const { return rules_; }
    // Marks the transcript as having the format's shape even when no line
    // was decoded (all of them skipped by may_matter).
    void mark_recognised() { decoded_ = true; }

  private:
    const ToolRules& rules_;
    ToolCallSink sink_;
    RequestSink requests_;
    ScannedLine scanned_;
    simdjson::dom::parser parser_;  // for decode_for_reference(); allocates when first used
    std::size_t units_ = 0;
    std::size_t current_unit_ = 0;
    bool decoded_ = false;
    bool reference_ = false;
};

// Keeps the lines (joined again with line breaks) and, in finish(), reads
// them as one document in place and calls `Derived::walk_document(A{}, root)`,
// which reports the number of messages through set_units(). What it keeps is
// bounded by `max_document` bytes.
template <typename Derived>
class DocumentWalker : public TranscriptWalker {
  public:
    DocumentWalker(const ToolRules& rules, ToolCallSink sink,
                   std::size_t max_document = detail::MAX_TRANSCRIPT_DOCUMENT)
        : rules_(rules), sink_(std::move(sink)), max_document_(max_document) {}

    // Lines that follow one another in one buffer, a line break apart (one
    // transcript file read whole), are taken as the view they span; others
    // are copied into a buffer of their own.
    void line(std::string_view text) override {
        const std::size_t held = (copied_ ? text_.size() : span_.size()) + (lines_ == 0 ? 0 : 1);
        if (text.size() > max_document_ - std::min(held, max_document_)) {
            detail::throw_document_too_large(max_document_);
        }
        if (lines_ == 0) {
            span_ = text;
        } else if (copied_ || text.data() != span_.data() + span_.size() + 1 ||
                   span_.data()[span_.size()] != '\n') {
            if (!copied_) {
                text_.append(span_);
                copied_ = true;
            }
            text_.append("\n");
            text_.append(text);
        } else {
            span_ = std::string_view(span_.data(), span_.size() + 1 + text.size());
        }
        ++lines_;
    }
    void finish() override {
        const auto text = copied_ ? text_.view() : span_;
        const auto walk = [&](auto access, auto root) {
            static_cast<Derived*>(this)->walk_document(access, root);
        };
        if (reference_) {
            simdjson::dom::parser parser;
            decoded_ = with_decoded(parser, text, nullptr, walk);
        } else {
            ScannedLine scanned;
            decoded_ = with_scanned(scanned, text, walk);
        }
        text_ = util::Buffer();
    }
    std::size_t units() const override { return units_; }
    bool recognised() const override { return decoded_; }
    bool walk_parsed(ScanAccess::Value document) override {
        static_cast<Derived*>(this)->walk_document(ScanAccess{}, document);
        decoded_ = true;
        return true;
    }
    void take_requests(const RequestSink& sink) override { requests_ = sink; }

    // Decodes the document as it was decoded before the scanner: simdjson's
    // DOM parser, then the general reader. Tests compare the two.
    void decode_for_reference() { reference_ = true; }

  protected:
    void emit(const ToolCall& call) { sink_(call); }
    bool wants_requests() const { return static_cast<bool>(requests_); }
    void emit_request(const Request& request) { requests_(request); }
    void set_units(std::size_t units) { units_ = units; }
    const ToolRules& rules() const { return rules_; }

  private:
    const ToolRules& rules_;
    ToolCallSink sink_;
    RequestSink requests_;
    std::size_t max_document_;
    util::Buffer text_;
    std::string_view span_;
    bool copied_ = false;
    std::size_t lines_ = 0;
    std::size_t units_ = 0;
    bool decoded_ = false;
    bool reference_ = false;
};

// True when `name` is one of `names`.
inline bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
    for (const auto candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

// The walker of a format, for FormatInfo::make_walker.
template <typename Walker>
std::unique_ptr<TranscriptWalker> make(const ToolRules& rules, ToolCallSink sink) {
    return std::make_unique<Walker>(rules, std::move(sink));
}

// The same walker decoding as before the scanner, for
// FormatInfo::make_reference_walker.
template <typename Walker>
std::unique_ptr<TranscriptWalker> make_reference(const ToolRules& rules, ToolCallSink sink) {
    auto walker = std::make_unique<Walker>(rules, std::move(sink));
    if constexpr (requires { walker->decode_for_reference(); }) {
        walker->decode_for_reference();
    }
    return walker;
}

}  // namespace torvan_precommit::agents::entire::formats
