// The report's aggregation and its renderers over arbitrary per-commit results:
// any token counts (sums saturate), committer instants up to the year 9999,
// hashes as git writes them, models, tool and
// skill names of outside origin, checkpoints shared between commits. The
// summary's counts stay consistent, the table is terminal-safe, the JSON form
// renders and reads back.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "terminal_check.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/util/json_text.hpp"

namespace base = torvan_precommit::agents::base;
namespace report = torvan_precommit::agents::entire::report;
namespace util = torvan_precommit::util;
using torvan_fuzz::ByteReader;

namespace {

// A pool this small makes commits and checkpoints often name the same id, and the empty string is
// among the choices. The picks use `% 4`, so the length of this array and that divisor must change
// together.
constexpr const char* IDS[] = {"8c31f29c864b", "01KXDSREBG8S07KQ15HHD21NHF", "ac3f02a3c337", ""};

// Takes one length byte, then 0 to 11 raw bytes, so a name may be empty or hold control bytes and
// invalid UTF-8.
std::string text(ByteReader& bytes) {
    return std::string(bytes.bytes(bytes.byte() % 12));
}

// Writes two lower-case digits for each byte, the high half first: 0xAF becomes "af".
std::string hex(std::string_view raw) {
    constexpr const char* DIGITS = "0123456789abcdef";
    std::string out;
    for (const char c : raw) {
        out.push_back(DIGITS[(static_cast<unsigned char>(c) >> 4) & 0xF]);
        out.push_back(DIGITS[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

// A kind byte divisible by 4 takes a full 64-bit value, which may be negative; the others take one
// more byte, giving 0 to 255.
std::int64_t number(ByteReader& bytes) {
    // Mostly small, sometimes anything (the sums must saturate, not overflow).
    const auto kind = bytes.byte() % 4;
    return kind == 0 ? bytes.value<std::int64_t>() : static_cast<std::int64_t>(bytes.byte());
}

base::TokenCounters tokens(ByteReader& bytes) {
    base::TokenCounters t;
    t.input = number(bytes);
    t.output = number(bytes);
    t.cache_read = number(bytes);
    t.cache_creation = number(bytes);
    t.input_uncached = number(bytes);
    return t;
}

// The flags byte is read first and decides which optional members are set; a clear bit consumes no
// input for its member. Tokens and the call count are read whatever the flags are.
base::AgentTelemetry record(ByteReader& bytes) {
    base::AgentTelemetry r;
    const auto flags = bytes.byte();
    r.tokens = tokens(bytes);
    r.api_call_count = number(bytes);
    if ((flags & 1) != 0) {
        r.model = text(bytes);
    }
    r.completeness = "complete";
    r.session_id_match = "explicit";
    if ((flags & 2) != 0) {
        r.subagent_tokens = tokens(bytes);
    }
    if ((flags & 4) != 0) {
        // Values in a braced list are evaluated left to right, so these three reads keep the
        // input's order.
        r.agent_attribution =
            base::Attribution{number(bytes), number(bytes), bytes.value<double>()};
    }
    if ((flags & 8) != 0) {
        r.files_touched = std::vector<std::string>{text(bytes)};
    }
    if ((flags & 16) != 0) {
        r.skills_used = std::vector<std::string>{text(bytes), "torvan-" + text(bytes)};
        // `back()` is the prefixed name added just above, so the same name appears both as a skill
        // and as tool usage.
        r.torvan_tool_usage = base::ToolUsage{{r.skills_used->back()}};
    }
    if ((flags & 32) != 0) {
        base::ToolBreakdown breakdown;
        // Counting down to and including 0 gives 1 to 4 entries, never an empty breakdown; names
        // may repeat.
        for (int i = bytes.byte() % 4; i >= 0; --i) {
            std::string name = text(bytes);  // read in order: argument order is unspecified
            breakdown.emplace_back(std::move(name), number(bytes));
        }
        r.tool_breakdown = std::move(breakdown);
    }
    return r;
}

report::NoRecordReason reason(ByteReader& bytes) {
    return static_cast<report::NoRecordReason>(bytes.byte() % 4);
}

report::CommitResult commit(ByteReader& bytes, std::size_t index) {
    // The index in front keeps the hashes of two commits different even when their eight bytes are
    // equal.
    report::CommitResult c;
    // What git gives: a hex hash, a committer instant up to the year 9999.
    c.hash = std::to_string(index) + hex(bytes.bytes(8));
    c.committed_at = text(bytes);
    c.author_name = text(bytes);
    constexpr std::int64_t YEAR_10000 = 253'402'300'800;
    // Odd bytes spread over the whole range, with the remainder taken unsigned so that it can't be
    // negative. Even bytes stay within about 68 years of a fixed instant, and the sum is made in
    // 64 bits because it can exceed 32.
    c.committed_epoch = (bytes.byte() & 1) != 0
                            ? static_cast<std::int64_t>(bytes.value<std::uint64_t>() % YEAR_10000)
                            : std::int64_t{1'766'000'000} + bytes.value<std::int32_t>();
    if ((bytes.byte() & 7) == 0) {
        c.committed_at.clear();  // a date git printed in another shape
        c.committed_epoch.reset();
    }
    // Bit 0 gives an id, bit 1 picks a record over a reason, and the bits above give 0 to 2
    // checkpoints: 11 sets both bits and, as 11 >> 2 is 2, adds two checkpoints.
    const auto shape = bytes.byte();
    if ((shape & 1) != 0) {
        c.checkpoint_id = IDS[bytes.byte() % 4];
    }
    if ((shape & 2) != 0) {
        c.record = record(bytes);
    } else {
        c.reason = reason(bytes);
    }
    for (int i = (shape >> 2) % 3; i > 0; --i) {
        report::CheckpointResult checkpoint;
        checkpoint.id = IDS[bytes.byte() % 4];
        if ((bytes.byte() & 1) != 0) {
            checkpoint.record = record(bytes);
        } else {
            checkpoint.reason = reason(bytes);
        }
        if ((bytes.byte() & 3) == 0) {
            checkpoint.shared_with = "0";
        }
        c.checkpoints.push_back(std::move(checkpoint));
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool utc = [] { return ::setenv("TZ", "UTC", 1) == 0; }();
    (void)utc;
    ByteReader bytes(torvan_fuzz::as_text(data, size));
    const auto by = static_cast<report::Period>(bytes.byte() % 6);
    const auto options = bytes.byte();
    std::vector<report::CommitResult> commits;
    for (std::size_t i = 0; i < 24 && !bytes.empty(); ++i) {
        commits.push_back(commit(bytes, i));
    }

    // Some runs name repositories (hostile names and origins included), the
    // commits spread over them in order.
    const bool named = (options & 8) != 0;
    std::vector<report::Repository> repositories;
    if (named) {
        for (int i = 1 + bytes.byte() % 3; i > 0; --i) {
            repositories.push_back({"", text(bytes), std::nullopt});
            if ((bytes.byte() & 1) != 0) {
                repositories.back().origin = text(bytes);
            }
        }
        for (std::size_t i = 0; i < commits.size(); ++i) {
            commits[i].repository = repositories[i * repositories.size() / commits.size()].name;
        }
    }
    report::Summary summary = report::summarize(commits, by);
    if (named) {
        report::add_repositories(summary, repositories, commits);
        if ((bytes.byte() & 1) != 0) {
            summary.repositories.back().left_out = text(bytes);
        }
        std::int64_t counted = 0;
        for (const auto& row : summary.repositories) {
            counted += row.commits;
        }
        // Names may repeat in hostile input; each commit is still counted once.
        FUZZ_CHECK(counted == summary.commits);
    }
    FUZZ_CHECK(summary.commits == static_cast<std::int64_t>(commits.size()));
    FUZZ_CHECK(summary.commits_with_record >= 0 && summary.commits_with_record <= summary.commits);
    FUZZ_CHECK(summary.commits_sharing >= 0 && summary.commits_sharing <= summary.commits);
    FUZZ_CHECK(summary.no_trailer >= 0 && summary.no_trailer <= summary.commits);
    // Negative line counts (a malformed checkpoint) pass through as they are.
    const auto percentage = summary.attribution.percentage();
    if (percentage && summary.attribution.agent_lines >= 0 &&
        summary.attribution.human_added >= 0) {
        FUZZ_CHECK(*percentage >= 0.0 && *percentage <= 100.0);
    }

    report::ReportRange range;
    range.revisions = {std::string(bytes.rest().substr(0, 16))};
    // Bits 2 and up pick a terminal width (0: none), so that cutting names is fuzzed too.
    const report::TableOptions table{(options & 1) != 0, (options & 2) != 0, by,
                                     static_cast<std::size_t>(options >> 2) % 120};
    torvan_fuzz::check_terminal_safe(report::render_table(range, summary, commits, table),
                                     table.styled);

    const util::Json json = report::report_to_json(range, summary, commits, by);
    const auto back = util::parse_json(util::to_json_text(json));
    FUZZ_CHECK(back.has_value());
    (void)report::csv_header((options & 4) != 0, named);
    for (const auto& c : commits) {
        const std::string row = report::csv_row(c, (options & 4) != 0, named);
        FUZZ_CHECK(row.size() >= 2 && row.compare(row.size() - 2, 2, "\r\n") == 0);
    }
    return 0;
}
