/*
 * Words the errors for transcripts beyond a bound and turns an exception from a reading into the
 * reason a checkpoint is unreadable. The throwing functions put the bound into the text of a
 * TooLargeToHold, which resource_failure_reason returns unchanged.
 */
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace torvan_precommit::agents::entire::detail {

namespace {

// "64 MiB"; a bound of less (tests set such) in bytes.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    // Only whole multiples are shown in MiB: 64 << 20 gives "64 MiB", 1536 gives "1536 bytes".
    return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

void throw_line_too_large(std::size_t bound) {
    throw TooLargeToHold(fmt::format("a transcript line is larger than {}", size_text(bound)));
}

void throw_blank_run_too_large(std::size_t bound) {
    throw TooLargeToHold(
        fmt::format("a transcript holds more than {} of blank lines in a row", size_text(bound)));
}

void throw_document_too_large(std::size_t bound) {
    throw TooLargeToHold(fmt::format("a transcript document is larger than {}", size_text(bound)));
}

void throw_sniffed_lines_too_large(std::size_t bound) {
    throw TooLargeToHold(
        fmt::format("the first lines of a transcript, which tell its format, are larger than {}",
                    size_text(bound)));
}

std::optional<std::string> resource_failure_reason(const std::exception_ptr& failure) {
    try {
        // Rethrowing lets the catch clauses sort the exception by type. The pointer must not be
        // null, which rethrow_exception does not allow.
        std::rethrow_exception(failure);
    } catch (const TooLargeToHold& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return "out of memory while reading it";
    } catch (const std::length_error& e) {
        return fmt::format("too large to hold in memory ({})", e.what());
    } catch (const std::filesystem::filesystem_error&) {
        // This clause must stay ahead of std::system_error, its base class, which would otherwise
        // catch it and blame the checkpoint.
        return std::nullopt;  // a file of this program's own, not the checkpoint's
    } catch (const std::system_error& e) {
        return fmt::format("a system resource ran short while reading it ({})", e.what());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace torvan_precommit::agents::entire::detail
