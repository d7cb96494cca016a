// Python class PulseSchedule: pulses on drive channels, stored as parameters.
#include <fmt/format.h>

#include "ov/bindings/registry.h"
#include "ov/pulse/schedule.h"

namespace ov_bind {
namespace {

using ov_pulse::ChannelKind;
using ov_pulse::PulseSchedule;
using ov_pulse::Waveform;
using W = Wrapper<PulseSchedule>;
using u64 = std::uint64_t;

// repr has the plain slot shape rather than Args, so it wraps its body in guard itself.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const PulseSchedule& s = W::get(self);
    return to_py(fmt::format("PulseSchedule(name='{}', duration={}, instructions={})", s.name(),
                             s.duration(), s.n_instructions()));
  });
}

// Slots follow "qubit, duration, sigma, amp". The waveform is built first, then played on that
// qubit's drive channel of the schedule reached through W::edit.
PyObject* play_gaussian(PyObject* self, const Args& a) {
  const auto qubit = from_py<u64>(a[0]);
  const auto duration = from_py<u64>(a[1]);
  const auto sigma = from_py<double>(a[2]);
  const auto amp = from_py<double>(a[3]);
  W::edit(self).play(Waveform::gaussian(duration, sigma, amp), qubit, ChannelKind::Drive);
  return none();
}

// Same as the Gaussian case, with beta as a fifth slot passed to the DRAG waveform.
PyObject* play_drag(PyObject* self, const Args& a) {
  const auto qubit = from_py<u64>(a[0]);
  const auto duration = from_py<u64>(a[1]);
  const auto sigma = from_py<double>(a[2]);
  const auto amp = from_py<double>(a[3]);
  const auto beta = from_py<double>(a[4]);
  W::edit(self).play(Waveform::drag(duration, sigma, amp, beta), qubit, ChannelKind::Drive);
  return none();
}

// A square pulse has no sigma, so amp moves to slot 2.
PyObject* play_square(PyObject* self, const Args& a) {
  const auto qubit = from_py<u64>(a[0]);
  const auto duration = from_py<u64>(a[1]);
  const auto amp = from_py<double>(a[2]);
  W::edit(self).play(Waveform::square(duration, amp), qubit, ChannelKind::Drive);
  return none();
}

// Adds a barrier across all channels and returns None.
PyObject* barrier(PyObject* self, const Args&) {
  W::edit(self).barrier();
  return none();
}

}  // namespace

// The constructor builds a schedule from the single name argument. The play_* calls and barrier
// are registered through mutator<> and change the schedule via W::edit. The read-only queries go
// through method<> and member<>.
PyTypeObject* define_pulse_schedule() {
  ClassBuilder b(&W::type, "PulseSchedule", sizeof(W::Object), &W::dealloc);
  b.constructor<PulseSchedule, &factory<PulseSchedule, std::string>>(
      "(name)", "Python wrapper around pulse schedules.");
  b.repr(&repr);
  b.mutator<&play_gaussian>("play_gaussian($self, qubit, duration, sigma, amp)",
                           "Play a Gaussian pulse on a drive channel.");
  b.mutator<&play_drag>("play_drag($self, qubit, duration, sigma, amp, beta)",
                       "Play a DRAG pulse on a drive channel.");
  b.mutator<&play_square>("play_square($self, qubit, duration, amp)", "Play a square pulse.");
  b.mutator<&barrier>("barrier($self)", "Barrier all channels.");
  b.method<&member<W, &PulseSchedule::duration>>("duration($self)");
  b.method<&member<W, &PulseSchedule::n_instructions>>("n_instructions($self)");
  b.method<&member<W, &PulseSchedule::channels>>("channels($self)");
  picklable<PulseSchedule>(b);
  return b.ready();
}

}  // namespace ov_bind
