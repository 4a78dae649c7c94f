#!/usr/bin/env python3
"""Writes the committed fuzz seeds of the trajectory readers into
fuzz/corpus/{xtc,trr,dcd,traj_whole}/: a few small files made by MDAnalysis's
writers from fixed coordinates (compressed and uncompressed XTC, single
precision TRR with velocities and forces, a CHARMM DCD with unit cells, a TRZ
file with forces, a NAMD binary snapshot), plus a DCD with fixed atoms and a
GROMOS11 trajectory written here byte by byte.

    pip install MDAnalysis==2.11.0
    python3 tools/generate_trajectory_seeds.py
"""

import pathlib
import struct
import warnings

import MDAnalysis
import numpy as np
from MDAnalysis.coordinates.DCD import DCDWriter
from MDAnalysis.coordinates.NAMDBIN import NAMDBINWriter
from MDAnalysis.coordinates.TRR import TRRWriter
from MDAnalysis.coordinates.TRZ import TRZWriter
from MDAnalysis.coordinates.XTC import XTCWriter

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus"


def frames(atoms, count, velocities=False, forces=False, box=(30.0, 31.0, 32.0, 90.0, 90.0, 90.0)):
    """Water-like clusters (three atoms 1 A apart), moved a little per frame."""
    universe = MDAnalysis.Universe.empty(atoms, trajectory=True, velocities=velocities, forces=forces)
    base = np.array([[3.0 * (a // 3) + (a % 3), 2.5 * (a // 7), 0.4 * (a % 11)] for a in range(atoms)], dtype=np.float32)
    for k in range(count):
        ts = universe.trajectory.ts
        ts.positions = base + 0.1 * k
        if velocities:
            ts.velocities = base * 0.01 - k
        if forces:
            ts.forces = base * 2.0 + k
        ts.dimensions = box
        ts.frame = k
        ts.data["time"] = 0.5 * k
        ts.data["step"] = 10 * k
        yield universe.atoms


def write(writer_class, path, atoms, count, **options):
    velocities = options.pop("velocities", False)
    forces = options.pop("forces", False)
    with writer_class(str(path), atoms, **options) as writer:
        for group in frames(atoms, count, velocities, forces):
            writer.write(group)


def dcd_with_fixed_atoms(path):
    """Five atoms, atoms 2 and 4 free, three frames, little-endian CHARMM."""

    def record(payload):
        return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))

    header = b"CORD" + struct.pack("<iii", 3, 0, 1) + bytes(20) + struct.pack("<i", 3)
    header += struct.pack("<fii", 1.0, 0, 0) + bytes(28) + struct.pack("<i", 24)
    title = struct.pack("<i", 1) + b"fixed atoms".ljust(80)
    out = record(header) + record(title) + record(struct.pack("<i", 5)) + record(struct.pack("<ii", 2, 4))
    for k in range(3):
        atoms = range(5) if k == 0 else (1, 3)
        for axis in range(3):
            out += record(struct.pack(f"<{len(atoms)}f", *(float(a + axis + k) for a in atoms)))
    path.write_bytes(out)


GROMOS = """TITLE
  seed trajectory
END
TIMESTEP
       100    0.000000000
END
POSITIONRED
    0.100000000    0.200000000    0.300000000
    1.000000000    1.000000000    1.000000000
# a comment
    0.500000000    0.250000000    0.125000000
END
GENBOX
    1
    3.000000000    3.000000000    3.000000000
   90.000000000   90.000000000   90.000000000
    0.000000000    0.000000000    0.000000000
    0.000000000    0.000000000    0.000000000
END
REMARKS
  kept as text
END
TIMESTEP
       200    0.500000000
END
POSITIONRED
    0.110000000    0.200000000    0.300000000
    1.000000000    1.100000000    1.000000000
    0.500000000    0.250000000    0.135000000
END
"""


def main():
    warnings.filterwarnings("ignore")
    for target in ("xtc", "trr", "dcd", "traj_whole"):
        (CORPUS / target).mkdir(parents=True, exist_ok=True)
    write(XTCWriter, CORPUS / "xtc" / "clusters.xtc", 24, 3)
    write(XTCWriter, CORPUS / "xtc" / "five_atoms.xtc", 5, 2)
    write(TRRWriter, CORPUS / "trr" / "x_v_f.trr", 6, 3, velocities=True, forces=True)
    write(DCDWriter, CORPUS / "dcd" / "charmm_cells.dcd", 6, 3)
    dcd_with_fixed_atoms(CORPUS / "dcd" / "fixed_atoms.dcd")
    write(TRZWriter, CORPUS / "traj_whole" / "forces.trz", 4, 2, velocities=True, forces=True)
    with NAMDBINWriter(str(CORPUS / "traj_whole" / "snapshot.coor"), 3) as writer:
        writer.write(next(frames(3, 1)))
    (CORPUS / "traj_whole" / "two_frames.trc").write_text(GROMOS)
    for path in sorted(CORPUS.glob("*/*")):
        if path.parent.name in ("xtc", "trr", "dcd", "traj_whole"):
            print(f"{path.relative_to(CORPUS)}: {path.stat().st_size} bytes")


if __name__ == "__main__":
    main()
