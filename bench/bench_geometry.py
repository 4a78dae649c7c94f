"""Geometry kernels beside the peers a user would reach for, on the same inputs.

    python bench/bench_geometry.py [--repeat 7] [--binary build/bench/korvalin_bench_geom]

Writes the inputs (seeded random positions as raw float32 triples) to a
temporary directory, runs the Google Benchmark program korvalin_bench_geom
on them (configure with -DKORVALIN_BUILD_BENCH=ON and build that target),
and times in the same run, on the same arrays:

- torsions of 10^6 rows: korvalin torsions_into against MDAnalysis
  calc_dihedrals (backend="serial") and a numpy formula;
- the full 64-bit distance matrix of 4,000 positions on one worker and on
  all cores against scipy cdist, and the condensed form against pdist;
- the RMSD after the optimal fit of two sets of 10^4 positions against
  MDAnalysis rms.rmsd(..., center=True, superposition=True).

A fresh 4,000 x 4,000 matrix is 128 MB whose pages the kernel zeroes on
first touch; on machines where that is slow it dominates every form of the
full matrix, so the script also prints the arithmetic alone (the matrix
written into an output already in memory).

Prints the best time of each and how many times faster korvalin is, beside
the target.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, benchmark_times  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TORSION_ROWS = 1_000_000
MATRIX_POSITIONS = 4_000
FIT_POSITIONS = 10_000
KORVALIN_FILTER = "BM_(TorsionsInto|DistanceMatrix/|DistanceMatrixInto|CondensedDistances|RmsdAfterFit)"


def inputs(rng: np.random.Generator) -> dict[str, np.ndarray]:
    # Four torsion columns: bonded-looking quadruples (steps of about 1.5 A).
    start = rng.uniform(-40, 40, (TORSION_ROWS, 3))
    columns = [start]
    for _ in range(3):
        step = rng.normal(size=(TORSION_ROWS, 3))
        step *= 1.5 / np.linalg.norm(step, axis=1, keepdims=True)
        columns.append(columns[-1] + step)
    torsions = np.concatenate(columns).astype(np.float32)
    matrix = rng.uniform(-40, 40, (MATRIX_POSITIONS, 3)).astype(np.float32)
    # A compact reference and a turned, shifted, perturbed copy of it.
    reference = rng.normal(scale=15.0, size=(FIT_POSITIONS, 3))
    angle = 0.7
    turn = np.array([[np.cos(angle), -np.sin(angle), 0], [np.sin(angle), np.cos(angle), 0], [0, 0, 1]])
    mobile = reference @ turn.T + np.array([3.0, -2.0, 5.0]) + rng.normal(scale=0.5, size=reference.shape)
    fit = np.concatenate([mobile, reference]).astype(np.float32)
    return {"torsion": torsions, "matrix": matrix, "fit": fit}


def numpy_torsions(p0, p1, p2, p3):
    p0, p1, p2, p3 = (p.astype(np.float64) for p in (p0, p1, p2, p3))
    b1, b2, b3 = p1 - p0, p2 - p1, p3 - p2
    m1, m2 = np.cross(b1, b2), np.cross(b2, b3)
    y = np.einsum("ij,ij->i", np.cross(m1, m2), b2) / np.linalg.norm(b2, axis=1)
    x = np.einsum("ij,ij->i", m1, m2)
    return np.arctan2(y, x)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=3, help="runs per round of each measure")
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds of korvalin and the peers")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "korvalin_bench_geom"))
    args = parser.parse_args()

    data = inputs(np.random.default_rng(20240611))
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, array in data.items():
            files[name] = os.path.join(tmp, f"{name}.f32")
            array.tofile(files[name])
        if not os.path.exists(args.binary):
            raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                             "korvalin_bench_geom")

        from MDAnalysis.analysis import rms
        from MDAnalysis.lib.distances import calc_dihedrals
        from scipy.spatial.distance import cdist, pdist

        columns = np.split(data["torsion"], 4)
        matrix = data["matrix"]
        mobile, reference = np.split(data["fit"], 2)
        peer_calls = {
            "mdanalysis calc_dihedrals (serial)": (lambda: calc_dihedrals(*columns, backend="serial"), args.repeat),
            "numpy torsion formula": (lambda: numpy_torsions(*columns), args.repeat),
            "scipy cdist": (lambda: cdist(matrix, matrix), args.repeat),
            "scipy pdist": (lambda: pdist(matrix), args.repeat),
            "mdanalysis rms.rmsd": (lambda: rms.rmsd(mobile, reference, center=True, superposition=True),
                                    max(args.repeat, 50)),
        }
        ours, peers = alternating_rounds(
            args.rounds, lambda: benchmark_times(args.binary, files, args.repeat, KORVALIN_FILTER), peer_calls)

    rows = [
        ("torsions_into, 10^6 rows", "BM_TorsionsInto", "numpy torsion formula", 5.0),
        ("torsions_into, 10^6 rows", "BM_TorsionsInto", "mdanalysis calc_dihedrals (serial)", 1.5),
        ("distance matrix 4,000, 1 worker", "BM_DistanceMatrix/1", "scipy cdist", 1.2),
        ("distance matrix 4,000, all cores", "BM_DistanceMatrix/0", "scipy cdist", 3.0),
        ("condensed 4,000, 1 worker", "BM_CondensedDistances", "scipy pdist", 1.2),
        ("rmsd_after_fit, 2 x 10^4", "BM_RmsdAfterFit", "mdanalysis rms.rmsd", 1.5),
    ]
    print(f"{os.cpu_count()} cores; best of {args.rounds} rounds of {args.repeat} runs")
    for label, key, peer, target in rows:
        if key not in ours:
            print(f"{label:34s} missing from the benchmark output")
            continue
        ratio = peers[peer] / ours[key]
        verdict = "meets" if ratio >= target else "misses"
        print(f"{label:34s} {ours[key] * 1e3:9.3f} ms   {peer:36s} {peers[peer] * 1e3:9.3f} ms   "
              f"{ratio:5.2f}x (target {target}x: {verdict})")
    if "BM_DistanceMatrixInto" in ours:
        # A new matrix is mostly the first touch of its pages; this is the
        # arithmetic alone, into an output already in memory.
        print(f"{'(distance matrix into resident output, 1 worker)':52s} {ours['BM_DistanceMatrixInto'] * 1e3:9.3f} ms")


if __name__ == "__main__":
    main()
