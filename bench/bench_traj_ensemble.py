#!/usr/bin/env python3
"""Times korvalin.trajectory's in-memory `rmsd` and `pairwise_rmsd` beside
MDTraj and MDAnalysis, in one run on the positions of adk_dims.dcd (3,341
atoms, 98 frames, MDAnalysisTests), and prints the times and ratios.

    pip install -r bench/requirements.txt
    python3 bench/bench_traj_ensemble.py [--repeat 5]

Timed, best of --repeat, the sides taking turns on the same float32
positions already in memory (no file reading):
  rmsd           korvalin trajectory.rmsd(positions) (fit of every frame on
                 frame 0) with ExecutionContext(workers=1) and with the
                 default context; MDTraj md.rmsd(t, t, 0) with one OpenMP
                 thread (parallel=False) and with every core of the process's
                 affinity (OMP_NUM_THREADS set to their count unless given);
                 MDAnalysis rms.RMSD(u, u).run() on an in-memory Universe;
                 then the same korvalin and MDTraj rows, fitted and plain
                 (align=False; MDTraj's plain RMSD is a NumPy expression), on
                 the frames tiled ten times (980 frames, each copy shifted
                 by seeded noise) and on their first 100 atoms (9,800 frames)
  pairwise_rmsd  korvalin trajectory.pairwise_rmsd(positions); MDTraj
                 md.rmsd(t, t, i) for every frame i, one OpenMP thread

korvalin's pairwise matrix spreads rows over the shared pool: it is timed
with every core and, in a child process bound to one CPU, with one. The
largest differences from MDTraj's values (angstrom) are printed as well.

The fitted rmsd rows are timed once more in a child process started with
OMP_NUM_THREADS=1 (`--one-thread`, which prints them as JSON), where MDTraj
and NumPy's BLAS start no further threads: korvalin with one worker beside
md.rmsd(parallel=False), interleaved.

Each side's turn starts after a pause of SETTLE_SECONDS and keeps the best
of the calls it makes in a row, at least TURN_CALLS and for at least
TURN_SECONDS. Threads that wait for work spin before they sleep: MDTraj's
OpenMP threads for milliseconds after a parallel call, korvalin's pool
workers briefly; on pinned cores the side that came right after the other
shared them with its spinning threads (MDTraj's 98-frame call took 31 ms
instead of 0.4 ms after korvalin's, korvalin's 0.6-0.8 ms instead of
0.25-0.4 ms after MDTraj's). The pause lets them sleep. After it the
processor takes a few milliseconds to reach full speed again (a 0.48 ms
call took 0.93, 0.79, 0.65, 0.60 and 0.54 ms in the five calls after a
20 ms pause), so a turn lasts long enough for either side to reach it.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time
import warnings

ONE_THREAD = "--one-thread" in sys.argv
if ONE_THREAD:
    os.environ["OMP_NUM_THREADS"] = "1"
os.environ.setdefault("OMP_NUM_THREADS", str(len(os.sched_getaffinity(0))))

import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402

warnings.filterwarnings("ignore")


SETTLE_SECONDS = 0.02
TURN_CALLS = 3
TURN_SECONDS = 0.01


def turn(fn):
    """The best time, in seconds, of one side's turn: calls of fn() after a
    pause of SETTLE_SECONDS, at least TURN_CALLS of them and for at least
    TURN_SECONDS."""
    time.sleep(SETTLE_SECONDS)
    best = best_of(TURN_CALLS, fn)
    until = time.perf_counter() + TURN_SECONDS
    while time.perf_counter() < until:
        best = min(best, best_of(1, fn))
    return best


def dcd_path():
    return str(pathlib.Path(mdadata.require_data_dir()) / "adk_dims.dcd")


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


def mdtraj_of(frames):
    """An MDTraj trajectory of carbon atoms at the given positions (angstrom)."""
    import mdtraj as md

    top = md.Topology()
    residue = top.add_residue("X", top.add_chain())
    for _ in range(frames.shape[1]):
        top.add_atom("C", md.element.carbon, residue)
    return md.Trajectory(frames / 10.0, top)


def tiled_frames(xyz):
    """The frames tiled ten times, each copy shifted by seeded noise."""
    rng = np.random.default_rng(7)
    frames = np.concatenate([xyz] * 10)
    frames += rng.normal(0.0, 0.1, frames.shape).astype(np.float32)
    return frames


def one_thread_rows(repeat):
    """Fitted rmsd with one worker beside md.rmsd(parallel=False), in this
    process (started with OMP_NUM_THREADS=1)."""
    import mdtraj as md

    xyz = positions()
    many = tiled_frames(xyz)
    one = korvalin.ExecutionContext(workers=1)
    rows = []
    for frames in (xyz, many, np.ascontiguousarray(np.concatenate([many[:, :100]] * 10))):
        traj = mdtraj_of(frames)
        best = {}
        for _ in range(repeat):
            for name, fn in (("one_ms", lambda: T_rmsd(frames, True, one)),
                             ("mdtraj_one_ms", lambda: md.rmsd(traj, traj, 0, parallel=False))):
                best[name] = min(best.get(name, float("inf")), turn(fn) * 1e3)
        rows.append({"frames": frames.shape[0], "atoms": frames.shape[1], **best})
    return rows


def child_one_thread(repeat):
    """one_thread_rows in a child process with OMP_NUM_THREADS=1."""
    out = subprocess.run([sys.executable, __file__, "--one-thread", "--repeat", str(repeat)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])


def tiled_rows(xyz, repeat):
    """The rmsd rows on the frames tiled ten times, all atoms and the first 100."""
    import mdtraj as md

    many = tiled_frames(xyz)
    one = korvalin.ExecutionContext(workers=1)
    rows = []
    for frames in (many, np.ascontiguousarray(np.concatenate([many[:, :100]] * 10))):
        n, atoms, _ = frames.shape
        traj = mdtraj_of(frames)
        target = frames[0]
        for kind, align in (("fitted", True), ("plain", False)):
            if align:
                theirs_one = lambda: md.rmsd(traj, traj, 0, parallel=False)  # noqa: E731
                theirs_all = lambda: md.rmsd(traj, traj, 0, parallel=True)  # noqa: E731
            else:
                theirs_one = theirs_all = lambda: np.sqrt(((frames - target) ** 2).sum(axis=2).mean(axis=1))  # noqa: E731
            best = {}
            for _ in range(repeat):
                for name, fn in (("one_ms", lambda: T_rmsd(frames, align, one)),
                                 ("all_ms", lambda: T_rmsd(frames, align, None)),
                                 ("mdtraj_one_ms", theirs_one), ("mdtraj_all_ms", theirs_all)):
                    best[name] = min(best.get(name, float("inf")), turn(fn) * 1e3)
            rows.append({"frames": n, "atoms": atoms, "kind": kind, **best})
    return rows


def T_rmsd(frames, align, context):
    return korvalin.trajectory.rmsd(frames, align=align, context=context)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of a table")
    parser.add_argument("--one-thread", action="store_true",
                        help="only the fitted rmsd rows at one thread, as JSON (sets OMP_NUM_THREADS=1)")
    args = parser.parse_args()
    if args.one_thread:
        print(json.dumps(one_thread_rows(args.repeat)))
        return

    import MDAnalysis as mda
    import mdtraj as md
    from MDAnalysis.analysis import rms
    from MDAnalysis.coordinates.memory import MemoryReader

    xyz = positions()
    frames, atoms, _ = xyz.shape
    traj = mdtraj_of(xyz)
    universe = mda.Universe.empty(atoms, trajectory=True)
    universe.add_TopologyAttr("masses", np.ones(atoms))
    universe.load_new(xyz.copy(), format=MemoryReader)

    T = korvalin.trajectory
    ours = T.rmsd(xyz).value
    theirs = md.rmsd(traj, traj, 0, parallel=False) * 10.0
    pair_ours = T.pairwise_rmsd(xyz).value
    pair_theirs = np.stack([md.rmsd(traj, traj, i, parallel=False) for i in range(frames)]) * 10.0

    one = korvalin.ExecutionContext(workers=1)
    times = {}
    for _ in range(args.repeat):
        for name, fn in (
            ("rmsd korvalin", lambda: T.rmsd(xyz, context=one)),
            ("rmsd korvalin (all cores)", lambda: T.rmsd(xyz)),
            ("rmsd MDTraj", lambda: md.rmsd(traj, traj, 0, parallel=False)),
            ("rmsd MDTraj (all cores)", lambda: md.rmsd(traj, traj, 0, parallel=True)),
            ("rmsd MDAnalysis", lambda: rms.RMSD(universe, universe, select="all", ref_frame=0).run()),
            ("pairwise korvalin (all cores)", lambda: T.pairwise_rmsd(xyz)),
            ("pairwise MDTraj loop", lambda: [md.rmsd(traj, traj, i, parallel=False) for i in range(frames)]),
        ):
            times[name] = min(times.get(name, float("inf")), turn(fn))
    times["pairwise korvalin (one CPU)"] = child_one_cpu(args.repeat)
    tiled = tiled_rows(xyz, args.repeat)
    single = child_one_thread(args.repeat)

    result = {
        "file": "adk_dims.dcd",
        "frames": frames,
        "atoms": atoms,
        "cores": len(os.sched_getaffinity(0)),
        "seconds": times,
        "rmsd_vs_mdtraj": times["rmsd MDTraj"] / times["rmsd korvalin"],
        "rmsd_vs_mdtraj_all_cores": times["rmsd MDTraj (all cores)"] / times["rmsd korvalin (all cores)"],
        "tiled": tiled,
        "one_thread": single,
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
    for key in ("rmsd_vs_mdtraj", "rmsd_vs_mdtraj_all_cores", "rmsd_vs_mdanalysis", "pairwise_vs_mdtraj_all_cores",
                "pairwise_vs_mdtraj_one_cpu"):
        print(f"  {key:32s} {result[key]:10.2f}x")
    for row in tiled:
        print(f"  {row['frames']:5d} frames x {row['atoms']:4d} atoms {row['kind']:6s}: "
              f"1 worker {row['one_ms']:8.3f} ms, MDTraj 1 thread {row['mdtraj_one_ms']:8.3f} ms "
              f"({row['mdtraj_one_ms'] / row['one_ms']:5.2f}x); all cores {row['all_ms']:8.3f} ms, "
              f"MDTraj {row['mdtraj_all_ms']:8.3f} ms ({row['mdtraj_all_ms'] / row['all_ms']:5.2f}x); "
              f"default over 1 worker {row['one_ms'] / row['all_ms']:5.2f}x")
    for row in single:
        print(f"  {row['frames']:5d} frames x {row['atoms']:4d} atoms fitted, OMP_NUM_THREADS=1: "
              f"1 worker {row['one_ms']:8.3f} ms, MDTraj {row['mdtraj_one_ms']:8.3f} ms "
              f"({row['mdtraj_one_ms'] / row['one_ms']:5.2f}x)")
    print(f"  load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}; OMP_NUM_THREADS "
          f"{os.environ['OMP_NUM_THREADS']}")
    print(f"  largest |difference| from MDTraj: rmsd {result['max_abs_diff_rmsd']:.2e} A, "
          f"pairwise {result['max_abs_diff_pairwise']:.2e} A")


if __name__ == "__main__":
    main()
