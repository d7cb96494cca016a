// Python class QECCode: a code's name, sizes and checks, built only by its static methods.
#include <fmt/format.h>

#include "ov/bindings/qec_args.h"
#include "ov/bindings/registry.h"
#include "ov/qec/codes.h"
#include "ov/qec/memory.h"

namespace ov_bind {
namespace {

using ov_qec::QECCode;
using W = Wrapper<QECCode>;

// The text is built from the four stored fields only, so printing a code never triggers the rank
// work that n_logical() does.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const QECCode& c = W::get(self);
    return to_py(fmt::format("QECCode(type='{}', n_data={}, n_ancilla={}, distance={})",
                             c.code_type, c.n_data, c.n_ancilla, c.distance));
  });
}

// The size is converted to an unsigned 64-bit integer and passed on unchanged; no range check is
// made here.
PyObject* repetition(PyObject*, const Args& a) {
  return W::wrap(QECCode::repetition(from_py<std::uint64_t>(a[0])));
}
PyObject* surface(PyObject*, const Args& a) {
  return W::wrap(QECCode::surface(from_py<std::uint64_t>(a[0])));
}
PyObject* steane(PyObject*, const Args&) { return W::wrap(QECCode::steane()); }

// The two reads are function arguments, so C++ leaves their order open: when both arrays are bad,
// either "hx" or "hz" may be the name in the TypeError.
PyObject* from_check_matrices(PyObject*, const Args& a) {
  return W::wrap(
      QECCode::from_check_matrices(read_bit_matrix(a[0], "hx"), read_bit_matrix(a[1], "hz")));
}

// The (i, j) pairs keep their list order and duplicates are not merged; for example, [(3, 0), (0,
// 1)] gives two monomials, (3, 0) then (0, 1).
QECCode::Monomials monomials(PyObject* o) {
  QECCode::Monomials out;
  for (const auto& [i, j] : from_py<std::vector<std::tuple<std::uint64_t, std::uint64_t>>>(o))
    out.emplace_back(i, j);
  return out;
}

// l and m are converted before the two monomial lists. For the gross code, l=12 and m=6 give
// 2*12*6 = 144 data qubits.
PyObject* bivariate_bicycle(PyObject*, const Args& a) {
  const auto l = from_py<std::uint64_t>(a[0]);
  const auto m = from_py<std::uint64_t>(a[1]);
  return W::wrap(QECCode::bivariate_bicycle(l, m, monomials(a[2]), monomials(a[3])));
}

// For example, a 3 x 4 h1 and a 2 x 5 h2 give 4*5 + 3*2 = 26 data qubits, following the formula in
// the docstring below.
PyObject* hypergraph_product(PyObject*, const Args& a) {
  return W::wrap(
      QECCode::hypergraph_product(read_bit_matrix(a[0], "h1"), read_bit_matrix(a[1], "h2")));
}

// This is a call on the code, not a stored field, so it is worked out on every call.
PyObject* n_logical(PyObject* self, const Args&) { return to_py(W::get(self).n_logical()); }

// The result is plain tuples and lists, not arrays. For example, a check with X on qubits 0 and 1
// measured by ancilla 5 becomes ([(0, "X"), (1, "X")], 5).
PyObject* stabilizers(PyObject* self, const Args&) {
  using Term = std::tuple<std::uint64_t, const char*>;
  std::vector<std::tuple<std::vector<Term>, std::uint64_t>> out;
  for (const auto& s : W::get(self).stabilizers) {
    std::vector<Term> terms;
    for (const auto& [q, pauli] : s.terms)
      terms.emplace_back(q, pauli == ov_qec::kPauliX ? "X" : "Z");
    out.emplace_back(std::move(terms), s.ancilla);
  }
  return to_py(out);
}

PyObject* check_matrix(PyObject* self, const Args& a) {
  // The basis string is parsed before the matrix is built, so a bad basis fails before any work is
  // done; the array returned is a new copy.
  const auto basis = ov_qec::parse_basis(from_py<std::string>(a[0]));
  return bit_matrix_array(W::get(self).check_matrix(basis));
}

PyObject* logicals(PyObject* self, const Args& a) {
  const auto basis = ov_qec::parse_basis(from_py<std::string>(a[0]));
  return bit_matrix_array(W::get(self).logicals(basis));
}

// The circuit is returned as text, not as a QuantumDAG.
PyObject* memory_circuit(PyObject* self, const Args& a) {
  const auto basis = ov_qec::parse_basis(from_py<std::string>(a[0]));
  const auto rounds = from_py<std::uint64_t>(a[1]);
  // CircuitNoise is filled by position from arguments 2 to 5. Its members must therefore stay in
  // the same order as the four probability parameters in the signature below.
  const ov_qec::CircuitNoise noise{from_py<double>(a[2]), from_py<double>(a[3]),
                                   from_py<double>(a[4]), from_py<double>(a[5])};
  return to_py(ov_qec::memory_circuit(W::get(self), basis, rounds, noise));
}

}  // namespace

PyTypeObject* define_qec_code() {
  ClassBuilder b(&W::type, "QECCode", sizeof(W::Object), &W::dealloc);
  // Without a constructor, an instance can come only from the static methods or from unpickling.
  b.no_constructor("Python wrapper around QEC codes.");
  b.repr(&repr);
  b.static_method<&repetition>("repetition(n)", "Create a repetition code.");
  b.static_method<&surface>("surface(distance)", "Create a surface code.");
  b.static_method<&steane>("steane()", "Create a Steane [[7,1,3]] code.");
  b.static_method<&from_check_matrices>(
      "from_check_matrices(hx, hz)",
      "A CSS code from its X and Z check matrices (uint8 or bool arrays of 0/1, one column per "
      "data qubit, one row per check). ValueError unless every X check commutes with every Z "
      "check (hx hz^T = 0 mod 2). The distance is not computed: distance() reports 0.");
  b.static_method<&bivariate_bicycle>(
      "bivariate_bicycle(l, m, a, b)",
      "A bivariate bicycle code on 2 l m data qubits: a and b are lists of monomials x^i y^j "
      "given as tuples (i, j), x and y the cyclic shifts of l and m places; hx = [A | B], "
      "hz = [B^T | A^T]. l=12, m=6, a=[(3, 0), (0, 1), (0, 2)], b=[(0, 3), (1, 0), (2, 0)] is "
      "the [[144, 12, 12]] gross code. distance() reports 0 (not computed).");
  b.static_method<&hypergraph_product>(
      "hypergraph_product(h1, h2)",
      "The hypergraph product of two classical check matrices h1 (r1 x n1) and h2 (r2 x n2): "
      "n1 n2 + r1 r2 data qubits, hx = [h1 (x) I | I (x) h2^T], hz = [I (x) h2 | h1^T (x) I]. "
      "distance() reports 0 (not computed).");
  // Each member<W, ...> entry exposes a field or a const method as a method with no arguments.
  b.method<&member<W, &QECCode::code_type>>("code_type($self)");
  b.method<&member<W, &QECCode::n_data>>("n_data($self)");
  b.method<&member<W, &QECCode::n_ancilla>>("n_ancilla($self)");
  b.method<&member<W, &QECCode::distance>>("distance($self)");
  b.method<&member<W, &QECCode::total_qubits>>("total_qubits($self)");
  b.method<&stabilizers>("stabilizers($self)",
                         "The checks in creation order: a list of (terms, ancilla) tuples, terms "
                         "being (data qubit, \"X\" or \"Z\") pairs.");
  b.method<&check_matrix>("check_matrix($self, basis)",
                          "The checks of basis \"X\" or \"Z\" as a uint8 array: one row per "
                          "check in creation order, one column per data qubit.");
  b.method<&logicals>("logicals($self, basis)",
                      "Logical operators of basis \"X\" or \"Z\" as a uint8 array: one row "
                      "per logical operator, one column per data qubit. For codes given by "
                      "check matrices they are n_logical() independent operators, row i of the "
                      "X logicals anticommuting with row i of the Z logicals and commuting with "
                      "every other row.");
  b.method<&n_logical>("n_logical($self)",
                       "The number of logical qubits: n_data minus the GF(2) ranks of the X "
                       "and Z check matrices.");
  b.method<&memory_circuit>(
      "memory_circuit($self, basis, rounds, after_clifford_depolarization=0.0, "
      "before_round_data_depolarization=0.0, before_measure_flip_probability=0.0, "
      "after_reset_flip_probability=0.0)",
      "A memory experiment of the repetition or surface code as noisy circuit text in the "
      "common format (so stim and MatchingGraph.from_circuit read it): the data prepared in "
      "basis \"X\" or \"Z\", rounds rounds of syndrome extraction (CX layers, with H around "
      "the X checks; the surface code's order keeps hook errors across the logicals), the data "
      "measured in that basis. Detectors compare each check with its previous round (checks "
      "of the basis from the first round on, the others from the second) and, at the end, "
      "with the data; observable 0 is the logical of that basis. Noise: DEPOLARIZE1/2 after "
      "each H and CX, DEPOLARIZE1 on the data before each round, a flip before each "
      "measurement and after each reset; a parameter of 0 writes no line.");
  // Registered last, after the methods it serialises.
  picklable<QECCode>(b);
  return b.ready();
}

}  // namespace ov_bind
