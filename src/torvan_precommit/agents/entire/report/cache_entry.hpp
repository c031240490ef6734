// One entry of the report's record cache as bytes: a magic line, the key, the
// encoded result and a digest of all that. The name of an entry's file is a
// digest of its key.
#pragma once

#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// What the report takes from one checkpoint: its result, when the report
// prices it what pricing reads beyond the record (nullopt when not read), and
// the warnings its reading gave, in the order given (kept with an entry so
// that a hit gives them again).
struct CheckpointRead {
    detail::CheckpointTelemetry telemetry;
    std::optional<PricingInputs> pricing;
    std::vector<std::string> warnings;
};

// The first line of an entry of any layout reads "torvan record cache N";
// a file is only ever removed when it starts so. This many bytes hold it.
inline constexpr std::size_t ENTRY_MAGIC_MAX_BYTES = 32;

// Whether `head`, the first bytes of a file, start with an entry's magic
// line, of this layout or another.
bool has_entry_magic(std::string_view head);

// A digest of `bytes` in 32 lowercase hexadecimal digits, the same on every
// run and machine.
std::string hex_digest(std::string_view bytes);

// The file name of the entry for `key`: its hex_digest.
std::string entry_name(const std::string& key);

// Whether `name` is the name of an entry's file.
bool is_entry_name(std::string_view name);

// The name of a temporary file that becomes the entry `name`, and whether a
// name is one: a dot, "tmp-", the entry's name and a suffix of digits and
// dashes unique to the writer.
std::string temporary_name(const std::string& name, std::string_view unique);
bool is_temporary_name(std::string_view name);

// The bytes of the entry keeping `read` under `key`.
std::string entry_bytes(const std::string& key, const CheckpointRead& read);

// What the entry `bytes` keep, when they are one whole, intact entry of this
// layout for `key`; nullopt otherwise.
std::optional<CheckpointRead> read_entry(std::string_view bytes, const std::string& key);

// The encoded result alone, and back: nullopt unless `bytes` are exactly the
// encoding of one.
std::string encode_read(const CheckpointRead& read);
std::optional<CheckpointRead> decode_read(std::string_view bytes);

}  // namespace torvan_precommit::agents::entire::report
