// Python classes MWPMDecoder and UnionFindDecoder: one surface, two decoding rules.
#include "ov/qec/decoders.h"

#include "ov/bindings/registry.h"

namespace ov_bind {
namespace {

// bytes and bytearray are the natural syndrome containers, but the general list rule refuses
// bytes (a string is never a list), so they are read here directly.
std::vector<std::uint8_t> read_syndrome(PyObject* o) {
  // Each byte becomes one syndrome entry, so bytes([0, 1, 1]) reads as {0, 1, 1}; the buffer is
  // copied, not referenced.
  if (PyBytes_Check(o)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    return {p, p + PyBytes_GET_SIZE(o)};
  }
  if (PyByteArray_Check(o)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(o));
    return {p, p + PyByteArray_GET_SIZE(o)};
  }
  // Any other object goes through the general list conversion, one uint8 per item.
  return from_py<std::vector<std::uint8_t>>(o);
}

PyObject* corrections_to_py(const std::vector<ov_qec::Correction>& corrections) {
  static constexpr const char* kNames[] = {"X", "Z", "Y"};
  std::vector<std::tuple<std::uint64_t, const char*>> out;
  out.reserve(corrections.size());
  for (const auto& [q, type] : corrections) out.emplace_back(q, kNames[static_cast<int>(type)]);
  return to_py(out);
}

// This variant takes no exact flag and offers neither batch decoding nor pickling; the methods
// below are the whole Python surface.
template <typename Decoder>
struct DecoderClass {
  using W = Wrapper<Decoder>;

  // Arguments are positional: qubit count, then the syndrome-to-qubit map, which is moved into the
  // decoder.
  static Decoder construct(const Args& a) {
    const auto n_data = from_py<std::uint64_t>(a[0]);
    auto map = from_py<ov_qec::SyndromeQubitMap>(a[1]);
    return Decoder(n_data, std::move(map));
  }
  static PyObject* for_repetition(PyObject*, const Args& a) {
    return W::wrap(Decoder::for_repetition(from_py<std::uint64_t>(a[0])));
  }
  // Accepts bytes, bytearray or any sequence that converts to uint8 values, and returns (qubit,
  // letter) tuples.
  static PyObject* decode(PyObject* self, const Args& a) {
    const auto syndrome = read_syndrome(a[0]);
    return corrections_to_py(W::get(self).decode(syndrome));
  }

  static PyTypeObject* define(const char* name) {
    ClassBuilder b(&W::type, name, sizeof(typename W::Object), &W::dealloc);
    b.template constructor<Decoder, &construct>("(n_data, syndrome_qubit_map)", "");
    b.template static_method<&for_repetition>("for_repetition(n)");
    b.template method<&decode>("decode($self, syndrome)");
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
