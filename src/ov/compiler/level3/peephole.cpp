// The peephole sweep. Operations are appended to an output list one by one; each output entry
// keeps, per wire, the entry before it on that wire, so the tail of every wire is a stack: a
// new operation merges into or cancels against what the walk back along its wires finds, and
// a removal leaves the entries before it as the new tails.
#include <algorithm>

#include "ov/common/interrupt.h"
#include "ov/compiler/level3/optimize.h"

namespace ov_compiler::level3 {
namespace {

// How far a walk back along a wire looks through gates that commute with the new one: enough
// for the phase and X-rotation chains of arithmetic and Trotter circuits, small enough to keep
// a sweep linear.
constexpr int kLookBack = 12;

struct Sweep {
  Circuit& c;
  std::vector<Op> out;
  std::vector<std::uint32_t> prev0, prev1;  // per output entry: the entry before it on q0, q1
  std::vector<std::uint32_t> tail;          // per wire: its last live entry
  bool changed = false;

  explicit Sweep(Circuit& circuit) : c(circuit), tail(circuit.n_qubits, kNone) {
    out.reserve(circuit.ops.size());
    prev0.reserve(circuit.ops.size());
    prev1.reserve(circuit.ops.size());
  }

  std::uint32_t prev_on(std::uint32_t k, std::uint32_t q) const {
    return out[k].q0 == q ? prev0[k] : prev1[k];
  }
  void set_prev_on(std::uint32_t k, std::uint32_t q, std::uint32_t p) {
    (out[k].q0 == q ? prev0[k] : prev1[k]) = p;
  }
  // Takes entry k off wire q; `after` is the entry following it there (kNone: k is the tail).
  void unlink(std::uint32_t k, std::uint32_t q, std::uint32_t after) {
    const std::uint32_t p = prev_on(k, q);
    if (after == kNone) {
      tail[q] = p;
    } else {
      set_prev_on(after, q, p);
    }
  }
  void remove_one_qubit(std::uint32_t k, std::uint32_t after) {
    unlink(k, out[k].q0, after);
    out[k].code = Code::Dead;
    changed = true;
  }

  void append(const Op& op) {
    const std::uint32_t k = static_cast<std::uint32_t>(out.size());
    out.push_back(op);
    prev0.push_back(kNone);
    prev1.push_back(kNone);
    if (op.code == Code::Other) {
      for (auto q : c.other_qubits(op)) tail[q] = k;  // a wall: walks stop here
      return;
    }
    prev0[k] = tail[op.q0];
    tail[op.q0] = k;
    if (op.code == Code::CX || op.code == Code::Native) {
      prev1[k] = tail[op.q1];
      tail[op.q1] = k;
    }
  }

  // Folds the phase of a diagonal matrix into the free angle of entry k.
  void absorb_phase(std::uint32_t k, const Matrix2& diag) {
    c.angles[out[k].aux] = add_constant(c.angles[out[k].aux], diagonal_angle(diag));
    changed = true;
  }

  void one_qubit(const Op& op) {
    const std::uint32_t q = op.q0;
    const bool diag = is_diagonal(op.m), x_like = !diag && is_x_like(op.m);
    std::uint32_t after = kNone;
    std::uint32_t k = tail[q];
    for (int steps = 0; k != kNone && steps < kLookBack; ++steps) {
      Op& o = out[k];
      if (o.code == Code::U) {
        // Directly after (steps == 0) anything fuses; further back only a gate of the same
        // shape, since only those commute with what lies between.
        if (steps == 0 || (diag && is_diagonal(o.m)) || (x_like && is_x_like(o.m))) {
          o.m = multiply(op.m, o.m);
          changed = true;
          if (is_identity(o.m)) remove_one_qubit(k, after);
          return;
        }
        break;
      }
      if (o.code == Code::Rz) {
        if (diag) {
          absorb_phase(k, op.m);
          return;
        }
        break;
      }
      // A CNOT lets phase gates pass its control and X rotations its target.
      if (o.code != Code::CX || !((diag && o.q0 == q) || (x_like && o.q1 == q))) break;
      after = k;
      k = prev_on(k, q);
    }
    if (is_identity(op.m)) {
      changed = true;
      return;
    }
    append(op);
  }

  void free_rz(const Op& op) {
    const std::uint32_t q = op.q0;
    std::uint32_t after = kNone;
    std::uint32_t k = tail[q];
    for (int steps = 0; k != kNone && steps < kLookBack; ++steps) {
      Op& o = out[k];
      if (o.code == Code::Rz) {
        if (!merge_stays_shallow(c.angles[o.aux], c.angles[op.aux])) break;
        c.angles[o.aux] = add(c.angles[o.aux], c.angles[op.aux]);
        changed = true;
        return;
      }
      if (o.code == Code::U) {
        if (is_diagonal(o.m)) {  // the earlier phase gate becomes the rotation
          const Matrix2 m = o.m;
          o.code = Code::Rz;
          o.aux = op.aux;
          absorb_phase(k, m);
          return;
        }
        break;
      }
      if (o.code != Code::CX || o.q0 != q) break;
      after = k;
      k = prev_on(k, q);
    }
    (void)after;
    append(op);
  }

  // The first CNOT on (c, t) that the walk back along `wire` reaches through gates commuting
  // with a CNOT on (c, t), and the entry after it on that wire.
  std::pair<std::uint32_t, std::uint32_t> partner(std::uint32_t ctl, std::uint32_t tgt,
                                                  bool on_control) const {
    const std::uint32_t wire = on_control ? ctl : tgt;
    std::uint32_t after = kNone, k = tail[wire];
    for (int steps = 0; k != kNone && steps < kLookBack; ++steps) {
      const Op& o = out[k];
      if (o.code == Code::CX) {
        if (o.q0 == ctl && o.q1 == tgt) return {k, after};
        if (on_control ? o.q0 != ctl : o.q1 != tgt) break;  // shares the wire in the other role
      } else if (o.code == Code::U) {
        if (on_control ? !is_diagonal(o.m) : !is_x_like(o.m)) break;
      } else if (o.code != Code::Rz || !on_control) {
        break;
      }
      after = k;
      k = prev_on(k, wire);
    }
    return {kNone, kNone};
  }

  void cnot(const Op& op) {
    const auto [kc, after_c] = partner(op.q0, op.q1, true);
    if (kc != kNone) {
      const auto [kt, after_t] = partner(op.q0, op.q1, false);
      if (kt == kc) {
        unlink(kc, op.q0, after_c);
        unlink(kc, op.q1, after_t);
        out[kc].code = Code::Dead;
        changed = true;
        return;
      }
    }
    append(op);
  }

  void run() {
    std::uint64_t count = 0;
    for (const Op& op : c.ops) {
      if ((++count & 4095) == 0) ov::interrupt_point();
      switch (op.code) {
        case Code::U:
          one_qubit(op);
          break;
        case Code::Rz:
          free_rz(op);
          break;
        case Code::CX:
          cnot(op);
          break;
        case Code::Other:
        case Code::Native:
          append(op);
          break;
        case Code::Dead:
          break;
      }
    }
    c.ops = std::move(out);
    c.compact();
  }
};

}  // namespace

bool peephole(Circuit& c) {
  Sweep sweep(c);
  sweep.run();
  return sweep.changed;
}

Score score(const Circuit& c) { return {c.count(Code::CX), c.depth(), c.ops.size()}; }

void optimize(Circuit& c) {
  // Each round is linear; rounds stop as soon as one gains nothing, which for the circuits
  // measured is after two or three. A round can trade depth for CNOTs, or resynthesise a block
  // into more one-qubit gates than it had, so the best point seen is kept.
  constexpr int kMaxRounds = 8;
  auto sweeps = [&] {
    for (int i = 0; i < kMaxRounds && peephole(c); ++i) {
    }
  };
  auto progress = [&] { return std::make_pair(c.count(Code::CX), c.ops.size()); };
  Circuit best;
  Score best_score;
  bool have_best = false;
  auto keep_if_best = [&] {
    const Score s = score(c);
    if (!have_best || s < best_score) {
      best = c;
      best_score = s;
      have_best = true;
    }
  };
  for (int round = 0; round < kMaxRounds; ++round) {
    const auto before = progress();
    sweeps();
    keep_if_best();
    consolidate_blocks(c);
    if (!(progress() < before)) break;
  }
  sweeps();
  keep_if_best();
  c = std::move(best);
}

}  // namespace ov_compiler::level3
