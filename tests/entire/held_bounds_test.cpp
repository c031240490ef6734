// Which failures of a reading make its checkpoint unreadable, and with which
// reason; any other passes on.
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace entire_test {
namespace {

namespace d = torvan_precommit::agents::entire::detail;

TEST(ResourceFailureReason, NamesWhatRanShortAndPassesOnTheRest) {
    struct Case {
        std::function<void()> fail;
        // The exact text expected from the classifier; nullopt means the failure gets no reason
        // and passes on.
        std::optional<std::string> reason;
    };
    // Reserving max_size() + 1 elements throws std::length_error before any allocation, so that
    // case is distinct from bad_alloc; its parenthesised text is the exception's own what().
    const std::vector<Case> cases = {
        {[] { d::throw_line_too_large(d::MAX_TRANSCRIPT_LINE); },
         "a transcript line is larger than 64 MiB"},
        {[] { d::throw_document_too_large(d::MAX_TRANSCRIPT_DOCUMENT); },
         "a transcript document is larger than 64 MiB"},
        {[] { throw std::bad_alloc(); }, "out of memory while reading it"},
        {[] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); },
         "too large to hold in memory (vector::reserve)"},
        {[] {
             throw std::system_error(std::make_error_code(std::errc::too_many_files_open), "pipe");
         },
         "a system resource ran short while reading it (pipe: Too many open files)"},
        {[] {
             // filesystem_error derives from std::system_error, so matching on the base type alone
             // would wrongly give this one a reason.
             throw std::filesystem::filesystem_error(
                 "rename", std::make_error_code(std::errc::no_space_on_device));
         },
         std::nullopt},
        {[] { throw std::runtime_error("a fault of the program"); }, std::nullopt},
        {[] { throw 7; }, std::nullopt},
    };
    for (const auto& c : cases) {
        std::exception_ptr failure;
        try {
            c.fail();
        } catch (...) {
            // Catches everything because one case throws a plain int; the exception_ptr keeps the
            // exception alive after the handler ends.
            failure = std::current_exception();
        }
        // Null here means the case threw nothing, leaving no failure to classify.
        ASSERT_TRUE(failure);
        EXPECT_EQ(d::resource_failure_reason(failure), c.reason)
            << c.reason.value_or("(passes on)");
    }
}

}  // namespace
}  // namespace entire_test
