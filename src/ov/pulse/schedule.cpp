// Pulse placement on channels and barrier alignment.
#include "ov/pulse/schedule.h"

#include <algorithm>

#include "ov/common/errors.h"
#include "ov/common/grow.h"

namespace ov_pulse {

// Places parameterised pulses on named channels and keeps, per channel, the time its last pulse
// ended. play appends an instruction and moves that end, barrier lifts every end to the latest,
// and save and load write and read the instructions and channel ends in a fixed binary order.
// Names key the end-time map, so the same kind and qubit always share one channel.
Waveform Waveform::gaussian(std::uint64_t duration, double sigma, double amp) {
  return {duration, amp, sigma, 0.0, WaveformShape::Gaussian};
}
Waveform Waveform::drag(std::uint64_t duration, double sigma, double amp, double beta) {
  return {duration, amp, sigma, beta, WaveformShape::Drag};
}
Waveform Waveform::square(std::uint64_t duration, double amp) {
  return {duration, amp, 0.0, 0.0, WaveformShape::Square};
}

std::string channel_name(ChannelKind kind, std::uint64_t qubit) {
  // Indexed by the kind's value masked to two bits, so Drive, Control, Measure and Acquire map to
  // d, u, m, a in enum order.
  static constexpr char kPrefix[] = {'d', 'u', 'm', 'a'};
  return kPrefix[static_cast<std::uint8_t>(kind) & 3] + std::to_string(qubit);
}

void PulseSchedule::play(const Waveform& waveform, std::uint64_t qubit, ChannelKind kind,
                         std::optional<std::uint64_t> start) {
  std::string name = channel_name(kind, qubit);
  const auto it = channel_end_.find(name);
  // An explicit start wins even when it lies before the channel's end; a channel not yet played on
  // starts at 0.
  const std::uint64_t t = start ? *start : it == channel_end_.end() ? 0 : it->second;
  // A wrapped end time would silently place later pulses before earlier ones.
  if (waveform.duration > ~std::uint64_t{0} - t) {
    throw ov::ValueError(
        fmt::format("Pulse on {} starting at {} with duration {} ends beyond "
                    "the largest time {}",
                    name, t, waveform.duration, ~std::uint64_t{0}));
  }
  // Room and the channel's entry first; the append that follows cannot fail, so a MemoryError
  // leaves the schedule as it was (a new channel is only kept together with its pulse).
  ov::reserve_for(instructions_, 1);
  // A new name enters with end 0; an existing one keeps its entry and is overwritten below.
  const auto slot = channel_end_.try_emplace(std::move(name), 0).first;
  instructions_.push_back({waveform, t, qubit, kind});
  // The end becomes this pulse's end even when an explicit start puts it earlier than before.
  slot->second = t + waveform.duration;
}

void PulseSchedule::barrier() {
  std::uint64_t latest = 0;
  // Only channels already in the map move; a schedule with none is left as it is.
  for (const auto& [name, end] : channel_end_) latest = std::max(latest, end);
  for (auto& [name, end] : channel_end_) end = latest;
}

std::vector<std::string> PulseSchedule::channels() const {
  std::vector<std::string> out;
  out.reserve(channel_end_.size());
  for (const auto& [name, end] : channel_end_) out.push_back(name);
  // unordered_map iteration order is unspecified, so sorting gives a repeatable list.
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t PulseSchedule::duration() const {
  std::uint64_t d = 0;
  // The maximum over instruction ends, not channel ends; a barrier that raised the ends does not
  // change it.
  for (const auto& i : instructions_) d = std::max(d, i.start + i.waveform.duration);
  return d;
}

void PulseSchedule::save(ov::ByteWriter& w) const {
  w.text(name_);
  w.u64(instructions_.size());
  for (const auto& i : instructions_) {
    w.u8(static_cast<std::uint8_t>(i.waveform.shape));
    w.u64(i.waveform.duration);
    w.f64(i.waveform.amp);
    w.f64(i.waveform.sigma);
    w.f64(i.waveform.beta);
    w.u64(i.start);
    w.u64(i.qubit);
    w.u8(static_cast<std::uint8_t>(i.channel));
  }
  // Sorted, so that equal schedules save to equal bytes.
  const auto names = channels();
  w.u64(names.size());
  for (const auto& n : names) {
    w.text(n);
    w.u64(channel_end_.at(n));
  }
}

PulseSchedule PulseSchedule::load(ov::ByteReader& r) {
  PulseSchedule s(r.text());
  s.instructions_.resize(r.count(29));  // the fixed-width fields alone take 29 bytes
  for (auto& i : s.instructions_) {
    const std::uint8_t shape = r.u8();
    // Values above the last enumerator are refused before the cast, so no out-of-range shape is
    // stored.
    if (shape > static_cast<std::uint8_t>(WaveformShape::Square)) r.fail("unknown pulse shape");
    i.waveform.shape = static_cast<WaveformShape>(shape);
    i.waveform.duration = r.u64();
    i.waveform.amp = r.f64();
    i.waveform.sigma = r.f64();
    i.waveform.beta = r.f64();
    i.start = r.u64();
    // The same end-time bound play keeps, so no loaded pulse ends past the largest 64-bit time.
    if (i.waveform.duration > ~std::uint64_t{0} - i.start) r.fail("pulse ends beyond time");
    i.qubit = r.u64();
    const std::uint8_t kind = r.u8();
    // As with shapes, a channel kind above Acquire is refused before it is cast.
    if (kind > static_cast<std::uint8_t>(ChannelKind::Acquire)) r.fail("unknown channel kind");
    i.channel = static_cast<ChannelKind>(kind);
  }
  const std::uint64_t n = r.count(2);
  for (std::uint64_t k = 0; k < n; ++k) {
    std::string name = r.text();
    const std::uint64_t end = r.u64();
    // Duplicate names are refused; the stored ends are taken as given, not rechecked against the
    // instructions.
    if (!s.channel_end_.emplace(std::move(name), end).second) r.fail("a channel listed twice");
  }
  return s;
}

}  // namespace ov_pulse
