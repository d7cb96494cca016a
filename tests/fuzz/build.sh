#!/bin/sh
# Builds the libFuzzer targets (clang with AddressSanitizer and UndefinedBehaviorSanitizer)
# into the directory given as $1 (default: build-fuzz at the repository root).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz}
cxx=${CXX:-clang++-16}
flags="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I$root/src -I/usr/include/eigen3"
mkdir -p "$out"
objs=""
for src in common/memory common/log common/interrupt ir/circuit/parameter ir/circuit/param_index ir/circuit/op_type ir/circuit/op_type_matrix \
    ir/circuit/dag ir/io/qasm_text ir/io/angle_expr ir/io/qasm2_gates ir/io/qasm2_reader ir/io/qasm3_writer ir/io/param_text ir/io/json ir/io/json_reader; do
  obj="$out/$(echo "$src" | tr / _).o"
  $cxx $flags -c "$root/src/ov/$src.cpp" -o "$obj"
  objs="$objs $obj"
done
for target in fuzz_qasm fuzz_json; do
  $cxx $flags -fsanitize=fuzzer "$root/tests/fuzz/$target.cpp" $objs -lfmt -lsimdjson -o "$out/$target"
done
