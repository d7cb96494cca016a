// Python class BPOSDDecoder: belief propagation with ordered-statistics post-processing on a
// check matrix or a detector error model.
#include <fmt/format.h>

#include "ov/bindings/qec_args.h"
#include "ov/bindings/registry.h"
#include "ov/common/errors.h"
#include "ov/common/memory.h"
#include "ov/qec/bposd.h"

namespace ov_bind {
namespace {

using ov_qec::BpOsdDecoder;
using W = Wrapper<BpOsdDecoder>;

// Arguments first..first+4: max_iter, method, scaling, osd_order, osd_method.
ov_qec::BpOsdOptions options_of(const Args& a, int first) {
  // The constructor calls this with first = 2 (after check_matrix and priors), and from_dem with
  // first = 1 (after text), so both read the keyword options in the same order.
  ov_qec::BpOsdOptions o;
  o.max_iter = from_py<std::uint64_t>(a[first]);
  o.method = ov_qec::parse_bp_method(from_py<std::string>(a[first + 1]));
  o.scaling = from_py<double>(a[first + 2]);
  o.osd_order = from_py<std::uint64_t>(a[first + 3]);
  o.osd_method = ov_qec::parse_osd_method(from_py<std::string>(a[first + 4]));
  return o;
}

// Builds the decoder from (check_matrix, priors, options...); the matrix is read first, so a bad
// matrix fails before the priors are looked at.
BpOsdDecoder construct(const Args& a) {
  const ov_qec::BitMatrix m = read_bit_matrix(a[0], "check_matrix");
  // One probability for every column, or a sequence of one per column.
  std::vector<double> priors;
  // Python ints pass PyLong_Check, so priors=1 or a bool is read as one float like 0.01 is. For a
  // one-column matrix, the scalar form and a one-element list give the same vector.
  if (PyFloat_Check(a[1]) || PyLong_Check(a[1])) {
    priors.push_back(from_py<double>(a[1]));
  } else {
    priors = from_py<std::vector<double>>(a[1]);
  }
  return BpOsdDecoder(m, std::move(priors), options_of(a, 2));
}

// The first argument is unused because this is registered as a static method; the decoder is built
// from the model text with options read from argument 1 on.
PyObject* from_dem(PyObject*, const Args& a) {
  const auto text = from_py<std::string>(a[0]);
  return W::wrap(BpOsdDecoder::from_dem(text, options_of(a, 1)));
}

// Reports effective_order(), the clamped order, so the repr can differ from the osd_order that was
// passed in.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const BpOsdDecoder& d = W::get(self);
    const auto& o = d.options();
    return to_py(fmt::format(
        "BPOSDDecoder(n_checks={}, n_columns={}, method='{}', max_iter={}, osd_method='{}', "
        "osd_order={})",
        d.n_checks(), d.n_columns(), ov_qec::bp_method_name(o.method), o.max_iter,
        ov_qec::osd_method_name(o.osd_method), d.effective_order()));
  });
}

// The matrix accessors convert the decoder's stored BitMatrix to a uint8 array through
// bit_matrix_array.
PyObject* check_matrix(PyObject* self, const Args&) {
  return bit_matrix_array(W::get(self).check_matrix());
}
PyObject* observable_matrix(PyObject* self, const Args&) {
  return bit_matrix_array(W::get(self).observable_matrix());
}
PyObject* priors(PyObject* self, const Args&) { return to_py(W::get(self).priors()); }
PyObject* osd_order(PyObject* self, const Args&) { return to_py(W::get(self).effective_order()); }
PyObject* rank(PyObject* self, const Args&) { return to_py(W::get(self).rank()); }

// The syndrome is read as a single 1-dimensional row, and the result is a 1-D uint8 array whose
// length is the size of the returned error.
PyObject* decode(PyObject* self, const Args& a) {
  const ByteRows s = read_byte_rows(a[0], 1, "syndrome");
  const auto error = W::get(self).decode(s.row());
  const npy_intp shape[1] = {static_cast<npy_intp>(error.size())};
  return byte_array(error, 1, shape);
}

// The row width is checked against n_checks before anything is allocated. For example, syndromes
// of shape (1000, 24) on a 24-check decoder give an output of 1000 × n_columns bytes.
PyObject* decode_batch(PyObject* self, const Args& a) {
  const ByteRows s = read_byte_rows(a[0], 2, "syndromes");
  const BpOsdDecoder& d = W::get(self);
  if (s.cols != d.n_checks()) {
    throw ov::ValueError(
        fmt::format("syndromes rows have {} entries for {} checks", s.cols, d.n_checks()));
  }
  // checked_size forms rows × n_columns for the output size and names "the errors" for it; the
  // buffer is later moved into to_numpy rather than copied element by element.
  ov::AlignedBuffer<std::uint8_t> out(ov::checked_size(s.rows, d.n_columns(), "the errors"),
                                      "the errors");
  d.decode_batch(s.data, s.rows, out.data());
  const npy_intp shape[2] = {static_cast<npy_intp>(s.rows), static_cast<npy_intp>(d.n_columns())};
  return to_numpy(std::move(out), NPY_UINT8, 2, shape, nullptr);
}

// accept_1d lets one error vector stand for a single row, so e.rows is the number of errors either
// way.
PyObject* observable_flips(PyObject* self, const Args& a) {
  const BpOsdDecoder& d = W::get(self);
  const ByteRows e = read_byte_rows(a[0], 2, "errors", /*accept_1d=*/true);
  if (e.cols != d.n_columns()) {
    throw ov::ValueError(
        fmt::format("errors have {} entries for {} columns", e.cols, d.n_columns()));
  }
  ov::AlignedBuffer<std::uint8_t> out(ov::checked_size(e.rows, d.n_observables(), "the flips"),
                                      "the flips");
  d.observable_flips(e.data, e.rows, out.data());
  // The output is 1-D only when the input is a 1-D NumPy array; a plain 1-D list still yields a
  // 2-D (rows, n_observables) result. With one = true, shape + 1 leaves just {n_observables}, so
  // an error of n_columns entries gives shape (n_observables,).
  const bool one = PyArray_Check(a[0]) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(a[0])) == 1;
  const npy_intp shape[2] = {static_cast<npy_intp>(e.rows),
                             static_cast<npy_intp>(d.n_observables())};
  return to_numpy(std::move(out), NPY_UINT8, one ? 1 : 2, one ? shape + 1 : shape, nullptr);
}

// Shares call_logical_error_rate with the other decoders that take the same (shots, seed,
// max_errors, first_block) arguments.
PyObject* logical_error_rate(PyObject* self, const Args& a) {
  return call_logical_error_rate(W::get(self), a);
}

}  // namespace

// Builds the Python type around Wrapper<BpOsdDecoder>, whose object size and dealloc the
// ClassBuilder is given. Every method, the repr and pickling are registered before ready() returns
// the type.
PyTypeObject* define_bposd_decoder() {
  ClassBuilder b(&W::type, "BPOSDDecoder", sizeof(W::Object), &W::dealloc);
  b.constructor<BpOsdDecoder, &construct>(
      "(check_matrix, priors, *, max_iter=50, method='min_sum', scaling=0.625, osd_order=7, "
      "osd_method='osd_cs')",
      "Belief propagation with ordered-statistics decoding (BP+OSD) for a binary check matrix "
      "(uint8 or bool, one row per check, one column per error), priors being the error "
      "probability of every column (one float) or of each column (a sequence), each in (0, 1). "
      "BP runs up to max_iter iterations of flooding min-sum (messages scaled by scaling) or "
      "product-sum (method='product_sum'), stopping as soon as its hard decision reproduces "
      "the syndrome; max_iter=0 runs no BP. When BP fails, OSD orders the columns by their "
      "posteriors, solves the syndrome on the first independent ones (OSD-0), and searches "
      "further solutions on the other columns: osd_method='osd_e' tries every subset of the "
      "first osd_order of them, 'osd_cs' (combination sweep) every single one and every pair "
      "among the first osd_order; the solution of least weight (the sum of log((1 - p) / p) over "
      "its columns) wins. 'osd_0' stops at OSD-0; 'none' returns BP's last hard decision. "
      "osd_order is clamped to what the matrix allows: to n_columns - rank, and for 'osd_e' "
      "also to 20 (2^20 candidates a shot); osd_order() reports the order in use. Every error "
      "that OSD returns reproduces its syndrome.");
  b.static_method<&from_dem>(
      "from_dem(text, *, max_iter=50, method='min_sum', scaling=0.625, osd_order=7, "
      "osd_method='osd_cs')",
      "A decoder for a detector error model in its text form: each error mechanism, with any "
      "number of detectors, is a column with its probability (its parts joined by '^' taken "
      "together); the observables each flips give observable_matrix(), and logical_error_rate "
      "samples the model natively.");
  b.repr(&repr);
  b.method<&check_matrix>("check_matrix($self)", "The check matrix (uint8).");
  b.method<&observable_matrix>(
      "observable_matrix($self)",
      "The observables each column flips (uint8, one row per observable; no rows unless read "
      "from a detector error model).");
  b.method<&priors>("priors($self)", "The prior error probability of each column.");
  b.method<&osd_order>("osd_order($self)", "The OSD order in use, after clamping.");
  b.method<&rank>("rank($self)", "The GF(2) rank of the check matrix.");
  b.method<&decode>(
      "decode($self, syndrome)",
      "The estimated error (uint8, one per column) for a syndrome (one entry per check, "
      "non-zero meaning fired). ValueError when OSD finds the syndrome outside the check "
      "matrix's column space.");
  b.method<&decode_batch>(
      "decode_batch($self, syndromes)",
      "decode for each row of a 2-dimensional array, in parallel; the result does not depend "
      "on the thread count. ValueError naming the first row outside the column space.");
  b.method<&observable_flips>("observable_flips($self, errors)",
                              "The observable flips (uint8) of one error or of a row per error.");
  b.method<&logical_error_rate>(
      "logical_error_rate($self, shots, seed=None, max_errors=None, first_block=0)",
      "(errors, shots_run) for a decoder read with from_dem: shots sampled from the model's "
      "mechanisms, decoded and compared with their observable flips natively; stops at the "
      "shot that reaches max_errors. Shots are drawn in blocks of 256, block k from stream k "
      "of the seed; first_block starts at that block, so runs over disjoint block ranges add "
      "up to one run over their union.");
  // Registers pickling for BpOsdDecoder objects on the class being built.
  picklable<BpOsdDecoder>(b);
  return b.ready();
}

}  // namespace ov_bind
