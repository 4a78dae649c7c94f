"""Parse time of a large generated mmCIF file: korvalin beside gemmi's cif.read.

    python bench/bench_cif_parse.py [--megabytes 200] [--repeat 3]

Writes one generated mmCIF file (metadata categories and one large atom_site
loop in the archive's column layout) to a temporary directory, then times, in
the same run and on the same file:

- gemmi.cif.read (text to gemmi's CIF document),
- korvalin.read (text to a structure), when the Python layer offers it,
- korvalin.formats.preserve_mmcif (text to document to text), when offered.

Prints the best time of each and its ratio to gemmi.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

ATOMS = ["N", "CA", "C", "O", "CB", "CG", "CD1", "OE1"]
ELEMENTS = ["N", "C", "C", "O", "C", "C", "C", "O"]
RESIDUES = ["ALA", "GLY", "LEU", "GLU", "SER", "THR"]

HEADER = """data_BENCH
#
_entry.id BENCH
#
_cell.length_a 61.000
_cell.length_b 72.500
_cell.length_c 88.125
_cell.angle_alpha 90.00
_cell.angle_beta 90.00
_cell.angle_gamma 90.00
#
_struct.title 'A generated structure for benchmarks'
#
loop_
"""

ITEMS = [
    "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
    "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
    "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id",
    "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num",
]


def generate(path: str, megabytes: int) -> int:
    rng = random.Random(12345)
    target = megabytes * 1_000_000
    written = 0
    with open(path, "w", encoding="ascii") as out:
        head = HEADER + "".join(f"_atom_site.{item}\n" for item in ITEMS)
        out.write(head)
        written += len(head)
        atom_id = 1
        lines = []
        while written < target:
            residue = atom_id // 8 + 1
            a = atom_id % 8
            comp = RESIDUES[residue % 6]
            chain = chr(ord("A") + (residue // 500) % 26)
            x, y, z = (rng.uniform(-100, 100) for _ in range(3))
            b = rng.uniform(10, 70)
            line = (f"ATOM {atom_id} {ELEMENTS[a]} {ATOMS[a]} . {comp} {chain} 1 {residue} ? "
                    f"{x:.3f} {y:.3f} {z:.3f} 1.00 {b:.2f} ? {residue} {comp} {chain} {ATOMS[a]} 1\n")
            lines.append(line)
            written += len(line)
            atom_id += 1
            if len(lines) >= 10000:
                out.write("".join(lines))
                lines.clear()
        out.write("".join(lines))
        out.write("#\n")
    return os.path.getsize(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.cif")
        size = generate(path, args.megabytes)
        print(f"input: {size / 1e6:.1f} MB, {os.cpu_count()} cores")
        results = {}
        try:
            import gemmi

            results["gemmi cif.read"] = best_of(args.repeat, lambda: gemmi.cif.read(path))
        except ImportError:
            print("gemmi is not installed (pip install -r bench/requirements.txt)")

        import korvalin

        if hasattr(korvalin, "read"):
            results["korvalin read"] = best_of(args.repeat, lambda: korvalin.read(path))
        formats = getattr(korvalin, "formats", None)
        if formats is not None and hasattr(formats, "preserve_mmcif"):
            copy = os.path.join(tmp, "copy.cif")
            results["korvalin preserve_mmcif"] = best_of(
                args.repeat, lambda: formats.preserve_mmcif(path, copy))

        reference = results.get("gemmi cif.read")
        for name, seconds in results.items():
            ratio = f"  ({seconds / reference:.2f}x gemmi)" if reference else ""
            print(f"{name:26s} {seconds * 1000:9.1f} ms  {size / 1e6 / seconds:7.1f} MB/s{ratio}")


if __name__ == "__main__":
    main()
