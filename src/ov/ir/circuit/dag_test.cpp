// Structural invariants of the DAG that Python cannot see: wires as paths, edge-list order,
// stable indices and predecessors.
#include "ov/ir/circuit/dag.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// Every qubit's edges form one path Input -> ... -> Output, and each operation node has exactly
// one incoming and one outgoing edge per qubit it acts on.
void expect_wires_are_paths(const QuantumDAG& dag) {
  const auto& g = dag.graph();
  for (std::uint64_t q = 0; q < dag.n_qubits(); ++q) {
    // Walks qubit q from its input node: each step must find exactly one outgoing edge whose label
    // has index q, and follows it to its target until q's output node is reached.
    std::uint32_t node = dag.input_nodes()[q];
    std::size_t steps = 0;
    while (node != dag.output_nodes()[q]) {
      std::uint32_t next = kNoIndex;
      int found = 0;
      g.for_each_out(node, [&](std::uint32_t e) {
        if (g.edge(e).weight.index() == q) {
          next = g.edge(e).target;
          ++found;
        }
      });
      ASSERT_EQ(found, 1) << "qubit " << q;
      node = next;
      // A path can pass through at most bound() nodes, so reaching that many steps means the walk
      // is looping; the ASSERT ends the loop instead of letting it spin.
      ASSERT_LT(++steps, g.bound());
    }
  }
  // The second check covers only the nodes topological_order() returns, counting, for each qubit a
  // node acts on, its incoming and outgoing edges labelled with that qubit.
  for (auto n : dag.topological_order()) {
    for (auto q : g[n].qubits) {
      int in = 0, out = 0;
      g.for_each_in(n, [&](std::uint32_t e) { in += g.edge(e).weight.index() == q; });
      g.for_each_out(n, [&](std::uint32_t e) { out += g.edge(e).weight.index() == q; });
      EXPECT_EQ(in, 1);
      EXPECT_EQ(out, 1);
    }
  }
}

// Three qubits take nodes 0 to 5 (input 2q, output 2q+1), joined by one edge per wire, so the
// first operation gets node 6.
TEST(QuantumDAG, FreshLayout) {
  QuantumDAG dag(3, 0);
  for (std::uint32_t q = 0; q < 3; ++q) {
    EXPECT_EQ(dag.input_nodes()[q], 2 * q);
    EXPECT_EQ(dag.output_nodes()[q], 2 * q + 1);
  }
  EXPECT_EQ(dag.graph().edge_count(), 3u);
  const std::uint64_t q0[] = {0};
  EXPECT_EQ(dag.add_op(OpType(OpKind::H), q0), 6u);
}

TEST(QuantumDAG, RandomCircuitsKeepWiresAsPaths) {
  // The fixed seed makes each of the 20 random circuits the same on every run.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    QuantumDAG dag(6, 2);
    for (int i = 0; i < 60; ++i) {
      std::vector<std::uint64_t> qs = {0, 1, 2, 3, 4, 5};
      std::shuffle(qs.begin(), qs.end(), rng);
      // k of 1, 2 or 3 picks X, CZ or CCX, acting on the first k entries of the shuffled list, so
      // its qubits are always distinct.
      const int k = 1 + static_cast<int>(rng() % 3);
      // About one step in five is a measurement of qs[0] into classical bit 0 or 1.
      if (rng() % 5 == 0) {
        dag.add_measure(qs[0], rng() % 2);
      } else {
        dag.add_op(OpType(k == 1   ? OpKind::X
                          : k == 2 ? OpKind::CZ
                                   : OpKind::CCX),
                   std::span<const std::uint64_t>(qs.data(), k));
      }
    }
    expect_wires_are_paths(dag);
    // Every one of the 60 steps adds a node, measurements included, and the expected count of 60
    // counts them all.
    EXPECT_EQ(dag.gate_count(), 60u);
  }
}

// Two CNOTs share both wires, so the second lists the first once per wire; the first's
// predecessors are only input nodes, which the empty result shows are left out.
TEST(QuantumDAG, PredecessorsListSharedNodeOncePerWire) {
  QuantumDAG dag(2, 0);
  const std::uint64_t q01[] = {0, 1};
  const auto first = dag.add_op(OpType(OpKind::CNOT), q01);
  const auto second = dag.add_op(OpType(OpKind::CNOT), q01);
  EXPECT_EQ(dag.predecessors(second), (std::vector<std::uint32_t>{first, first}));
  EXPECT_TRUE(dag.predecessors(first).empty());
  // The first CNOT's layer holds only it, because the second depends on it on both wires.
  EXPECT_EQ(dag.parallel_layers(), (std::vector<std::vector<std::uint32_t>>{{first}, {second}}));
}

// "a" enters with id 7 at n1; its later use with id 9 adds n3 to its node list but keeps 7.
// "hidden", reached only through Neg, is indexed too, with id 0. The names are listed in order of
// first use.
TEST(QuantumDAG, ParameterIndexKeepsFirstIdAndOrder) {
  QuantumDAG dag(1, 0);
  const std::uint64_t q0[] = {0};
  const std::vector<Parameter> a7 = {Parameter::variable("a", 7)};
  const std::vector<Parameter> b = {Parameter::variable("b", 1)};
  const std::vector<Parameter> a9 = {Parameter::variable("a", 9)};
  const std::vector<Parameter> expr = {
      Parameter::expr(ParameterExpr(ParameterExpr::Op::Neg, Parameter::variable("hidden")))};
  const auto n1 = dag.add_op(OpType(OpKind::Rx, a7), q0);
  dag.add_op(OpType(OpKind::Ry, b), q0);
  const auto n3 = dag.add_op(OpType(OpKind::Rz, a9), q0);
  const auto n4 = dag.add_op(OpType(OpKind::Rz, expr), q0);  // inside an expression too
  EXPECT_EQ(dag.parameters().ids(), (std::vector<std::pair<std::string, std::uint64_t>>{
                                        {"a", 7}, {"b", 1}, {"hidden", 0}}));
  EXPECT_EQ(dag.parameters().nodes("a"), (std::vector<std::uint32_t>{n1, n3}));
  EXPECT_EQ(dag.parameters().nodes("hidden"), (std::vector<std::uint32_t>{n4}));
}

// Worked values with x = 2 and y = -1: x*x + 1 gives 5, and U's slots become y = -1, 0.5*x = 1 and
// the constant 0.25.
TEST(QuantumDAG, VariablesInsideExpressionsAreListedUpdatedBoundAndUnlisted) {
  using Op = ParameterExpr::Op;
  const auto E = [](Op op, Parameter a, Parameter b) {
    return Parameter::expr(ParameterExpr(op, std::move(a), std::move(b)));
  };
  const Parameter x = Parameter::variable("x"), y = Parameter::variable("y", 3);
  QuantumDAG dag(2, 0);
  const std::uint64_t q0[] = {0}, q1[] = {1};
  // x twice in one slot is listed once; y keeps its id; a plain slot beside them as before.
  const std::vector<Parameter> sum = {E(Op::Add, E(Op::Mul, x, x), Parameter::constant(1.0))};
  const std::vector<Parameter> u = {y, E(Op::Mul, Parameter::constant(0.5), x),
                                    Parameter::constant(0.25)};
  const auto n1 = dag.add_op(OpType(OpKind::Rz, sum), q0);
  const auto n2 = dag.add_op(OpType(OpKind::U, u), q1);
  EXPECT_EQ(dag.parameters().ids(),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"x", 0}, {"y", 3}}));
  EXPECT_EQ(dag.parameters().nodes("x"), (std::vector<std::uint32_t>{n1, n2}));

  // The update goes on a copy, so the original keeps x and y free for the bind and removal checks
  // below.
  QuantumDAG updated = dag;
  updated.update_parameters(ParamValues({{"x", 2.0}, {"y", -1.0}}));
  EXPECT_EQ(updated.graph()[n1].op_type.parameters()[0], Parameter::constant(5.0));
  const std::vector<Parameter> u_now = {Parameter::constant(-1.0), Parameter::constant(1.0),
                                        Parameter::constant(0.25)};
  EXPECT_EQ(updated.graph()[n2].op_type, OpType(OpKind::U, u_now));
  // update_parameters writes the values into the operations but leaves the names indexed, unlike
  // bind.
  EXPECT_EQ(updated.parameter_names(), dag.parameter_names());
  // Binding only x leaves y free; binding y afterwards must give the same gate records as updating
  // both at once.
  const QuantumDAG bound = dag.bind(ParamValues({{"x", 2.0}}));
  EXPECT_EQ(bound.parameter_names(), std::vector<std::string>{"y"});
  EXPECT_EQ(bound.bind(ParamValues({{"y", -1.0}})).to_gate_records(), updated.to_gate_records());

  // Removing n1 drops it from x's node list; after n2 goes, no node names x or y, so the index is
  // empty.
  dag.remove_node(n1);
  EXPECT_EQ(dag.parameters().nodes("x"), std::vector<std::uint32_t>{n2});
  dag.remove_node(n2);
  EXPECT_TRUE(dag.parameters().empty());
}

// Only "p" is listed; "free", which appears only inside Neg, is still indexed, keeps its id 4 and
// comes after the listed names.
TEST(QuantumDAG, SavedFormsNeedNotListTheVariablesOfExpressions) {
  // Forms saved before such variables were listed still load, and list them after the others.
  const Parameter p = Parameter::variable("p"), free = Parameter::variable("free", 4);
  const std::vector<Parameter> e = {Parameter::expr(ParameterExpr(ParameterExpr::Op::Neg, free))};
  QuantumDAG dag(1, 0);
  const std::uint64_t q0[] = {0};
  dag.add_op(OpType(OpKind::Rz, e), q0);
  dag.add_op(OpType(OpKind::Rx, std::span(&p, 1)), q0);
  const std::pair<std::string, std::uint64_t> listed[] = {{"p", 0}};
  const QuantumDAG loaded = QuantumDAG::from_saved(dag.graph(), 1, 0, listed);
  EXPECT_EQ(loaded.parameters().ids(),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"p", 0}, {"free", 4}}));
  // A plain variable must still be listed.
  EXPECT_THROW(QuantumDAG::from_saved(dag.graph(), 1, 0, {}), ov::ValueError);
}

// Node numbers carry over to the copy, so both topological orders match.
TEST(QuantumDAG, CloneKeepsIndicesAndIsIndependent) {
  QuantumDAG dag(2, 0);
  const std::uint64_t q0[] = {0};
  const std::vector<Parameter> t = {Parameter::variable("t")};
  dag.add_op(OpType(OpKind::Rx, t), q0);
  QuantumDAG copy = dag.clone_dag();
  copy.update_parameters(ParamValues({{"t", 1.0}}));
  EXPECT_EQ(copy.to_gate_records()[0].params, std::vector<double>{1.0});
  // Updating the copy leaves t free in the original, whose gate records the test expects to throw
  // InternalFailure.
  EXPECT_THROW(dag.to_gate_records(), ov::InternalFailure);
  EXPECT_EQ(copy.topological_order(), dag.topological_order());
}

// replace_node returns the new nodes in the order given: added[0] and added[2] are the CNOTs and
// added[1] is Rz(g) on qubit 1.
TEST(QuantumDAG, EditingKeepsWiresAndTheParameterIndexCurrent) {
  QuantumDAG dag(3, 1);
  const std::uint64_t q0[] = {0}, q01[] = {0, 1}, q12[] = {1, 2};
  const std::vector<Parameter> a = {Parameter::variable("a")}, g = {Parameter::variable("g")};
  dag.add_op(OpType(OpKind::H), q0);
  const auto rzz = dag.add_op(OpType(OpKind::Rzz, a), q01);
  dag.add_op(OpType(OpKind::CNOT), q12);
  dag.add_measure(1, 0);
  // Rzz(a) on (0, 1) becomes CNOT, Rz(g) on 1, CNOT: "a" leaves the index, "g" enters it.
  std::vector<QuantumOp> seq;
  seq.emplace_back(OpType(OpKind::CNOT), q01);
  seq.emplace_back(OpType(OpKind::Rz, g), std::span<const std::uint64_t>(q01 + 1, 1));
  seq.emplace_back(OpType(OpKind::CNOT), q01);
  const auto added = dag.replace_node(rzz, std::move(seq));
  expect_wires_are_paths(dag);
  EXPECT_FALSE(dag.graph().contains(rzz));
  EXPECT_EQ(dag.parameter_names(), std::vector<std::string>{"g"});
  EXPECT_EQ(dag.parameters().nodes("g"), std::vector<std::uint32_t>{added[1]});
  dag.update_parameters(ParamValues({{"g", 0.5}}));
  const auto records = dag.to_gate_records();
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.name);
  // The original CNOT on (1, 2) still follows the inserted sequence, and the measurement comes
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"h", "cx", "rz", "cx", "cx", "measure"}));
  EXPECT_EQ(records[2].params, std::vector<double>{0.5});
  // Inserting after a node and removing one: the order on each wire follows.
  const auto first_cx = added[0];
  // X on qubit 0 goes directly after the first CNOT on wire 0, ahead of the Rz on wire 1.
  dag.insert_after(first_cx, QuantumOp(OpType(OpKind::X), q0));
  dag.remove_node(added[2]);
  expect_wires_are_paths(dag);
  names.clear();
  for (const auto& r : dag.to_gate_records()) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"h", "cx", "x", "rz", "cx", "measure"}));
  // The anchor Rz acts only on qubit 1, so an inserted operation on qubit 0 is refused with
  // InternalFailure.
  EXPECT_THROW(dag.insert_before(added[1], QuantumOp(OpType(OpKind::H), q0)), ov::InternalFailure);
}

// A circuit whose edge lists have been through edits: appends of one to four qubits and
// measurements, insertions before and after, removals.
QuantumDAG edited_circuit(std::mt19937& rng, std::uint64_t n) {
  // Each of the 40 steps either measures into one of 2 classical bits, inserts H before or after a
  // live operation, removes one, or appends a new operation.
  QuantumDAG dag(n, 2);
  std::vector<std::uint64_t> qs(n);
  std::iota(qs.begin(), qs.end(), 0);
  std::vector<std::uint32_t> ops;
  for (int i = 0; i < 40; ++i) {
    std::shuffle(qs.begin(), qs.end(), rng);
    // k is capped at n, so a one-qubit circuit gets only X and measurements; k of 4 selects
    // Barrier.
    const std::size_t k = std::min<std::size_t>(n, 1 + rng() % 4);
    const auto kind = std::array{OpKind::X, OpKind::CZ, OpKind::CCX, OpKind::Barrier}[k - 1];
    const auto choice = rng() % 8;
    if (choice == 0) {
      ops.push_back(dag.add_measure(qs[0], rng() % 2));
    } else if (choice <= 2 && !ops.empty()) {
      const std::uint32_t anchor = ops[rng() % ops.size()];
      const auto& own = dag.graph()[anchor].qubits;
      const std::uint64_t q[1] = {own[rng() % own.size()]};
      const QuantumOp op(OpType(OpKind::H), q);
      ops.push_back(choice == 1 ? dag.insert_before(anchor, op) : dag.insert_after(anchor, op));
    } else if (choice == 3 && !ops.empty()) {
      const std::size_t at = rng() % ops.size();
      dag.remove_node(ops[at]);
      ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      ops.push_back(dag.add_op(OpType(kind), std::span<const std::uint64_t>(qs.data(), k)));
    }
  }
  return dag;
}

// Qubit counts cycle from 1 to 7 over the 300 trials.
TEST(QuantumDAG, FollowOrderRestoresTheOrderOfAnySavedCircuit) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const QuantumDAG saved = edited_circuit(rng, 1 + trial % 7);
    // Appending the operations in the saved order gives the same wires, not the same order.
    QuantumDAG copy(saved.n_qubits(), saved.n_cbits());
    std::vector<std::uint32_t> order;
    // `order` holds the copy's node numbers, which can differ from the saved circuit's, so
    // follow_order is checked against the copy's own nodes.
    for (const QuantumOp& op : saved.to_instructions()) order.push_back(copy.append(op));
    ASSERT_TRUE(copy.follow_order(order)) << "trial " << trial;
    EXPECT_EQ(copy.topological_order(), order) << "trial " << trial;
    expect_wires_are_paths(copy);
  }
}

TEST(QuantumDAG, FollowOrderRefusesAnOrderNoWalkGives) {
  // The walk starts from qubit 0's input, so it finishes h(0) first: h(1) always leads.
  QuantumDAG dag(2, 0);
  const std::uint64_t q0[] = {0}, q1[] = {1};
  const auto h0 = dag.add_op(OpType(OpKind::H), q0);
  const auto h1 = dag.add_op(OpType(OpKind::H), q1);
  const auto before = dag.topological_order();
  // Before any reordering, the walk puts h1 first.
  EXPECT_EQ(before, (std::vector<std::uint32_t>{h1, h0}));
  const std::uint32_t wanted[] = {h0, h1};
  EXPECT_FALSE(dag.follow_order(wanted));
  // A refused order leaves the edge lists untouched, so the walk is unchanged.
  EXPECT_EQ(dag.topological_order(), before);
  const std::uint32_t missing[] = {h1};
  // An order must hold every operation that has qubits; leaving out h0 is refused too.
  EXPECT_FALSE(dag.follow_order(missing));
}

}  // namespace
}  // namespace ov_ir
