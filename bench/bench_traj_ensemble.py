#!/usr/bin/env python3
"""Times korvalin.trajectory's in-memory `rmsd` and `pairwise_rmsd` beside
MDTraj and MDAnalysis, in one run on the positions of adk_dims.dcd (3,341
atoms, 98 frames, MDAnalysisTests), and prints the times and ratios.

    pip install -r bench/requirements.txt
    python3 bench/bench_traj_ensemble.py [--repeat 5]

Timed, best of --repeat, the sides taking turns on the same float32
positions already in memory (no file reading):
  rmsd           korvalin trajectory.rmsd(positions) (fit of every frame on
                 frame 0); MDTraj md.rmsd(t, t, 0) with one OpenMP thread
                 (parallel=False); MDAnalysis rms.RMSD(u, u).run() on an
                 in-memory Universe
  pairwise_rmsd  korvalin trajectory.pairwise_rmsd(positions); MDTraj
                 md.rmsd(t, t, i) for every frame i, one OpenMP thread

korvalin's pairwise matrix spreads rows over the shared pool: it is timed
with every core and, in a child process bound to one CPU, with one. The
largest differences from MDTraj's values (angstrom) are printed as well.
"""

import argparse
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import warnings

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402

warnings.filterwarnings("ignore")


def dcd_path():
    spec = importlib.util.find_spec("MDAnalysisTests")
    return str(pathlib.Path(list(spec.submodule_search_locations)[0]) / "data" / "adk_dims.dcd")


def positions():
    return korvalin.trajectory.read(dcd_path()).positions


def korvalin_pairwise_seconds(repeat):
    xyz = positions()
    return best_of(repeat, lambda: korvalin.trajectory.pairwise_rmsd(xyz))


def child_one_cpu(repeat):
    """The pairwise time in a child process bound to one CPU."""
    code = ("import os, sys; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
            f"sys.path.insert(0, {str(pathlib.Path(__file__).resolve().parent)!r}); "
            "import bench_traj_ensemble as b; "
            f"print(b.korvalin_pairwise_seconds({repeat}))")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of a table")
    args = parser.parse_args()

    import MDAnalysis as mda
    import mdtraj as md
    from MDAnalysis.analysis import rms
    from MDAnalysis.coordinates.memory import MemoryReader

    xyz = positions()
    frames, atoms, _ = xyz.shape
    top = md.Topology()
    residue = top.add_residue("X", top.add_chain())
    for _ in range(atoms):
        top.add_atom("C", md.element.carbon, residue)
    traj = md.Trajectory(xyz / 10.0, top)
    universe = mda.Universe.empty(atoms, trajectory=True)
    universe.add_TopologyAttr("masses", np.ones(atoms))
    universe.load_new(xyz.copy(), format=MemoryReader)

    T = korvalin.trajectory
    ours = T.rmsd(xyz).value
    theirs = md.rmsd(traj, traj, 0, parallel=False) * 10.0
    pair_ours = T.pairwise_rmsd(xyz).value
    pair_theirs = np.stack([md.rmsd(traj, traj, i, parallel=False) for i in range(frames)]) * 10.0

    times = {}
    for _ in range(args.repeat):
        for name, fn in (
            ("rmsd korvalin", lambda: T.rmsd(xyz)),
            ("rmsd MDTraj", lambda: md.rmsd(traj, traj, 0, parallel=False)),
            ("rmsd MDAnalysis", lambda: rms.RMSD(universe, universe, select="all", ref_frame=0).run()),
            ("pairwise korvalin (all cores)", lambda: T.pairwise_rmsd(xyz)),
            ("pairwise MDTraj loop", lambda: [md.rmsd(traj, traj, i, parallel=False) for i in range(frames)]),
        ):
            times[name] = min(times.get(name, float("inf")), best_of(1, fn))
    times["pairwise korvalin (one CPU)"] = child_one_cpu(args.repeat)

    result = {
        "file": "adk_dims.dcd",
        "frames": frames,
        "atoms": atoms,
        "cores": len(os.sched_getaffinity(0)),
        "seconds": times,
        "rmsd_vs_mdtraj": times["rmsd MDTraj"] / times["rmsd korvalin"],
        "rmsd_vs_mdanalysis": times["rmsd MDAnalysis"] / times["rmsd korvalin"],
        "pairwise_vs_mdtraj_all_cores": times["pairwise MDTraj loop"] / times["pairwise korvalin (all cores)"],
        "pairwise_vs_mdtraj_one_cpu": times["pairwise MDTraj loop"] / times["pairwise korvalin (one CPU)"],
        "max_abs_diff_rmsd": float(np.max(np.abs(ours - theirs))),
        "max_abs_diff_pairwise": float(np.max(np.abs(pair_ours - pair_theirs))),
    }
    if args.json:
        print(json.dumps(result))
        return
    print(f"adk_dims.dcd: {frames} frames of {atoms} atoms, {result['cores']} cores, best of {args.repeat}")
    for name, seconds in times.items():
        print(f"  {name:32s} {seconds * 1e3:10.3f} ms")
    for key in ("rmsd_vs_mdtraj", "rmsd_vs_mdanalysis", "pairwise_vs_mdtraj_all_cores", "pairwise_vs_mdtraj_one_cpu"):
        print(f"  {key:32s} {result[key]:10.2f}x")
    print(f"  largest |difference| from MDTraj: rmsd {result['max_abs_diff_rmsd']:.2e} A, "
          f"pairwise {result['max_abs_diff_pairwise']:.2e} A")


if __name__ == "__main__":
    main()
