// QuantumDAG methods for statevector simulation and sampling.
#include "ov/bindings/quantum_dag.h"

namespace ov_bind {

void add_dag_simulation_methods(ClassBuilder&) {}

}  // namespace ov_bind
