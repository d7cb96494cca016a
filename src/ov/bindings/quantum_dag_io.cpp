// QuantumDAG methods for text formats.
#include "ov/bindings/quantum_dag.h"

namespace ov_bind {

void add_dag_io_methods(ClassBuilder&) {}

}  // namespace ov_bind
