// The built-in gates of the OpenQASM 2 reader and the runs of kinds that the composite ones of
// qelib1.inc become.
#include "ov/ir/io/qasm2_gates.h"

#include <numbers>
#include <unordered_map>

namespace ov_ir {
namespace {

constexpr double pi = std::numbers::pi;
using Out = QasmSink;

void put(Out& out, OpKind kind, std::initializer_list<std::uint64_t> qubits, double a = 0.0,
         double b = 0.0, double c = 0.0) {
  out.gate(kind, {a, b, c}, std::span(qubits.begin(), qubits.size()));
}

// A phase of `lambda` on the basis state where every listed qubit is 1. It is the product,
// over the non-empty sets S of controls, of a controlled phase ±lambda/2^(k-1) between the
// parity of S and the target (the all-ones indicator is that signed sum of parities). The sets
// are visited in Gray-code order, so one CNOT moves the parity from one set to the next; it
// is kept on the highest control of the set, and the order ends with every control restored.
void multi_controlled_phase(double lambda, const std::uint64_t* q, std::uint32_t n_controls,
                            Out& out) {
  const std::uint64_t target = q[n_controls];
  const double step = lambda / static_cast<double>(std::uint64_t{1} << (n_controls - 1));
  std::uint32_t previous = 0;
  for (std::uint32_t i = 1; i < (1u << n_controls); ++i) {
    const std::uint32_t gray = i ^ (i >> 1);
    const std::uint32_t holder = 31 - __builtin_clz(gray);
    if (previous != 0) {
      const std::uint32_t flipped = 31 - __builtin_clz(gray ^ previous);
      // The highest set bit of a reflected Gray code only moves up, from a set that held that
      // one control alone; either way the flipped control's value goes into the new holder.
      put(out, OpKind::CNOT,
          {q[flipped == holder ? 31 - __builtin_clz(previous) : flipped], q[holder]});
    }
    const bool odd = __builtin_popcount(gray) % 2 == 1;
    put(out, OpKind::CP, {q[holder], target}, odd ? step : -step);
    previous = gray;
  }
}

// ---- the composite gates of qelib1.inc ----

void u2(const double* p, const std::uint64_t* q, Out& out) {
  put(out, OpKind::U, {q[0]}, pi / 2, p[0], p[1]);
}
void u0(const double*, const std::uint64_t* q, Out& out) { put(out, OpKind::Id, {q[0]}); }

// Conjugating Z by Ry(pi/4) gives H.
void ch(const double*, const std::uint64_t* q, Out& out) {
  put(out, OpKind::Ry, {q[1]}, -pi / 4);
  put(out, OpKind::CZ, {q[0], q[1]});
  put(out, OpKind::Ry, {q[1]}, pi / 4);
}

// X Ry(-a) X = Ry(a): the two halves add up when the control is set and cancel otherwise.
void cry(const double* p, const std::uint64_t* q, Out& out) {
  put(out, OpKind::Ry, {q[1]}, p[0] / 2);
  put(out, OpKind::CNOT, {q[0], q[1]});
  put(out, OpKind::Ry, {q[1]}, -p[0] / 2);
  put(out, OpKind::CNOT, {q[0], q[1]});
}

// Controlled U(theta, phi, lambda) as A X B X C with ABC = 1 on the target; the phase the
// product leaves when the control is set is put back on the control.
void cu3(const double* p, const std::uint64_t* q, Out& out) {
  const double theta = p[0], phi = p[1], lambda = p[2];
  put(out, OpKind::P, {q[0]}, (lambda + phi) / 2);
  put(out, OpKind::P, {q[1]}, (lambda - phi) / 2);
  put(out, OpKind::CNOT, {q[0], q[1]});
  put(out, OpKind::U, {q[1]}, -theta / 2, 0.0, -(phi + lambda) / 2);
  put(out, OpKind::CNOT, {q[0], q[1]});
  put(out, OpKind::U, {q[1]}, theta / 2, phi, 0.0);
}

// Controlled e^(i gamma) U(theta, phi, lambda).
void cu(const double* p, const std::uint64_t* q, Out& out) {
  put(out, OpKind::P, {q[0]}, p[3]);
  cu3(p, q, out);
}

// H P(pi/2) H is SX.
void csx(const double*, const std::uint64_t* q, Out& out) {
  put(out, OpKind::H, {q[1]});
  put(out, OpKind::CP, {q[0], q[1]}, pi / 2);
  put(out, OpKind::H, {q[1]});
}

// The relative-phase Toffolis are defined by their circuits, not by a matrix: these are those
// circuits, with u2(0,pi) written as H and u1(±pi/4) as T and Tdg (equal matrices).
void rccx(const double*, const std::uint64_t* q, Out& out) {
  const std::uint64_t a = q[0], b = q[1], c = q[2];
  put(out, OpKind::H, {c});
  put(out, OpKind::T, {c});
  put(out, OpKind::CNOT, {b, c});
  put(out, OpKind::Tdg, {c});
  put(out, OpKind::CNOT, {a, c});
  put(out, OpKind::T, {c});
  put(out, OpKind::CNOT, {b, c});
  put(out, OpKind::Tdg, {c});
  put(out, OpKind::H, {c});
}

void rc3x(const double*, const std::uint64_t* q, Out& out) {
  const std::uint64_t a = q[0], b = q[1], c = q[2], d = q[3];
  put(out, OpKind::H, {d});
  put(out, OpKind::T, {d});
  put(out, OpKind::CNOT, {c, d});
  put(out, OpKind::Tdg, {d});
  put(out, OpKind::H, {d});
  put(out, OpKind::CNOT, {a, d});
  put(out, OpKind::T, {d});
  put(out, OpKind::CNOT, {b, d});
  put(out, OpKind::Tdg, {d});
  put(out, OpKind::CNOT, {a, d});
  put(out, OpKind::T, {d});
  put(out, OpKind::CNOT, {b, d});
  put(out, OpKind::Tdg, {d});
  put(out, OpKind::H, {d});
  put(out, OpKind::T, {d});
  put(out, OpKind::CNOT, {c, d});
  put(out, OpKind::Tdg, {d});
  put(out, OpKind::H, {d});
}

// Multi-controlled X and SX: H on the target turns them into multi-controlled phases of pi
// and pi/2 (H Z H = X, H S H = SX).
template <std::uint32_t Controls, int PhaseDivisor>
void controlled_on_target(const double*, const std::uint64_t* q, Out& out) {
  put(out, OpKind::H, {q[Controls]});
  multi_controlled_phase(pi / PhaseDivisor, q, Controls, out);
  put(out, OpKind::H, {q[Controls]});
}

constexpr std::uint8_t mcx_ops(std::uint32_t controls) {
  return static_cast<std::uint8_t>(2 + (1u << controls) - 1 + (1u << controls) - 2);
}

using K = OpKind;
const QasmBuiltin kBuiltins[] = {
    // The language's own, and qelib1.inc's.
    {"u", 3, 1, 1, K::U, nullptr},
    {"cx", 0, 2, 1, K::CNOT, nullptr},
    {"u3", 3, 1, 1, K::U, nullptr},
    {"u2", 2, 1, 1, K::U, u2},
    {"u1", 1, 1, 1, K::P, nullptr},
    {"u0", 1, 1, 1, K::Id, u0},
    {"p", 1, 1, 1, K::P, nullptr},
    {"id", 0, 1, 1, K::Id, nullptr},
    {"x", 0, 1, 1, K::X, nullptr},
    {"y", 0, 1, 1, K::Y, nullptr},
    {"z", 0, 1, 1, K::Z, nullptr},
    {"h", 0, 1, 1, K::H, nullptr},
    {"s", 0, 1, 1, K::S, nullptr},
    {"sdg", 0, 1, 1, K::Sdg, nullptr},
    {"t", 0, 1, 1, K::T, nullptr},
    {"tdg", 0, 1, 1, K::Tdg, nullptr},
    {"rx", 1, 1, 1, K::Rx, nullptr},
    {"ry", 1, 1, 1, K::Ry, nullptr},
    {"rz", 1, 1, 1, K::Rz, nullptr},
    {"sx", 0, 1, 1, K::SX, nullptr},
    {"sxdg", 0, 1, 1, K::SXdg, nullptr},
    {"cz", 0, 2, 1, K::CZ, nullptr},
    {"cy", 0, 2, 1, K::CY, nullptr},
    {"swap", 0, 2, 1, K::SWAP, nullptr},
    {"ch", 0, 2, 3, K::Custom, ch},
    {"ccx", 0, 3, 1, K::CCX, nullptr},
    {"cswap", 0, 3, 1, K::CSWAP, nullptr},
    {"crx", 1, 2, 1, K::CRx, nullptr},
    {"cry", 1, 2, 4, K::Custom, cry},
    {"crz", 1, 2, 1, K::CRz, nullptr},
    {"cu1", 1, 2, 1, K::CP, nullptr},
    {"cp", 1, 2, 1, K::CP, nullptr},
    {"cu3", 3, 2, 6, K::Custom, cu3},
    {"csx", 0, 2, 3, K::Custom, csx},
    {"cu", 4, 2, 7, K::Custom, cu},
    {"rxx", 1, 2, 1, K::Rxx, nullptr},
    {"rzz", 1, 2, 1, K::Rzz, nullptr},
    {"rccx", 0, 3, 9, K::Custom, rccx},
    {"rc3x", 0, 4, 18, K::Custom, rc3x},
    {"c3x", 0, 4, mcx_ops(3), K::Custom, controlled_on_target<3, 1>},
    {"c3sqrtx", 0, 4, mcx_ops(3), K::Custom, controlled_on_target<3, 2>},
    {"c4x", 0, 5, mcx_ops(4), K::Custom, controlled_on_target<4, 1>},
    // Names the reader knew before it read qelib1.inc as a whole.
    {"r1", 1, 1, 1, K::R1, nullptr},
    {"cnot", 0, 2, 1, K::CNOT, nullptr},
    {"toffoli", 0, 3, 1, K::CCX, nullptr},
    {"cphase", 1, 2, 1, K::CP, nullptr},
    {"cr1", 1, 2, 1, K::CP, nullptr},
    {"iswap", 0, 2, 1, K::ISWAP, nullptr},
    {"ecr", 0, 2, 1, K::ECR, nullptr},
    {"ryy", 1, 2, 1, K::Ryy, nullptr},
};

}  // namespace

const QasmBuiltin* find_qasm2_builtin(std::string_view lowered_name) {
  static const std::unordered_map<std::string_view, const QasmBuiltin*> table = [] {
    std::unordered_map<std::string_view, const QasmBuiltin*> t;
    for (const auto& b : kBuiltins) t.emplace(b.name, &b);
    return t;
  }();
  const auto it = table.find(lowered_name);
  return it == table.end() ? nullptr : it->second;
}

void emit_qasm2_builtin(const QasmBuiltin& gate, const double* params, const std::uint64_t* qubits,
                        QasmSink& out) {
  if (gate.expand) {
    gate.expand(params, qubits, out);
    return;
  }
  std::array<double, 3> angles{};
  for (std::uint32_t i = 0; i < gate.n_params; ++i) angles[i] = params[i];
  out.gate(gate.kind, angles, std::span(qubits, gate.n_qubits));
}

std::span<const QasmBuiltin> qasm2_builtins() { return kBuiltins; }

}  // namespace ov_ir
