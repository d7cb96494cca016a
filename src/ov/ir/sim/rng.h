// The seeded generator lives in common, where components without the IR (error correction)
// can use it; the simulators keep naming it from here.
#pragma once

#include "ov/common/rng.h"

namespace ov_ir {
using ov::chacha_block;
using ov::ChaChaLanes;
using ov::ChaChaRng;
using ov::pcg32_key;
using ov::StreamRng;
}  // namespace ov_ir
