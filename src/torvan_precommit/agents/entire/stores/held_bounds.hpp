// How much of a transcript one reading may hold whole, and what a reading
// that meets more, or runs out of memory, makes of the checkpoint.
//
// The report's workers share a budget of 128 MiB for what they hold whole (a
// line that spans the pieces git writes, the lines kept while a format is
// told); one worker at a time may go beyond its share. A line or a document
// may cost about twice its size while it is held (the line splitter's copy
// and the sniffing's), so 64 MiB keeps the one beyond its share within the
// budget again: the report's peak stays near twice the budget whatever the
// shape of the input. Real lines are far smaller (a tool result is cut by the
// agent; an image is a few MB), and real session documents tens of MB.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace torvan_precommit::agents::entire::detail {

inline constexpr std::size_t MAX_TRANSCRIPT_LINE = std::size_t{64} << 20;
inline constexpr std::size_t MAX_TRANSCRIPT_DOCUMENT = std::size_t{64} << 20;

// Thrown by a reading that meets a line or document beyond its bound; the
// checkpoint is then unreadable, with what() as its reason.
class TooLargeToHold : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_line_too_large(std::size_t bound);
[[noreturn]] void throw_blank_run_too_large(std::size_t bound);
[[noreturn]] void throw_document_too_large(std::size_t bound);
[[noreturn]] void throw_sniffed_lines_too_large(std::size_t bound);

// The reason a checkpoint is unreadable when its reading threw `failure`: a
// bound passed, a want of memory (std::bad_alloc) or of room (std::length_error,
// a size beyond what a container takes), or another resource that ran short
// (std::system_error: no thread, no descriptor); nullopt for any other
// exception (a file of the program's own that failed among them), which
// passes on.
std::optional<std::string> resource_failure_reason(const std::exception_ptr& failure);

}  // namespace torvan_precommit::agents::entire::detail
