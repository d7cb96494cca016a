// The one translation unit that imports NumPy's C API.
#define OV_IMPORT_NUMPY_HERE
#include "ov/bindings/kit/python.h"

namespace ov_bind {

void ensure_numpy() {
  static bool imported = false;
  if (imported) return;
  if (_import_array() < 0) throw PyErrSet{};
  imported = true;
}

}  // namespace ov_bind
