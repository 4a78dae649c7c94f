#!/usr/bin/env python3
"""Times the Python road from files to the per-frame unweighted radius of
gyration with korvalin, MDAnalysis and MDTraj, in one run on the same
MDAnalysisTests files, and prints the times and ratios.

    pip install -r bench/requirements.txt
    python3 bench/bench_traj_python.py [--repeat 5]

Paths, each timed whole (topology read included), best of --repeat, the
sides taking turns:
  korvalin read        korvalin.read(topology) + trajectory.read(traj), then
                       one NumPy pass over `positions` for every frame's Rg
  korvalin read_chunks the same through trajectory.read_chunks with an
                       ExecutionContext of every core, in blocks of
                       ceil(frames / cores) frames (one block per decoder)
  MDAnalysis           Universe(topology, traj), looping the frames, NumPy Rg
                       of each frame's positions
  MDTraj               md.load(traj, top=topology) + md.compute_rg

It also prints the largest difference of korvalin's Rg from MDTraj's, in
angstrom. Files: adk_oplsaa.xtc and .trr (47,681 atoms, 10 frames) with
adk_oplsaa.pdb, adk_dims.dcd (3,341 atoms, 98 frames) with adk_open.pdb.
"""

import argparse
import os
import pathlib
import sys
import warnings

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402

warnings.filterwarnings("ignore")


def data_dir():
    return pathlib.Path(mdadata.require_data_dir())


def rg(positions):
    centred = positions - positions.mean(axis=-2, keepdims=True, dtype=np.float64)
    return np.sqrt((centred * centred).sum(axis=-1).mean(axis=-1))


def korvalin_read(top, traj):
    korvalin.read(top)
    return rg(korvalin.trajectory.read(traj).positions)


def korvalin_chunks(top, traj, context, chunk_frames):
    korvalin.read(top)
    return np.concatenate([rg(block.positions) for block in
                           korvalin.trajectory.read_chunks(traj, chunk_frames=chunk_frames, context=context)])


def mdanalysis(top, traj):
    import MDAnalysis as mda

    universe = mda.Universe(top, traj)
    return np.array([rg(ts.positions) for ts in universe.trajectory])


def mdtraj(top, traj):
    import mdtraj as md

    return md.compute_rg(md.load(traj, top=top)) * 10.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    data = data_dir()
    cores = os.cpu_count() or 1
    context = korvalin.ExecutionContext(workers=cores)
    cases = [("adk_oplsaa.pdb", "adk_oplsaa.xtc"), ("adk_oplsaa.pdb", "adk_oplsaa.trr"),
             ("adk_open.pdb", "adk_dims.dcd")]
    print(f"best of {args.repeat}, seconds; read_chunks on {cores} cores")
    print(f"{'file':<16}{'read':>9}{'chunks':>9}{'MDA':>9}{'MDTraj':>9}"
          f"{'xMDTraj':>9}{'xMDA':>8}{'chunks/read':>12}{'|dRg| A':>10}")
    for top_name, traj_name in cases:
        top, traj = str(data / top_name), str(data / traj_name)
        frames = len(korvalin_read(top, traj))  # also warms the page cache
        mdtraj(top, traj)
        chunk_frames = max(1, -(-frames // cores))  # one block per core
        times = {name: float("inf") for name in ("read", "chunks", "mda", "mdtraj")}
        for _ in range(args.repeat):
            times["read"] = min(times["read"], best_of(1, lambda: korvalin_read(top, traj)))
            times["chunks"] = min(times["chunks"], best_of(1, lambda: korvalin_chunks(top, traj, context, chunk_frames)))
            times["mda"] = min(times["mda"], best_of(1, lambda: mdanalysis(top, traj)))
            times["mdtraj"] = min(times["mdtraj"], best_of(1, lambda: mdtraj(top, traj)))
        ours = korvalin_read(top, traj)
        assert np.array_equal(ours, korvalin_chunks(top, traj, context, chunk_frames))
        drift = float(np.abs(ours - mdtraj(top, traj)).max())
        print(f"{traj_name:<16}{times['read']:>9.4f}{times['chunks']:>9.4f}{times['mda']:>9.4f}"
              f"{times['mdtraj']:>9.4f}{times['mdtraj'] / times['read']:>9.2f}{times['mda'] / times['read']:>8.2f}"
              f"{times['chunks'] / times['read']:>12.2f}{drift:>10.2e}")


if __name__ == "__main__":
    main()
