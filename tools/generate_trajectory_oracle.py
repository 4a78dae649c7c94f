#!/usr/bin/env python3
"""Writes tests/data/traj/mdanalysis_oracle.txt: what MDAnalysis reads from
every XTC, TRR, DCD, TRZ and NAMD binary coordinate file of the
MDAnalysisTests data package, the oracle for korvalin's trajectory readers.

    pip install MDAnalysis==2.11.0 MDAnalysisTests==2.11.0
    python3 tools/generate_trajectory_oracle.py

Skipped: empty.dcd (empty) and coordinates/test.dcd (its title record's
length markers disagree), which the tests expect korvalin to refuse, and
lammps/datatest.trz, which MDAnalysis cannot read (its frames hold 18,360
atoms where their count field says 0 and the topology beside it says
18,364); korvalin refuses it too (a frame of 0 atoms).

For each file, in sorted order:

    file RELPATH FORMAT ATOMS FRAMES
    cell a b c alpha beta gamma        (frame 0; "cell none" without one)
    times t0 t1 ...                    (every frame; "times none" without)
    frame K x y z ...                  (first three and last three atoms of
                                        frame 0 and of the last frame)
    end

Lengths in angstrom, times in picoseconds. DCD times are (k * NSAVC +
ISTART) * DELTA * 0.04888821 ps from the header fields MDAnalysis reads
(korvalin's definition, which includes ISTART).

It also writes tests/data/traj/mdanalysis_whole_oracle.txt, the same
records for every plain or gzip GRO, XYZ, LAMMPS dump, DL_POLY, GAMESS,
AMBER, CHARMM CRD, Tinker, FHI-aims and GROMOS11 file of the package
(windows/ copies with CRLF line ends included), read by korvalin's
whole-file read. Where korvalin's definition differs from what MDAnalysis
reports, the record holds korvalin's:

- GRO: every frame of a multi-frame file (the last frame read by MDAnalysis
  from a copy of that frame alone) and no cell;
- LAMMPS dumps: the coordinate columns xu/yu/zu, else x/y/z, else xs/ys/zs,
  positions not moved to the box origin;
- DL_POLY: atoms in file order (MDAnalysis sorts them by index) and frame
  times of step number x time step (none for a CONFIG: time 0);
- only GROMOS11 files with TIMESTEP blocks and AMBER restart files with a
  time (and DL_POLY, as above) carry times; every other whole-file file
  records "times none".

It also writes tests/data/traj/mdanalysis_container_oracle.txt, the same
records for the package's AMBER NetCDF, H5MD, GSD and DMS files, with
"velocity K ..." and "force K ..." lines beside the "frame" lines where the
file has them (A/ps and kJ/mol/A). H5MD records carry the line "h5md
GROUP|LENGTH|SCALE|TIME|SCALE|VELOCITY|SCALE|FORCE|SCALE", the unit words
and factors of the file (H5MD_OPTIONS below). GSD records are read with a
length conversion of 1; DMS records hold the one frame of the file, and
"bonds N" gives its bond count. The TNG files hold their positions in the
TNG codec, which korvalin does not decode: they are listed as refused.

AMBER ASCII records carry one more line, "amber ATOMS HAS_BOX" (0 or 1), the
options the read needs. Files korvalin refuses by its own definition are
listed as "refused RELPATH FORMAT".
"""

import importlib.util
import pathlib
import struct
import sys
import warnings

import MDAnalysis
import numpy as np
from MDAnalysis.coordinates.DCD import DCDReader
from MDAnalysis.coordinates.NAMDBIN import NAMDBINReader
from MDAnalysis.coordinates.TRR import TRRReader
from MDAnalysis.coordinates.TRZ import TRZReader
from MDAnalysis.coordinates.XTC import XTCReader

OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "traj" / "mdanalysis_oracle.txt"
WHOLE_OUTPUT = OUTPUT.with_name("mdanalysis_whole_oracle.txt")
CONTAINER_OUTPUT = OUTPUT.with_name("mdanalysis_container_oracle.txt")
AKMA_PS = 0.04888821
SKIPPED = {"empty.dcd", "coordinates/test.dcd", "lammps/datatest.trz"}
SUFFIXES = {".xtc": "xtc", ".trr": "trr", ".dcd": "dcd", ".trz": "trz", ".coor": "namd", ".namdbin": "namd"}


def data_folder():
    spec = importlib.util.find_spec("MDAnalysisTests")
    if spec is None or not spec.submodule_search_locations:
        sys.exit("MDAnalysisTests is not installed")
    return pathlib.Path(spec.submodule_search_locations[0]) / "data"


def trz_atoms(path):
    """The atom count of the first TRZ frame (its record-1 count field)."""
    return struct.unpack_from("<i", path.read_bytes(), 100 + 12)[0]


def open_reader(path, fmt):
    if fmt == "xtc":
        return XTCReader(str(path))
    if fmt == "trr":
        return TRRReader(str(path))
    if fmt == "dcd":
        return DCDReader(str(path))
    if fmt == "trz":
        return TRZReader(str(path), n_atoms=trz_atoms(path))
    return NAMDBINReader(str(path))


def numbers(values):
    return " ".join(repr(float(v)) for v in values)


def describe(path, relative, fmt):
    reader = open_reader(path, fmt)
    frames = len(reader)
    lines = [f"file {relative} {fmt} {reader.n_atoms} {frames}"]
    times = []
    picked = {}
    cell = None
    for k, ts in enumerate(reader):
        if k == 0:
            dims = ts.dimensions
            cell = None if dims is None or not any(dims[:3]) else list(dims)
        if fmt == "dcd":
            header = reader._file.header
            times.append((k * header["nsavc"] + header["istart"]) * header["delta"] * AKMA_PS)
        elif fmt != "namd":
            times.append(ts.time)
        if k == 0 or k == frames - 1:
            p = ts.positions
            picked[k] = [*p[:3].ravel(), *p[-3:].ravel()]
    lines.append("cell none" if cell is None else f"cell {numbers(cell)}")
    lines.append("times none" if not times else f"times {numbers(times)}")
    for k in sorted(picked):
        lines.append(f"frame {k} {numbers(picked[k])}")
    lines.append("end")
    return lines


# ---- whole-file formats ----

WHOLE_SUFFIXES = {
    ".gro": "gro", ".xyz": "xyz", ".lammpstrj": "lammps-dump", ".dump": "lammps-dump", ".gms": "gamess",
    ".mdcrd": "amber-ascii", ".trj": "amber-ascii", ".inpcrd": "amber-restart", ".rst7": "amber-restart",
    ".crd": "charmm-card", ".txyz": "txyz", ".arc": "txyz", ".in": "aims", ".trc": "gromos11",
}
WHOLE_NAMES = {"CONFIG": "dl-poly-config", "HISTORY": "dl-poly-history"}
# Topologies that give an AMBER ASCII trajectory its atom count.
AMBER_TOPOLOGIES = {"ache.mdcrd": "Amber/ache.prmtop", "bala.trj": "Amber/bala.prmtop"}
# Not trajectories of the format their name suggests.
WHOLE_SKIPPED = {"lammps/ifabp_apo_100mM.in"}
# Refused by korvalin's definition of the format (and by MDAnalysis where it
# reads the format): box lines in a Tinker archive, GRO atom lines shorter
# than 44 bytes, GROMOS11 files without positions or whose frames change
# their atom count.
WHOLE_REFUSED = {
    "coordinates/new_hexane.arc",
    "empty_atom.gro",
    "missing_atomname.gro",
    "gromos11/gromos11_empty.trc",
    "gromos11/gromos11_traj_vac_1_extra_pos.trc.gz",
    "gromos11/gromos11_traj_vac_1_missing_pos.trc.gz",
    # A box line of fixed-width numbers without blanks between them.
    "huge_box.gro",
    # DL_POLY: a CONFIG header whose third number (here a step count) is
    # read as the atom count; HISTORY frames whose atom indices or order
    # change, or whose data level and periodic key differ from the header.
    "dlpoly/CONFIG",
    "dlpoly/CONFIG_minimal",
    "dlpoly/CONFIG_order",
    "dlpoly/HISTORY_classic",
    "dlpoly/HISTORY_minimal",
    "dlpoly/HISTORY_minimal_cell",
    "dlpoly/HISTORY_order",
}
# GROMOS11 frames without TIMESTEP blocks, which MDAnalysis misreads: their
# positions are taken from the POSITIONRED blocks as written (nm x 10).
GROMOS_WITHOUT_TIMESTEP = {"gromos11/gromos11_cluster_vac.trj.gz"}
# GROMOS11 boxes MDAnalysis refuses (rotated, shifted, truncated
# octahedron), which korvalin reads: MDAnalysis reads the positions from a
# copy without GENBOX blocks, the cell comes from the first GENBOX (lengths
# x 10, angles as written).
GROMOS_BOXES = {
    "gromos11/gromos11_genbox_euler.trc.gz",
    "gromos11/gromos11_genbox_origin.trc.gz",
    "gromos11/gromos11_truncOcta_vac.trc.gz",
}


def whole_format(path, relative):
    if relative in WHOLE_SKIPPED:
        return None
    name = path.name[:-3] if path.name.endswith(".gz") else path.name
    if name.endswith(".bz2"):
        return None
    base = name.split("_")[0]
    if base in WHOLE_NAMES or name in WHOLE_NAMES:
        return WHOLE_NAMES.get(name, WHOLE_NAMES.get(base))
    if name.startswith("WIN_"):
        base = name[4:]
        if base in WHOLE_NAMES:
            return WHOLE_NAMES[base]
    if relative.startswith("gromos11/") and name.endswith((".trc", ".trj")):
        return "gromos11"
    return WHOLE_SUFFIXES.get(pathlib.PurePath(name).suffix.lower())


def text_of(path):
    data = path.read_bytes()
    if data[:2] == b"\x1f\x8b":
        import gzip

        data = gzip.decompress(data)
    return data.decode("utf-8")


def lammps_convention(text):
    for line in text.splitlines():
        if line.startswith("ITEM: ATOMS"):
            names = line.split()[2:]
            for convention, columns in (("unwrapped", ("xu", "yu", "zu")), ("unscaled", ("x", "y", "z")),
                                        ("scaled", ("xs", "ys", "zs"))):
                if all(c in names for c in columns):
                    return convention
    raise ValueError("no coordinate columns")


def lammps_origins(text):
    """xlo, ylo, zlo of every frame, as the box conversion defines them."""
    lines = [line for line in text.splitlines() if line.strip()]
    origins = []
    for i, line in enumerate(lines):
        if not line.startswith("ITEM: BOX BOUNDS"):
            continue
        triclinic = "xy" in line.split()
        rows = [[float(v) for v in lines[i + k].split()] for k in (1, 2, 3)]
        xy, xz, yz = (rows[0][2], rows[1][2], rows[2][2]) if triclinic else (0.0, 0.0, 0.0)
        xlo = rows[0][0] - min(0.0, xy, xz, xy + xz)
        ylo = rows[1][0] - min(0.0, yz)
        origins.append(np.array([xlo, ylo, rows[2][0]]))
    return origins


def dlpoly_file_order(text, history):
    """The atom indices of the first frame in file order."""
    lines = [line for line in text.splitlines() if line.strip()]
    levcfg, imcon = int(lines[1].split()[0]), int(lines[1].split()[1])
    at = 2
    if history:
        at += 1
    if imcon != 0:
        at += 3
    indices = []
    while at < len(lines) and not lines[at].startswith("timestep"):
        words = lines[at].split()
        if len(words) < 2 or not words[1].isdigit():
            return []  # MDAnalysis keeps the file order of atoms without indices
        indices.append(int(words[1]))
        at += levcfg + 2
    return indices


def dlpoly_times(text):
    return [int(line.split()[1]) * float(line.split()[5]) for line in text.splitlines() if line.startswith("timestep")]


def gro_frames(text):
    """The text of every frame of a GRO file."""
    lines = text.splitlines(keepends=True)
    frames, at = [], 0
    while at < len(lines):
        if not lines[at].strip() and not "".join(lines[at:]).strip():
            break
        count = int(lines[at + 1].strip())
        frames.append("".join(lines[at:at + count + 3]))
        at += count + 3
    return frames


def positionred_frames(text):
    frames, block = [], None
    for line in text.splitlines():
        word = line.strip()
        if word == "POSITIONRED":
            block = []
        elif word == "END" and block is not None:
            frames.append(10.0 * np.array(block))
            block = None
        elif block is not None and word and not word.startswith("#"):
            block.append([float(v) for v in word.split()])
    return frames


def without_genbox(text):
    """The text without its GENBOX blocks, and the cell of the first."""
    out, cell, lines, at = [], None, text.splitlines(keepends=True), 0
    while at < len(lines):
        if lines[at].strip() == "GENBOX":
            end = at
            while lines[end].strip() != "END":
                end += 1
            if cell is None:
                lengths = [10.0 * float(v) for v in lines[at + 2].split()]
                cell = lengths + [float(v) for v in lines[at + 3].split()]
            at = end + 1
            continue
        out.append(lines[at])
        at += 1
    return "".join(out), cell


def restart_box(text):
    """The cell of an AMBER restart file as the automatic layout reads it:
    three or six values after the coordinates (and velocities when the count
    line has a time)."""
    lines = text.splitlines()
    words = lines[1].split()
    atoms, timed = int(words[0]), len(words) > 1
    values = []
    for line in lines[2:]:
        values += [float(line[i:i + 12]) for i in range(0, len(line), 12) if line[i:i + 12].strip()]
    extra = len(values) - 3 * atoms - (3 * atoms if timed else 0)
    if extra == 3:
        return values[-3:] + [90.0, 90.0, 90.0]
    if extra == 6:
        return values[-6:]
    return None


def whole_reader(path, relative, fmt, text):
    from MDAnalysis.coordinates.CRD import CRDReader
    from MDAnalysis.coordinates.DLPoly import ConfigReader, HistoryReader
    from MDAnalysis.coordinates.FHIAIMS import FHIAIMSReader
    from MDAnalysis.coordinates.GMS import GMSReader
    from MDAnalysis.coordinates.GRO import GROReader
    from MDAnalysis.coordinates.INPCRD import INPReader
    from MDAnalysis.coordinates.LAMMPS import DumpReader
    from MDAnalysis.coordinates.TRC import TRCReader
    from MDAnalysis.coordinates.TRJ import TRJReader
    from MDAnalysis.coordinates.TXYZ import TXYZReader
    from MDAnalysis.coordinates.XYZ import XYZReader

    if fmt == "lammps-dump":
        return DumpReader(str(path), lammps_coordinate_convention=lammps_convention(text))
    if fmt == "amber-ascii":
        topology = AMBER_TOPOLOGIES[path.name.removeprefix("WIN_")]
        atoms = MDAnalysis.Universe(str(data_folder() / topology)).atoms.n_atoms
        return TRJReader(str(path), n_atoms=atoms)
    readers = {"gro": GROReader, "xyz": XYZReader, "gamess": GMSReader, "amber-restart": INPReader,
               "charmm-card": CRDReader, "txyz": TXYZReader, "aims": FHIAIMSReader, "gromos11": TRCReader,
               "dl-poly-config": ConfigReader, "dl-poly-history": HistoryReader}
    return readers[fmt](str(path))


def describe_whole(path, relative, fmt):
    import tempfile

    from MDAnalysis.coordinates.GRO import GROReader
    from MDAnalysis.coordinates.TRC import TRCReader

    text = text_of(path)
    box_cell = None
    if relative in GROMOS_BOXES:
        stripped, box_cell = without_genbox(text)
        with tempfile.NamedTemporaryFile("w", suffix=".trc", delete=False) as copy:
            copy.write(stripped)
        reader = TRCReader(copy.name)
    else:
        reader = whole_reader(path, relative, fmt, text)
    positions, cells, times = [], [], []
    for ts in reader:
        positions.append(ts.positions.astype(np.float64).copy())
        dims = ts.dimensions
        cells.append(None if dims is None or not any(dims[:3]) else list(dims))
        times.append(ts.time)
    atoms = reader.n_atoms
    if fmt == "gro":
        frames = gro_frames(text)
        if len(frames) > 1:
            with tempfile.NamedTemporaryFile("w", suffix=".gro", delete=False) as last:
                last.write(frames[-1])
            positions.append(GROReader(last.name).ts.positions.astype(np.float64).copy())
            pathlib.Path(last.name).unlink()
        cells = [None] * len(frames)
        count = len(frames)
    else:
        count = len(positions)
    if relative in GROMOS_WITHOUT_TIMESTEP:
        positions, times = positionred_frames(text), []
    if box_cell is not None:
        cells[0] = box_cell
        pathlib.Path(reader.filename).unlink()
    if fmt == "lammps-dump":
        # MDAnalysis moves every frame to the box origin; scaled coordinates
        # are read with the origin added.
        shift = 2.0 if lammps_convention(text) == "scaled" else 1.0
        for k, origin in enumerate(lammps_origins(text)):
            positions[k] += shift * origin
    if fmt.startswith("dl-poly"):
        indices = dlpoly_file_order(text, fmt == "dl-poly-history")
        if indices:
            rank = np.argsort(np.argsort(indices))
            positions = [p[rank] for p in positions]
    if fmt == "dl-poly-history":
        times = dlpoly_times(text)
    elif fmt == "dl-poly-config":
        times = [0.0]
    elif fmt == "amber-restart":
        words = text.splitlines()[1].split()
        times = [float(words[1])] if len(words) > 1 else []
        cells = [restart_box(text)]
    elif fmt != "gromos11" or "TIMESTEP" not in text:
        times = []  # GROMOS11 frames take their time from a TIMESTEP block
    lines = [f"file {relative} {fmt} {atoms} {count}"]
    if fmt == "amber-ascii":
        lines.append(f"amber {atoms} {int(reader.periodic)}")
    cell = cells[0]
    lines.append("cell none" if cell is None else f"cell {numbers(cell)}")
    lines.append("times none" if not times else f"times {numbers(times)}")
    last = len(positions) - 1
    for k, p in ((0, positions[0]), (count - 1, positions[last])):
        lines.append(f"frame {k} {numbers([*p[:3].ravel(), *p[-3:].ravel()])}")
        if count == 1:
            break
    lines.append("end")
    return lines


def main_whole(folder, version):
    out = [
        f"# generated by tools/generate_trajectory_oracle.py with MDAnalysis {MDAnalysis.__version__} "
        f"over MDAnalysisTests {version}; do not edit."
    ]
    for path in sorted(folder.rglob("*")):
        if not path.is_file():
            continue
        relative = path.relative_to(folder).as_posix()
        fmt = whole_format(path, relative)
        if fmt is None:
            continue
        if relative in WHOLE_REFUSED:
            out.append(f"refused {relative} {fmt}")
            continue
        try:
            out.extend(describe_whole(path, relative, fmt))
        except Exception as error:  # noqa: BLE001
            print(f"MDAnalysis cannot read {relative} as {fmt}: {error!r}", file=sys.stderr)
    WHOLE_OUTPUT.write_text("\n".join(out) + "\n")
    print(f"wrote {WHOLE_OUTPUT}")


# ---- container formats ----

CONTAINER_SUFFIXES = {".nc": "amber-netcdf", ".ncdf": "amber-netcdf", ".h5md": "h5md", ".gsd": "gsd",
                      ".dms": "dms", ".tng": "tng"}
# The unit words each H5MD file carries and the factors into A, ps, A/ps and
# kJ/mol/A; files without an entry are refused (cu*.h5md store their
# version and times as 64-bit integers).
H5MD_OPTIONS = {
    "cobrotoxin.h5md": "trajectory|nm|10|ps|1|nm ps-1|10|kJ mol-1 nm-1|0.1",
    "coordinates/test.h5md": "trajectory|Angstrom|1|ps|1|Angstrom ps-1|1|kJ mol-1 Angstrom-1|1",
}


# example_longer.gsd leaves configuration/step out of frames 0, 3, 6 and 7;
# korvalin requires the step in every frame and refuses the file.
CONTAINER_REFUSED = {"example_longer.gsd"}


def container_universe(path, relative, fmt):
    if fmt == "dms":
        return MDAnalysis.Universe(str(path))
    if fmt == "gsd":
        return MDAnalysis.Universe(str(path), str(path))
    if fmt == "h5md":
        from MDAnalysis.coordinates.H5MD import H5MDReader

        return H5MDReader(str(path))
    from MDAnalysis.coordinates.TRJ import NCDFReader

    return NCDFReader(str(path))


def describe_container(path, relative, fmt):
    opened = container_universe(path, relative, fmt)
    reader = opened.trajectory if hasattr(opened, "trajectory") else opened
    frames = len(reader)
    lines = [f"file {relative} {fmt} {reader.n_atoms} {frames}"]
    if fmt == "h5md":
        lines.append(f"h5md {H5MD_OPTIONS[relative]}")
    if fmt == "dms":
        lines.append(f"bonds {len(opened.bonds)}")
    times, picked, cell = [], [], None
    # A NetCDF file without a time variable has no times (MDAnalysis makes
    # them up from a time step of 1 ps).
    timed = fmt not in ("gsd", "dms") and (fmt != "amber-netcdf" or "time" in reader.trjfile.variables)
    for k, ts in enumerate(reader):
        if k == 0:
            dims = ts.dimensions
            cell = None if dims is None or not any(dims[:3]) else list(dims)
        if timed:
            times.append(ts.time)
        if k == 0 or k == frames - 1:
            picked.append(f"frame {k} {numbers([*ts.positions[:3].ravel(), *ts.positions[-3:].ravel()])}")
            if ts.has_velocities:
                v = ts.velocities
                picked.append(f"velocity {k} {numbers([*v[:3].ravel(), *v[-3:].ravel()])}")
            if ts.has_forces:
                f = ts.forces
                picked.append(f"force {k} {numbers([*f[:3].ravel(), *f[-3:].ravel()])}")
    lines.append("cell none" if cell is None else f"cell {numbers(cell)}")
    lines.append("times none" if not times else f"times {numbers(times)}")
    lines.extend(picked)
    lines.append("end")
    return lines


def main_container(folder, version):
    out = [
        f"# generated by tools/generate_trajectory_oracle.py with MDAnalysis {MDAnalysis.__version__} "
        f"over MDAnalysisTests {version}; do not edit."
    ]
    for path in sorted(folder.rglob("*")):
        fmt = CONTAINER_SUFFIXES.get(path.suffix.lower())
        relative = path.relative_to(folder).as_posix()
        if fmt is None or not path.is_file():
            continue
        if fmt == "tng" or (fmt == "h5md" and relative not in H5MD_OPTIONS) or relative in CONTAINER_REFUSED:
            out.append(f"refused {relative} {fmt}")
            continue
        try:
            out.extend(describe_container(path, relative, fmt))
        except Exception as error:  # noqa: BLE001
            print(f"MDAnalysis cannot read {relative} as {fmt}: {error!r}", file=sys.stderr)
    CONTAINER_OUTPUT.write_text("\n".join(out) + "\n")
    print(f"wrote {CONTAINER_OUTPUT}")


def main():
    warnings.filterwarnings("ignore")
    folder = data_folder()
    version = importlib.metadata.version("MDAnalysisTests")
    out = [
        f"# generated by tools/generate_trajectory_oracle.py with MDAnalysis {MDAnalysis.__version__} "
        f"over MDAnalysisTests {version}; do not edit."
    ]
    for path in sorted(folder.rglob("*")):
        fmt = SUFFIXES.get(path.suffix.lower())
        relative = path.relative_to(folder).as_posix()
        if fmt is None or relative in SKIPPED or not path.is_file():
            continue
        out.extend(describe(path, relative, fmt))
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_text("\n".join(out) + "\n")
    print(f"wrote {OUTPUT}")
    main_whole(folder, version)
    main_container(folder, version)


if __name__ == "__main__":
    import importlib.metadata

    main()
