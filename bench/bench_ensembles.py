"""Ensemble analyses beside the peers a user would reach for, on the same frames.

    python bench/bench_ensembles.py [--repeat 3] [--rounds 3] [--binary build/bench/korvalin_bench_traj]

Writes two ensembles (a chain of 1,000 atoms 3.8 A apart moving along a few
collective modes plus noise, seeded, as raw float32 triples) to a temporary
directory, runs the Google Benchmark program korvalin_bench_traj on them
(configure with -DKORVALIN_BUILD_BENCH=ON and build that target), and times
in the same run, on the same arrays loaded into an in-memory MDAnalysis
Universe:

- pairwise_fitted_rmsd_view on 500 frames (every frame also turned and
  shifted) against MDAnalysis diffusionmap.DistanceMatrix, whose default
  metric (rms.rmsd) neither centres nor fits: it is timed with that default
  and with rms.rmsd(center=True, superposition=True), the same fitted RMSD
  as korvalin's; target 3x;
- cartesian_pca_view without a fit on 1,000 frames, all cores, 10 and 999
  components, against MDAnalysis pca.PCA(align=False) (target 5x), with
  scikit-learn PCA(svd_solver="full") on the flattened frames beside it.

MDAnalysis's PCA takes minutes at this size; it runs once per round, or
not at all with --skip-mdanalysis-pca.
Prints the best time of each and how many times faster korvalin is.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import warnings
from functools import partial

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, benchmark_times  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ATOMS = 1_000
PAIRWISE_FRAMES = 500
PCA_FRAMES = 1_000


def ensemble(rng: np.random.Generator, frames: int, turned: bool) -> np.ndarray:
    steps = rng.normal(size=(ATOMS, 3))
    steps *= 3.8 / np.linalg.norm(steps, axis=1, keepdims=True)
    chain = np.cumsum(steps, axis=0)
    modes = rng.normal(size=(4, ATOMS, 3))
    amplitudes = rng.normal(scale=[3.0, 2.0, 1.0, 0.5], size=(frames, 4))
    out = chain + np.einsum("fm,mac->fac", amplitudes, modes) + rng.normal(scale=0.3, size=(frames, ATOMS, 3))
    if turned:
        for f in range(frames):
            q = rng.normal(size=4)
            w, x, y, z = q / np.linalg.norm(q)
            rotation = np.array([[w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)],
                                 [2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)],
                                 [2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z]])
            out[f] = out[f] @ rotation.T + rng.uniform(-20, 20, size=3)
    return out.astype(np.float32)


def universe(frames: np.ndarray):
    import MDAnalysis as mda
    from MDAnalysis.coordinates.memory import MemoryReader

    u = mda.Universe.empty(frames.shape[1], trajectory=True)
    u.load_new(frames, format=MemoryReader)
    return u


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=3, help="runs per round of each fast measure")
    parser.add_argument("--rounds", type=int, default=2, help="alternating rounds of korvalin and the peers")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "korvalin_bench_traj"))
    parser.add_argument("--skip-mdanalysis-pca", action="store_true", help="leave out the slowest peer")
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                         "korvalin_bench_traj")

    rng = np.random.default_rng(20261217)
    data = {"pairwise": ensemble(rng, PAIRWISE_FRAMES, turned=True),
            "pca": ensemble(rng, PCA_FRAMES, turned=False)}
    warnings.filterwarnings("ignore")
    from MDAnalysis.analysis import rms
    from MDAnalysis.analysis.diffusionmap import DistanceMatrix
    from MDAnalysis.analysis.pca import PCA
    from sklearn.decomposition import PCA as SkPCA

    pairwise_universe = universe(data["pairwise"])
    pca_universe = universe(data["pca"])
    flat = data["pca"].reshape(PCA_FRAMES, -1).astype(np.float64)
    fitted = partial(rms.rmsd, center=True, superposition=True)
    peer_calls = {
        "mdanalysis DistanceMatrix": (lambda: DistanceMatrix(pairwise_universe, select="all").run(), 1),
        "mdanalysis DistanceMatrix (fit)": (
            lambda: DistanceMatrix(pairwise_universe, select="all", metric=fitted).run(), 1),
        "mdanalysis PCA(align=False)": (lambda: PCA(pca_universe, select="all", align=False).run(), 1),
        "sklearn PCA(full)": (lambda: SkPCA(svd_solver="full").fit(flat), args.repeat),
    }
    if args.skip_mdanalysis_pca:
        del peer_calls["mdanalysis PCA(align=False)"]
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, array in data.items():
            files[name] = os.path.join(tmp, f"{name}.f32")
            array.tofile(files[name])
        ours, peers = alternating_rounds(args.rounds, lambda: benchmark_times(args.binary, files, args.repeat),
                                         peer_calls)

    rows = [
        ("pairwise fitted RMSD, 500 x 1,000", "BM_PairwiseFittedRmsd", "mdanalysis DistanceMatrix (fit)", 3.0),
        ("pairwise fitted RMSD, 500 x 1,000", "BM_PairwiseFittedRmsd", "mdanalysis DistanceMatrix", 3.0),
        ("Cartesian PCA 1,000 x 1,000, k = 10", "BM_CartesianPca/10", "mdanalysis PCA(align=False)", 5.0),
        ("Cartesian PCA 1,000 x 1,000, k = 999", "BM_CartesianPca/999", "mdanalysis PCA(align=False)", 5.0),
        ("Cartesian PCA 1,000 x 1,000, k = 10", "BM_CartesianPca/10", "sklearn PCA(full)", None),
        ("Cartesian PCA 1,000 x 1,000, k = 999", "BM_CartesianPca/999", "sklearn PCA(full)", None),
    ]
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; best of {args.rounds} rounds")
    for label, key, peer, target in rows:
        if key not in ours or peer not in peers:
            print(f"{label:38s} {peer}: not timed")
            continue
        ratio = peers[peer] / ours[key]
        verdict = "" if target is None else f" (target {target}x: {'meets' if ratio >= target else 'misses'})"
        print(f"{label:38s} {ours[key] * 1e3:10.1f} ms   {peer:32s} {peers[peer] * 1e3:10.1f} ms   "
              f"{ratio:6.2f}x{verdict}")


if __name__ == "__main__":
    main()
