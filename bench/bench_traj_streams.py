#!/usr/bin/env python3
"""Times korvalin's streamed trajectory analyses from Python: how
`trajectory.rmsd_stream` scales with the workers of its ExecutionContext,
and what `trajectory.sasa_stream` costs a frame beside `surface.sasa` on the
same atoms.

    pip install -r bench/requirements.txt
    python3 bench/bench_traj_streams.py [--data build/bench-traj-python] [--frames 2000]
        [--workers 1 2 4] [--sasa-frames 50] [--rounds 3]

Files (written once with MDAnalysis's writers and reused; the atoms of
cobrotoxin.pdb from MDAnalysisTests, moved by a seeded random walk of
0.05 A a frame, in a 60 x 61 x 62 A box):
  cobrotoxin_<frames>.xtc   every atom (19,385), --frames frames
  cobrotoxin_heavy.pdb      the protein's heavy atoms alone (elements written)
  cobrotoxin_heavy.xtc      those atoms, 200 frames, in the same box
  cobrotoxin_heavy_tric.xtc the same frames in a triclinic box (60, 61, 62 A;
                            70, 80, 85 degrees)

Rows:
  rmsd_stream W workers  rmsd_stream(path, 0) (every frame against frame 0,
                         fitted), ExecutionContext(workers=W), best of
                         --rounds; the ratio is the 1-worker time over the
                         W-worker time. Run it under `taskset` to fix the cores.
                         Beside it (Linux), from /proc/self/task/*/schedstat
                         of the best run: the time the process's threads ran
                         and the time they were ready to run but waited for a
                         CPU (on a busy machine the second grows with the
                         workers while the first stays put: the scheduler's
                         share, not the code, bounds the speed-up).
  sasa_stream            per frame: sasa_stream(heavy.xtc, heavy.pdb) over
                         --sasa-frames frames, 1 worker, default options
                         (Shrake-Rupley, 960 points, probe 1.4, Bondi radii),
                         for each of the two boxes
  surface.sasa           per frame: the same atoms of the same frames with
                         their Bondi radii, 960 points, probe 1.4, 1 worker
Both are shown in wall time and in process CPU time (steadier on a busy
machine), each the best of --rounds.
The load average is printed beside the figures (the machine may be shared).
"""

import argparse
import os
import pathlib
import time
import warnings

import numpy as np

import korvalin
import mdadata

warnings.filterwarnings("ignore")

BONDI = {6: 1.70, 7: 1.55, 8: 1.52, 16: 1.80}  # by atomic number


def data_dir():
    return pathlib.Path(mdadata.require_data_dir())


def walk(universe, atoms, path, frames, angles=(90.0, 90.0, 90.0)):
    import MDAnalysis

    rng = np.random.default_rng(7)
    positions = atoms.positions.copy()
    with MDAnalysis.Writer(str(path), atoms.n_atoms) as writer:
        for _ in range(frames):
            positions += rng.normal(scale=0.05, size=positions.shape).astype(np.float32)
            atoms.positions = positions
            universe.dimensions = [60.0, 61.0, 62.0, *angles]
            writer.write(atoms)


def write_files(folder, frames):
    import MDAnalysis

    folder.mkdir(parents=True, exist_ok=True)
    full = folder / f"cobrotoxin_{frames}.xtc"
    heavy_pdb = folder / "cobrotoxin_heavy.pdb"
    heavy_xtc = folder / "cobrotoxin_heavy.xtc"
    heavy_tric = folder / "cobrotoxin_heavy_tric.xtc"
    universe = MDAnalysis.Universe(str(data_dir() / "cobrotoxin.pdb"))
    heavy = universe.select_atoms("protein and not name H* 1H* 2H* 3H*")
    if not full.exists():
        walk(universe, universe.atoms, full, frames)
    if not (heavy_pdb.exists() and heavy_xtc.exists() and heavy_tric.exists()):
        universe = MDAnalysis.Universe(str(data_dir() / "cobrotoxin.pdb"))
        heavy = universe.select_atoms("protein and not name H* 1H* 2H* 3H*")
        universe.add_TopologyAttr("elements", [name[0] for name in universe.atoms.names])
        heavy.write(str(heavy_pdb))
        start = heavy.positions.copy()
        walk(universe, heavy, heavy_xtc, 200)
        heavy.positions = start
        walk(universe, heavy, heavy_tric, 200, (70.0, 80.0, 85.0))
    return full, heavy_pdb, (heavy_xtc, heavy_tric)


def timed(rounds, call):
    """The best wall time and the best process CPU time of `rounds` calls."""
    wall = cpu = float("inf")
    for _ in range(rounds):
        start, start_cpu = time.perf_counter(), time.process_time()
        call()
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - start_cpu)
    return wall, cpu


def thread_times():
    """Per thread of this process: nanoseconds on a CPU and waiting for one."""
    out = {}
    for stat in pathlib.Path("/proc/self/task").glob("*/schedstat"):
        try:
            ran, waited, _ = (int(x) for x in stat.read_text().split())
        except (OSError, ValueError):
            continue
        out[stat.parent.name] = (ran, waited)
    return out


def scheduled(call):
    """Wall seconds of one call, with the seconds its threads ran and waited."""
    before = thread_times()
    start = time.perf_counter()
    call()
    wall = time.perf_counter() - start
    after = thread_times()
    ran = sum(a[0] - before.get(t, (0, 0))[0] for t, a in after.items()) / 1e9
    waited = sum(a[1] - before.get(t, (0, 0))[1] for t, a in after.items()) / 1e9
    return wall, ran, waited


def load():
    return ", ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default="build/bench-traj-python")
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--sasa-frames", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    full, heavy_pdb, heavy_files = write_files(pathlib.Path(args.data), args.frames)
    full.read_bytes()  # into the page cache
    print(f"cores: {os.cpu_count()}, usable: {len(os.sched_getaffinity(0))}")

    series = korvalin.trajectory.rmsd_stream(str(full), 0)
    print(f"\nrmsd_stream {full.name} ({full.stat().st_size / 1e6:.0f} MB, {len(series.values)} frames)")
    best = {}
    for _ in range(args.rounds):  # the worker counts take turns
        for workers in args.workers:
            context = korvalin.ExecutionContext(workers=workers)
            run = scheduled(lambda: korvalin.trajectory.rmsd_stream(str(full), 0, context=context))
            if workers not in best or run[0] < best[workers][0]:
                best[workers] = run
    first = args.workers[0]
    for workers in args.workers:
        wall, ran, waited = best[workers]
        print(f"  {workers} workers {wall * 1000:9.1f} ms   {first}-worker time / this {best[first][0] / wall:5.2f}x"
              f"   threads ran {ran * 1000:7.0f} ms, waited for a CPU {waited * 1000:7.0f} ms")
    print(f"  load average {load()}")

    one = korvalin.ExecutionContext(workers=1)
    topology = korvalin.read(str(heavy_pdb))
    frames = slice(0, args.sasa_frames)
    radii = np.array([BONDI[int(z)] for z in topology.elements], np.float32)
    print(f"\nsasa_stream ({len(radii)} atoms, {args.sasa_frames} frames), 1 worker; wall and CPU time a frame")
    for path in heavy_files:
        positions = korvalin.trajectory.read(str(path), frames=frames).positions
        stream = timed(args.rounds, lambda: korvalin.trajectory.sasa_stream(str(path), topology, frames=frames,
                                                                           context=one))
        single = timed(args.rounds, lambda: [korvalin.surface.sasa(p, radii, probe=1.4, points=960, context=one)
                                            for p in positions])
        streamed = korvalin.trajectory.sasa_stream(str(path), topology, frames=slice(0, 1), context=one)
        direct = float(np.sum(korvalin.surface.sasa(positions[0], radii, probe=1.4, points=960, context=one)))
        n = args.sasa_frames
        print(f"  {path.name}: frame 0 total {streamed.value.values[0]:.1f} A^2 streamed, {direct:.1f} A^2 by"
              f" surface.sasa ({streamed.coverage.used} atoms measured)")
        print(f"    sasa_stream  {stream[0] / n * 1000:8.2f} ms wall {stream[1] / n * 1000:8.2f} ms CPU")
        print(f"    surface.sasa {single[0] / n * 1000:8.2f} ms wall {single[1] / n * 1000:8.2f} ms CPU")
        print(f"    stream / surface.sasa {stream[0] / single[0]:5.2f}x wall {stream[1] / single[1]:5.2f}x CPU")
    print(f"  load average {load()}")


if __name__ == "__main__":
    main()
