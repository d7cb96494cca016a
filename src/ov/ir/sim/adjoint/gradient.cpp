// The adjoint sweeps: forward to psi, lambda = O psi, then back gate by gate, each gradient
// term read in one fused pass over psi and lambda and summed in fixed blocks.
#include "ov/ir/sim/adjoint/gradient.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <numbers>
#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/operation_matrix.h"
#include "ov/ir/sim/statevector/engine.h"
#include "ov/ir/sim/dense/sweep.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Slots whose matrix entries move with p/2 (cos, sin, e^{+-ip/2}); the others move with p.
bool half_angle_slot(OpKind kind, std::size_t slot) {
  switch (kind) {
    case OpKind::Rx:
    case OpKind::Ry:
    case OpKind::Rz:
    case OpKind::Rxx:
    case OpKind::Ryy:
    case OpKind::Rzz:
    case OpKind::CRx:
    case OpKind::CRz:
      return true;
    case OpKind::U:
      return slot == 0;
    default:
      return false;
  }
}

struct Gate {
  OpKind kind;
  std::vector<u64> qubits;
  std::vector<cdouble> u, dagger;
  // (parameter position in the index, dU/dp) for every slot whose template is a variable.
  std::vector<std::pair<std::size_t, std::vector<cdouble>>> slots;
};

std::vector<cdouble> conjugate_transpose(const std::vector<cdouble>& m, u64 dim) {
  std::vector<cdouble> out(m.size());
  for (u64 r = 0; r < dim; ++r)
    for (u64 c = 0; c < dim; ++c) out[c * dim + r] = std::conj(m[r * dim + c]);
  return out;
}

// 2 Re <lambda| D |psi> for D acting on `qubits`, in one read of both states: each group of
// 2^k amplitudes is gathered, D applied in registers, and the group's terms summed; groups are
// summed in fixed blocks, so the bits do not depend on the number of threads.
double gradient_term(const cdouble* psi, const cdouble* lambda, unsigned n,
                     const std::vector<u64>& qubits, const std::vector<cdouble>& d) {
  const unsigned k = static_cast<unsigned>(qubits.size());
  const u64 size = u64{1} << k;
  std::vector<u64> sorted(qubits);
  std::sort(sorted.begin(), sorted.end());
  std::vector<u64> offset(size, 0);
  for (u64 l = 0; l < size; ++l)
    for (unsigned b = 0; b < k; ++b)
      if ((l >> (k - 1 - b)) & 1) offset[l] |= u64{1} << qubits[b];  // first qubit: high bit
  const auto groups = static_cast<std::int64_t>(u64{1} << (n - k));
  // One qubit, the common case: pairs (i, i + 2^q) visited in group order with the products
  // written out, no gather buffer and no library call per multiply.
  auto one_qubit = [&](std::int64_t begin, std::int64_t end) {
    const u64 q = qubits[0], stride = u64{1} << q, low = stride - 1;
    const double a = d[0].real(), ai = d[0].imag(), b = d[1].real(), bi = d[1].imag();
    const double c = d[2].real(), ci = d[2].imag(), e = d[3].real(), ei = d[3].imag();
    double sum = 0.0;
    for (auto t = static_cast<u64>(begin); t < static_cast<u64>(end); ++t) {
      const u64 i0 = ((t >> q) << (q + 1)) | (t & low), i1 = i0 + stride;
      const double x0 = psi[i0].real(), y0 = psi[i0].imag();
      const double x1 = psi[i1].real(), y1 = psi[i1].imag();
      const double m0r = (a * x0 - ai * y0) + (b * x1 - bi * y1);
      const double m0i = (a * y0 + ai * x0) + (b * y1 + bi * x1);
      const double m1r = (c * x0 - ci * y0) + (e * x1 - ei * y1);
      const double m1i = (c * y0 + ci * x0) + (e * y1 + ei * x1);
      sum += lambda[i0].real() * m0r + lambda[i0].imag() * m0i;
      sum += lambda[i1].real() * m1r + lambda[i1].imag() * m1i;
    }
    return sum;
  };
  auto block = [&](std::int64_t begin, std::int64_t end) {
    double sum = 0.0;
    std::vector<cdouble> x(size);
    for (std::int64_t t = begin; t < end; ++t) {
      u64 base = static_cast<u64>(t);
      for (u64 q : sorted) base = ((base >> q) << (q + 1)) | (base & ((u64{1} << q) - 1));
      for (u64 l = 0; l < size; ++l) x[l] = psi[base + offset[l]];
      for (u64 r = 0; r < size; ++r) {
        cdouble mu = 0.0;
        for (u64 c = 0; c < size; ++c) mu += d[r * size + c] * x[c];
        const cdouble lam = lambda[base + offset[r]];
        sum += lam.real() * mu.real() + lam.imag() * mu.imag();
      }
    }
    return sum;
  };
  constexpr std::int64_t kBlock = std::int64_t{1} << 12;
  const bool parallel = n >= kParallelQubits;
  if (k == 1) {
    return 2.0 * (parallel ? ov::parallel_reduce(groups, kBlock, 0.0, one_qubit)
                           : ov::serial_reduce(groups, kBlock, 0.0, one_qubit));
  }
  const double re = parallel ? ov::parallel_reduce(groups, kBlock, 0.0, block)
                             : ov::serial_reduce(groups, kBlock, 0.0, block);
  return 2.0 * re;
}

void apply(cdouble* state, unsigned n, const Gate& g, const std::vector<cdouble>& m) {
  apply_gate_on(state, n, g.kind, g.qubits, m.data(), n >= kParallelQubits);
}

}  // namespace

std::vector<cdouble> matrix_derivative(const OpType& op, std::size_t slot) {
  const auto params = op.parameters();
  const bool half = half_angle_slot(op.kind(), slot);
  const double shift = half ? std::numbers::pi : std::numbers::pi / 2;
  const double scale = half ? 0.25 : 0.5;
  std::vector<Parameter> plus(params.begin(), params.end()), minus = plus;
  plus[slot] = Parameter::constant(params[slot].value() + shift);
  minus[slot] = Parameter::constant(params[slot].value() - shift);
  cdouble mp[64], mm[64];
  const std::uint32_t dim = OpType(op.kind(), plus).fill_matrix(mp);
  OpType(op.kind(), minus).fill_matrix(mm);
  std::vector<cdouble> out(dim * dim);
  for (std::uint32_t i = 0; i < dim * dim; ++i) out[i] = (mp[i] - mm[i]) * scale;
  return out;
}

namespace {

// A slot whose angle is an expression (as compiling writes them): by the chain rule, the slot's
// derivative scaled by the expression's derivative for each variable it names.
void expression_slots(const Parameter& angle, const ParamValues& values,
                      const std::unordered_map<std::string_view, std::size_t>& position,
                      const std::vector<cdouble>& d_slot,
                      std::vector<std::pair<std::size_t, std::vector<cdouble>>>& slots) {
  std::vector<std::string> names = angle.variable_names();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    const auto it = position.find(name);
    if (it == position.end()) continue;
    const auto vd = angle.value_and_derivative(name, values);
    OV_REQUIRE(vd.has_value(), "no value for a variable of the expression naming '{}'", name);
    std::vector<cdouble> d(d_slot);
    for (auto& x : d) x *= vd->second;
    slots.emplace_back(it->second, std::move(d));
  }
}

// The circuit bound at `values`, as gates with their matrices, inverses and the derivatives of
// every slot whose template is a plain variable of the parameter index. Every check runs here,
// before any amplitude is touched.
std::vector<Gate> prepare_gates(const QuantumDAG& dag, const ParamValues& values,
                                const std::vector<std::string>& names) {
  const QuantumDAG bound = dag.bind(values);
  const u64 n = dag.n_qubits();
  OV_REQUIRE(n < kMaxStatevectorQubits,
             "Statevector simulation supports fewer than {} qubits, got {}", kMaxStatevectorQubits,
             n);
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < names.size(); ++i) position[names[i]] = i;
  std::vector<std::string> missing;
  for (const auto node : bound.topological_order()) {
    for (const auto& p : bound.graph()[node].op_type.parameters()) p.append_variable_names(missing);
    // An expression is differentiated from its template, which needs every value (one set in
    // place is no longer free in the bound circuit).
    for (const auto& p : dag.graph()[node].template_op_type().parameters()) {
      if (p.kind() != Parameter::Kind::Expr) continue;
      for (auto& name : p.variable_names()) {
        if (!values.contains(name)) missing.push_back(std::move(name));
      }
    }
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::string joined;
    for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
    throw ov::MethodError(fmt::format(
        "no value provided for parameter(s): {}. Pass all parameter values via param_values= (the "
        "dag itself stays unbound)",
        joined));
  }
  require_matrices_fit(bound, {OpKind::MeasureAll});
  std::vector<Gate> gates;
  cdouble scratch[64];
  for (const auto node : bound.topological_order()) {
    const QuantumOp& op = bound.graph()[node];
    const OpKind kind = op.op_type.kind();
    if (kind == OpKind::MeasureAll) continue;
    const cdouble* m = nullptr;
    u64 dim = 0;
    if (!operation_matrix(op, scratch, &m, &dim)) continue;
    Gate g{kind, {op.qubits.begin(), op.qubits.end()}, {m, m + dim * dim}, {}, {}};
    g.dagger = conjugate_transpose(g.u, dim);
    // Slots are read from the template of the same node of the caller's circuit.
    const auto templ = dag.graph()[node].template_op_type().parameters();
    for (std::size_t s = 0; s < templ.size(); ++s) {
      if (templ[s].is_const() || kind == OpKind::Custom) continue;
      if (templ[s].is_variable()) {
        const auto it = position.find(templ[s].var().name);
        if (it != position.end())
          g.slots.emplace_back(it->second, matrix_derivative(op.op_type, s));
        continue;
      }
      expression_slots(templ[s], values, position, matrix_derivative(op.op_type, s), g.slots);
    }
    gates.push_back(std::move(g));
  }
  return gates;
}

ov::AlignedBuffer<cdouble> zero_state(unsigned n, const char* what) {
  ov::AlignedBuffer<cdouble> psi(u64{1} << n, fmt::format("{} of a {}-qubit circuit", what, n));
  std::fill(psi.begin(), psi.end(), cdouble(0.0));
  psi[0] = 1.0;
  return psi;
}

}  // namespace

AdjointGradResult adjoint_grad(const QuantumDAG& dag, const std::vector<PauliTerm>& terms,
                               const ParamValues& values) {
  AdjointGradResult result{dag.parameter_names(), {}};
  result.gradients.assign(result.names.size(), 0.0);
  const std::vector<Gate> gates = prepare_gates(dag, values, result.names);
  const u64 n = dag.n_qubits();
  const auto nbits = static_cast<unsigned>(n);
  const u64 size = u64{1} << n;
  ov::AlignedBuffer<cdouble> psi = zero_state(nbits, "The statevector");
  ov::AlignedBuffer<cdouble> lambda(size,
                                    fmt::format("The adjoint state of a {}-qubit circuit", n));
  for (const Gate& g : gates) {
    ov::interrupt_point();
    apply(psi.data(), nbits, g, g.u);
  }
  // lambda = sum_k Re(c_k) P_k psi: the Hermitian part is what expectation values report.
  std::fill(lambda.begin(), lambda.end(), cdouble(0.0));
  for (const PauliTerm& t : terms) {
    const PauliMasks p = pauli_masks(t.pauli, size);
    const double c = t.coefficient.real();
    static constexpr cdouble kPhase[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const cdouble phase = kPhase[p.n_y % 4] * c;
    for (u64 l = 0; l < size; ++l) {
      // P|l> = i^n_y (-1)^popcount(l & sign) |l ^ flip>, so (P psi)[l ^ flip] gets psi[l].
      const double sign = (std::popcount(l & p.sign) & 1) ? -1.0 : 1.0;
      lambda[l ^ p.flip] += phase * sign * psi[l];
    }
  }
  for (std::size_t i = gates.size(); i-- > 0;) {
    ov::interrupt_point();
    const Gate& g = gates[i];
    apply(psi.data(), nbits, g, g.dagger);  // psi: the state before gate i
    for (const auto& [index, d] : g.slots) {
      result.gradients[index] += gradient_term(psi.data(), lambda.data(), nbits, g.qubits, d);
    }
    apply(lambda.data(), nbits, g, g.dagger);
  }
  return result;
}

std::vector<double> quantum_fisher_information(const QuantumDAG& dag, const ParamValues& values) {
  const std::vector<std::string> names = dag.parameter_names();
  const std::size_t p = names.size();
  if (p == 0) return {};
  for (const auto& name : names) {
    if (!values.contains(name)) {
      throw ov::MethodError(fmt::format("parameter '{}' not found in param_values", name));
    }
  }
  const std::vector<Gate> gates = prepare_gates(dag, values, names);
  const auto n = static_cast<unsigned>(dag.n_qubits());
  const u64 size = u64{1} << n;
  ov::AlignedBuffer<cdouble> psi = zero_state(n, "The statevector");
  for (const Gate& g : gates) apply(psi.data(), n, g, g.u);
  // d_p psi: for every gate slot using p, the circuit with that gate's matrix replaced by its
  // derivative, summed.
  ov::AlignedBuffer<cdouble> derivs(static_cast<u64>(p) * size,
                                    fmt::format("{} derivative states of {} qubits", p, n));
  std::fill(derivs.begin(), derivs.end(), cdouble(0.0));
  for (std::size_t g = 0; g < gates.size(); ++g) {
    for (const auto& [index, d] : gates[g].slots) {
      ov::interrupt_point();
      ov::AlignedBuffer<cdouble> phi = zero_state(n, "A derivative state");
      for (std::size_t h = 0; h < gates.size(); ++h) {
        if (h == g) {
          apply_gate_on(phi.data(), n, OpKind::Unitary, gates[h].qubits, d.data(),
                        n >= kParallelQubits);
        } else {
          apply(phi.data(), n, gates[h], gates[h].u);
        }
      }
      cdouble* out = derivs.data() + index * size;
      for (u64 l = 0; l < size; ++l) out[l] += phi[l];
    }
  }
  auto inner = [&](const cdouble* a, const cdouble* b) {  // <a|b>, in fixed blocks
    auto block = [&](std::int64_t begin, std::int64_t end) {
      ov::ComplexSum s;
      for (std::int64_t l = begin; l < end; ++l) {
        s.re += a[l].real() * b[l].real() + a[l].imag() * b[l].imag();
        s.im += a[l].real() * b[l].imag() - a[l].imag() * b[l].real();
      }
      return s;
    };
    const ov::ComplexSum s =
        ov::serial_reduce(static_cast<std::int64_t>(size), std::int64_t{1} << 14, ov::ComplexSum{}, block);
    return cdouble(s.re, s.im);
  };
  std::vector<cdouble> overlap(p);
  for (std::size_t a = 0; a < p; ++a) overlap[a] = inner(derivs.data() + a * size, psi.data());
  std::vector<double> q(p * p);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = a; b < p; ++b) {
      const cdouble ab = inner(derivs.data() + a * size, derivs.data() + b * size);
      const cdouble berry = overlap[a] * std::conj(overlap[b]);  // <d_a|psi><psi|d_b>
      q[a * p + b] = q[b * p + a] = 4.0 * (ab - berry).real();
    }
  }
  return q;
}

}  // namespace ov_ir
