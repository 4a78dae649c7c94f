#!/usr/bin/env python3
"""Times reading whole XTC, TRR and DCD trajectories with korvalin beside
MDAnalysis and MDTraj, in one run on the same files, and prints atom-frames
per second and the ratios.

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALIN_BUILD_BENCH=ON
    cmake --build build-bench --target traj_read
    python3 bench/bench_traj_read.py [--data build/bench-traj] [--atoms 100000] [--frames 100]
        [--traj-read build-bench/bench/traj_read] [--repeat 3]

The files are written once (with MDAnalysis's writers; water-like clusters
in a 100 A box, moved a little each frame) and reused. Each side times
itself in-process (korvalin inside the traj_read program, the peers here),
best of --repeat runs, the sides taking turns; the files are read once
before timing so every side reads from the page cache.

Rows, per format:
  korvalin stream      the streamed reader, 1 worker
  korvalin chunks      the ordered parallel chunk reader, 1 worker and all cores
  memcpy               one copy of the file's bytes in memory (the yardstick)
  MDAnalysis           iterating the format's reader (opening included)
  MDTraj               md.load with a prepared topology
"""

import argparse
import json
import os
import pathlib
import subprocess
import time
import warnings

import numpy as np


def write_files(folder, atoms, frames):
    import MDAnalysis
    from MDAnalysis.coordinates.DCD import DCDWriter
    from MDAnalysis.coordinates.TRR import TRRWriter
    from MDAnalysis.coordinates.XTC import XTCWriter

    folder.mkdir(parents=True, exist_ok=True)
    paths = {fmt: folder / f"traj_{atoms}x{frames}.{fmt}" for fmt in ("xtc", "trr", "dcd")}
    if all(p.exists() for p in paths.values()):
        return paths
    rng = np.random.default_rng(7)
    molecules = (atoms + 2) // 3
    side = int(np.ceil(molecules ** (1 / 3)))
    spacing = 100.0 / side
    grid = np.stack(np.meshgrid(*(np.arange(side),) * 3, indexing="ij"), axis=-1).reshape(-1, 3)[:molecules]
    centres = (grid * spacing + rng.uniform(0, 0.5, (molecules, 3))).astype(np.float32)
    offsets = np.array([[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0]], dtype=np.float32)
    base = (centres[:, None, :] + offsets[None, :, :]).reshape(-1, 3)[:atoms]
    universe = MDAnalysis.Universe.empty(atoms, trajectory=True)
    writers = {"xtc": XTCWriter, "trr": TRRWriter, "dcd": DCDWriter}
    for fmt, writer_class in writers.items():
        with writer_class(str(paths[fmt]), atoms) as writer:
            positions = base.copy()
            for k in range(frames):
                positions += rng.normal(0, 0.05, positions.shape).astype(np.float32)
                universe.trajectory.ts.positions = positions
                universe.trajectory.ts.dimensions = [100.0, 100.0, 100.0, 90.0, 90.0, 90.0]
                universe.trajectory.ts.frame = k
                writer.write(universe.atoms)
    return paths


def korvalin(binary, path, mode, workers=1, repeat=1, chunk=4):
    cmd = [binary, "--mode", mode, "--workers", str(workers), "--repeat", str(repeat), "--chunk", str(chunk), str(path)]
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def mdanalysis_reader(fmt):
    from MDAnalysis.coordinates.DCD import DCDReader
    from MDAnalysis.coordinates.TRR import TRRReader
    from MDAnalysis.coordinates.XTC import XTCReader

    return {"xtc": XTCReader, "trr": TRRReader, "dcd": DCDReader}[fmt]


def mdanalysis_iterate(fmt, path):
    reader = mdanalysis_reader(fmt)(str(path))
    for ts in reader:
        pass
    reader.close()


def mdtraj_topology(atoms):
    import mdtraj

    topology = mdtraj.Topology()
    chain = topology.add_chain()
    residue = None
    for a in range(atoms):
        if a % 3 == 0:
            residue = topology.add_residue("HOH", chain)
        topology.add_atom("O" if a % 3 == 0 else "H", mdtraj.element.oxygen if a % 3 == 0 else mdtraj.element.hydrogen, residue)
    return topology


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default="build/bench-traj")
    parser.add_argument("--atoms", type=int, default=100_000)
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--traj-read", default="build-bench/bench/traj_read")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--formats", nargs="+", default=["xtc", "trr", "dcd"])
    args = parser.parse_args()
    warnings.filterwarnings("ignore")

    import mdtraj

    paths = write_files(pathlib.Path(args.data), args.atoms, args.frames)
    cores = os.cpu_count() or 1
    topology = mdtraj_topology(args.atoms)
    atom_frames = args.atoms * args.frames
    print(f"cores: {cores}; {args.atoms} atoms x {args.frames} frames; best of {args.repeat}; "
          "rates in million atom-frames per second, ratios korvalin / peer")
    for fmt in args.formats:
        path = paths[fmt]
        size = path.stat().st_size
        path.read_bytes()  # into the page cache
        rates = {}
        for _ in range(args.repeat):
            # The sides take turns, each keeping its best.
            rows = {
                "korvalin stream (1 worker)": korvalin(args.traj_read, path, "stream")["seconds"],
                "korvalin chunks (1 worker)": korvalin(args.traj_read, path, "chunks", 1)["seconds"],
                f"korvalin chunks ({cores} workers)": korvalin(args.traj_read, path, "chunks", cores)["seconds"],
                "memcpy": korvalin(args.traj_read, path, "memcpy", repeat=3)["seconds"],
                "MDAnalysis iteration": best(lambda: mdanalysis_iterate(fmt, path), 1),
                "MDTraj md.load": best(lambda: mdtraj.load(str(path), top=topology), 1),
            }
            for name, seconds in rows.items():
                rates[name] = max(rates.get(name, 0.0), atom_frames / seconds)
        print(f"\n{fmt.upper()} ({size / 1e6:.0f} MB, {size / atom_frames:.2f} bytes per atom-frame)")
        for name, rate in rates.items():
            print(f"  {name:<32} {rate / 1e6:9.1f}")
        stream = rates["korvalin stream (1 worker)"]
        parallel = rates[f"korvalin chunks ({cores} workers)"]
        one = rates["korvalin chunks (1 worker)"]
        mda = rates["MDAnalysis iteration"]
        mdt = rates["MDTraj md.load"]
        print(f"  stream / MDAnalysis {stream / mda:5.2f}x   stream / MDTraj {stream / mdt:5.2f}x   "
              f"stream / memcpy {stream / rates['memcpy']:5.2f}")
        print(f"  all cores / MDAnalysis {parallel / mda:5.2f}x   all cores / MDTraj {parallel / mdt:5.2f}x   "
              f"chunks scaling {parallel / one:5.2f} on {cores} cores ({parallel / one / cores:4.2f} per core)")


if __name__ == "__main__":
    main()
