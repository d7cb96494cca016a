// Stabilizer circuits with noise and annotations in the widely used text format of memory
// experiments: resets, measurements, H, S, CX, CZ, Pauli flips and depolarizing channels,
// detectors and observables over the measurement record, coordinates and repeat blocks.
// Read once into a flat list of instructions; a repeat block is an opening and a closing entry
// that point at each other, so any nesting is walked on a caller's own stack.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ov_qec {

enum class CircuitGate : std::uint8_t {
  R, RX, M, MX, MR, MRX, H, S, CX, CZ,
  XError, ZError, Depolarize1, Depolarize2,
  Detector, Observable, Tick, QubitCoords, ShiftCoords,
  Repeat, End,
};

struct CircuitOp {
  CircuitGate gate = CircuitGate::Tick;
  double arg = 0.0;  // error or measurement-flip probability, observable index
  std::uint64_t line = 0;
  // Targets in StimCircuit::targets: qubits, or k of each rec[-k]. For Repeat: `begin` is the
  // count and `end` the index of its End; for End: `begin` is the index of its Repeat.
  std::uint64_t begin = 0, end = 0;
  // Coordinates in StimCircuit::coords (DETECTOR, SHIFT_COORDS).
  std::uint64_t coords_begin = 0, coords_end = 0;
};

struct StimCircuit {
  std::vector<CircuitOp> ops;
  std::vector<std::uint64_t> targets;
  std::vector<double> coords;
  // Over the whole expansion of the repeat blocks.
  std::uint64_t n_qubits = 0, n_measurements = 0, n_detectors = 0, n_observables = 0;
  std::uint64_t expanded_ops = 0, expanded_targets = 0;

  std::span<const std::uint64_t> targets_of(const CircuitOp& op) const {
    return {targets.data() + op.begin, targets.data() + op.end};
  }
  std::span<const double> coords_of(const CircuitOp& op) const {
    return {coords.data() + op.coords_begin, coords.data() + op.coords_end};
  }
  // ValueError naming the line for an instruction outside the supported set, a malformed
  // line, a record lookback past the start, or counts past what a graph holds.
  static StimCircuit parse(std::string_view text);
};

}  // namespace ov_qec
