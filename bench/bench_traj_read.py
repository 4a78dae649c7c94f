#!/usr/bin/env python3
"""Times reading whole XTC, TRR and DCD trajectories, and GRO, XYZ and LAMMPS
dump texts, with korvalin beside MDAnalysis and MDTraj, in one run on the same
files, and prints atom-frames per second and the ratios.

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALIN_BUILD_BENCH=ON
    cmake --build build-bench --target traj_read
    python3 bench/bench_traj_read.py [--data build/bench-traj] [--atoms 100000] [--frames 100]
        [--traj-read build-bench/bench/traj_read] [--repeat 3]
        [--formats xtc trr dcd gro xyz lammpstrj] [--text-frames 20]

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

Container formats (AMBER NetCDF written by MDAnalysis's NCDFWriter, H5MD
written with h5py in MDAnalysis's unit words, "Angstrom" and "ps", which
korvalin is given as its H5MD units), read whole, at each
--container-shapes ATOMSxFRAMES (default 1000x10000 and 100000x100):
  korvalin whole       read_trajectory_materialized (one thread: every
                       variable or dataset read whole, as 64-bit values)
  MDAnalysis           iterating NCDFReader / H5MDReader

Text formats (GRO, XYZ, LAMMPS dump; --atoms x --text-frames, written by this
script), read whole:
  korvalin whole       read_trajectory_materialized, every frame into memory
                       (1 worker: the text parsers run on the calling thread)
  MDAnalysis           iterating the format's reader (its GRO reader reads the
                       first frame only; the rate counts the frames it read)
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
from timing import best_of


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


TEXT_FORMATS = ("gro", "xyz", "lammpstrj")
CONTAINER_FORMATS = ("netcdf", "h5md")


def write_text_files(folder, atoms, frames):
    """GRO, XYZ and LAMMPS dump files of the same water-like clusters (5 A box
    cells of 3 atoms), moved a little per frame."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = {fmt: folder / f"traj_{atoms}x{frames}.{fmt}" for fmt in TEXT_FORMATS}
    if all(p.exists() for p in paths.values()):
        return paths
    rng = np.random.default_rng(11)
    base = rng.uniform(0.0, 99.0, (atoms, 3))
    ids = np.arange(1, atoms + 1)
    with open(paths["gro"], "w") as gro, open(paths["xyz"], "w") as xyz, open(paths["lammpstrj"], "w") as dump:
        for k in range(frames):
            positions = base + rng.normal(0, 0.05, base.shape)
            nm = positions / 10.0
            gro.write(f"generated water, t= {k}.0\n{atoms:5d}\n")
            gro.writelines(
                f"{(a // 3 + 1) % 100000:5d}{'SOL':<5}{'OW' if a % 3 == 0 else 'HW':>5}{(a + 1) % 100000:5d}"
                f"{x:8.3f}{y:8.3f}{z:8.3f}\n"
                for a, (x, y, z) in enumerate(nm)
            )
            gro.write("  10.00000  10.00000  10.00000\n")
            xyz.write(f"{atoms}\nframe {k}\n")
            xyz.writelines(
                f"{'O' if a % 3 == 0 else 'H'} {x:.5f} {y:.5f} {z:.5f}\n" for a, (x, y, z) in enumerate(positions)
            )
            dump.write(f"ITEM: TIMESTEP\n{k * 100}\nITEM: NUMBER OF ATOMS\n{atoms}\n"
                       "ITEM: BOX BOUNDS pp pp pp\n0 100\n0 100\n0 100\nITEM: ATOMS id type x y z\n")
            dump.writelines(
                f"{i} {1 if (i - 1) % 3 == 0 else 2} {x:.5f} {y:.5f} {z:.5f}\n" for i, (x, y, z) in zip(ids, positions)
            )
    return paths


def mdanalysis_text(fmt, path):
    """Frames read by MDAnalysis's reader of the format."""
    from MDAnalysis.coordinates.GRO import GROReader
    from MDAnalysis.coordinates.LAMMPS import DumpReader
    from MDAnalysis.coordinates.XYZ import XYZReader

    reader = {"gro": GROReader, "xyz": XYZReader, "lammpstrj": DumpReader}[fmt](str(path))
    frames = 0
    for _ts in reader:
        frames += 1
    reader.close()
    return frames


def text_rows(args, topology, cores):
    import mdtraj

    if not any(f in TEXT_FORMATS for f in args.formats):
        return
    paths = write_text_files(pathlib.Path(args.data), args.atoms, args.text_frames)
    for fmt in (f for f in args.formats if f in TEXT_FORMATS):
        path = paths[fmt]
        size = path.stat().st_size
        path.read_bytes()  # into the page cache
        rates = {}
        for _ in range(args.repeat):
            run = korvalin(args.traj_read, path, "whole", extra=["--format", "lammps-dump"] if fmt == "lammpstrj" else [])
            rows = {"korvalin whole (1 worker)": run["atom_frames_per_s"]}
            start = time.perf_counter()
            frames = mdanalysis_text(fmt, path)
            rows["MDAnalysis iteration"] = args.atoms * frames / (time.perf_counter() - start)
            start = time.perf_counter()
            loaded = mdtraj.load(str(path), top=topology)
            rows["MDTraj md.load"] = args.atoms * loaded.n_frames / (time.perf_counter() - start)
            for name, rate in rows.items():
                rates[name] = max(rates.get(name, 0.0), rate)
        print(f"\n{fmt.upper()} whole file ({size / 1e6:.0f} MB, {args.atoms} atoms x {args.text_frames} frames)")
        for name, rate in rates.items():
            print(f"  {name:<32} {rate / 1e6:9.2f}")
        mine = rates["korvalin whole (1 worker)"]
        print(f"  korvalin / MDAnalysis {mine / rates['MDAnalysis iteration']:5.2f}x   "
              f"korvalin / MDTraj {mine / rates['MDTraj md.load']:5.2f}x")


def write_container_files(folder, atoms, frames):
    """An AMBER NetCDF and an H5MD file of the same frames (float32, with a box)."""
    import h5py
    from MDAnalysis.coordinates.TRJ import NCDFWriter

    folder.mkdir(parents=True, exist_ok=True)
    nc = folder / f"traj_{atoms}x{frames}.nc"
    h5 = folder / f"traj_{atoms}x{frames}.h5md"
    if nc.exists() and h5.exists():
        return {"netcdf": nc, "h5md": h5}
    rng = np.random.default_rng(11)
    base = rng.uniform(0, 100, (atoms, 3)).astype(np.float32)
    box = np.array([100, 100, 100, 90, 90, 90], dtype=np.float32)

    import MDAnalysis

    universe = MDAnalysis.Universe.empty(atoms, trajectory=True)
    with NCDFWriter(str(nc), atoms) as writer, h5py.File(h5, "w") as f:
        f.create_group("h5md").attrs["version"] = np.array([1, 1], dtype=np.int32)
        creator = f.create_group("h5md/creator")
        creator.attrs["name"] = "bench_traj_read.py"
        creator.attrs["version"] = "1"
        position = f.create_group("particles/all/position")
        value = position.create_dataset("value", (frames, atoms, 3), dtype=np.float32, chunks=(1, atoms, 3))
        value.attrs["unit"] = "Angstrom"  # the words MDAnalysis knows
        position["step"] = np.arange(frames, dtype=np.int32)
        position["time"] = np.arange(frames, dtype=np.float64)
        position["time"].attrs["unit"] = "ps"
        boxgroup = f.create_group("particles/all/box")
        boxgroup.attrs["dimension"] = np.int32(3)
        boxgroup.attrs["boundary"] = np.array(["periodic"] * 3, dtype=h5py.string_dtype())
        edges = boxgroup.create_group("edges")  # time-dependent, as MDAnalysis reads it
        edges["value"] = np.broadcast_to(np.diag([100.0, 100.0, 100.0]).astype(np.float32), (frames, 3, 3))
        edges["value"].attrs["unit"] = "Angstrom"
        edges["step"] = position["step"]
        edges["time"] = position["time"]
        for k in range(frames):
            positions = base + np.float32(0.01 * k)
            value[k] = positions
            universe.atoms.positions = positions
            universe.dimensions = box
            universe.trajectory.ts.time = float(k)
            writer.write(universe.atoms)
    return {"netcdf": nc, "h5md": h5}


def mdanalysis_container(fmt, path):
    from MDAnalysis.coordinates.H5MD import H5MDReader
    from MDAnalysis.coordinates.TRJ import NCDFReader

    reader = NCDFReader(str(path)) if fmt == "netcdf" else H5MDReader(str(path))
    frames = 0
    for _ts in reader:
        frames += 1
    reader.close()
    return frames


def container_rows(args):
    for shape in args.container_shapes:
        atoms, frames = (int(v) for v in shape.split("x"))
        paths = write_container_files(pathlib.Path(args.data), atoms, frames)
        for fmt in (f for f in args.formats if f in CONTAINER_FORMATS):
            path = paths[fmt]
            path.read_bytes()  # into the page cache
            word = "amber-netcdf" if fmt == "netcdf" else "h5md"
            rates = {}
            for _ in range(args.repeat):
                extra = ["--format", word] + (["--h5md-units", "Angstrom,ps"] if fmt == "h5md" else [])
                run = korvalin(args.traj_read, path, "whole", extra=extra)
                rows = {"korvalin whole (1 thread)": run["atom_frames_per_s"]}
                start = time.perf_counter()
                read = mdanalysis_container(fmt, path)
                rows["MDAnalysis iteration"] = atoms * read / (time.perf_counter() - start)
                for name, rate in rows.items():
                    rates[name] = max(rates.get(name, 0.0), rate)
            print(f"\n{fmt.upper()} whole file ({path.stat().st_size / 1e6:.0f} MB, {atoms} atoms x {frames} frames)")
            for name, rate in rates.items():
                print(f"  {name:<32} {rate / 1e6:9.2f}")
            print(f"  korvalin / MDAnalysis {rates['korvalin whole (1 thread)'] / rates['MDAnalysis iteration']:5.2f}x")


def korvalin(binary, path, mode, workers=1, repeat=1, chunk=4, extra=()):
    cmd = [binary, "--mode", mode, "--workers", str(workers), "--repeat", str(repeat), "--chunk", str(chunk),
           *extra, str(path)]
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def mdanalysis_reader(fmt):
    from MDAnalysis.coordinates.DCD import DCDReader
    from MDAnalysis.coordinates.TRR import TRRReader
    from MDAnalysis.coordinates.XTC import XTCReader

    return {"xtc": XTCReader, "trr": TRRReader, "dcd": DCDReader}[fmt]


def mdanalysis_iterate(fmt, path):
    reader = mdanalysis_reader(fmt)(str(path))
    for _ts in reader:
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
    parser.add_argument("--formats", nargs="+", default=["xtc", "trr", "dcd", *TEXT_FORMATS, *CONTAINER_FORMATS])
    parser.add_argument("--container-shapes", nargs="+", default=["1000x10000", "100000x100"])
    parser.add_argument("--text-frames", type=int, default=20)
    args = parser.parse_args()
    warnings.filterwarnings("ignore")

    import mdtraj

    binary_formats = [f for f in args.formats if f not in TEXT_FORMATS and f not in CONTAINER_FORMATS]
    paths = write_files(pathlib.Path(args.data), args.atoms, args.frames) if binary_formats else {}
    cores = os.cpu_count() or 1
    topology = mdtraj_topology(args.atoms)
    atom_frames = args.atoms * args.frames
    print(f"cores: {cores}; best of {args.repeat}; rates in million atom-frames per second, ratios korvalin / peer")
    for fmt in binary_formats:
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
                "MDAnalysis iteration": best_of(1, lambda: mdanalysis_iterate(fmt, path)),
                "MDTraj md.load": best_of(1, lambda: mdtraj.load(str(path), top=topology)),
            }
            for name, seconds in rows.items():
                rates[name] = max(rates.get(name, 0.0), atom_frames / seconds)
        print(f"\n{fmt.upper()} ({size / 1e6:.0f} MB, {args.atoms} atoms x {args.frames} frames, "
              f"{size / atom_frames:.2f} bytes per atom-frame)")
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
    text_rows(args, topology, cores)
    container_rows(args)


if __name__ == "__main__":
    main()
