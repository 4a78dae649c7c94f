"""Writes a large, valid multi-chain mmCIF file for read benchmarks.

    python bench/generate_mmcif.py OUT.cif [--megabytes 200] [--models 1]

The file holds entry, cell, symmetry, entity, entity_poly, struct_asym and
one atom_site loop in the archive's column layout: protein chains of 300
residues (8 atoms each, label and author identifiers, B-factors, a few
alternate locations), chain identifiers A..Z, AA..ZZ and so on, and water
after the last chain. With --models M the same atoms repeat as M models with
moved coordinates. The output is deterministic for given arguments.
"""

from __future__ import annotations

import argparse
import os
import random

ATOMS = ["N", "CA", "C", "O", "CB", "CG", "CD1", "OE1"]
ELEMENTS = ["N", "C", "C", "O", "C", "C", "C", "O"]
RESIDUES = ["ALA", "GLY", "LEU", "GLU", "SER", "THR", "LYS", "ASP"]
ITEMS = [
    "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
    "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
    "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id",
    "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num",
]
RESIDUES_PER_CHAIN = 300
BYTES_PER_ATOM = 85


def chain_id(n: int) -> str:
    letters = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        letters = chr(ord("A") + r) + letters
    return letters


def write(path: str, megabytes: int, models: int) -> int:
    rng = random.Random(20261216)
    atoms_per_model = megabytes * 1_000_000 // BYTES_PER_ATOM // models
    chains = max(1, atoms_per_model // (RESIDUES_PER_CHAIN * 8))
    with open(path, "w", encoding="ascii") as out:
        out.write("data_GEN\n#\n_entry.id GEN\n#\n")
        out.write("_cell.entry_id GEN\n_cell.length_a 180.000\n_cell.length_b 180.000\n_cell.length_c 180.000\n"
                  "_cell.angle_alpha 90.00\n_cell.angle_beta 90.00\n_cell.angle_gamma 90.00\n#\n")
        out.write("_symmetry.entry_id GEN\n_symmetry.space_group_name_H-M 'P 1'\n#\n")
        out.write("loop_\n_entity.id\n_entity.type\n_entity.pdbx_description\n"
                  "1 polymer 'generated protein'\n2 water water\n#\n")
        sequence = "".join(RESIDUES[i % 8][0] for i in range(RESIDUES_PER_CHAIN))
        out.write("_entity_poly.entity_id 1\n_entity_poly.type 'polypeptide(L)'\n")
        out.write(f"_entity_poly.pdbx_seq_one_letter_code_can\n;{sequence}\n;\n#\n")
        out.write("loop_\n_struct_asym.id\n_struct_asym.entity_id\n")
        for c in range(chains):
            out.write(f"{chain_id(c)} 1\n")
        water = chain_id(chains)
        out.write(f"{water} 2\n#\nloop_\n")
        out.write("".join(f"_atom_site.{item}\n" for item in ITEMS))
        base = []
        for c in range(chains):
            cx, cy, cz = (rng.uniform(-60, 60) for _ in range(3))
            for r in range(1, RESIDUES_PER_CHAIN + 1):
                comp = RESIDUES[(r - 1) % 8]
                for a in range(8):
                    alt = "."
                    if r % 97 == 0 and a >= 4:
                        alt = "A"
                    base.append((c, r, comp, a, alt, cx + rng.uniform(-20, 20), cy + rng.uniform(-20, 20),
                                 cz + rng.uniform(-20, 20), rng.uniform(8, 80)))
        waters = max(1, atoms_per_model - len(base)) if atoms_per_model > len(base) else 0
        serial = 0
        for m in range(1, models + 1):
            lines = []
            shift = 0.25 * (m - 1)
            for (c, r, comp, a, alt, x, y, z, b) in base:
                serial += 1
                ch = chain_id(c)
                occ = "0.50" if alt != "." else "1.00"
                lines.append(f"ATOM {serial} {ELEMENTS[a]} {ATOMS[a]} {alt} {comp} {ch} 1 {r} ? "
                             f"{x + shift:.3f} {y:.3f} {z:.3f} {occ} {b:.2f} ? {r} {comp} {ch} {ATOMS[a]} {m}\n")
                if len(lines) >= 20000:
                    out.write("".join(lines))
                    lines.clear()
            for w in range(1, waters + 1):
                serial += 1
                x, y, z = (rng.uniform(-90, 90) for _ in range(3))
                lines.append(f"HETATM {serial} O O . HOH {water} 2 . ? {x + shift:.3f} {y:.3f} {z:.3f} 1.00 "
                             f"30.00 ? {w} HOH {water} O {m}\n")
            out.write("".join(lines))
        out.write("#\n")
    return os.path.getsize(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--models", type=int, default=1)
    args = parser.parse_args()
    size = write(args.output, args.megabytes, args.models)
    print(f"{args.output}: {size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
