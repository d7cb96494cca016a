// The one table of operation kinds. Everything that lists kinds (the enumeration, display and
// record names, arities, parameter counts, both gate-name tables) is generated from it, so a
// new kind is one line here.
#pragma once

// ENTRY(Kind, display name, OpType::name(), gate-record name, arity, parameters, lookup name,
//   tables): `lookup name` is the lower-case name the name tables know the kind by ("" for
//   none); `tables` says which tables hold it (Both, Lenient, None).
#define OV_GATE_TABLE(ENTRY)                                               \
  ENTRY(H, "H", "H", "h", 1, 0, "h", Both)                                 \
  ENTRY(X, "X", "X", "x", 1, 0, "x", Both)                                 \
  ENTRY(Y, "Y", "Y", "y", 1, 0, "y", Both)                                 \
  ENTRY(Z, "Z", "Z", "z", 1, 0, "z", Both)                                 \
  ENTRY(S, "S", "S", "s", 1, 0, "s", Both)                                 \
  ENTRY(Sdg, "Sdg", "Sdg", "sdg", 1, 0, "sdg", Both)                       \
  ENTRY(T, "T", "T", "t", 1, 0, "t", Both)                                 \
  ENTRY(Tdg, "Tdg", "Tdg", "tdg", 1, 0, "tdg", Both)                       \
  ENTRY(SX, "SX", "SX", "sx", 1, 0, "sx", Both)                            \
  ENTRY(SXdg, "SXdg", "SXdg", "sxdg", 1, 0, "sxdg", Both)                  \
  ENTRY(Id, "Id", "Id", "id", 1, 0, "id", Both)                            \
  ENTRY(Rx, "Rx", "Rx", "rx", 1, 1, "rx", Both)                            \
  ENTRY(Ry, "Ry", "Ry", "ry", 1, 1, "ry", Both)                            \
  ENTRY(Rz, "Rz", "Rz", "rz", 1, 1, "rz", Both)                            \
  ENTRY(R1, "R1", "R1", "r1", 1, 1, "r1", Both)                            \
  ENTRY(U, "U", "U", "u", 1, 3, "u", Both)                                 \
  ENTRY(P, "P", "P", "p", 1, 1, "p", Both)                                 \
  ENTRY(CNOT, "CNOT", "CNOT", "cx", 2, 0, "cx", Both)                      \
  ENTRY(CZ, "CZ", "CZ", "cz", 2, 0, "cz", Both)                            \
  ENTRY(CY, "CY", "CY", "cy", 2, 0, "cy", Both)                            \
  ENTRY(SWAP, "SWAP", "SWAP", "swap", 2, 0, "swap", Both)                  \
  ENTRY(ISWAP, "ISWAP", "iSWAP", "iswap", 2, 0, "iswap", Both)             \
  ENTRY(ECR, "ECR", "ECR", "ecr", 2, 0, "ecr", Both)                       \
  ENTRY(Rzz, "Rzz", "Rzz", "rzz", 2, 1, "rzz", Both)                       \
  ENTRY(Rxx, "Rxx", "Rxx", "rxx", 2, 1, "rxx", Both)                       \
  ENTRY(Ryy, "Ryy", "Ryy", "ryy", 2, 1, "ryy", Both)                       \
  ENTRY(CRx, "CRx", "CRx", "crx", 2, 1, "crx", Both)                       \
  ENTRY(CRz, "CRz", "CRz", "crz", 2, 1, "crz", Both)                       \
  ENTRY(CP, "CP", "CP", "cp", 2, 1, "cp", Both)                            \
  ENTRY(CCX, "CCX", "CCX", "ccx", 3, 0, "ccx", Both)                       \
  ENTRY(CSWAP, "CSWAP", "CSWAP", "cswap", 3, 0, "cswap", Both)             \
  ENTRY(Measure, "Measure", "Measure", "measure", 1, 0, "measure", Both)   \
  ENTRY(MeasureAll, "MeasureAll", "MeasureAll", "unknown", 0, 0, "", None) \
  ENTRY(Barrier, "Barrier", "Barrier", "barrier", 0, 0, "barrier", Both)   \
  ENTRY(Reset, "Reset", "Reset", "reset", 1, 0, "reset", Both)             \
  ENTRY(Input, "Input", "Input", "unknown", 0, 0, "input", Lenient)        \
  ENTRY(Output, "Output", "Output", "unknown", 0, 0, "output", Lenient)    \
  ENTRY(Custom, "Custom", "", "unknown", 0, 0, "", None)                   \
  ENTRY(Unitary, "Unitary", "UNITARY", "unknown", 0, 0, "", None)

// Further spellings of kinds above: ENTRY(alias, Kind, tables) with tables Both, Strict or Lenient.
#define OV_GATE_ALIASES(ENTRY) \
  ENTRY("cnot", CNOT, Both)    \
  ENTRY("cphase", CP, Strict)  \
  ENTRY("cr1", CP, Strict)     \
  ENTRY("phase", P, Lenient)   \
  ENTRY("toffoli", CCX, Lenient)
