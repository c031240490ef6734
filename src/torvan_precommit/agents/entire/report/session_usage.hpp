// Reads what pricing needs beyond the record: the model and tokens of each
// session of a checkpoint with several, and the sub-agents' model.
#pragma once

#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"

#include <string_view>

namespace torvan_precommit::agents::entire::report {

// The inputs from `store`, where a lookup of the checkpoint found it. Empty
// inputs when the checkpoint has one session (its model and tokens are the
// record's) or nothing more can be read.
PricingInputs read_pricing_inputs(detail::ObjectReader& reader,
                                  const detail::CheckpointStore& store);

}  // namespace torvan_precommit::agents::entire::report
