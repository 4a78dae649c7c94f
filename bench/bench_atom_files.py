#!/usr/bin/env python3
"""Times korvalin's atom table files beside what a user would otherwise run:
pyarrow writing the Arrow table of the same structure.

    python3 bench/bench_atom_files.py [--atoms 1000000] [--repeat 3] [--workdir DIR]
        [--real NAME ...]

A protein of --atoms atoms (residues of eight atoms, chains of 9000
residues, occupancies and B-factors set) is generated as mmCIF and read
once with korvalin.read (untimed). Then, in one run and on that structure:

  korvalin.interop.write_atoms_parquet(s, path)  beside
      pyarrow.parquet.write_table(pyarrow.table(s.atoms), path, compression="none")
  korvalin.interop.write_atoms_ipc(s, path)      beside
      pyarrow.ipc.new_file writing pyarrow.table(s.atoms)

The pyarrow side counts its import (timed once, in a fresh interpreter) and
the building of the table. Each line prints both times, best of --repeat,
the ratio pyarrow / korvalin (above 1: korvalin is faster) with the import
counted, and the ratio without it. --real names files of the MDAnalysisTests
data package (found, not imported) timed the same way, one call per write
(their tables are small, so the import dominates the first ratio).
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

from timing import best_of
import mdadata

ATOMS = ["N", "CA", "C", "O", "CB", "CG", "CD", "OE1"]
ELEMENTS = ["N", "C", "C", "O", "C", "C", "C", "O"]
RESIDUES = ["ALA", "GLY", "LEU", "GLU", "SER", "THR", "LYS", "ASP"]


def write_cif(path, atoms):
    lines = ["data_BENCH\n#\nloop_\n"]
    for item in ("group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
                 "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
                 "B_iso_or_equiv", "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num"):
        lines.append(f"_atom_site.{item}\n")
    for k in range(atoms):
        residue, slot = divmod(k, 8)
        chain, seq = divmod(residue, 9000)
        x, y, z = (residue % 100) * 3.8 + slot * 0.4, (residue // 100 % 100) * 3.8, (residue // 10000) * 3.8
        lines.append(f"ATOM {k + 1} {ELEMENTS[slot]} {ATOMS[slot]} {RESIDUES[residue % 8]} C{chain} 1 {seq + 1} "
                     f"{x:.3f} {y:.3f} {z:.3f} 1.00 {20 + slot:.2f} {seq + 1} C{chain} 1\n")
    lines.append("#\n")
    pathlib.Path(path).write_text("".join(lines))


def import_seconds():
    code = ("import time; t = time.perf_counter(); import pyarrow, pyarrow.parquet, pyarrow.ipc; "
            "print(time.perf_counter() - t)")
    return float(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout)


def real_files(names):
    folder = mdadata.data_dir()
    if folder is None:
        return []
    return [os.path.join(folder, n) for n in names if os.path.exists(os.path.join(folder, n))]


def compare(label, s, target, repeat, imported):
    import korvalin
    import pyarrow
    import pyarrow.ipc
    import pyarrow.parquet

    def arrow_ipc():
        table = pyarrow.table(s.atoms)
        with pyarrow.ipc.new_file(target, table.schema) as writer:
            writer.write_table(table)

    def arrow_parquet():
        pyarrow.parquet.write_table(pyarrow.table(s.atoms), target, compression="none")

    rows = [
        ("parquet", lambda: korvalin.interop.write_atoms_parquet(s, target), arrow_parquet),
        ("ipc", lambda: korvalin.interop.write_atoms_ipc(s, target), arrow_ipc),
    ]
    for name, ours, theirs in rows:
        k = best_of(repeat, ours)
        p = best_of(repeat, theirs)
        print(f"{label:24s} {name:8s} korvalin {k * 1e3:9.2f} ms   pyarrow {(p + imported) * 1e3:9.2f} ms   "
              f"ratio {(p + imported) / k:7.2f}   without the import {p / k:6.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir")
    parser.add_argument("--real", nargs="*", default=["adk_oplsaa.pdb", "4x8u.pdbx", "1hvr.pdb"])
    args = parser.parse_args()

    import korvalin

    with tempfile.TemporaryDirectory(dir=args.workdir) as work:
        source = os.path.join(work, "bench.cif")
        write_cif(source, args.atoms)
        s = korvalin.read(source)
        print(f"structure: {s!r}")
        imported = import_seconds()
        print(f"pyarrow import (counted on its side): {imported * 1e3:.1f} ms")
        target = os.path.join(work, "out")
        compare(f"generated {s.atom_count}", s, target, args.repeat, imported)
        for path in real_files(args.real):
            compare(os.path.basename(path), korvalin.read(path), target, args.repeat, imported)


if __name__ == "__main__":
    main()
