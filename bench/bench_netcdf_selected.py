#!/usr/bin/env python3
"""Selected atoms of a long AMBER NetCDF trajectory: `korvalin.trajectory.read(path, atoms=...)`
beside MDAnalysis's NCDFReader collecting the same atoms' positions, times and boxes, in one process.

    python3 bench/bench_netcdf_selected.py [--megabytes 96] [--rounds 3] [--repeat 5] [--keep DIR]

The file is bala.ncdf of the MDAnalysisTests data with its records repeated (times
running on) to about --megabytes, written once under --keep (a temporary folder by
default). For each selection (a block at the start, every tenth atom, a block in the
middle, every atom) the two sides take turns, best of --repeat calls in each of
--rounds rounds; the results are compared (positions, times and boxes equal), and the
peak memory each side adds for one read is measured in a fresh process. Prints the
ratio MDAnalysis time over korvalin time, then the load average. Pin it with taskset.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from timing import best_of
import mdadata


def data_folder() -> str:
    return mdadata.require_data_dir()


def write_long(source: str, target: str, megabytes: float) -> None:
    from scipy.io import netcdf_file

    with netcdf_file(source, "r", mmap=False) as src:
        coords = np.array(src.variables["coordinates"][:])
        times = np.array(src.variables["time"][:])
        lengths = np.array(src.variables["cell_lengths"][:])
        angles = np.array(src.variables["cell_angles"][:])
        step = float(times[1] - times[0]) if len(times) > 1 else 1.0
        repeats = max(1, int(megabytes * 1e6 / coords.nbytes))
        with netcdf_file(target, "w", version=2) as out:
            out.Conventions = b"AMBER"
            out.ConventionVersion = b"1.0"
            out.program = b"bench_netcdf_selected"
            out.programVersion = b"1.0"
            out.createDimension("frame", None)
            out.createDimension("spatial", 3)
            out.createDimension("atom", coords.shape[1])
            out.createDimension("cell_spatial", 3)
            out.createDimension("cell_angular", 3)
            out.createDimension("label", 5)
            spatial = out.createVariable("spatial", "c", ("spatial",))
            spatial[:] = np.array(list("xyz"), dtype="S1")
            t = out.createVariable("time", "f", ("frame",))
            t.units = b"picosecond"
            c = out.createVariable("coordinates", "f", ("frame", "atom", "spatial"))
            c.units = b"angstrom"
            cl = out.createVariable("cell_lengths", "d", ("frame", "cell_spatial"))
            cl.units = b"angstrom"
            ca = out.createVariable("cell_angles", "d", ("frame", "cell_angular"))
            ca.units = b"degree"
            n = len(times)
            for r in range(repeats):
                rows = slice(r * n, (r + 1) * n)
                c[rows] = coords
                t[rows] = times + r * n * step
                cl[rows] = lengths
                ca[rows] = angles


def korvalin_read(path: str, atoms: np.ndarray):
    import korvalin

    tr = korvalin.trajectory.read(path, atoms=atoms)
    return tr.positions, tr.times, tr.cells


def mda_read(path: str, atoms: np.ndarray):
    from MDAnalysis.coordinates.TRJ import NCDFReader

    reader = NCDFReader(path)
    positions = np.empty((reader.n_frames, len(atoms), 3), dtype=np.float32)
    times = np.empty(reader.n_frames)
    boxes = np.empty((reader.n_frames, 6))
    for k, ts in enumerate(reader):
        positions[k] = ts.positions[atoms]
        times[k] = ts.time
        boxes[k] = ts.dimensions
    reader.close()
    return positions, times, boxes


def peak_mb(side: str, path: str, n: int, selection: str) -> float:
    """Peak resident memory one read adds, in a fresh process: the peak is
    reset (clear_refs 5) once the modules are loaded and the input made."""
    code = (
        "import sys\n"
        f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
        "import bench_netcdf_selected as b\n"
        f"atoms = b.selections({n})[{selection!r}]\n"
        + ("import korvalin\n" if side == "korvalin" else "import MDAnalysis.coordinates.TRJ\n")
        + "def status(key):\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith(key):\n"
        "            return int(line.split()[1])\n"
        "before = status('VmRSS:')\n"
        "open('/proc/self/clear_refs', 'w').write('5')\n"
        f"result = b.{side}_read({path!r}, atoms)\n"
        "print((status('VmHWM:') - before) / 1024)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def atom_count(path: str) -> int:
    from scipy.io import netcdf_file

    with netcdf_file(path, "r", mmap=False) as f:
        return int(f.dimensions["atom"])


def selections(n: int) -> dict[str, np.ndarray]:
    return {
        "first 100": np.arange(100),
        "every 10th": np.arange(0, n, 10),
        "middle 500": np.arange(n // 2, n // 2 + 500),
        "every atom": np.arange(n),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=96)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--keep", default=None)
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="korvalin-bench-")
    path = os.path.join(folder, f"bala_long_{int(args.megabytes)}mb.ncdf")
    if not os.path.exists(path):
        write_long(os.path.join(data_folder(), "Amber", "bala.ncdf"), path, args.megabytes)
    n = atom_count(path)
    print(f"{path}: {os.path.getsize(path) / 1e6:.1f} MB, {n} atoms; "
          f"{len(os.sched_getaffinity(0))} processors; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print(f"{'selection':12s} {'atoms':>6s} {'korvalin ms':>12s} {'MDAnalysis ms':>14s} {'ratio':>6s} "
          f"{'korvalin MB':>12s} {'MDAnalysis MB':>14s} {'selected MB':>12s}")
    for name, atoms in selections(n).items():
        ours = korvalin_read(path, atoms)
        theirs = mda_read(path, atoms)
        np.testing.assert_array_equal(ours[0], theirs[0])
        np.testing.assert_allclose(ours[1], theirs[1], rtol=1e-6)
        np.testing.assert_allclose(ours[2], theirs[2], rtol=1e-6)
        k = m = float("inf")
        for _ in range(args.rounds):
            k = min(k, best_of(args.repeat, lambda: korvalin_read(path, atoms)))
            m = min(m, best_of(args.repeat, lambda: mda_read(path, atoms)))
        selected_mb = ours[0].nbytes / 2**20
        print(f"{name:12s} {len(atoms):6d} {k * 1e3:12.1f} {m * 1e3:14.1f} {m / k:6.2f} "
              f"{peak_mb('korvalin', path, n, name):12.1f} {peak_mb('mda', path, n, name):14.1f} {selected_mb:12.1f}")
    print(f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
