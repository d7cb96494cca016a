// Python class GraphDecoder: union-find or exact matching on a MatchingGraph, one shot, a batch,
// or a sampled logical error rate.
#include "ov/qec/graph_decoder.h"

#include <fmt/format.h>

#include "ov/bindings/qec_args.h"
#include "ov/bindings/registry.h"
#include "ov/common/errors.h"

namespace ov_bind {
namespace {

using ov_qec::GraphDecoder;
using W = Wrapper<GraphDecoder>;

// The graph is the first argument and the method name the second; the decoder itself checks the
// name.
GraphDecoder construct(const Args& a) {
  auto method = from_py<std::string>(a[1]);
  return GraphDecoder(Wrapper<ov_qec::MatchingGraph>::arg(a[0]), std::move(method));
}

PyObject* repr(PyObject* self) {
  return guard([&] {
    const GraphDecoder& d = W::get(self);
    return to_py(fmt::format("GraphDecoder(method='{}', n_detectors={}, n_edges={})", d.method(),
                             d.graph().n_detectors(), d.graph().n_edges()));
  });
}

// Returns a new wrapper around a copy, so changes made through it never reach the graph this
// decoder uses.
PyObject* graph(PyObject* self, const Args&) {
  return Wrapper<ov_qec::MatchingGraph>::wrap(ov_qec::MatchingGraph(W::get(self).graph()));
}

// The optional erasure mask of one shot: empty when None.
ByteRows erasure_of(PyObject* o) {
  return o == Py_None ? ByteRows{} : read_byte_rows(o, 1, "erasure");
}

// Edge weights or probabilities that replace the graph's for some shots, copied out of a pair
// (edges, values); `max_ndim` 1 for one shot, 2 for a batch, where either array may be one row
// for all shots or a row per shot. The decoder checks the entries themselves.
struct EdgeValues {
  // Edge indices widened to unsigned 64-bit, row after row.
  std::vector<std::uint64_t> edges;
  // Replacement weights or probabilities as doubles, row after row.
  std::vector<double> values;
  // Points into the two vectors above, so it is valid only while this object lives and is not
  // copied or refilled.
  GraphDecoder::EdgeWeights view;
};

// An array of rank 1 up to max_ndim as (rows, entries per row); 1-dimensional is one row.
std::pair<std::uint64_t, std::uint64_t> rows_of(PyArrayObject* arr, int max_ndim,
                                                const std::string& what) {
  const int ndim = PyArray_NDIM(arr);
  if (ndim < 1 || ndim > max_ndim) {
    throw ov::ValueError(fmt::format("{} must be {}, got {} dimensions", what,
                                     max_ndim == 1 ? "1-dimensional" : "1- or 2-dimensional",
                                     ndim));
  }
  const auto* dims = PyArray_DIMS(arr);
  // A 1-dimensional array counts as one row; shape (5,) gives (1, 5), while shape (3, 5) gives (3,
  // 5).
  if (ndim == 1) return {1, static_cast<std::uint64_t>(dims[0])};
  return {static_cast<std::uint64_t>(dims[0]), static_cast<std::uint64_t>(dims[1])};
}

void read_edge_values(PyObject* weights, PyObject* probabilities, int max_ndim, EdgeValues& out) {
  if (weights != Py_None && probabilities != Py_None) {
    throw ov::ValueError("give edge_weights or edge_probabilities, not both");
  }
  PyObject* o = weights != Py_None ? weights : probabilities;
  // With neither argument given, out is left untouched.
  if (o == Py_None) return;
  const char* what = weights != Py_None ? "edge_weights" : "edge_probabilities";
  if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != 2) {
    PyErr_Format(PyExc_TypeError, "%s must be a pair (edges, values)", what);
    throw PyErrSet{};
  }
  ensure_numpy();
  // The edge indices are taken in any dtype as a read-only C-contiguous array, so the dtype check
  // below sees the array's real type.
  Ref given(
      check(PyArray_FromAny(PyTuple_GET_ITEM(o, 0), nullptr, 0, 0, NPY_ARRAY_CARRAY_RO, nullptr)));
  auto* garr = reinterpret_cast<PyArrayObject*>(given.get());
  const auto [edge_rows, n_edges] = rows_of(garr, max_ndim, fmt::format("{} edges", what));
  // An empty list reads as floats; any other non-integer index is refused, never truncated.
  if (!PyArray_ISINTEGER(garr) && PyArray_SIZE(garr) != 0) {
    PyErr_Format(PyExc_TypeError, "%s edges must be integer edge indices, got %s entries", what,
                 PyArray_DESCR(garr)->typeobj->tp_name);
    throw PyErrSet{};
  }
  // An empty array is read as floats, so it is put on the signed path; a cast of nothing cannot
  // fail.
  const bool is_signed = PyArray_ISSIGNED(garr) || PyArray_SIZE(garr) == 0;
  // Casting to a fixed 64-bit width lets the loop read one index layout whatever the input dtype.
  Ref wide(check(PyArray_Cast(garr, is_signed ? NPY_INT64 : NPY_UINT64)));
  const void* idx = PyArray_DATA(reinterpret_cast<PyArrayObject*>(wide.get()));
  out.edges.resize(edge_rows * n_edges);
  for (std::uint64_t i = 0; i < out.edges.size(); ++i) {
    if (is_signed) {
      const std::int64_t x = static_cast<const std::int64_t*>(idx)[i];
      if (x < 0) {
        // The reported entry is the position within its row: with 4 edges per row, flat index 6 is
        // entry 2. max(…, 1) keeps the modulus from being zero.
        throw ov::ValueError(fmt::format("{} entry {}: edge {} is negative", what,
                                         i % std::max<std::uint64_t>(n_edges, 1), x));
      }
      out.edges[i] = static_cast<std::uint64_t>(x);
    } else {
      out.edges[i] = static_cast<const std::uint64_t*>(idx)[i];
    }
  }
  // Values are converted to double up front, so the copy below reads plain doubles.
  Ref vals(check(PyArray_FromAny(PyTuple_GET_ITEM(o, 1), PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                 NPY_ARRAY_CARRAY_RO, nullptr)));
  auto* varr = reinterpret_cast<PyArrayObject*>(vals.get());
  const auto [value_rows, n_values] = rows_of(varr, max_ndim, fmt::format("{} values", what));
  // Only the per-row counts must match; the row counts may differ, because either array may be one
  // row shared by all shots.
  if (n_values != n_edges) {
    throw ov::ValueError(
        fmt::format("{} has {} edges but {} values per shot", what, n_edges, n_values));
  }
  const auto* v = static_cast<const double*>(PyArray_DATA(varr));
  // The values are copied out, so the view does not depend on the NumPy array, which is released
  // on return.
  out.values.assign(v, v + value_rows * n_values);
  out.view.edges = out.edges.data();
  out.view.values = out.values.data();
  out.view.count = n_edges;
  out.view.edge_rows = edge_rows;
  out.view.value_rows = value_rows;
  // Whether the values are probabilities is set by which keyword was given, not by the numbers
  // themselves.
  out.view.probabilities = probabilities != Py_None;
  out.view.given = true;
}

PyObject* decode(PyObject* self, const Args& a) {
  // One shot only: detection events and erasure are read as single rows.
  const ByteRows events = read_byte_rows(a[0], 1, "detection_events");
  const ByteRows erasure = erasure_of(a[1]);
  EdgeValues reweight;
  read_edge_values(a[2], a[3], 1, reweight);
  const auto flips = W::get(self).decode(events.row(), erasure.row(), reweight.view);
  const npy_intp shape[1] = {static_cast<npy_intp>(flips.size())};
  // A 1-dimensional uint8 array holding one flip per observable.
  return byte_array(flips, 1, shape);
}

PyObject* decode_to_edges(PyObject* self, const Args& a) {
  const ByteRows events = read_byte_rows(a[0], 1, "detection_events");
  const ByteRows erasure = erasure_of(a[1]);
  EdgeValues reweight;
  read_edge_values(a[2], a[3], 1, reweight);
  const auto edges = W::get(self).decode_to_edges(events.row(), erasure.row(), reweight.view);
  // The indices are copied into an aligned buffer that the returned uint64 array then takes over
  // by move.
  ov::AlignedBuffer<std::uint64_t> buffer(edges.size(), "the correction");
  std::copy(edges.begin(), edges.end(), buffer.data());
  const npy_intp shape[1] = {static_cast<npy_intp>(edges.size())};
  return to_numpy(std::move(buffer), NPY_UINT64, 1, shape, nullptr);
}

PyObject* decode_batch(PyObject* self, const Args& a) {
  const ByteRows events = read_byte_rows(a[0], 2, "detection_events");
  const bool bit_packed = from_py<bool>(a[1]);
  // Erasure may be 1-dimensional, meaning one row shared by every shot.
  const ByteRows erasure =
      a[2] == Py_None ? ByteRows{} : read_byte_rows(a[2], 2, "erasure", /*accept_1d=*/true);
  EdgeValues reweight;
  read_edge_values(a[3], a[4], 2, reweight);
  const GraphDecoder& d = W::get(self);
  // Only the erasure width is checked here; how its row count fits the shots is left to the
  // decoder.
  if (erasure.data != nullptr && erasure.cols != d.graph().n_edges()) {
    throw ov::ValueError(fmt::format("erasure rows have {} entries for {} edges", erasure.cols,
                                     d.graph().n_edges()));
  }
  const std::uint64_t n_obs = d.graph().n_observables();
  // checked_size guards the rows × observables product before allocating the output.
  ov::AlignedBuffer<std::uint8_t> out(ov::checked_size(events.rows, n_obs, "the predictions"),
                                      "the predictions");
  d.decode_batch(events.data, events.rows, events.cols, bit_packed, erasure.data, erasure.rows,
                 out.data(), reweight.view);
  const npy_intp shape[2] = {static_cast<npy_intp>(events.rows), static_cast<npy_intp>(n_obs)};
  return to_numpy(std::move(out), NPY_UINT8, 2, shape, nullptr);
}

PyObject* logical_error_rate(PyObject* self, const Args& a) {
  // Delegates to the shared sampler, so argument parsing matches the other decoders that use it.
  return call_logical_error_rate(W::get(self), a);
}

}  // namespace

PyTypeObject* define_graph_decoder() {
  ClassBuilder b(&W::type, "GraphDecoder", sizeof(W::Object), &W::dealloc);
  // When method is not given, union-find is used.
  b.constructor<GraphDecoder, &construct>(
      "(graph, method='union_find')",
      "Decoding of a MatchingGraph. method='union_find': weighted union-find (clusters grow "
      "along edges by weight and are peeled into a correction). method='matching': exact "
      "minimum-weight matching (every correction has the least total weight of any that "
      "reproduces the detection events, the boundary included).");
  b.repr(&repr);
  b.method<&graph>("graph($self)", "A copy of the graph being decoded.");
  b.method<&decode>(
      "decode($self, detection_events, erasure=None, *, edge_weights=None, "
      "edge_probabilities=None)",
      "The predicted observable flips (uint8, one per observable) for one shot of detection "
      "events (one entry per detector). erasure marks edges (one entry per edge) known to be "
      "erased; they weigh zero. edge_weights=(edges, weights) or edge_probabilities=(edges, "
      "probabilities) give the listed edges (distinct indices into edges()) a weight of their "
      "own for this shot (finite and non-negative; a probability in [0, 1/2], 0 meaning the "
      "edge cannot occur) without rebuilding the graph; an erased edge still weighs zero. "
      "method='matching' only.");
  b.method<&decode_to_edges>(
      "decode_to_edges($self, detection_events, erasure=None, *, edge_weights=None, "
      "edge_probabilities=None)",
      "The correction: indices into edges() of the flipped edges, ascending (uint64).");
  b.method<&decode_batch>(
      "decode_batch($self, detection_events, bit_packed=False, erasure=None, *, "
      "edge_weights=None, edge_probabilities=None)",
      "Predicted observable flips, one uint8 row per row of detection events (bit_packed: eight "
      "detectors to a byte, little-endian). erasure is one row for all shots or one per shot. "
      "edge_weights and edge_probabilities are as for decode, each of the pair one row for all "
      "shots or a 2-dimensional array with a row per shot. "
      "Rows are decoded in parallel; results do not depend on the thread count.");
  b.method<&logical_error_rate>(
      "logical_error_rate($self, shots, seed=None, max_errors=None, first_block=0)",
      "(errors, shots_run): shots sampled from the graph's mechanisms (as its sample() would "
      "give them), decoded and compared natively; stops at the shot that reaches max_errors. "
      "Shots are drawn in blocks of 256, block k from stream k of the seed; first_block starts "
      "at that block, so runs over disjoint block ranges add up to one run over their union.");
  // Lets GraphDecoder instances be pickled.
  picklable<GraphDecoder>(b);
  return b.ready();
}

}  // namespace ov_bind
