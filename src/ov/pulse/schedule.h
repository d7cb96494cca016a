// Pulse schedules: a named, append-only list of parameterised pulses on per-qubit channels in
// integer time units. Waveforms stay parameter records; no samples are computed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/common/bytes.h"

namespace ov_pulse {

enum class WaveformShape : std::uint8_t { Gaussian = 0, Drag = 1, Square = 2 };
enum class ChannelKind : std::uint8_t { Drive = 0, Control = 1, Measure = 2, Acquire = 3 };

struct Waveform {
  std::uint64_t duration = 0;
  double amp = 0.0;
  double sigma = 0.0;
  double beta = 0.0;
  WaveformShape shape = WaveformShape::Gaussian;

  static Waveform gaussian(std::uint64_t duration, double sigma, double amp);
  static Waveform drag(std::uint64_t duration, double sigma, double amp, double beta);
  static Waveform square(std::uint64_t duration, double amp);
};

struct PulseInstruction {
  Waveform waveform;
  std::uint64_t start = 0;
  std::uint64_t qubit = 0;
  ChannelKind channel = ChannelKind::Drive;
};

// "d0", "u3", "m1", "a2": the kind's prefix followed by the qubit in decimal.
std::string channel_name(ChannelKind kind, std::uint64_t qubit);

class PulseSchedule {
 public:
  explicit PulseSchedule(std::string name) : name_(std::move(name)) {}

  // Starts at `start` when given, otherwise where the channel's previous pulse ended. A pulse
  // whose end would not fit in 64 bits is a ValueError and leaves the schedule unchanged.
  void play(const Waveform& waveform, std::uint64_t qubit, ChannelKind kind,
            std::optional<std::uint64_t> start = std::nullopt);
  // Aligns every channel played on so far to the latest end time.
  void barrier();

  std::vector<std::string> channels() const;  // sorted byte-wise
  std::uint64_t duration() const;             // from the instructions only
  std::uint64_t n_instructions() const { return instructions_.size(); }
  const std::vector<PulseInstruction>& instructions() const { return instructions_; }
  const std::string& name() const { return name_; }

  // The whole schedule in the binary saving form, channel ends included (a barrier moves
  // them without adding an instruction). load: ValueError for data that is not a schedule.
  void save(ov::ByteWriter& w) const;
  static PulseSchedule load(ov::ByteReader& r);

 private:
  std::string name_;
  std::vector<PulseInstruction> instructions_;
  std::unordered_map<std::string, std::uint64_t> channel_end_;
};

}  // namespace ov_pulse
