// The CSV form over commits whose text (ids, models, skills, names) comes from
// outside: every row reads back, by RFC 4180, into as many fields
// as the header has, and no field, nor any ";"-separated piece of one, begins
// like a spreadsheet formula unless it is a number the report wrote.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"

namespace base = torvan_precommit::agents::base;
namespace report = torvan_precommit::agents::entire::report;
using torvan_fuzz::ByteReader;

namespace {

std::string text(ByteReader& bytes) {
    return std::string(bytes.bytes(bytes.byte() % 12));
}

// The fields of one CSV record ending in CR LF, or nothing when it is not one.
std::optional<std::vector<std::string>> read_record(std::string_view line) {
    std::vector<std::string> fields(1);
    std::size_t i = 0;
    bool quoted = false;
    bool field_start = true;
    while (i < line.size()) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                i += 2;
                continue;
            }
            if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
            ++i;
            continue;
        }
        if (c == '"' && field_start) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
            field_start = true;
            ++i;
            continue;
        } else if (c == '\r' && i + 2 == line.size() && line[i + 1] == '\n') {
            return fields;
        } else if (c == '"' || c == '\r' || c == '\n') {
            return std::nullopt;  // a quote, or a line break, outside quotes
        } else {
            fields.back() += c;
        }
        field_start = false;
        ++i;
    }
    return std::nullopt;
}

bool starts_like_formula(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

bool is_number(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return !text.empty() && text.find_first_not_of("0123456789.e+-") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader bytes(torvan_fuzz::as_text(data, size));
    const bool cost = (bytes.byte() & 1) != 0;
    const auto header = read_record(report::csv_header(cost));
    FUZZ_CHECK(header.has_value());
    for (std::size_t c = 0; c < 8 && !bytes.empty(); ++c) {
        report::CommitResult commit;
        commit.hash = std::string(40, 'a');
        // git's own text, written as it is: an ISO 8601 date, or none when undated.
        commit.committed_at = (bytes.byte() & 1) != 0 ? "2026-08-20T10:00:00+02:00" : "";
        commit.committed_epoch = 0;
        commit.author_name = text(bytes);
        commit.author_email = text(bytes);
        for (int k = bytes.byte() % 3; k > 0; --k) {
            report::CheckpointResult checkpoint;
            checkpoint.id = text(bytes);
            if ((bytes.byte() & 1) != 0) {
                base::AgentTelemetry record;
                record.model = text(bytes);
                record.tokens.input = bytes.value<std::int64_t>();
                record.skills_used = std::vector<std::string>{text(bytes), text(bytes)};
                if ((bytes.byte() & 1) != 0) {
                    record.agent_attribution =
                        base::Attribution{bytes.value<std::int32_t>(), bytes.byte(), 0.0};
                }
                checkpoint.record = std::move(record);
            }
            commit.checkpoints.push_back(std::move(checkpoint));
        }
        const auto row = read_record(report::csv_row(commit, cost));
        FUZZ_CHECK(row.has_value());
        FUZZ_CHECK(row->size() == header->size());
        for (std::size_t f = 0; f < row->size(); ++f) {
            const auto& field = (*row)[f];
            const auto& column = (*header)[f];
            // The committer date is git's own text; figures are numbers.
            if (column == "committed_at" || column == "commit" || is_number(field)) {
                continue;
            }
            std::string_view rest = field;
            for (;;) {
                const auto end = rest.find(';');
                FUZZ_CHECK(!starts_like_formula(rest.substr(0, end)));
                if (end == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(end + 1);
            }
        }
    }
    return 0;
}
