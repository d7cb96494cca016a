// One definition function per Python class or module function, each in its own file.
#pragma once

#include "ov/bindings/kit/module.h"

namespace ov_bind {

PyTypeObject* define_quantum_dag();
PyTypeObject* define_gate_sequence();

}  // namespace ov_bind
