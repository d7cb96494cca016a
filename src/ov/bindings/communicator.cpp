// A Python communicator behind the core's Communicator. Buffers go to Python as NumPy byte arrays
// over the core's memory (no copy), so the module links no message-passing library; mpi4py
// sends them as bytes, in calls of at most one exchange chunk (64 MiB), far below MPI's count
// limit.
#include "ov/bindings/communicator.h"

#include <cstdio>

#include "ov/bindings/kit/convert.h"

namespace ov_bind {
namespace {

// A Python error that was pending when a collective call began (Ctrl-C seen at an interrupt
// point on this rank) waits aside while the call runs, so that the rank can still tell the
// others it failed, and is put back afterwards.
class PendingError {
 public:
  PendingError() { PyErr_Fetch(&type_, &value_, &trace_); }
  ~PendingError() {
    if (type_ != nullptr) {
      PyErr_Clear();  // the pending error came first: it is the one the caller sees
      PyErr_Restore(type_, value_, trace_);
    }
  }
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;

 private:
  PyObject *type_ = nullptr, *value_ = nullptr, *trace_ = nullptr;
};

class PythonCommunicator final : public ov_ir::Communicator {
 public:
  explicit PythonCommunicator(PyObject* comm) : comm_(Py_NewRef(comm)) {
    for (const char* name : {"Get_rank", "Get_size", "Sendrecv", "Allgather"}) {
      if (!PyObject_HasAttrString(comm, name)) {
        PyErr_Format(PyExc_TypeError,
                     "comm must be a communicator with a %s method (an mpi4py communicator), "
                     "got %R",
                     name, comm);
        throw PyErrSet{};
      }
    }
    rank_ = integer("Get_rank");
    size_ = integer("Get_size");
    if (rank_ < 0 || rank_ >= size_) {
      PyErr_Format(PyExc_ValueError, "comm reports rank %d of %d ranks", rank_, size_);
      throw PyErrSet{};
    }
  }

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  void sendrecv(const void* send, void* recv, std::uint64_t bytes, int partner) override {
    const PendingError pending;
    Ref out(bytes_array(const_cast<void*>(send), bytes, false));
    Ref in(bytes_array(recv, bytes, true));
    Ref result(check(PyObject_CallMethod(comm_.get(), "Sendrecv", "OiiOii", out.get(), partner, 0,
                                         in.get(), partner, 0)));
  }

  void allgather(const void* in, std::uint64_t bytes, void* out) override {
    const PendingError pending;
    Ref send(bytes_array(const_cast<void*>(in), bytes, false));
    Ref receive(bytes_array(out, bytes * static_cast<std::uint64_t>(size_), true));
    Ref result(
        check(PyObject_CallMethod(comm_.get(), "Allgather", "OO", send.get(), receive.get())));
  }

  void abort() noexcept override {
    const PendingError pending;
    std::fprintf(stderr, "rank %d failed inside an exchange; aborting every rank\n", rank_);
    std::fflush(stderr);
    if (PyObject_HasAttrString(comm_.get(), "Abort")) {
      PyObject* r = PyObject_CallMethod(comm_.get(), "Abort", "i", 1);
      Py_XDECREF(r);
    }
  }

 private:
  int integer(const char* method) {
    Ref value(check(PyObject_CallMethod(comm_.get(), method, nullptr)));
    const long v = PyLong_AsLong(value.get());
    if (v == -1 && PyErr_Occurred()) throw PyErrSet{};
    if (v < 0 || v > (1L << 30)) {
      PyErr_Format(PyExc_ValueError, "comm.%s() returned %ld", method, v);
      throw PyErrSet{};
    }
    return static_cast<int>(v);
  }

  static PyObject* bytes_array(void* data, std::uint64_t bytes, bool writable) {
    ensure_numpy();
    npy_intp shape[1] = {static_cast<npy_intp>(bytes)};
    const int flags =
        NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | (writable ? NPY_ARRAY_WRITEABLE : 0);
    return check(PyArray_New(&PyArray_Type, 1, shape, NPY_UINT8, nullptr, data, 0, flags, nullptr));
  }

  Ref comm_;
  int rank_ = 0, size_ = 1;
};

}  // namespace

std::shared_ptr<ov_ir::Communicator> python_communicator(PyObject* comm) {
  return std::make_shared<PythonCommunicator>(comm);
}

}  // namespace ov_bind
