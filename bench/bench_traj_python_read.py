#!/usr/bin/env python3
"""Times reading a whole XTC, TRR and DCD trajectory into memory from Python
with korvalin beside MDAnalysis and MDTraj, in one process on the same
files, and prints the times and the ratios.

    pip install -r bench/requirements.txt
    python3 bench/bench_traj_python_read.py [--data build/bench-traj-python] [--frames 500]
        [--rounds 5] [--formats xtc trr dcd]

The files are written once, with MDAnalysis's writers, from the atoms of
cobrotoxin.pdb (MDAnalysisTests; 19,385 atoms) moved by a seeded random walk
of 0.05 A a frame, and reused. Each is read once before timing, so every
side reads from the page cache. Rows, per format, each the best of
--rounds, the sides taking turns inside every round:
  korvalin             korvalin.trajectory.read(path), default options (the
                       frames decoded on every core)
  korvalin 1 thread    the same with ExecutionContext(workers=1)
  MDAnalysis           the format's reader (MDAnalysis.coordinates), its
                       frames copied into one (frames, atoms, 3) array
  MDTraj               mdtraj.formats.<Format>TrajectoryFile(path).read()
Ratios are the peer's time over korvalin's. The load average is printed
beside each format's figures (the machine may be shared); korvalin's
positions are checked equal to MDAnalysis's.

With --floor, three more rows for DCD and TRR (files that hold positions as
plain floats) time what the kernel does for any reader that returns a fresh
(frames, atoms, 3) float32 array of a file it reads with read(), korvalin
and MDTraj alike; no such reader can take less than the third:
  read() alone         the whole file read into one reused frame-sized buffer
                       (the copy out of the page cache)
  fresh pages alone    a new result-sized block on huge pages, one byte
                       written in every page (the kernel zeroing the pages)
  read() into fresh    the file read straight into such a block (both)
"""

import argparse
import mmap
import os
import pathlib
import warnings

import numpy as np

import korvalin
from timing import best_of_each
import mdadata

warnings.filterwarnings("ignore")


def data_dir():
    return pathlib.Path(mdadata.require_data_dir())


def write_files(folder, frames):
    import MDAnalysis

    folder.mkdir(parents=True, exist_ok=True)
    paths = {fmt: folder / f"cobrotoxin_{frames}.{fmt}" for fmt in ("xtc", "trr", "dcd")}
    if all(p.exists() for p in paths.values()):
        return paths
    universe = MDAnalysis.Universe(str(data_dir() / "cobrotoxin.pdb"))
    base = universe.atoms.positions.copy()
    for _fmt, path in paths.items():
        rng = np.random.default_rng(7)
        with MDAnalysis.Writer(str(path), universe.atoms.n_atoms) as writer:
            positions = base.copy()
            for _ in range(frames):
                positions += rng.normal(scale=0.05, size=positions.shape).astype(np.float32)
                universe.atoms.positions = positions
                universe.dimensions = [60.0, 61.0, 62.0, 90.0, 90.0, 90.0]
                writer.write(universe.atoms)
    return paths


def mdanalysis_read(path):
    from MDAnalysis.coordinates.DCD import DCDReader
    from MDAnalysis.coordinates.TRR import TRRReader
    from MDAnalysis.coordinates.XTC import XTCReader

    reader = {"xtc": XTCReader, "trr": TRRReader, "dcd": DCDReader}[path.suffix[1:]](str(path))
    out = np.empty((reader.n_frames, reader.n_atoms, 3), np.float32)
    for k, ts in enumerate(reader):
        out[k] = ts.positions
    reader.close()
    return out


def mdtraj_read(path):
    import mdtraj.formats as formats

    opener = {"xtc": formats.XTCTrajectoryFile, "trr": formats.TRRTrajectoryFile,
              "dcd": formats.DCDTrajectoryFile}[path.suffix[1:]]
    with opener(str(path)) as handle:
        return handle.read()[0]


def fresh_block(size):
    """A new private anonymous block of `size` bytes advised for huge pages,
    and a byte view of it."""
    block = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE)
    if hasattr(mmap, "MADV_HUGEPAGE"):
        block.madvise(mmap.MADV_HUGEPAGE)
    return block, np.frombuffer(block, np.uint8)


def floor_sides(path, result_bytes, chunk):
    def read_alone(p):
        buffer = bytearray(chunk)
        with open(p, "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass

    def fresh_alone(p):
        block, view = fresh_block(result_bytes)
        view[::4096] = 1
        del view
        block.close()

    def read_into_fresh(p):
        size = os.path.getsize(p)
        block, view = fresh_block(size)
        with open(p, "rb", buffering=0) as f:
            whole = memoryview(block)
            for at in range(0, size, chunk):
                f.readinto(whole[at:at + chunk])
            whole.release()
        del view
        block.close()

    return {"read() alone": read_alone, "fresh pages alone": fresh_alone, "read() into fresh": read_into_fresh}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default="build/bench-traj-python")
    parser.add_argument("--frames", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--formats", nargs="+", default=["xtc", "trr", "dcd"])
    parser.add_argument("--floor", action="store_true", help="also time the kernel's share (see above)")
    args = parser.parse_args()

    paths = write_files(pathlib.Path(args.data), args.frames)
    one = korvalin.ExecutionContext(workers=1)
    sides = {
        "korvalin": lambda p: korvalin.trajectory.read(str(p)).positions,
        "korvalin 1 thread": lambda p: korvalin.trajectory.read(str(p), context=one).positions,
        "MDAnalysis": mdanalysis_read,
        "MDTraj": mdtraj_read,
    }
    print(f"cores: {os.cpu_count()}")
    for fmt in args.formats:
        path = paths[fmt]
        path.read_bytes()  # into the page cache
        mine = sides["korvalin"](path)
        if not np.array_equal(mine, mdanalysis_read(path)):
            raise SystemExit(f"{fmt}: korvalin's positions differ from MDAnalysis's")
        rounds = dict(sides)
        if args.floor and fmt in ("dcd", "trr"):
            frame_bytes = max(1, path.stat().st_size // max(1, mine.shape[0]))
            rounds.update(floor_sides(path, mine.nbytes, frame_bytes))
        best = best_of_each(args.rounds, rounds, path)
        frames, atoms, _ = mine.shape
        load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"\n{fmt.upper()} {path.name} ({path.stat().st_size / 1e6:.0f} MB, {frames} frames x {atoms} atoms),"
              f" load average {load}")
        for name, seconds in best.items():
            print(f"  {name:<20} {seconds * 1000:9.1f} ms")
        for mine_name in ("korvalin", "korvalin 1 thread"):
            ratios = "   ".join(f"{peer} / {mine_name} {best[peer] / best[mine_name]:5.2f}x"
                               for peer in ("MDAnalysis", "MDTraj"))
            print(f"  {ratios}")
        if "read() into fresh" in best:
            print(f"  MDTraj / read() into fresh {best['MDTraj'] / best['read() into fresh']:5.2f}x"
                  " (the most any reader that uses read() could reach)")


if __name__ == "__main__":
    main()
