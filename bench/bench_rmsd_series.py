"""In-memory RMSD series of 50 to 100 frames: korvalin beside MDTraj, at one thread and on all cores.

    python bench/bench_rmsd_series.py [--rounds 15] [--settle-ms 30] [--frames 50 60 100]

The frames: MDAnalysisTests' adk_dims.dcd (3,341 atoms, 98 frames), tiled
with seeded noise to 100 frames, cut to each --frames count, all atoms and
the 214 CA atoms. Each round times, per row and in a seeded order, the best of
a few calls of each side after a pause of --settle-ms (the threads of the side
before, korvalin's pool or MDTraj's OpenMP team, spin for a while after a
call and would share the cores): `korvalin.trajectory.rmsd(frames)` with
`ExecutionContext(workers=1)` beside `mdtraj.rmsd(t, t, 0, parallel=False)`,
and with the default context beside `parallel=True`; and
`korvalin.trajectory.pairwise_rmsd(frames)` with the default context and
with one worker. Prints per row the best and median over the rounds (ms) and
MDTraj's time over korvalin's by bests and by medians, with the load.

MDTraj's `parallel=False` still centres the frames on its OpenMP threads, so
a one-thread comparison wants `OMP_NUM_THREADS=1` (or `taskset` to one core);
the header shows both, and which korvalin build was imported.
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import sys
import time

from timing import best_of


def frames_of(count: int, atoms: str):
    import MDAnalysis as mda
    import MDAnalysisTests.datafiles as d
    import numpy as np

    u = mda.Universe(d.PSF, d.DCD)
    xyz = np.array([ts.positions.copy() for ts in u.trajectory], dtype=np.float32)
    if atoms == "CA":
        xyz = xyz[:, u.select_atoms("name CA").indices]
    rng = np.random.default_rng(159)
    tiled = np.concatenate([xyz, xyz + rng.normal(0, 0.3, xyz.shape).astype(np.float32)])
    return np.ascontiguousarray(tiled[:count])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--settle-ms", type=float, default=30.0)
    parser.add_argument("--calls", type=int, default=5)
    parser.add_argument("--frames", type=int, nargs="+", default=[50, 60, 100])
    args = parser.parse_args()

    import korvalin
    import korvalin.trajectory as T
    import mdtraj as md

    one = korvalin.ExecutionContext(workers=1)
    rows: dict[str, dict[str, object]] = {}
    for atoms in ("all", "CA"):
        for count in args.frames:
            x = frames_of(count, atoms)
            top = md.Topology()
            residue = top.add_residue("X", top.add_chain())
            for _ in range(x.shape[1]):
                top.add_atom("C", md.element.carbon, residue)
            t = md.Trajectory(x / 10.0, top)
            label = f"{count} frames x {x.shape[1]} atoms"
            rows[f"rmsd {label}, one thread"] = {"korvalin": lambda x=x: T.rmsd(x, context=one),
                                                 "mdtraj": lambda t=t: md.rmsd(t, t, 0, parallel=False)}
            rows[f"rmsd {label}, all cores"] = {"korvalin": lambda x=x: T.rmsd(x),
                                                "mdtraj": lambda t=t: md.rmsd(t, t, 0, parallel=True)}
            rows[f"pairwise {label}, default over one worker"] = {
                "korvalin": lambda x=x: T.pairwise_rmsd(x), "mdtraj": lambda x=x: T.pairwise_rmsd(x, context=one)}
    times = {name: {side: [] for side in sides} for name, sides in rows.items()}
    load_before = os.getloadavg()
    print(f"{os.cpu_count()} cores, affinity {sorted(os.sched_getaffinity(0))}, OMP_NUM_THREADS "
          f"{os.environ.get('OMP_NUM_THREADS', 'unset')}; load before {load_before[0]:.1f}; {korvalin.__file__}")
    names = list(rows)
    for r in range(args.rounds):
        random.Random(r).shuffle(names)
        for name in names:
            for side, call in rows[name].items():
                time.sleep(args.settle_ms / 1000.0)
                times[name][side].append(best_of(args.calls, call))
    print(f"{'row':58} {'k best':>8} {'k med':>8} {'peer best':>9} {'peer med':>9} {'x best':>7} {'x med':>7}")
    for name in rows:
        k, p = times[name]["korvalin"], times[name]["mdtraj"]
        kb, km, pb, pm = min(k), statistics.median(k), min(p), statistics.median(p)
        print(f"{name:58} {kb * 1e3:8.3f} {km * 1e3:8.3f} {pb * 1e3:9.3f} {pm * 1e3:9.3f} {pb / kb:7.2f} {pm / km:7.2f}")
    print("(pairwise rows: the peer column is korvalin with one worker)")
    print(f"load after {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
