// Detector error models whose errors flip any number of detectors, read by the same reader as
// the matching graph's (dem.cpp) for the decoders that take hyperedges.
#pragma once

#include <string_view>

#include "ov/qec/matching_graph.h"

namespace ov_qec {

// Every error of the model as a mechanism, whatever its number of detectors; edges are made
// for the parts of one or two detectors only. Errors as in MatchingGraph::from_dem otherwise.
MatchingGraph dem_mechanisms(std::string_view text);

}  // namespace ov_qec
