// Pulse placement on channels and barrier alignment.
#include "ov/pulse/schedule.h"

#include <algorithm>

#include "ov/common/errors.h"
#include "ov/common/grow.h"

namespace ov_pulse {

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
  static constexpr char kPrefix[] = {'d', 'u', 'm', 'a'};
  return kPrefix[static_cast<std::uint8_t>(kind) & 3] + std::to_string(qubit);
}

void PulseSchedule::play(const Waveform& waveform, std::uint64_t qubit, ChannelKind kind,
                         std::optional<std::uint64_t> start) {
  std::string name = channel_name(kind, qubit);
  const auto it = channel_end_.find(name);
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
  const auto slot = channel_end_.try_emplace(std::move(name), 0).first;
  instructions_.push_back({waveform, t, qubit, kind});
  slot->second = t + waveform.duration;
}

void PulseSchedule::barrier() {
  std::uint64_t latest = 0;
  for (const auto& [name, end] : channel_end_) latest = std::max(latest, end);
  for (auto& [name, end] : channel_end_) end = latest;
}

std::vector<std::string> PulseSchedule::channels() const {
  std::vector<std::string> out;
  out.reserve(channel_end_.size());
  for (const auto& [name, end] : channel_end_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t PulseSchedule::duration() const {
  std::uint64_t d = 0;
  for (const auto& i : instructions_) d = std::max(d, i.start + i.waveform.duration);
  return d;
}

}  // namespace ov_pulse
