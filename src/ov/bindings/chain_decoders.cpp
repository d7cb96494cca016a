// Python classes MWPMDecoder and UnionFindDecoder: one surface, two decoding rules.
#include "ov/qec/chain_decoders.h"

#include "ov/bindings/registry.h"
#include "ov/common/errors.h"

namespace ov_bind {
namespace {

// Converts each (qubit, type) correction into a (qubit, letter) tuple: the type's integer value
// indexes kNames, so 0 gives "X", 1 gives "Z" and 2 gives "Y", and the output list keeps the
// decoder's order.
PyObject* corrections_to_py(const std::vector<ov_qec::Correction>& corrections) {
  static constexpr const char* kNames[] = {"X", "Z", "Y"};
  std::vector<std::tuple<std::uint64_t, const char*>> out;
  out.reserve(corrections.size());
  for (const auto& [q, type] : corrections) out.emplace_back(q, kNames[static_cast<int>(type)]);
  return to_py(out);
}

// Holds the Python-facing functions shared by both decoder types; every instance call reaches the
// C++ decoder through W::get on self.
template <typename Decoder>
struct DecoderClass {
  using W = Wrapper<Decoder>;

  // Arguments arrive positionally in the order of the constructor signature: qubit count,
  // syndrome-to-qubit map, exact flag; the map is moved into the decoder.
  static Decoder construct(const Args& a) {
    const auto n_data = from_py<std::uint64_t>(a[0]);
    auto map = from_py<ov_qec::SyndromeQubitMap>(a[1]);
    const bool exact = from_py<bool>(a[2]);
    return Decoder(n_data, std::move(map), exact);
  }
  // Static method: the first parameter (the class) is unused, and n and exact go straight to the
  // decoder's own factory.
  static PyObject* for_repetition(PyObject*, const Args& a) {
    const auto n = from_py<std::uint64_t>(a[0]);
    return W::wrap(Decoder::for_repetition(n, from_py<bool>(a[1])));
  }
  // One syndrome per row of a C-contiguous uint8 array; X flips per row back.
  static PyObject* decode_batch(PyObject* self, const Args& a) {
    // The NumPy C API must be loaded before any PyArray macro below is used.
    ensure_numpy();
    PyObject* o = a[0];
    if (!PyArray_Check(o)) {
      PyErr_Format(PyExc_TypeError, "expected a 2-dimensional uint8 NumPy array, got %.200s",
                   Py_TYPE(o)->tp_name);
      throw PyErrSet{};
    }
    auto* arr = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_TYPE(arr) != NPY_UINT8 || PyArray_NDIM(arr) != 2) {
      PyErr_SetString(PyExc_TypeError, "syndromes must be a 2-dimensional uint8 NumPy array");
      throw PyErrSet{};
    }
    // Contiguity is required because the decoder reads the raw data pointer as rows × width
    // consecutive bytes.
    if (!PyArray_IS_C_CONTIGUOUS(arr)) {
      PyErr_SetString(PyExc_TypeError, "The given array is not contiguous");
      throw PyErrSet{};
    }
    const Decoder& d = W::get(self);
    const auto rows = static_cast<std::uint64_t>(PyArray_DIM(arr, 0));
    const auto width = static_cast<std::uint64_t>(PyArray_DIM(arr, 1));
    const auto n_data = d.n_data();
    // The product is formed in long double so the bound check cannot itself wrap in 64 bits; for
    // example 10^10 rows × 10^9 data qubits gives 10^19 > 10^18, so MemoryError is raised before
    // any allocation.
    const long double cells = static_cast<long double>(rows) * static_cast<long double>(n_data);
    if (cells > 1e18L) throw ov::MemoryError("The corrections of this batch cannot be held");
    // The output has n_data columns whatever the input width; the decoder fills it and the buffer
    // is then moved into the returned (rows, n_data) array.
    ov::AlignedBuffer<std::uint8_t> flips(rows * n_data, "The corrections of the batch");
    d.decode_batch(static_cast<const std::uint8_t*>(PyArray_DATA(arr)), rows, width, flips.data());
    const npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(n_data)};
    return to_numpy(std::move(flips), NPY_UINT8, 2, shape, nullptr);
  }
  // The syndrome goes through the general list conversion, one uint8 per entry.
  static PyObject* decode(PyObject* self, const Args& a) {
    const auto syndrome = from_py<std::vector<std::uint8_t>>(a[0]);
    return corrections_to_py(W::get(self).decode(syndrome));
  }

  static PyTypeObject* define(const char* name) {
    ClassBuilder b(&W::type, name, sizeof(typename W::Object), &W::dealloc);
    b.template constructor<Decoder, &construct>("(n_data, syndrome_qubit_map, exact=False)", "");
    b.template static_method<&for_repetition>("for_repetition(n, exact=False)");
    b.template method<&decode>("decode($self, syndrome)");
    b.template method<&decode_batch>("decode_batch($self, syndromes)");
    picklable<Decoder>(b);
    return b.ready();
  }
};

}  // namespace

PyTypeObject* define_mwpm_decoder() {
  return DecoderClass<ov_qec::MWPMDecoder>::define("MWPMDecoder");
}

PyTypeObject* define_union_find_decoder() {
  return DecoderClass<ov_qec::UnionFindDecoder>::define("UnionFindDecoder");
}

}  // namespace ov_bind
