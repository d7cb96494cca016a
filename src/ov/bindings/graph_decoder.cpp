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

PyObject* graph(PyObject* self, const Args&) {
  return Wrapper<ov_qec::MatchingGraph>::wrap(ov_qec::MatchingGraph(W::get(self).graph()));
}

// The optional erasure mask of one shot: empty when None.
ByteRows erasure_of(PyObject* o) {
  return o == Py_None ? ByteRows{} : read_byte_rows(o, 1, "erasure");
}

PyObject* decode(PyObject* self, const Args& a) {
  const ByteRows events = read_byte_rows(a[0], 1, "detection_events");
  const ByteRows erasure = erasure_of(a[1]);
  const auto flips = W::get(self).decode(events.row(), erasure.row());
  const npy_intp shape[1] = {static_cast<npy_intp>(flips.size())};
  return byte_array(flips, 1, shape);
}

PyObject* decode_to_edges(PyObject* self, const Args& a) {
  const ByteRows events = read_byte_rows(a[0], 1, "detection_events");
  const ByteRows erasure = erasure_of(a[1]);
  const auto edges = W::get(self).decode_to_edges(events.row(), erasure.row());
  ov::AlignedBuffer<std::uint64_t> buffer(edges.size(), "the correction");
  std::copy(edges.begin(), edges.end(), buffer.data());
  const npy_intp shape[1] = {static_cast<npy_intp>(edges.size())};
  return to_numpy(std::move(buffer), NPY_UINT64, 1, shape, nullptr);
}

PyObject* decode_batch(PyObject* self, const Args& a) {
  const ByteRows events = read_byte_rows(a[0], 2, "detection_events");
  const bool bit_packed = from_py<bool>(a[1]);
  const ByteRows erasure =
      a[2] == Py_None ? ByteRows{} : read_byte_rows(a[2], 2, "erasure", /*accept_1d=*/true);
  const GraphDecoder& d = W::get(self);
  if (erasure.data != nullptr && erasure.cols != d.graph().n_edges()) {
    throw ov::ValueError(fmt::format("erasure rows have {} entries for {} edges", erasure.cols,
                                     d.graph().n_edges()));
  }
  const std::uint64_t n_obs = d.graph().n_observables();
  ov::AlignedBuffer<std::uint8_t> out(ov::checked_size(events.rows, n_obs, "the predictions"),
                                      "the predictions");
  d.decode_batch(events.data, events.rows, events.cols, bit_packed, erasure.data, erasure.rows,
                 out.data());
  const npy_intp shape[2] = {static_cast<npy_intp>(events.rows), static_cast<npy_intp>(n_obs)};
  return to_numpy(std::move(out), NPY_UINT8, 2, shape, nullptr);
}

PyObject* logical_error_rate(PyObject* self, const Args& a) {
  const auto shots = from_py<std::uint64_t>(a[0]);
  const auto seed = from_py<std::optional<std::uint64_t>>(a[1]);
  const auto max_errors = from_py<std::optional<std::uint64_t>>(a[2]);
  const auto first_block = from_py<std::uint64_t>(a[3]);
  return to_py(W::get(self).logical_error_rate(shots, seed, max_errors, first_block));
}

}  // namespace

PyTypeObject* define_graph_decoder() {
  ClassBuilder b(&W::type, "GraphDecoder", sizeof(W::Object), &W::dealloc);
  b.constructor<GraphDecoder, &construct>(
      "(graph, method='union_find')",
      "Decoding of a MatchingGraph. method='union_find': weighted union-find (clusters grow "
      "along edges by weight and are peeled into a correction). method='matching': exact "
      "minimum-weight matching (every correction has the least total weight of any that "
      "reproduces the detection events, the boundary included).");
  b.repr(&repr);
  b.method<&graph>("graph($self)", "A copy of the graph being decoded.");
  b.method<&decode>(
      "decode($self, detection_events, erasure=None)",
      "The predicted observable flips (uint8, one per observable) for one shot of detection "
      "events (one entry per detector). erasure marks edges (one entry per edge) known to be "
      "erased; they weigh zero.");
  b.method<&decode_to_edges>(
      "decode_to_edges($self, detection_events, erasure=None)",
      "The correction: indices into edges() of the flipped edges, ascending (uint64).");
  b.method<&decode_batch>(
      "decode_batch($self, detection_events, bit_packed=False, erasure=None)",
      "Predicted observable flips, one uint8 row per row of detection events (bit_packed: eight "
      "detectors to a byte, little-endian). erasure is one row for all shots or one per shot. "
      "Rows are decoded in parallel; results do not depend on the thread count.");
  b.method<&logical_error_rate>(
      "logical_error_rate($self, shots, seed=None, max_errors=None, first_block=0)",
      "(errors, shots_run): shots sampled from the graph's mechanisms (as its sample() would "
      "give them), decoded and compared natively; stops at the shot that reaches max_errors. "
      "Shots are drawn in blocks of 256, block k from stream k of the seed; first_block starts "
      "at that block, so runs over disjoint block ranges add up to one run over their union.");
  picklable<GraphDecoder>(b);
  return b.ready();
}

}  // namespace ov_bind
