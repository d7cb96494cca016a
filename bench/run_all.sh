#!/usr/bin/env bash
# One pass of every comparison in the README's performance table, in one session, so that the
# table's ratios were measured alike (the timer is the one in harness.py). Each command's output
# goes to bench/results/<date>/<name>.txt with its wall time and the machine's load around it.
#
#   bench/run_all.sh [name ...]      (no names: all of them, in the order below)
#
# Needs `make build` and the peers: pip install qiskit qiskit-aer stim pymatching pennylane
# pennylane-lightning matplotlib ldpc
set -u
cd "$(dirname "$0")/.."
export PYTHONPATH=build/python
out="bench/results/$(date -u +%Y-%m-%d)"
mkdir -p "$out"

declare -A cmd=(
  [statevector]="env OMP_WAIT_POLICY=passive python3 bench/statevector.py --threads 2 --depth 6 --repeat-large 3"
  [density]="python3 bench/density.py --sizes 6 7 8 9 10 11 --repeat 3"
  [density_large]="python3 bench/density.py --sizes 12 13 --repeat 1 --png /dev/null"
  [noisy_sampling]="python3 bench/noisy_sampling.py --repeat 1"
  [mps]="python3 bench/mps.py --repeat 1"
  [stabilizer]="python3 bench/stabilizer.py --loop-budget 10"
  [partial_trace]="python3 bench/partial_trace.py --repeat 5"
  [gradients]="python3 bench/gradients.py --threads 2 --repeat 3"
  [circuit_build]="python3 bench/circuit_build.py --repeat 5"
  [parameters]="python3 bench/parameters.py"
  [io]="python3 bench/io.py --repeat 5"
  [kak]="python3 bench/kak.py --unitaries 10000 --gates 100000"
  [passes]="python3 bench/passes.py --gates 10000 --repeat 5"
  [compile]="python3 bench/compile.py --repeat 3 --plot bench/compile.png"
  [compile_level3]="python3 bench/compile_level3.py --repeat 3 --plot bench/compile_level3.png"
  [qec_graph]="python3 bench/qec.py --parts graph --threads 1 --repeat 3"
  [qec_threshold]="python3 bench/qec_circuit_threshold.py --shots 200000 --distances 5 7 9 --ps 0.005 0.0055 0.006 0.0065 0.007 0.0075 0.008 0.0085 0.009"
  [qec_chain]="python3 bench/qec.py --parts chain --samples 100000"
  [qldpc]="python3 bench/qldpc.py --threads 1 --shots 20000 --dem-shots 3000 --repeat 5"
)
order=(circuit_build parameters io kak passes partial_trace stabilizer mps gradients density
       density_large noisy_sampling statevector qec_chain qec_graph qec_threshold compile compile_level3
       qldpc)
[ $# -gt 0 ] && order=("$@")

for name in "${order[@]}"; do
  c="${cmd[$name]:-}"
  if [ -z "$c" ]; then echo "unknown benchmark: $name" >&2; exit 2; fi
  f="$out/$name.txt"
  {
    echo "\$ $c"
    echo "# started $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git rev-parse --short HEAD)"
  } >"$f"
  start=$(date +%s)
  $c >>"$f" 2>&1
  rc=$?
  echo "# ended $(date -u +%FT%TZ), exit $rc, $(( $(date +%s) - start )) s, load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$f"
  echo "$name: exit $rc, $(( $(date +%s) - start )) s"
done
