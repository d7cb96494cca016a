// Two-qubit block resynthesis. A block is what a sweep collects on one pair of wires: the gates
// of a CNOT on the pair, every later gate on the pair, and the one-qubit gates that lead into
// it. Anything else touching either wire closes the block on both, so every gate between a
// block's first and last entry that touches its wires belongs to it, and the block can be
// written out again at the place of its last entry.
#include <algorithm>
#include <cmath>

#include "ov/common/interrupt.h"
#include "ov/compiler/level3/optimize.h"
#include "ov/compiler/level3/unroll.h"
#include "ov/compiler/passes/kak.h"

namespace ov_compiler::level3 {
namespace {

struct Block {
  std::uint32_t a = 0, b = 0;
  std::vector<std::uint32_t> ops;
  std::uint32_t cnots = 0;
};

// The block's matrix in the basis with wire a as the more significant bit; each gate acts on
// the rows of the running product.
Mat4 block_matrix(const Circuit& c, const Block& blk) {
  Mat4 u{};
  for (int i = 0; i < 4; ++i) u[5 * i] = 1.0;
  for (const auto i : blk.ops) {
    const Op& op = c.ops[i];
    if (op.code == Code::CX) {
      // CNOT(a, b) exchanges rows 2 and 3; CNOT(b, a) rows 1 and 3.
      const int r = op.q0 == blk.a ? 2 : 1;
      for (int col = 0; col < 4; ++col) std::swap(u[4 * r + col], u[12 + col]);
      continue;
    }
    // m on wire a mixes rows (0, 2) and (1, 3); on wire b rows (0, 1) and (2, 3).
    const int stride = op.q0 == blk.a ? 2 : 1;
    const int firsts[2] = {0, op.q0 == blk.a ? 1 : 2};
    for (const int r0 : firsts) {
      const int r1 = r0 + stride;
      for (int col = 0; col < 4; ++col) {
        const cdouble x = u[4 * r0 + col], y = u[4 * r1 + col];
        u[4 * r0 + col] = op.m[0] * x + op.m[1] * y;
        u[4 * r1 + col] = op.m[2] * x + op.m[3] * y;
      }
    }
  }
  return u;
}

// A diagonal block is Rz(α) ⊗ Rz(β) · Rzz(γ) up to phase, and Rzz(γ) = CNOT·Rz(γ)·CNOT: at most
// two CNOTs and three phase gates, where a general synthesis would surround them with four
// arbitrary one-qubit gates. Any representatives of the entries' phases solve the system, since
// the gates reproduce the phases exactly.
bool diagonal_block(const Mat4& u, std::uint32_t a, std::uint32_t b, Circuit& out) {
  for (int i = 0; i < 16; ++i) {
    if (i % 5 != 0 && std::abs(u[i]) > kExact) return false;
  }
  const double t01 = std::arg(u[5] * std::conj(u[0])), t10 = std::arg(u[10] * std::conj(u[0])),
               t11 = std::arg(u[15] * std::conj(u[0]));
  const double alpha = 0.5 * (t10 + t11 - t01), beta = 0.5 * (t01 + t11 - t10),
               gamma = 0.5 * (t01 + t10 - t11);
  out.u(a, rz_matrix(alpha));
  out.u(b, rz_matrix(beta));
  if (std::abs(std::remainder(gamma, 2.0 * 3.141592653589793)) > kExact) {
    out.cx(a, b);
    out.u(b, rz_matrix(gamma));
    out.cx(a, b);
  }
  return true;
}

}  // namespace

bool consolidate_blocks(Circuit& c) {
  std::vector<Block> blocks;
  std::vector<std::uint32_t> open(c.n_qubits, kNone);
  std::vector<std::vector<std::uint32_t>> leading(c.n_qubits);
  // The replacement of each resynthesised block, written where its last entry stood.
  std::vector<std::pair<std::uint32_t, std::vector<Op>>> replacements;
  Circuit scratch;
  scratch.n_qubits = c.n_qubits;

  auto close = [&](std::uint32_t id) {
    if (id == kNone) return;
    Block& blk = blocks[id];
    open[blk.a] = open[blk.b] = kNone;
    if (blk.cnots >= 2) {
      const Mat4 u = block_matrix(c, blk);
      if (static_cast<std::uint32_t>(cnot_cost(u)) < blk.cnots) {
        scratch.ops.clear();
        bool made = diagonal_block(u, blk.a, blk.b, scratch);
        if (!made) {
          if (auto seq = synthesize_two_qubit_checked(u, blk.a, blk.b, ThreeCnotForm::Aligned)) {
            append_sequence(scratch, *seq);
            made = true;
          }
        }
        if (made && scratch.count(Code::CX) < blk.cnots) {
          for (const auto i : blk.ops) c.ops[i].code = Code::Dead;
          replacements.emplace_back(blk.ops.back(), scratch.ops);
        }
      }
    }
    blk.ops = {};
  };
  auto end_wire = [&](std::uint32_t q) {
    close(open[q]);
    leading[q].clear();
  };

  for (std::uint32_t i = 0; i < c.ops.size(); ++i) {
    if ((i & 1023) == 0) ov::interrupt_point();
    const Op& op = c.ops[i];
    switch (op.code) {
      case Code::U:
        if (open[op.q0] != kNone) {
          blocks[open[op.q0]].ops.push_back(i);
        } else {
          leading[op.q0].push_back(i);
        }
        break;
      case Code::Rz:
        end_wire(op.q0);
        break;
      case Code::Native:
        end_wire(op.q0);
        end_wire(op.q1);
        break;
      case Code::Other:
        for (auto q : c.other_qubits(op)) end_wire(static_cast<std::uint32_t>(q));
        break;
      case Code::CX: {
        const std::uint32_t a = op.q0, b = op.q1;
        if (open[a] != kNone && open[a] == open[b]) {
          blocks[open[a]].ops.push_back(i);
          ++blocks[open[a]].cnots;
          break;
        }
        close(open[a]);
        close(open[b]);
        Block blk{a, b, {}, 1};
        blk.ops = std::move(leading[a]);
        blk.ops.insert(blk.ops.end(), leading[b].begin(), leading[b].end());
        blk.ops.push_back(i);
        leading[a].clear();
        leading[b].clear();
        open[a] = open[b] = static_cast<std::uint32_t>(blocks.size());
        blocks.push_back(std::move(blk));
        break;
      }
      case Code::Dead:
        break;
    }
  }
  for (std::uint32_t q = 0; q < c.n_qubits; ++q) close(open[q]);
  if (replacements.empty()) return false;

  // The block lists hold leading gates out of order, so replacements are sorted by position.
  std::sort(replacements.begin(), replacements.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Op> out;
  out.reserve(c.ops.size());
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < c.ops.size(); ++i) {
    if (next < replacements.size() && replacements[next].first == i) {
      const auto& seq = replacements[next++].second;
      out.insert(out.end(), seq.begin(), seq.end());
      continue;
    }
    if (c.ops[i].code != Code::Dead) out.push_back(c.ops[i]);
  }
  c.ops = std::move(out);
  return true;
}

}  // namespace ov_compiler::level3
