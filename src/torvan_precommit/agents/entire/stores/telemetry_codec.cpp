// A checkpoint's result as bytes, through the field lists of field_codec.hpp.
#include "torvan_precommit/agents/entire/stores/field_codec.hpp"

namespace torvan_precommit::agents::entire::detail {

std::string encode_checkpoint_telemetry(const CheckpointTelemetry& telemetry) {
    return codec::encode(telemetry);
}

std::optional<CheckpointTelemetry> decode_checkpoint_telemetry(std::string_view bytes) {
    return codec::decode<CheckpointTelemetry>(bytes);
}

}  // namespace torvan_precommit::agents::entire::detail
