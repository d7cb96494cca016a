"""Adjoint gradients against PennyLane Lightning, and the quantum Fisher information matrix
against finite differences of our own simulation, in one process.

(1) A hardware-efficient ansatz on n qubits: each layer is RY then RZ on every qubit (each gate
with its own named parameter t<k>), then a CNOT ladder (q, q + 1). The observable is a Hamiltonian
of --terms random Pauli strings (I, X, Y, Z uniform per qubit, never all identity) with real
coefficients, the same on both sides; our qubit q is PennyLane's wire q. Ours:
QuantumDAG.adjoint_grad; Lightning: a lightning.qubit QNode with diff_method="adjoint" returning
qml.expval(H), differentiated by qml.grad on a PennyLane NumPy array (the forward pass it needs
is part of the call); Lightning's forward pass alone (inputs not trainable) is timed for scale.
Both gradients are compared at every size, and first at --check-qubits to the tolerance
--check-tol.

(2) The QFIM of the same ansatz: ours State.qfim(dag, values) against central differences of
dag.bind(values).simulate() (step --fd-step, 2P simulations), then
4 Re(<d_a|d_b> - <d_a|psi><psi|d_b>); time of both and their largest absolute difference.

Both sides run with the same number of OpenMP threads: OMP_NUM_THREADS is set before either
module loads (it is also the variable lightning.qubit reads). The sides of each case are timed
together (bench/README, "How we time"; best of --repeat).

Usage: PYTHONPATH=build/python python bench/gradients.py [--threads 2] [--sizes 12,16,20]
       [--layers 4,12] [--qfim-sizes 8,10,12] [--repeat 5]
Prints Markdown tables (ratio = Lightning time / ours: above 1 means we are faster) and writes
a plot (default bench/gradients.png).
"""

import argparse
import math
import os
import time
from importlib.metadata import version

from harness import int_list, interleaved_best, plot_path, set_threads, table


def ansatz(n, layers):
    """Gate list (kind, wires, parameter index or None) shared by both sides."""
    gates = []
    k = 0
    for _ in range(layers):
        for kind in ("ry", "rz"):
            for q in range(n):
                gates.append((kind, (q,), k))
                k += 1
        for q in range(n - 1):
            gates.append(("cx", (q, q + 1), None))
    return gates, k


def random_hamiltonian(n, terms, rng):
    """(paulis per qubit with 0=I 1=X 2=Y 3=Z, real coefficient) pairs, no identity term."""
    out = []
    while len(out) < terms:
        paulis = rng.integers(0, 4, n).tolist()
        if any(paulis):
            out.append((paulis, float(rng.uniform(-1.0, 1.0))))
    return out


def ours_dag(n, gates):
    import _ov_core as ov

    dag = ov.QuantumDAG(n, 0)
    add = dag.add_gate
    for kind, wires, k in gates:
        add(kind, list(wires), [] if k is None else [f"t{k}"])
    return dag


def lightning_gradient(n, gates, hamiltonian):
    """qml.grad of a lightning.qubit adjoint QNode, and the QNode itself."""
    import pennylane as qml

    words = ["".join("IXYZ"[p] for p in paulis) for paulis, _ in hamiltonian]
    wire_map = {q: q for q in range(n)}
    ops = [qml.pauli.string_to_pauli_word(w, wire_map=wire_map) for w in words]
    h = qml.dot([c for _, c in hamiltonian], ops)
    kinds = {"ry": qml.RY, "rz": qml.RZ}
    dev = qml.device("lightning.qubit", wires=n)

    @qml.qnode(dev, diff_method="adjoint")
    def circuit(theta):
        for kind, wires, k in gates:
            if k is None:
                qml.CNOT(wires=list(wires))
            else:
                kinds[kind](theta[k], wires=wires[0])
        return qml.expval(h)

    return qml.grad(circuit), circuit


def adjoint_case(n, layers, terms, repeat, rng, timing=True):
    """Seconds per gradient on both sides and their largest absolute difference."""
    from pennylane import numpy as pnp

    gates, n_params = ansatz(n, layers)
    hamiltonian = random_hamiltonian(n, terms, rng)
    theta = rng.uniform(0.0, 2.0 * math.pi, n_params)
    names = [f"t{k}" for k in range(n_params)]
    values = dict(zip(names, theta.tolist()))
    observable = [(paulis, c, 0.0) for paulis, c in hamiltonian]

    dag = ours_dag(n, gates)
    assert dag.n_parameters() == n_params
    grad_fn, circuit = lightning_gradient(n, gates, hamiltonian)
    params = pnp.array(theta, requires_grad=True)
    # With trainable inputs the QNode computes the Jacobian while executing, so a forward pass
    # alone needs inputs autograd does not track.
    frozen = pnp.array(theta, requires_grad=False)

    reps = repeat if timing else 0
    t, out = interleaved_best(
        {
            "ours": lambda: dag.adjoint_grad(observable, values),
            "lightning": lambda: grad_fn(params),
            "lightning forward": lambda: circuit(frozen),
        },
        reps,
    )
    g_ours, g_light = out["ours"], out["lightning"]

    ours = [g_ours[name] for name in names]
    diff = max(abs(a - float(b)) for a, b in zip(ours, g_light))
    return {
        "params": n_params,
        "ours": t["ours"],
        "lightning": t["lightning"],
        "lightning forward": t["lightning forward"],
        "diff": diff,
        "scale": max(abs(a) for a in ours),
    }


def fd_qfim(dag, names, values, step):
    """4 Re(<d_a|d_b> - <d_a|psi><psi|d_b>) from central differences of our own simulation."""
    import numpy as np

    psi = dag.bind(values).simulate()
    d = np.empty((len(names), psi.size), dtype=complex)
    for a, name in enumerate(names):
        shifted = dict(values)
        shifted[name] = values[name] + step
        plus = dag.bind(shifted).simulate()
        shifted[name] = values[name] - step
        minus = dag.bind(shifted).simulate()
        d[a] = (plus - minus) / (2.0 * step)
    overlap = d.conj() @ psi
    return 4.0 * (d.conj() @ d.T - np.outer(overlap, overlap.conj())).real


def qfim_case(n, layers, step, repeat, rng):
    import _ov_core as ov
    import numpy as np

    gates, n_params = ansatz(n, layers)
    names = [f"t{k}" for k in range(n_params)]
    values = dict(zip(names, rng.uniform(0.0, 2.0 * np.pi, n_params).tolist()))
    dag = ours_dag(n, gates)
    handle = ov.QuantumDAG(n, 0).simulate_to_state()
    # The matrix follows the DAG's parameter order; the comparison needs it to be t0, t1, ...
    assert list(dag.parameter_names()) == names

    t, out = interleaved_best(
        {"ours": lambda: handle.qfim(dag, values), "fd": lambda: fd_qfim(dag, names, values, step)},
        repeat,
    )
    q_ours, q_fd = np.asarray(out["ours"]), out["fd"]
    assert q_ours.shape == (n_params, n_params) and q_ours.dtype == np.float64
    return {
        "params": n_params,
        "ours": t["ours"],
        "fd": t["fd"],
        "diff": float(np.max(np.abs(q_ours - q_fd))),
        "scale": float(np.max(np.abs(q_ours))),
        "symmetry": float(np.max(np.abs(q_ours - q_ours.T))),
    }


def print_rows(title, header, results, cells):
    """A table of one row per (n, layers) case: n, layers and parameters, then cells(result)."""
    print(title)
    rows = [(n, layers, r["params"], *cells(r)) for (n, layers), r in sorted(results.items())]
    print(table(["n", "layers", "parameters", *header], rows))


def print_adjoint(results):
    print_rows(
        "\nAdjoint gradient (seconds, best; ratio = Lightning / ours)\n",
        ["ours (s)", "Lightning (s)", "Lightning / ours", "Lightning forward only (s)",
         "max abs diff"],
        results,
        lambda r: (f"{r['ours']:.4f}", f"{r['lightning']:.4f}",
                   f"{r['lightning'] / r['ours']:.2f}x", f"{r['lightning forward']:.4f}",
                   f"{r['diff']:.1e}"),
    )  # fmt: skip


def print_qfim(results, step):
    print_rows(
        f"\nQFIM (seconds, best; finite differences with step {step:g})\n",
        ["ours qfim (s)", "finite differences (s)", "FD / ours", "max abs diff", "max abs entry"],
        results,
        lambda r: (f"{r['ours']:.4f}", f"{r['fd']:.4f}", f"{r['fd'] / r['ours']:.1f}x",
                   f"{r['diff']:.1e}", f"{r['scale']:.2f}"),
    )  # fmt: skip


def plot(adjoint, qfim, path, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
    for i, layers in enumerate(sorted({lay for _, lay in adjoint})):
        keys = sorted(k for k in adjoint if k[1] == layers)
        ns = [n for n, _ in keys]
        colour = f"C{i}"
        left.plot(
            ns, [adjoint[k]["ours"] for k in keys], "-o", color=colour, label=f"ours, {layers} L"
        )
        left.plot(
            ns,
            [adjoint[k]["lightning"] for k in keys],
            "--s",
            color=colour,
            label=f"Lightning, {layers} L",
        )
    left.set_yscale("log")
    left.set_xticks(sorted({n for n, _ in adjoint}))
    left.set_xlabel("qubits")
    left.set_ylabel("gradient time (s)")
    left.set_title("Adjoint gradient, 2 RY/RZ per qubit per layer (L)")
    left.grid(True, which="both", alpha=0.3)
    left.legend(fontsize=8)

    keys = sorted(qfim)
    ns = [n for n, _ in keys]
    right.plot(ns, [qfim[k]["ours"] for k in keys], "-o", label="ours qfim")
    right.plot(ns, [qfim[k]["fd"] for k in keys], "--s", label="central differences")
    right.set_yscale("log")
    right.set_xticks(ns)
    right.set_xlabel("qubits")
    right.set_ylabel("QFIM time (s)")
    right.set_title("Quantum Fisher information matrix")
    right.grid(True, which="both", alpha=0.3)
    right.legend(fontsize=8)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=2, help="OpenMP threads, both sides")
    parser.add_argument("--sizes", type=int_list, default=[12, 16, 20], help="adjoint qubits")
    parser.add_argument("--layers", type=int_list, default=[4, 12], help="adjoint layer counts")
    parser.add_argument("--terms", type=int, default=20, help="Pauli strings in the Hamiltonian")
    parser.add_argument("--check-qubits", type=int, default=6)
    parser.add_argument("--check-tol", type=float, default=1e-8)
    parser.add_argument("--qfim-sizes", type=int_list, default=[8, 10, 12])
    parser.add_argument("--qfim-layers", type=int, default=4)
    parser.add_argument("--fd-step", type=float, default=1e-5)
    parser.add_argument("--repeat", type=int, default=5, help="timed calls per case (best)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument(
        "--plot", default=plot_path("gradients.png")
    )
    args = parser.parse_args()

    # Both OpenMP runtimes size their pools when first loaded, so this must precede the imports.
    set_threads(args.threads)
    import numpy as np
    import pennylane as qml

    rng = np.random.default_rng(args.seed)
    started = time.perf_counter()

    check = adjoint_case(args.check_qubits, 3, args.terms, 0, rng, timing=False)
    print(
        f"Check at {args.check_qubits} qubits, {check['params']} parameters: max |ours - "
        f"Lightning| = {check['diff']:.2e} (largest gradient entry {check['scale']:.3f})"
    )
    if check["diff"] > args.check_tol:
        raise SystemExit(f"gradients disagree by more than {args.check_tol:g}")

    adjoint = {}
    for n in sorted(args.sizes):
        for layers in sorted(args.layers):
            adjoint[(n, layers)] = adjoint_case(n, layers, args.terms, args.repeat, rng)
    qfim = {}
    for n in sorted(args.qfim_sizes):
        qfim[(n, args.qfim_layers)] = qfim_case(n, args.qfim_layers, args.fd_step, args.repeat, rng)
    elapsed = time.perf_counter() - started

    print(
        f"\n{args.threads} threads (OMP_NUM_THREADS), OMP_WAIT_POLICY="
        f"{os.environ.get('OMP_WAIT_POLICY', 'unset')}; PennyLane {qml.__version__}, "
        f"Lightning {version('pennylane-lightning')}; {args.terms}-term Hamiltonian; best of "
        f"{args.repeat}, interleaved, after one warm-up; whole run {elapsed:.0f} s"
    )
    print_adjoint(adjoint)
    slowest = min(r["lightning"] / r["ours"] for r in adjoint.values())
    print(f"\nLowest Lightning / ours ratio: {slowest:.2f}x")
    print_qfim(qfim, args.fd_step)
    worst = max(r["symmetry"] for r in qfim.values())
    print(f"\nLargest asymmetry of our QFIM, max |F - F^T|: {worst:.1e}")
    if args.plot:
        plot(adjoint, qfim, args.plot, f"{args.threads} threads, best of {args.repeat}")
        print(f"\nPlot: {args.plot}")


if __name__ == "__main__":
    main()
