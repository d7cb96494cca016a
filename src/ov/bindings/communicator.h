// The core's Communicator over a Python communicator object: mpi4py's, or any object with the
// same few methods (Get_rank, Get_size, Sendrecv, Allgather and, optionally, Abort).
#pragma once

#include <memory>

#include "ov/bindings/kit/python.h"
#include "ov/ir/sim/statevector/sharded.h"

namespace ov_bind {

// Reads the rank and size once; TypeError when the object lacks a method the exchanges need.
std::shared_ptr<ov_ir::Communicator> python_communicator(PyObject* comm);

}  // namespace ov_bind
