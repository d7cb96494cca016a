// Gate cancellation and rotation merging on the working DAG, through its editing primitives.
#include "ov/compiler/passes/cancellation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>

#include "ov/common/interrupt.h"

namespace ov_compiler {
namespace {

using ov_ir::DagGraph;
using ov_ir::OpKind;
using ov_ir::QuantumDAG;
using ov_ir::QuantumOp;
using ov_ir::WireType;

// The target of the first edge in n's outgoing list labelled with qubit q.
std::uint32_t successor(const QuantumDAG& dag, std::uint32_t n, std::uint64_t q) {
  const DagGraph& g = dag.graph();
  std::uint32_t out = ov_ir::kNoIndex;
  g.for_each_out(n, [&](std::uint32_t e) {
    const auto& w = g.edge(e).weight;
    if (out == ov_ir::kNoIndex && w.kind() == WireType::Kind::Qubit && w.index() == q) {
      out = g.edge(e).target;
    }
  });
  return out;
}

// The restart rule tries nodes from the start of a fresh topological order after every
// rewrite, and takes the first that has a partner. Whether a node has a partner depends only on
// what follows it, which a rewrite changes only for the predecessors of the rewritten nodes (and
// a merged node). So the worklist keeps the order itself up to date instead of taking it afresh,
// and tries again only those nodes; every other node keeps its verdict.
//
// The order is the reversed finish list of a depth-first walk, so each node's walk subtree is a
// contiguous range of it, starting at the node (its extent). A rewrite removes n and its partner
// m and rewires each predecessor of n, on its own wire, to what followed m (through the merged
// node, when a pair of rotations merges); the new edges are the newest, which the walk takes
// last. Up to the moment the walk first reached n, it goes exactly as before, so everything past
// n's extent stays. Once the nearest node on the walk's path to n whose subtree holds every
// predecessor of n is done, the walk has met the same nodes as before (each of m's successors is
// still reached through some predecessor) and goes on exactly as before, so everything ahead of
// that node stays too. Only the stretch between them can change, and walking it again, resumed
// with that path on the stack and everything outside counting as met, gives the new order there;
// where that walk rejoins the old one below n, the rest is kept as it stands (`drain`). Rewrites
// that provably leave the order as it was (`check_rewrite`) skip even that.
class Worklist {
 public:
  explicit Worklist(const QuantumDAG& dag) {
    const DagGraph& g = dag.graph();
    for (std::uint32_t v = g.bound(); v-- > 0;) refresh(g, v);
    for (auto v : dag.input_nodes()) at_[v].boundary = kInput;
    for (auto v : dag.output_nodes()) at_[v].boundary = kOutput;
    ov::interrupt_point();
    // The walk of QuantumDAG::topological_order (depth first from every node in index order, a
    // node's outgoing edges oldest first, the reversed finish list), repeated here because this
    // one also notes each node's parent in the walk and its extent. Inputs stay in the order
    // (untried) so that the walk's roots have extents too; outputs, which end every path and
    // move nothing else, are left out.
    ++epoch_;
    finish_.clear();
    placed_ = 0;
    hi_ = kNone;
    for (std::uint32_t start = 0; start < at_.size(); ++start) {
      const Slot& s = at_[start];
      if (!s.live || s.mark >= 2 * epoch_ || s.boundary == kOutput) continue;
      meet(start, kNone);
      drain<true>(0);
    }
    order_.assign(finish_.size(), kNone);
    place(static_cast<std::uint32_t>(finish_.size()));
  }

  // Copies node v's outgoing list (or its absence) from the graph into the walk's own compact
  // copy, which the walk reads instead of the graph's much larger slots.
  void refresh(const DagGraph& g, std::uint32_t v) {
    if (v >= at_.size()) at_.resize(v + 1);
    Slot& s = at_[v];
    s.live = g.contains(v);
    s.first_out = s.live ? g.first_out(v) : kNone;
    s.n_out = 0;
    if (!s.live) return;
    for (std::uint32_t e = s.first_out; e != kNone; e = g.edge(e).next_out) {
      if (e >= edges_.size()) edges_.resize(e + 1);
      edges_[e] = {g.edge(e).target, g.edge(e).next_out};
      if (s.n_out < 2) s.out[s.n_out] = g.edge(e).target;
      s.n_out = static_cast<std::uint8_t>(std::min(s.n_out + 1, 3));
    }
  }

  // The node from which the walk first reached v (kNoIndex for where it started).
  std::uint32_t parent(std::uint32_t v) const { return at_[v].parent; }
  void set_parent(std::uint32_t v, std::uint32_t p) { at_[v].parent = p; }

  // The stretch of the order a rewrite of n may change: from the nearest node on the walk's
  // path to n whose walk subtree holds every predecessor of n (so that, once it is done, the
  // walk has met all it met before; with no such node, from the start) to the end of n's
  // extent, with that path down to n's parent. Taken before the rewrite, while n's place is
  // still known.
  struct Stretch {
    std::uint32_t lo = 0, hi = 0;
    std::uint32_t at = 0;  // the rewritten gate's place
    bool from_start = false;
    std::vector<std::uint32_t> path;  // outermost first
  };
  void stretch(std::uint32_t n, std::span<const std::uint32_t> preds, Stretch& out) const {
    const auto holds_all = [&](std::uint32_t v) {
      return std::all_of(preds.begin(), preds.end(), [&](std::uint32_t p) {
        return at_[v].pos <= at_[p].pos && at_[p].pos < at_[v].pos + at_[v].extent;
      });
    };
    out.path.clear();
    out.from_start = true;
    for (std::uint32_t v = at_[n].parent; v != kNone; v = at_[v].parent) {
      out.path.push_back(v);
      if (holds_all(v)) {
        out.from_start = false;
        break;
      }
    }
    std::reverse(out.path.begin(), out.path.end());
    out.lo = out.from_start ? 0 : at_[out.path.front()].pos;
    out.hi = at_[n].pos + at_[n].extent;
    out.at = at_[n].pos;
  }

  // Walks the stretch again once the rewrite is done (and its nodes refreshed): the walk
  // resumes with the path on its stack, every node outside the stretch counting as met.
  void rewalk(const Stretch& s) {
    // Each rewalk is bounded by its stretch, but many of them add up between tries.
    rewalked_ += s.hi - s.lo;
    if (rewalked_ >= (1u << 22)) {
      rewalked_ = 0;
      ov::interrupt_point();
    }
    ++epoch_;
    finish_.clear();
    placed_ = 0;
    hi_ = s.hi;
    below_ = s.at;
    ends_.clear();
    for (const auto v : s.path) {
      at_[v].mark = 2 * epoch_;
      ends_.push_back(at_[v].pos + at_[v].extent);
    }
    for (const auto v : s.path) open(v);
    drain<false>(s.lo);
    if (s.from_start) {
      // The walk then starts again from every later node in index order that it has not met
      // (inputs, in a DAG built gate by gate); each is in the stretch.
      roots_.clear();
      for (std::uint32_t i = s.lo; i < s.hi; ++i) {
        const std::uint32_t v = order_[i];
        if (v != kNone && v > s.path.front() && at_[v].pos == i) roots_.push_back(v);
      }
      std::sort(roots_.begin(), roots_.end());
      for (const auto v : roots_) {
        if (!at_[v].live || !unmet<false>(at_[v], s.lo, hi_)) continue;
        meet(v, kNone);
        drain<false>(s.lo);
      }
    }
    OV_REQUIRE(finish_.size() <= hi_ - s.lo, "rewalked stretch outgrew its range");
    // The walked nodes go right in front of the subtrees kept; the room left over comes first.
    place(hi_);
    for (std::uint32_t i = s.lo; i + finish_.size() < hi_; ++i) order_[i] = kNone;
    // The path's extents still end where they did: what they hold beyond the stretch was
    // walked before n was reached and stays.
    for (std::size_t i = 0; i < s.path.size(); ++i) {
      at_[s.path[i]].extent = ends_[i] - at_[s.path[i]].pos;
    }
    if (walked_ <= hi_) {
      // The walk's front goes back to the stretch's start, and passes over what is settled.
      walked_ = std::min(walked_, s.lo);
    } else {
      // The front is past the nodes walked (so as not to pass again over the subtrees kept):
      // what of them waits for a try goes on the queue.
      for (const auto v : finish_) {
        if (!at_[v].settled && !at_[v].boundary) queue(v);
      }
    }
  }

  // The next node to try, kNoIndex when none is left: the earliest of the queued nodes and
  // the first untried one at or after the walk's front.
  std::uint32_t next() {
    if (++tried_ % 4096 == 0) ov::interrupt_point();
    for (;;) {
      while (!retry_.empty()) {
        const auto [p, n] = retry_.front();
        const Slot& s = at_[n];
        if (s.live && s.pos == p && !s.settled) break;
        std::pop_heap(retry_.begin(), retry_.end(), std::greater<>());
        retry_.pop_back();
      }
      if (!retry_.empty() && retry_.front().first < walked_) {
        std::pop_heap(retry_.begin(), retry_.end(), std::greater<>());
        const std::uint32_t n = retry_.back().second;
        retry_.pop_back();
        return n;
      }
      if (walked_ >= order_.size()) return ov_ir::kNoIndex;
      const std::uint32_t at = walked_++, n = order_[at];
      if (n == kNone) continue;
      const Slot& s = at_[n];
      if (s.live && s.pos == at && !s.settled && !s.boundary) return n;
    }
  }
  // n has no partner while what follows it stays.
  void settle(std::uint32_t n) { at_[n].settled = 1; }
  void retry(std::uint32_t n) {
    at_[n].settled = 0;
    queue(n);
  }
  // A new node takes the place of `old` in the order.
  void take_place(std::uint32_t node, std::uint32_t old) {
    Slot& s = at_[node];
    s.pos = at_[old].pos;
    s.parent = at_[old].parent;
    s.extent = at_[old].extent;
    s.settled = 0;
    s.boundary = 0;
    order_[s.pos] = node;
  }

 private:
  static constexpr std::uint32_t kNone = ov_ir::kNoIndex;
  static constexpr std::uint8_t kInput = 1, kOutput = 2;
  // What the walk keeps per node slot, together so that visiting a node touches one place.
  struct Slot {
    std::uint32_t pos = kNone;     // place in the order
    std::uint32_t parent = kNone;  // the node the walk first reached it from
    // Length of its walk subtree's range in the order; while a walk is inside that subtree,
    // the finish list's length when the walk met it.
    std::uint32_t extent = 0;
    std::uint32_t mark = 0;           // 2e: met by the walk of epoch e; 2e + 1: finished by it
    std::uint32_t first_out = kNone;  // its newest outgoing edge, in `edges_`
    std::uint32_t out[2] = {kNone, kNone};  // the targets of its two newest outgoing edges
    std::uint8_t n_out = 0;                 // how many outgoing edges it has; 3 for three or more
    std::uint8_t settled = 0, live = 0, boundary = 0;
  };
  struct Link {
    std::uint32_t target = kNone, next = kNone;
  };

  void queue(std::uint32_t n) {
    retry_.emplace_back(at_[n].pos, n);
    std::push_heap(retry_.begin(), retry_.end(), std::greater<>());
  }
  // Whether the walk under way has still to meet t: anywhere for a whole walk, inside [lo, hi)
  // of the order for a rewalk (outputs have no place, so a rewalk never meets them).
  template <bool kWhole>
  bool unmet(const Slot& s, std::uint32_t lo, std::uint32_t hi) const {
    if constexpr (kWhole) {
      return s.mark < 2 * epoch_ && s.boundary != kOutput;
    } else {
      return s.mark < 2 * epoch_ && s.pos - lo < hi - lo;
    }
  }
  // Opens v's frame: its targets, oldest edge first (the walk takes them in that order).
  void open(std::uint32_t v) {
    const Slot& s = at_[v];
    const auto begin = static_cast<std::uint32_t>(kids_.size());
    if (s.n_out <= 2) [[likely]] {  // without a look into the edge copy
      if (s.n_out == 2) kids_.push_back(s.out[1]);
      if (s.n_out >= 1) kids_.push_back(s.out[0]);
    } else {
      open_wide(s.first_out, begin);
    }
    frames_.push_back({v, begin, begin, static_cast<std::uint32_t>(kids_.size())});
  }
  [[gnu::noinline]] void open_wide(std::uint32_t first_out, std::uint32_t begin) {
    for (std::uint32_t e = first_out; e != kNone; e = edges_[e].next) {
      kids_.push_back(edges_[e].target);
    }
    std::reverse(kids_.begin() + begin, kids_.end());
  }
  // The walk meets v, reached from `from`.
  void meet(std::uint32_t v, std::uint32_t from) {
    Slot& s = at_[v];
    s.mark = 2 * epoch_;
    s.parent = from;
    s.extent = placed_;
    open(v);
  }
  // Runs the walk until no frame is open, appending to the finish list. A rewalk that meets,
  // before it has finished anything, a node t below the rewritten gate whose extent ends where
  // the stretch does, keeps t's whole subtree as it stands: nothing of that range is met yet
  // (what is met is on the walk's path, so it reaches t), and everything it leads out to lies
  // past the stretch or in a subtree kept the same way, so walking it would go exactly as
  // before. The stretch then ends at t.
  template <bool kWhole>
  void drain(std::uint32_t lo) {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next < f.end) {
        const std::uint32_t t = kids_[f.next++], v = f.node;
        Slot& s = at_[t];
        if (!unmet<kWhole>(s, lo, hi_)) continue;
        if (!kWhole && finish_.empty() && s.pos > below_ && s.pos + s.extent == hi_) {
          s.mark = 2 * epoch_ + 1;
          s.parent = v;
          placed_ += s.extent;
          hi_ = s.pos;
          continue;
        }
        meet(t, v);
        continue;
      }
      Slot& s = at_[f.node];
      s.mark = 2 * epoch_ + 1;
      s.extent = placed_ - s.extent + 1;
      finish_.push_back(f.node);
      ++placed_;
      kids_.resize(f.begin);
      frames_.pop_back();
    }
  }
  // Writes the reversed finish list into the order, ending right before position `end`.
  void place(std::uint32_t end) {
    const auto count = static_cast<std::uint32_t>(finish_.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t v = finish_[i];
      order_[end - 1 - i] = v;
      at_[v].pos = end - 1 - i;
    }
  }

  std::vector<Slot> at_;
  std::vector<std::uint32_t> order_, finish_, ends_;
  std::vector<std::uint32_t> roots_;
  std::vector<Link> edges_;
  // The walk's open frames: a node and the range of `kids_` holding its targets, the next to
  // take first.
  struct Frame {
    std::uint32_t node, begin, next, end;
  };
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> kids_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> retry_;  // (position, node), a min-heap
  std::uint32_t walked_ = 0, epoch_ = 0;
  // The walk under way: positions its finished nodes and kept subtrees take up, the end of the
  // stretch it still walks (kNone for a whole walk), and the rewritten gate's place.
  std::uint32_t placed_ = 0, hi_ = kNone, below_ = 0;
  std::uint64_t tried_ = 0, rewalked_ = 0;
};

// Whether rewriting n and its partner m leaves the topological order as it was, less the two
// and with a merged node (`merged`) in n's place; if so, `heir` is the node the walk used to
// reach first through m and now reaches first from where it reached n (kNoIndex for none).
// The walk reaches n from a predecessor p, goes on to m, and from m to those of m's successors
// it had not met yet (the heirs). Afterwards p's newest edge, taken last, leads where m did.
// - No heir: the pair led the walk nowhere new. Each rewired predecessor's new edge, taken
//   when that predecessor is done, reaches a node already met, and a merged node is new only
//   where p's newest edge met n.
// - One heir, reached on the wire of p's single edge into n, which was p's newest: the walk
//   reaches it at the same point as before.
// Anything else may make the walk meet nodes in another order.
struct Rewrite {
  bool keeps_order;
  std::uint32_t heir;
};

Rewrite check_rewrite(const QuantumDAG& dag, const Worklist& work, std::uint32_t n, std::uint32_t m,
                      bool merged) {
  const DagGraph& g = dag.graph();
  std::uint32_t heir = ov_ir::kNoIndex, heirs = 0;
  g.for_each_out(m, [&](std::uint32_t e) {
    const std::uint32_t t = g.edge(e).target;
    if (!dag.is_boundary_node(t) && work.parent(t) == m) {
      ++heirs;
      heir = t;
    }
  });
  if (heirs == 0 && !merged) return {true, heir};
  const std::uint32_t p = work.parent(n);
  if (heirs > 1 || p == ov_ir::kNoIndex) return {false, heir};
  const std::uint32_t newest = g.first_out(p);
  if (g.edge(newest).target != n) return {false, heir};
  std::uint32_t edges_into_n = 0;
  g.for_each_out(p, [&](std::uint32_t e) { edges_into_n += g.edge(e).target == n; });
  if (edges_into_n != 1) return {false, heir};
  const bool on_that_wire = heirs == 0 || successor(dag, m, g.edge(newest).weight.index()) == heir;
  return {on_that_wire, heir};
}

// Brings the walk up to date once n and m have left the graph (a merged node in n's place is
// refreshed by the caller): the predecessors are tried again, and the stretch the rewrite may
// have reordered is walked again unless the rewrite kept the order, in which case its heir is
// now reached from `heir_parent`.
void after_rewrite(const QuantumDAG& dag, Worklist& work, std::uint32_t n, std::uint32_t m,
                   std::span<const std::uint32_t> preds, const Rewrite& how,
                   std::uint32_t heir_parent, const Worklist::Stretch& stretch) {
  const DagGraph& g = dag.graph();
  work.refresh(g, n);
  work.refresh(g, m);
  for (const auto p : preds) {
    work.refresh(g, p);
    if (!dag.is_boundary_node(p)) work.retry(p);
  }
  if (!how.keeps_order) {
    work.rewalk(stretch);
  } else if (how.heir != ov_ir::kNoIndex) {
    work.set_parent(how.heir, heir_parent);
  }
}

// The nodes right before n on its wires, each once, inputs included.
void predecessors(const QuantumDAG& dag, std::uint32_t n, std::vector<std::uint32_t>& out) {
  const DagGraph& g = dag.graph();
  out.clear();
  g.for_each_in(n, [&](std::uint32_t e) {
    const std::uint32_t p = g.edge(e).source;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  });
}

// The node n cancels with: the next operation on all of n's wires, on the same qubits in the
// same order, of n's inverse kind.
std::uint32_t partner(const QuantumDAG& dag, std::uint32_t n) {
  const DagGraph& g = dag.graph();
  const QuantumOp& op = g[n];
  const auto inverse = inverse_kind(op.op_type.kind());
  if (!inverse || !ov_ir::matches_arity(op)) return ov_ir::kNoIndex;
  std::uint32_t match = ov_ir::kNoIndex;
  g.for_each_out(n, [&](std::uint32_t e) {
    const std::uint32_t m = g.edge(e).target;
    if (match != ov_ir::kNoIndex || dag.is_boundary_node(m)) return;
    const QuantumOp& other = g[m];
    if (!(other.qubits == op.qubits) || other.op_type.kind() != *inverse) return;
    if (op.qubits.size() >= 2) {
      for (auto q : op.qubits) {
        if (successor(dag, n, q) != m) return;
      }
    }
    match = m;
  });
  return match;
}

// The merged angle of two rotations about one axis, reduced to [-pi, pi]; nullopt for a free
// angle.
std::optional<double> merged_angle(const QuantumOp& a, const QuantumOp& b) {
  constexpr double kPi = 3.141592653589793, kTwoPi = 6.283185307179586;
  const auto x = a.op_type.parameters()[0].try_evaluate();
  const auto y = b.op_type.parameters()[0].try_evaluate();
  if (!x || !y) return std::nullopt;
  double r = std::fmod(*x + *y, kTwoPi);
  if (r > kPi) {
    r -= kTwoPi;
  } else if (r < -kPi) {
    r += kTwoPi;
  }
  return r;
}

// The rotation after n that merges with it, or kNoIndex.
std::uint32_t rotation_partner(const QuantumDAG& dag, std::uint32_t n) {
  const DagGraph& g = dag.graph();
  const QuantumOp& op = g[n];
  const OpKind kind = op.op_type.kind();
  if ((kind != OpKind::Rx && kind != OpKind::Ry && kind != OpKind::Rz) || op.qubits.size() != 1) {
    return ov_ir::kNoIndex;
  }
  const std::uint32_t m = successor(dag, n, op.qubits[0]);
  if (m == ov_ir::kNoIndex || dag.is_boundary_node(m)) return ov_ir::kNoIndex;
  const QuantumOp& next = g[m];
  if (next.qubits.size() != 1 || next.qubits[0] != op.qubits[0] || next.op_type.kind() != kind) {
    return ov_ir::kNoIndex;
  }
  return m;
}

}  // namespace

std::optional<OpKind> inverse_kind(OpKind kind) {
  switch (kind) {
    case OpKind::H:
    case OpKind::X:
    case OpKind::Y:
    case OpKind::Z:
    case OpKind::CNOT:
    case OpKind::CZ:
    case OpKind::CY:
    case OpKind::SWAP:
      return kind;
    case OpKind::S:
      return OpKind::Sdg;
    case OpKind::Sdg:
      return OpKind::S;
    case OpKind::T:
      return OpKind::Tdg;
    case OpKind::Tdg:
      return OpKind::T;
    case OpKind::SX:
      return OpKind::SXdg;
    case OpKind::SXdg:
      return OpKind::SX;
    default:
      return std::nullopt;
  }
}

PassResult GateCancellationPass::run(QuantumDAG& dag) {
  Worklist work(dag);
  Worklist::Stretch stretch;
  std::vector<std::uint32_t> preds;
  for (std::uint32_t n = work.next(); n != ov_ir::kNoIndex; n = work.next()) {
    const std::uint32_t m = partner(dag, n);
    if (m == ov_ir::kNoIndex) {
      work.settle(n);
      continue;
    }
    const Rewrite how = check_rewrite(dag, work, n, m, false);
    const std::uint32_t from = work.parent(n);
    predecessors(dag, n, preds);
    if (!how.keeps_order) work.stretch(n, preds, stretch);
    dag.remove_node(n);
    dag.remove_node(m);
    after_rewrite(dag, work, n, m, preds, how, from, stretch);
  }
  return std::nullopt;
}

PassResult RotationMergingPass::run(QuantumDAG& dag) {
  Worklist work(dag);
  Worklist::Stretch stretch;
  std::vector<std::uint32_t> preds;
  const DagGraph& g = dag.graph();
  for (std::uint32_t n = work.next(); n != ov_ir::kNoIndex; n = work.next()) {
    const std::uint32_t m = rotation_partner(dag, n);
    const auto r = m == ov_ir::kNoIndex ? std::nullopt : merged_angle(g[n], g[m]);
    if (!r) {
      work.settle(n);
      continue;
    }
    const OpKind kind = g[n].op_type.kind();
    const std::uint64_t wire[1] = {g[n].qubits[0]};
    std::uint32_t heir_parent = work.parent(n);
    predecessors(dag, n, preds);
    Rewrite how;
    if (std::abs(*r) < 1e-12) {
      how = check_rewrite(dag, work, n, m, false);
      if (!how.keeps_order) work.stretch(n, preds, stretch);
      dag.remove_node(n);
      dag.remove_node(m);
    } else {
      const ov_ir::Parameter angle[1] = {ov_ir::Parameter::constant(*r)};
      ov_ir::OpType merged(kind, angle);
      if (merged == g[n].op_type) {  // the pair already carries the merged angle
        work.settle(n);
        continue;
      }
      how = check_rewrite(dag, work, n, m, true);
      if (!how.keeps_order) work.stretch(n, preds, stretch);
      const std::uint32_t joined = dag.insert_before(n, QuantumOp(std::move(merged), wire));
      work.refresh(g, joined);
      work.take_place(joined, n);
      dag.remove_node(n);
      dag.remove_node(m);
      work.refresh(g, joined);
      work.retry(joined);
      heir_parent = joined;
    }
    after_rewrite(dag, work, n, m, preds, how, heir_parent, stretch);
  }
  return std::nullopt;
}

}  // namespace ov_compiler
