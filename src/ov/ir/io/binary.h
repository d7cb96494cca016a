// The binary saving form of circuits (what pickling uses): everything a DAG or a gate sequence
// holds, so a restored value behaves exactly like the saved one. Unlike the JSON document it
// keeps expression trees, variable ids, the kinds as first given before re-binding, and the
// exact bits of every angle.
#pragma once

#include "ov/common/bytes.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/circuit/gate_sequence.h"

namespace ov_ir {

void save(ov::ByteWriter& w, const QuantumDAG& dag);
// ValueError for data that does not describe a circuit; MemoryError for a register the
// machine cannot hold.
QuantumDAG load_dag(ov::ByteReader& r);

void save(ov::ByteWriter& w, const GateSequence& seq);
GateSequence load_gate_sequence(ov::ByteReader& r);

}  // namespace ov_ir
