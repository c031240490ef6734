// The time of a request as the transcripts write it.
#include "torvan_precommit/agents/entire/formats/format.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"

#include <string>

namespace torvan_precommit::agents::entire::formats {

std::optional<std::int64_t> request_epoch(std::string_view timestamp) {
    // "2026-01-06T10:00:00.123Z": the fraction is dropped, which moves no
    // request across a price's minute.
    constexpr std::size_t SECONDS_END = 19;
    if (timestamp.size() <= SECONDS_END || timestamp.size() > 64) {
        return std::nullopt;
    }
    std::size_t zone = SECONDS_END;
    if (timestamp[zone] == '.') {
        ++zone;
        const auto digits_end = timestamp.find_first_not_of("0123456789", zone);
        if (digits_end == zone || digits_end == std::string_view::npos) {
            return std::nullopt;
        }
        zone = digits_end;
    }
    std::string text(timestamp.substr(0, SECONDS_END));
    text.append(timestamp.substr(zone));
    return detail::parse_iso8601_epoch(text);
}

}  // namespace torvan_precommit::agents::entire::formats
