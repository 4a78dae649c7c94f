#!/usr/bin/env python3
"""Writes the committed fuzz seeds of the trajectory readers into
fuzz/corpus/{traj_binary,traj_text}/: a few small files made by MDAnalysis's
writers from fixed coordinates (compressed and uncompressed XTC, single
precision TRR with velocities and forces, a CHARMM DCD with unit cells, a TRZ
file with forces, a NAMD binary snapshot, a DCD of a system without a box,
which holds MDAnalysis's empty unit-cell record), plus the DCD in big-endian
byte order, a DCD with fixed atoms, XTC and TRR files cut inside their last
frame, a TRR whose frames hold positions, velocities and forces apart (as a
run writes them when their output intervals differ), and a GROMOS11
trajectory written here byte by byte, and one small file of every
whole-file text format (GRO, XYZ and CHARMM CARD by MDAnalysis's writers,
the others written here).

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
    box = options.pop("box", (30.0, 31.0, 32.0, 90.0, 90.0, 90.0))
    with writer_class(str(path), atoms, **options) as writer:
        for group in frames(atoms, count, velocities, forces, box):
            writer.write(group)


def big_endian_dcd(source, path):
    """The little-endian DCD at `source` in the other byte order: record
    markers and numbers swapped, the "CORD" magic and title text kept, the
    48-byte unit-cell records swapped as doubles."""
    data = source.read_bytes()
    out = bytearray()
    position = 0
    index = 0

    def swapped(payload, width):
        return b"".join(payload[i:i + width][::-1] for i in range(0, len(payload), width))

    while position < len(data):
        (length,) = struct.unpack_from("<i", data, position)
        payload = data[position + 4:position + 4 + length]
        if index == 0:
            payload = payload[:4] + swapped(payload[4:], 4)
        elif index == 1:
            payload = swapped(payload[:4], 4) + payload[4:]
        else:
            payload = swapped(payload, 8 if length == 48 else 4)
        out += struct.pack(">i", length) + payload + struct.pack(">i", length)
        position += 8 + length
        index += 1
    path.write_bytes(bytes(out))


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


def truncated(source, path, missing=17):
    """The file at `source` without its last `missing` bytes: what a running
    or crashed simulation leaves, the last frame cut short."""
    path.write_bytes(source.read_bytes()[:-missing])


def trr_apart(path):
    """Four frames of four atoms: every array, then velocities alone, forces
    alone and positions alone."""
    from MDAnalysis.lib.formats.libmdaxdr import TRRFile

    x = np.arange(12, dtype=np.float32).reshape(4, 3)
    box = np.eye(3, dtype=np.float32) * 3.0
    with TRRFile(str(path), "w") as trr:
        for k, (xyz, velocity, force) in enumerate(((x, x + 1, x + 2), (None, x + 1, None), (None, None, x + 2),
                                                    (x + 3, None, None))):
            trr.write(xyz, velocity, force, box, 10 * k, 0.5 * k, 0.0, 4)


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


# Text seeds written here (as Latin-1 bytes): the first byte of an AMBER seed
# also picks the fuzz target's atom count (byte % 5), box flag (bit 7) and
# restart layout ((byte >> 4) % 7, 0 automatic).
TEXT_SEEDS = {
    "triclinic.lammpstrj": """ITEM: TIMESTEP
10
ITEM: NUMBER OF ATOMS
3
ITEM: BOX BOUNDS xy xz yz pp pp pp
0 10 1
0 10 2
0 10 3
ITEM: ATOMS id type xs ys zs vx vy vz fx fy fz
3 1 0.5 0.5 0.5 1 2 3 0.1 0.2 0.3
1 1 0.1 0.2 0.3 1 2 3 0.1 0.2 0.3
2 2 0.9 0.8 0.7 1 2 3 0.1 0.2 0.3
ITEM: TIMESTEP
20
ITEM: NUMBER OF ATOMS
3
ITEM: BOX BOUNDS pp pp pp
0 10
0 10
0 10
ITEM: ATOMS id x y z
1 1 2 3
2 4 5 6
3 7 8 9
""",
    "CONFIG": """config seed
         2         1         2
   10.0 0.0 0.0
   0.0 10.0 0.0
   0.0 0.0 10.0
Na+ 1
 1.0 2.0 3.0
 0.1 0.2 0.3
 100.0 200.0 300.0
Cl- 2
 4.0 5.0 6.0
 0.0 0.0 0.0
 0.0 0.0 0.0
""",
    "HISTORY": """history seed
         1         1         2
timestep       100         2         1         1    0.002000
   20.0 0.0 0.0
   0.0 20.0 0.0
   0.0 0.0 20.0
Na               1   22.990000    1.000000
 1.0 2.0 3.0
 0.1 0.2 0.3
Cl               2   35.450000   -1.000000
 4.0 5.0 6.0
 0.0 0.0 0.0
timestep       200         2         1         1    0.002000
   20.0 0.0 0.0
   0.0 20.0 0.0
   0.0 0.0 20.0
Na               1   22.990000    1.000000
 1.5 2.0 3.0
 0.1 0.2 0.3
Cl               2   35.450000   -1.000000
 4.5 5.0 6.0
 0.0 0.0 0.0
""",
    "optimize.gms": """ $CONTRL RUNTYP=OPTIMIZE $END
 TOTAL NUMBER OF ATOMS                        =    2
 NSERCH=   0  ENERGY=     -75.5000000
 NSERCH=   0
 COORDINATES OF ALL ATOMS ARE (BOHR)
   ATOM   CHARGE       X              Y              Z
 ------------------------------------------------------------
 O           8.0   0.0000000000   0.0000000000   0.2000000000
 H           1.0   0.0000000000   1.4000000000  -0.9000000000
1NSERCH=   1  ENERGY=     -75.6000000
 NSERCH=   1
 COORDINATES OF ALL ATOMS ARE (ANGS)
   ATOM   CHARGE       X              Y              Z
 ------------------------------------------------------------
 O           8.0   0.0000000000   0.0000000000   0.1000000000
 H           1.0   0.0000000000   0.7500000000  -0.4700000000
""",
    "surface.gms": """ $CONTRL RUNTYP=SURFACE $END
 TOTAL NUMBER OF ATOMS = 1
 COORD 1=  0.500 COORD 2=  1.500
 HAS ENERGY VALUE      -1.2500000
 H 0.0 0.0 0.5
 COORD 1=  0.600 COORD 2=  1.500
 HAS ENERGY VALUE      -1.2400000
 H 0.0 0.0 0.6
""",
    "two_atoms_box.mdcrd": "\x84mdcrd seed, 2 atoms and a box\n"
    "   1.000  -2.000   3.000   4.000   5.000   6.000  10.000  10.000  10.000\n"
    "   1.100  -2.100   3.100   4.100   5.100   6.100  10.000  10.000  10.000\n",
    "timed.rst7": "positions, velocities and box: restart seed\n    2  5.0000000E+00\n"
    "   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   6.0000000\n"
    "   0.1000000   0.2000000   0.3000000   0.4000000   0.5000000   0.6000000\n"
    "  10.0000000  10.0000000  10.0000000  90.0000000  90.0000000  90.0000000\n",
    "water.arc": """     3  water, first frame
     5  O      0.000000    0.000000    0.000000     1     9     2
     9  H      0.957200    0.000000    0.000000     2     5
     2  H     -0.239987    0.926627    0.000000     2     5
     3  water, second frame
     5  O      0.010000    0.000000    0.000000     1     9     2
     9  H      0.967200    0.000000    0.000000     2     5
     2  H     -0.229987    0.926627    0.000000     2     5
""",
    "geometry.in": """# FHI-aims seed
lattice_vector 10.0 0.0 0.0
lattice_vector 0.0 10.0 0.0
lattice_vector 0.0 0.0 10.0
atom 1.0 2.0 3.0 O
atom_frac 0.5 0.5 0.5 Si  # centre
initial_moment 1
""",
}


def text_seeds(folder):
    """GRO (with velocities), XYZ and CHARMM CARD files by MDAnalysis's
    writers, and the seeds written here."""
    from MDAnalysis.coordinates.CRD import CRDWriter
    from MDAnalysis.coordinates.GRO import GROWriter
    from MDAnalysis.coordinates.XYZ import XYZWriter

    universe = MDAnalysis.Universe.empty(4, n_residues=2, atom_resindex=[0, 0, 1, 1], trajectory=True, velocities=True)
    universe.add_TopologyAttr("name", ["OW", "HW1", "OW", "HW1"])
    universe.add_TopologyAttr("resname", ["SOL", "SOL"])
    universe.add_TopologyAttr("resid", [1, 2])
    universe.add_TopologyAttr("segid", ["W"])
    universe.add_TopologyAttr("type", ["O", "H", "O", "H"])
    universe.add_TopologyAttr("elements", ["O", "H", "O", "H"])
    universe.add_TopologyAttr("bonds", [(0, 1), (2, 3)])
    universe.atoms.positions = np.array([[1, 2, 3], [1.9, 2, 3], [4, 5, 6], [4.9, 5, 6]], dtype=np.float32)
    universe.atoms.velocities = np.array([[0.1, 0.2, 0.3]] * 4, dtype=np.float32)
    universe.dimensions = [20.0, 20.0, 20.0, 90.0, 90.0, 90.0]
    with GROWriter(str(folder / "water.gro")) as writer:
        writer.write(universe.atoms)
    with XYZWriter(str(folder / "water.xyz")) as writer:
        writer.write(universe.atoms)
        writer.write(universe.atoms)
    CRDWriter(str(folder / "water.crd")).write(universe.atoms)
    for name, text in TEXT_SEEDS.items():
        (folder / name).write_bytes(text.encode("latin-1"))


def main():
    warnings.filterwarnings("ignore")
    for target in ("traj_binary", "traj_text"):
        (CORPUS / target).mkdir(parents=True, exist_ok=True)
    write(XTCWriter, CORPUS / "traj_binary" / "clusters.xtc", 24, 3)
    write(XTCWriter, CORPUS / "traj_binary" / "five_atoms.xtc", 5, 2)
    write(TRRWriter, CORPUS / "traj_binary" / "x_v_f.trr", 6, 3, velocities=True, forces=True)
    write(DCDWriter, CORPUS / "traj_binary" / "charmm_cells.dcd", 6, 3)
    write(DCDWriter, CORPUS / "traj_binary" / "boxless.dcd", 6, 2, box=None)
    truncated(CORPUS / "traj_binary" / "clusters.xtc", CORPUS / "traj_binary" / "cut_in_a_frame.xtc")
    truncated(CORPUS / "traj_binary" / "x_v_f.trr", CORPUS / "traj_binary" / "cut_in_a_frame.trr")
    trr_apart(CORPUS / "traj_binary" / "positions_velocities_forces_apart.trr")
    big_endian_dcd(CORPUS / "traj_binary" / "charmm_cells.dcd", CORPUS / "traj_binary" / "charmm_cells_big_endian.dcd")
    dcd_with_fixed_atoms(CORPUS / "traj_binary" / "fixed_atoms.dcd")
    write(TRZWriter, CORPUS / "traj_binary" / "forces.trz", 4, 2, velocities=True, forces=True)
    with NAMDBINWriter(str(CORPUS / "traj_binary" / "snapshot.coor"), 3) as writer:
        writer.write(next(frames(3, 1)))
    (CORPUS / "traj_binary" / "two_frames.trc").write_text(GROMOS)
    text_seeds(CORPUS / "traj_text")
    for path in sorted(CORPUS.glob("*/*")):
        if path.parent.name in ("traj_binary", "traj_text"):
            print(f"{path.relative_to(CORPUS)}: {path.stat().st_size} bytes")


if __name__ == "__main__":
    main()
