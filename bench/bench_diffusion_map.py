"""korvalin.trajectory.diffusion_map beside MDAnalysis's DiffusionMap, on the same distances.

    python bench/bench_diffusion_map.py [--sizes 500,1000,2000] [--dimensions 10] [--rounds 2]

For each size n, a seeded random walk of n frames of 300 atoms gives the
pairwise fitted RMSD matrix (korvalin.trajectory.pairwise_rmsd, not timed).
Timed in the same process, alternating: korvalin's diffusion map of that
matrix with `dimensions` coordinates; MDAnalysis.analysis.diffusionmap's
DiffusionMap(...).run() on a DistanceMatrix holding the same matrix (its
kernel and its eigendecomposition, numpy.linalg.eig of the row-stochastic
matrix); and numpy.linalg.eigh of the symmetric normalised matrix, what a
user could write by hand. The eigenvalues of all three are compared (they
are those of one matrix); korvalin's eigenvectors are checked against
eigh's, up to sign. Prints the best time of each and the ratios (above 1:
korvalin is faster). Pin it (taskset) and give the load (uptime) with the
figures; numpy's threads are those of its BLAS unless OMP_NUM_THREADS or
OPENBLAS_NUM_THREADS say otherwise.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

ATOMS = 300


def distances(frames: int, seed: int = 7) -> np.ndarray:
    import korvalin

    rng = np.random.default_rng(seed)
    steps = rng.normal(scale=0.08, size=(frames, ATOMS, 3)).astype(np.float32)
    steps[0] = rng.normal(scale=10.0, size=(ATOMS, 3))
    walk = np.cumsum(steps, axis=0, dtype=np.float32)
    return np.ascontiguousarray(korvalin.trajectory.pairwise_rmsd(walk).value, dtype=np.float64)


def mdanalysis_map(d: np.ndarray, epsilon: float):
    import MDAnalysis as mda
    from MDAnalysis.analysis import diffusionmap
    from MDAnalysis.coordinates.memory import MemoryReader

    n = d.shape[0]
    u = mda.Universe.empty(1, trajectory=True)
    u.load_new(np.zeros((n, 1, 3), np.float32), format=MemoryReader)
    matrix = diffusionmap.DistanceMatrix(u)
    matrix.results.dist_matrix = d
    matrix._calculated = True
    matrix.n_frames = n

    def run():
        dmap = diffusionmap.DiffusionMap(matrix, epsilon=epsilon)
        dmap.run()
        return dmap

    return run


def by_hand(d: np.ndarray, epsilon: float):
    kernel = np.exp(-d * d / epsilon)
    q = kernel.sum(axis=1)
    m = kernel / np.sqrt(np.outer(q, q))
    return np.linalg.eigh(m), q


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="500,1000,2000")
    parser.add_argument("--dimensions", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--skip-mdanalysis", action="store_true")
    args = parser.parse_args()
    import korvalin

    warnings.simplefilter("ignore")
    k = args.dimensions
    print(f"{'n':>6} {'korvalin':>10} {'MDAnalysis':>11} {'eigh':>9} {'x MDA':>7} {'x eigh':>7}  max |d lambda|  max |d v|")
    for n in [int(s) for s in args.sizes.split(",")]:
        d = distances(n)
        epsilon = float(np.median(d) ** 2)
        ours = lambda: korvalin.trajectory.diffusion_map(d, epsilon=epsilon, dimensions=k)  # noqa: E731
        peer = None if args.skip_mdanalysis else mdanalysis_map(d, epsilon)
        hand = lambda: by_hand(d, epsilon)  # noqa: E731
        t_ours = t_peer = t_hand = float("inf")
        for _ in range(args.rounds):
            t_ours = min(t_ours, best_of(1, ours))
            if peer is not None:
                t_peer = min(t_peer, best_of(1, peer))
            t_hand = min(t_hand, best_of(1, hand))
        result = ours().value
        (values, vectors), q = by_hand(d, epsilon)
        reference = values[::-1][1:k + 1]
        worst_value = float(np.max(np.abs(result.eigenvalues - reference)))
        if peer is not None:
            theirs = np.sort(np.real(peer().eigenvalues))[::-1][1:k + 1]
            worst_value = max(worst_value, float(np.max(np.abs(result.eigenvalues - theirs))))
        # time 1: coordinates are lambda V / sqrt(q).
        mine = result.coordinates * np.sqrt(q)[:, None] / result.eigenvalues[None, :]
        theirs_v = vectors[:, ::-1][:, 1:k + 1]
        theirs_v = theirs_v * np.sign(np.sum(theirs_v * mine, axis=0))[None, :]
        worst_vector = float(np.max(np.abs(mine - theirs_v)))
        ratio_peer = t_peer / t_ours if peer is not None else float("nan")
        print(f"{n:>6} {t_ours:>9.3f}s {t_peer:>10.3f}s {t_hand:>8.3f}s {ratio_peer:>7.2f} {t_hand / t_ours:>7.2f}"
              f"  {worst_value:.2e}        {worst_vector:.2e}")


if __name__ == "__main__":
    main()
