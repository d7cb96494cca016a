"""Re-binding named parameters, as a variational loop does, against Qiskit, in one process.

For each size N the circuit is N RX gates on n qubits (gate i on qubit i % n), each gate with
its own named parameter t<i>. Ours: QuantumDAG.bind (a new DAG), QuantumDAG.update_parameters
(in place, on the same DAG every time) and QuantumDAG.from_json of the unbound DAG's JSON.
Qiskit: QuantumCircuit.assign_parameters as a copy and in place (on a fresh copy each time, since
in-place assignment consumes the parameters), each with a dict keyed by the ParameterVector's
elements and with a NumPy array in the order of qc.parameters (Qiskit's fastest path; ours only
takes a dict of names), and qpy.load of the same parametrised circuit from a BytesIO.

Every repeat binds fresh random values, built outside the timing; all operations at one size are
timed together (bench/README, "How we time"; best of --repeat).

Usage: PYTHONPATH=build/python python bench/parameters.py [--sizes 1000,2000] [--repeat 7]
Prints Markdown tables of time per parameter (microseconds) and ratios (Qiskit time / ours: above
1 means we are faster), and writes a log-log plot (default bench/parameters.png).
"""

import argparse
import io
import time

import _ov_core as ov
import numpy as np
import qiskit
from harness import int_list, interleaved_best, plot_path
from qiskit import QuantumCircuit, qpy
from qiskit.circuit import ParameterVector

SIZES = (1_000, 2_000, 5_000, 10_000, 20_000, 50_000, 100_000)


def ours_dag(n_params, n_qubits):
    dag = ov.QuantumDAG(n_qubits, 0)
    add = dag.add_gate
    for i in range(n_params):
        add("rx", [i % n_qubits], [f"t{i}"])
    return dag


def qiskit_circuit(n_params, n_qubits):
    theta = ParameterVector("t", n_params)
    qc = QuantumCircuit(n_qubits)
    for i in range(n_params):
        qc.rx(theta[i], i % n_qubits)
    return qc, theta


def bound_angles_ours(dag):
    return sorted(p for _, _, params in dag.to_gate_records() for p in params)


def bound_angles_qiskit(qc):
    return sorted(float(inst.operation.params[0]) for inst in qc.data)


def measure(n_params, n_qubits, repeat, seed):
    """Seconds per operation at one size, after checking every path binds the same angles."""
    rng = np.random.default_rng(seed)
    # One value set per timed call plus one for the warm-up (index -1, the last one).
    arrays = [rng.uniform(0, 2 * np.pi, n_params) for _ in range(repeat + 1)]
    names = [f"t{i}" for i in range(n_params)]

    dag = ours_dag(n_params, n_qubits)
    assert dag.n_parameters() == n_params
    text = dag.to_json()
    ours_values = [dict(zip(names, a.tolist())) for a in arrays]

    qc, theta = qiskit_circuit(n_params, n_qubits)
    assert list(qc.parameters) == list(theta)  # so an array in this order lines up with theta
    qk_dicts = [dict(zip(theta, a.tolist())) for a in arrays]
    buf = io.BytesIO()
    qpy.dump(qc, buf)
    data = buf.getvalue()

    expected = sorted(arrays[0].tolist())
    assert bound_angles_ours(dag.bind(ours_values[0])) == expected
    assert ov.QuantumDAG.from_json(text).n_parameters() == n_params
    assert bound_angles_qiskit(qc.assign_parameters(qk_dicts[0])) == expected
    assert bound_angles_qiskit(qc.assign_parameters(arrays[0])) == expected
    assert qpy.load(io.BytesIO(data))[0].num_parameters == n_params

    def fresh_copy(values):
        return lambda k: (qc.copy(), values[k])

    def in_place(cv):
        return cv[0].assign_parameters(cv[1], inplace=True)

    t, _ = interleaved_best(
        {
            "ours bind": (lambda k: ours_values[k], dag.bind),
            "ours update_parameters": (lambda k: ours_values[k], dag.update_parameters),
            "ours from_json": lambda: ov.QuantumDAG.from_json(text),
            "Qiskit copy, dict": (lambda k: qk_dicts[k], qc.assign_parameters),
            "Qiskit copy, array": (lambda k: arrays[k], qc.assign_parameters),
            "Qiskit in place, dict": (fresh_copy(qk_dicts), in_place),
            "Qiskit in place, array": (fresh_copy(arrays), in_place),
            "Qiskit qpy.load": lambda: qpy.load(io.BytesIO(data)),
        },
        repeat,
    )
    # The DAG re-bound in place holds the last timed value set.
    assert bound_angles_ours(dag) == sorted(arrays[repeat - 1].tolist())
    sizes = {"JSON bytes": len(text), "QPY bytes": len(data)}
    return t, sizes


# (operation, ours, Qiskit series compared against it)
TABLES = (
    ("New bound circuit", "ours bind", ("Qiskit copy, dict", "Qiskit copy, array")),
    (
        "Re-binding in place",
        "ours update_parameters",
        ("Qiskit in place, dict", "Qiskit in place, array"),
    ),
    ("Loading the parametrised circuit", "ours from_json", ("Qiskit qpy.load",)),
)


def us_per_param(seconds, n):
    return seconds / n * 1e6


def print_tables(results):
    for title, ours, peers in TABLES:
        print(f"\n{title} (microseconds per parameter; ratio = Qiskit / ours)\n")
        header = ["N", ours] + list(peers)
        header += [f"ratio, {p.split(', ')[1]}" if ", " in p else "ratio" for p in peers]
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for n, (t, _) in results.items():
            o = us_per_param(t[ours], n)
            cells = [f"{n:,}", f"{o:.3f}"]
            cells += [f"{us_per_param(t[p], n):.3f}" for p in peers]
            cells += [f"{t[p] / t[ours]:.2f}x" for p in peers]
            print("| " + " | ".join(cells) + " |")

    n_lo, n_hi = min(results), max(results)
    print(f"\nPer-parameter time at N = {n_hi:,} over N = {n_lo:,} (1.00 = flat):\n")
    print("| series | ratio |")
    print("|---|---|")
    for series in results[n_lo][0]:
        lo = us_per_param(results[n_lo][0][series], n_lo)
        hi = us_per_param(results[n_hi][0][series], n_hi)
        print(f"| {series} | {hi / lo:.2f} |")
    sizes = results[n_hi][1]
    print(
        f"\nAt N = {n_hi:,}: JSON {sizes['JSON bytes'] / 1e6:.1f} MB, "
        f"QPY {sizes['QPY bytes'] / 1e6:.1f} MB"
    )


def plot(results, path, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # One colour per operation, shared by our series and Qiskit's counterparts.
    colours = {
        "bind": "C0",
        "copy": "C0",
        "update": "C1",
        "in place": "C1",
        "json": "C2",
        "qpy": "C2",
    }
    ns = sorted(results)
    fig, ax = plt.subplots(figsize=(8, 5.5))
    for series in results[ns[0]][0]:
        colour = next(c for key, c in colours.items() if key in series.lower())
        ours = series.startswith("ours")
        style = "-" if ours else (":" if series.endswith("array") else "--")
        ys = [us_per_param(results[n][0][series], n) for n in ns]
        ax.plot(ns, ys, style, color=colour, marker="o" if ours else "s", label=series)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("named parameters N (one RX gate each)")
    ax.set_ylabel("time per parameter (microseconds)")
    ax.set_title(title)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8, ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument(
        "--sizes",
        type=int_list,
        default=list(SIZES),
        help="comma-separated numbers of named parameters",
    )
    parser.add_argument("--repeat", type=int, default=7, help="timed calls per operation (best)")
    parser.add_argument("--qubits", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument(
        "--plot", default=plot_path("parameters.png")
    )
    args = parser.parse_args()

    started = time.perf_counter()
    results = {}
    for n in sorted(args.sizes):
        results[n] = measure(n, args.qubits, args.repeat, args.seed + n)
    elapsed = time.perf_counter() - started

    print(
        f"N RX gates on {args.qubits} qubits, one named parameter each; Qiskit "
        f"{qiskit.__version__}; best of {args.repeat}, interleaved, after one warm-up; "
        f"whole sweep {elapsed:.0f} s"
    )
    print_tables(results)
    if args.plot:
        plot(
            results, args.plot, f"Parameter binding, {args.qubits} qubits, best of {args.repeat}"
        )
        print(f"\nPlot: {args.plot}")


if __name__ == "__main__":
    main()
