// Python class MatchingGraph: decoding graphs from codes or detector error models, and their
// noise sampled natively.
#include "ov/qec/matching_graph.h"

#include <fmt/format.h>

#include "ov/bindings/qec_args.h"
#include "ov/bindings/registry.h"
#include "ov/common/errors.h"
#include "ov/qec/circuit_dem.h"
#include "ov/qec/memory.h"
#include "ov/qec/sampler.h"

namespace ov_bind {
namespace {

using ov_qec::MatchingGraph;
using W = Wrapper<MatchingGraph>;

// repr is installed through b.repr rather than through method<>, so it takes no Args and wraps its
// own body in guard; the Args-taking functions below have no guard of their own.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const MatchingGraph& g = W::get(self);
    return to_py(fmt::format("MatchingGraph(n_detectors={}, n_observables={}, n_edges={})",
                             g.n_detectors(), g.n_observables(), g.n_edges()));
  });
}

// Slots follow the declared order "code, basis, p_data, p_meas, rounds", with omitted defaults
// already filled in before the call. The basis and the three numbers are converted before a[0] is
// checked as a QECCode, so a bad basis string is reported even when the code argument is also of
// the wrong type.
PyObject* from_code(PyObject*, const Args& a) {
  // parse_basis turns the "X" or "Z" string into the basis whose checks become the detectors, as
  // the from_code docstring describes.
  const auto basis = ov_qec::parse_basis(from_py<std::string>(a[1]));
  const auto p_data = from_py<double>(a[2]);
  const auto p_meas = from_py<double>(a[3]);
  const auto rounds = from_py<std::uint64_t>(a[4]);
  const auto& code = Wrapper<ov_qec::QECCode>::arg(a[0]);
  return W::wrap(MatchingGraph::from_code(code, basis, p_data, p_meas, rounds));
}

// The text is read as a view into the Python string and used only within this call, while the
// caller still holds the argument.
PyObject* from_dem(PyObject*, const Args& a) {
  return W::wrap(MatchingGraph::from_dem(from_py<std::string_view>(a[0])));
}

PyObject* from_circuit(PyObject*, const Args& a) {
  return W::wrap(MatchingGraph::from_circuit(from_py<std::string_view>(a[0])));
}

// Parses the circuit and returns the model's text rather than a graph. Its result is the text that
// from_dem reads, which is what from_circuit's docstring says it builds.
PyObject* circuit_to_dem(PyObject*, const Args& a) {
  const auto circuit = ov_qec::StimCircuit::parse(from_py<std::string_view>(a[0]));
  return to_py(ov_qec::analyze_circuit(circuit).text());
}

// Slots are code, basis, rounds, then the four noise probabilities, in the order they are declared
// in the signature.
PyObject* from_code_circuit(PyObject*, const Args& a) {
  const auto basis = ov_qec::parse_basis(from_py<std::string>(a[1]));
  const auto rounds = from_py<std::uint64_t>(a[2]);
  // The four probabilities fill CircuitNoise by position, so CircuitNoise's field order must match
  // the signature: after_clifford_depolarization, before_round_data_depolarization,
  // before_measure_flip_probability, after_reset_flip_probability.
  const ov_qec::CircuitNoise noise{from_py<double>(a[3]), from_py<double>(a[4]),
                                   from_py<double>(a[5]), from_py<double>(a[6])};
  const auto& code = Wrapper<ov_qec::QECCode>::arg(a[0]);
  return W::wrap(MatchingGraph::from_circuit(ov_qec::memory_circuit(code, basis, rounds, noise)));
}

// Builds one tuple per edge, in edge-index order, and converts the whole vector in one call at the
// end. For example, a boundary edge from detector 3 with no known qubit comes out as (3, None,
// weight, probability, None, [observables]).
PyObject* edges(PyObject* self, const Args&) {
  const MatchingGraph& g = W::get(self);
  using Row = std::tuple<std::uint64_t, std::optional<std::uint64_t>, double, double,
                         std::optional<std::uint64_t>, std::vector<std::uint64_t>>;
  std::vector<Row> out;
  out.reserve(g.n_edges());
  for (std::uint64_t e = 0; e < g.n_edges(); ++e) {
    // Called with the running index on each edge, like the other loops over items in these
    // bindings.
    item_interrupt_point(e);
    const auto& edge = g.edges()[e];
    // The edge's observable indices are copied into a vector so that they can sit in the tuple
    // alongside the edge's own fields.
    const auto obs = g.edge_observables(e);
    std::optional<std::uint64_t> v, qubit;
    // The kBoundary marker in v becomes None, so Python never sees the sentinel value itself.
    if (edge.v != ov_qec::kBoundary) v = edge.v;
    // A negative qubit means no data qubit is known and becomes None. Otherwise it is widened to
    // uint64 for the tuple.
    if (edge.qubit >= 0) qubit = static_cast<std::uint64_t>(edge.qubit);
    out.emplace_back(edge.u, v, edge.weight, edge.probability, qubit,
                     std::vector<std::uint64_t>(obs.begin(), obs.end()));
  }
  return to_py(out);
}

// Returns an empty dict when the graph has no coordinates at all. A detector whose coordinate span
// is empty is skipped, so only detectors that declared coordinates appear as keys.
PyObject* detector_coordinates(PyObject* self, const Args&) {
  const MatchingGraph& g = W::get(self);
  Ref dict(check(PyDict_New()));
  if (!g.has_coordinates()) return dict.release();
  for (std::uint32_t d = 0; d < g.n_detectors(); ++d) {
    item_interrupt_point(d);
    const auto c = g.coordinates(d);
    if (c.empty()) continue;
    Ref key(to_py(std::uint64_t{d}));
    Ref value(to_py(std::vector<double>(c.begin(), c.end())));
    // PyDict_SetItem takes its own references, so key and value are released by their Refs once
    // the entry is stored. A failure leaves the Python error set and unwinds, and the Ref drops
    // the partly filled dict.
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw PyErrSet{};
  }
  return dict.release();
}

// Slots are shots, seed (None or an integer) and bit_packed. The shot count is checked before any
// sampling, because it becomes the npy_intp row count of both arrays. A count of 2^63 would turn
// negative in that cast, so it is rejected with ValueError.
PyObject* sample(PyObject* self, const Args& a) {
  const auto shots = from_py<std::uint64_t>(a[0]);
  const auto seed = from_py<std::optional<std::uint64_t>>(a[1]);
  const auto bit_packed = from_py<bool>(a[2]);
  if (shots > static_cast<std::uint64_t>(NPY_MAX_INTP)) {
    throw ov::ValueError(
        fmt::format("{} shots are more rows than a NumPy array holds (2^63 - 1)", shots));
  }
  // The two buffers of s are moved into the arrays below. Their column counts are whatever sample
  // reports in detector_bytes and observable_bytes, which depend on bit_packed.
  ov_qec::Samples s = ov_qec::sample(W::get(self), shots, seed, bit_packed);
  const npy_intp det_shape[2] = {static_cast<npy_intp>(shots),
                                 static_cast<npy_intp>(s.detector_bytes)};
  const npy_intp obs_shape[2] = {static_cast<npy_intp>(shots),
                                 static_cast<npy_intp>(s.observable_bytes)};
  Ref det(to_numpy(std::move(s.detectors), NPY_UINT8, 2, det_shape, nullptr));
  Ref obs(to_numpy(std::move(s.observables), NPY_UINT8, 2, obs_shape, nullptr));
  // PyTuple_Pack adds its own references, so the Refs still release theirs and the tuple keeps
  // both arrays alive.
  return check(PyTuple_Pack(2, det.get(), obs.get()));
}

}  // namespace

// MatchingGraph has no constructor; instances come only from the static factories, the from_*
// methods and circuit_to_dem's companions. The n_* counters are exposed through member<W,
// &getter>, which needs no hand-written function. The builder's ready() is called last and returns
// the finished type.
PyTypeObject* define_matching_graph() {
  ClassBuilder b(&W::type, "MatchingGraph", sizeof(W::Object), &W::dealloc);
  b.no_constructor(
      "A decoding graph: detectors joined by edges, one per independent error mechanism of one "
      "or two detectors (a boundary edge for one), each with weight log((1 - p) / p). An edge "
      "that never fires (p = 0, given so or merged so) is left out; one that always fires "
      "(p = 1) weighs -inf, which GraphDecoder refuses like any p above 1/2.");
  b.repr(&repr);
  b.static_method<&from_code>(
      "from_code(code, basis, p_data, p_meas=0.0, rounds=1)",
      "The checks of basis \"X\" (which see Z errors; the X logicals are tracked) or \"Z\" as "
      "detectors: a data-qubit error in each round with probability p_data, a measurement "
      "error between consecutive rounds with probability p_meas, the last round perfect. "
      "Detector t * checks + c is check c in round t.");
  b.static_method<&from_dem>(
      "from_dem(text)",
      "A graph from a detector error model's text. Each error component (between '^') of one "
      "or two detectors is an edge; parallel edges merge as independent mechanisms. A "
      "component of more than two detectors is a ValueError, as is a detector or observable "
      "index (shifts included) past 2^32 - 2. A detector declared more than once keeps the "
      "coordinates of its first declaration, as stim does.");
  b.static_method<&from_circuit>(
      "from_circuit(text)",
      "A graph from a noisy stabilizer circuit in the common text format (R, RX, M, MX, MR, "
      "MRX, H, S, CX, CZ, X_ERROR, Z_ERROR, DEPOLARIZE1, DEPOLARIZE2, DETECTOR, "
      "OBSERVABLE_INCLUDE, TICK, QUBIT_COORDS, SHIFT_COORDS, REPEAT): the graph from_dem "
      "builds from circuit_to_dem(text). ValueError naming the line for an unsupported "
      "instruction, a malformed line or a detector that is not deterministic, and naming the "
      "error for one that has no graph-like decomposition.");
  b.static_method<&circuit_to_dem>(
      "circuit_to_dem(text)",
      "The detector error model of a noisy stabilizer circuit, as text: every noise channel's "
      "mechanisms carried backwards through the Clifford circuit to the detectors and "
      "observables they flip, equal mechanisms merged as independent, errors with more than "
      "two detectors split into graph-like parts joined by '^'. Within a channel a combined "
      "error (Y, or a two-qubit Pauli) is split into the channel's own one- and two-detector "
      "parts; what remains is split into parts of other errors with the same observables, or "
      "those plus one remnant of at most two detectors; otherwise ValueError. The same "
      "circuit gives the same model as stim's detector_error_model(decompose_errors=True), "
      "with repeat blocks written out.");
  b.static_method<&from_code_circuit>(
      "from_code_circuit(code, basis, rounds, after_clifford_depolarization=0.0, "
      "before_round_data_depolarization=0.0, before_measure_flip_probability=0.0, "
      "after_reset_flip_probability=0.0)",
      "The graph of a memory experiment with circuit-level noise: "
      "from_circuit(code.memory_circuit(basis, rounds, ...)) with the same four parameters.");
  b.method<&member<W, &MatchingGraph::n_detectors>>("n_detectors($self)");
  b.method<&member<W, &MatchingGraph::n_observables>>("n_observables($self)");
  b.method<&member<W, &MatchingGraph::n_edges>>("n_edges($self)");
  b.method<&edges>("edges($self)",
                   "(u, v, weight, probability, qubit, observables) per edge; v is None for a "
                   "boundary edge, qubit None when no data qubit is known.");
  b.method<&detector_coordinates>("detector_coordinates($self)",
                                  "{detector: coordinates} for every detector that declared some.");
  b.method<&sample>(
      "sample($self, shots, seed=None, bit_packed=False)",
      "(detection_events, observable_flips): shots rows of uint8, each error mechanism drawn "
      "with its probability; bit_packed puts eight columns in a byte, little-endian. The same "
      "seed gives the same rows on any number of threads.");
  picklable<MatchingGraph>(b);
  return b.ready();
}

}  // namespace ov_bind
