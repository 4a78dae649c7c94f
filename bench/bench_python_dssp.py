"""DSSP from Python on real proteins: `analysis.dssp` beside MDTraj's `compute_dssp`.

    python bench/bench_python_dssp.py [--data DIR] [--repeat 5] [--rounds 3]

Every file of the dssp/ folder of the MDAnalysisTests data (or DIR) is read
once by each side, untimed: `korvalin.read(path)` with default options and
`mdtraj.load_pdb(path)`. Then, the sides taking turns file by file, best of
--repeat calls over --rounds rounds: `korvalin.analysis.dssp(s)` (the call
takes no context: pin the run with taskset to measure one core) beside
`mdtraj.compute_dssp(traj, simplified=False)`. Prints per file the residues,
both times and MDTraj's time over korvalin's, then the total over all files,
the smallest ratio and the load average before and after. Needs MDTraj
(pip install -r bench/requirements.txt); the tests never do.
"""

from __future__ import annotations

import argparse
import gzip
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_corpus import default_data_dir  # noqa: E402
from timing import best_of  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None, help="folder holding dssp/ (default: MDAnalysisTests data)")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    folder = args.data or default_data_dir()
    if not folder or not os.path.isdir(os.path.join(folder, "dssp")):
        print("no dssp/ data folder: pip install -r bench/requirements.txt, or pass --data DIR")
        return 2
    try:
        import mdtraj
    except ImportError:
        print("MDTraj is missing: pip install -r bench/requirements.txt")
        return 2
    import korvalin

    print(f"load average before: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    scratch = tempfile.mkdtemp(prefix="korvalin-dssp-")
    inputs = []
    try:
        for name in sorted(os.listdir(os.path.join(folder, "dssp"))):
            source = os.path.join(folder, "dssp", name)
            if not name.endswith((".pdb", ".pdb.gz")):
                continue
            # Both sides read the same plain text.
            plain = os.path.join(scratch, name.removesuffix(".gz"))
            with (gzip.open(source) if name.endswith(".gz") else open(source, "rb")) as f, open(plain, "wb") as out:
                shutil.copyfileobj(f, out)
            structure = korvalin.read(plain)
            traj = mdtraj.load_pdb(plain)
            inputs.append((name, structure, traj))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    times = {name: [float("inf"), float("inf")] for name, _, _ in inputs}
    for _ in range(args.rounds):
        for name, structure, traj in inputs:
            k = best_of(args.repeat, lambda: korvalin.analysis.dssp(structure))
            m = best_of(args.repeat, lambda: mdtraj.compute_dssp(traj, simplified=False))
            times[name][0] = min(times[name][0], k)
            times[name][1] = min(times[name][1], m)
    print(f"{'file':<22} {'residues':>8} {'korvalin ms':>12} {'MDTraj ms':>10} {'ratio':>7}")
    ratios = []
    for name, structure, _ in inputs:
        k, m = times[name]
        residues = len(korvalin.analysis.dssp(structure)["residue"])
        ratios.append((m / k, name))
        print(f"{name:<22} {residues:>8} {k * 1e3:>12.3f} {m * 1e3:>10.3f} {m / k:>6.2f}x")
    total_k = sum(t[0] for t in times.values())
    total_m = sum(t[1] for t in times.values())
    worst = min(ratios)
    print(f"{len(inputs)} proteins: korvalin {total_k * 1e3:.1f} ms, MDTraj {total_m * 1e3:.1f} ms, "
          f"{total_m / total_k:.2f}x; least {worst[0]:.2f}x ({worst[1]})")
    print(f"load average after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
