// QuantumDAG's Python methods are defined in several files, one per area; each adds its
// members to the class being built.
#pragma once

#include "ov/bindings/ir_args.h"

namespace ov_bind {

using DagWrapper = Wrapper<ov_ir::QuantumDAG>;

void add_dag_io_methods(ClassBuilder& b);          // text formats: OpenQASM and JSON
void add_dag_simulation_methods(ClassBuilder& b);  // statevector simulation and sampling
void add_dag_density_methods(ClassBuilder& b);     // density matrices, with noise
void add_dag_mps_methods(ClassBuilder& b);         // matrix-product states
void add_dag_state_methods(ClassBuilder& b);       // state handles
void add_dag_gradient_methods(ClassBuilder& b);    // adjoint gradients
void add_dag_twirl_methods(ClassBuilder& b);       // Pauli twirling

}  // namespace ov_bind
