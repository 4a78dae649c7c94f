"""Multi-model mmCIF entries as wwPDB writes NMR structures (every atom_site
row with the five esd items, all "?"): korvalin.read beside gemmi and biotite,
from Python, every model's coordinates taken as one NumPy array.

    python bench/bench_nmr_read.py [--models 20] [--atoms 5000] [--repeat 5]

Writes, in one run, the same ensemble with and without the esd items and
times on each file:
- korvalin.read(path).model_coordinates(), with every worker and with one
  worker (ExecutionContext(workers=1)),
- gemmi.read_structure(path), then the positions of every model as an array
  (gemmi has no array export, so they are gathered atom by atom), and the
  read alone as a floor,
- biotite's CIFFile.read and get_structure (an AtomArrayStack of every model),
  then its .coord.
Prints the best time of each, korvalin's speed-up over each peer, and
whether korvalin read the file as one topology with a frame per model.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402

ITEMS = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
         "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
         "B_iso_or_equiv"]
ESD = ["Cartn_x_esd", "Cartn_y_esd", "Cartn_z_esd", "occupancy_esd", "B_iso_or_equiv_esd"]
TAIL = ["pdbx_formal_charge", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"]
BACKBONE = [("N", "N"), ("CA", "C"), ("C", "C"), ("O", "O"), ("CB", "C")]


def write(path: str, models: int, atoms: int, esd: bool) -> None:
    residues = max(1, atoms // len(BACKBONE))
    lines = ["data_NMR", "_entry.id NMR", "_exptl.method 'SOLUTION NMR'", "loop_",
             *("_atom_site." + item for item in ITEMS + (ESD if esd else []) + TAIL)]
    extra = " ? ? ? ? ?" if esd else ""
    serial = 0
    for m in range(1, models + 1):
        for r in range(1, residues + 1):
            for k, (name, element) in enumerate(BACKBONE):
                serial += 1
                x, y, z = r * 3.8 + k * 0.3 + m * 0.01, (k - 2) * 1.1, m * 0.02
                lines.append(f"ATOM {serial} {element} {name} . ALA A 1 {r} ? {x:.3f} {y:.3f} {z:.3f} 1.00 0.00"
                             f"{extra} ? {r} ALA A {name} {m}")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n#\n")


def readers():
    import gemmi
    from biotite.structure.io import pdbx

    one = korvalin.ExecutionContext(workers=1)

    def gemmi_coordinates(path):
        st = gemmi.read_structure(path)
        return np.array([[(a.pos.x, a.pos.y, a.pos.z) for c in model for r in c for a in r] for model in st])

    def biotite_coordinates(path):
        return pdbx.get_structure(pdbx.CIFFile.read(path), model=None).coord

    return {
        "korvalin": lambda p: korvalin.read(p).model_coordinates(),
        "korvalin 1 worker": lambda p: korvalin.read(p, context=one).model_coordinates(),
        "gemmi": gemmi_coordinates,
        "gemmi read only": lambda p: gemmi.read_structure(p),
        "biotite": biotite_coordinates,
    }


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--models", type=int, default=20)
    parser.add_argument("--atoms", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"load: {os.getloadavg()[0]:.2f}")
    table = readers()
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'file':<22} {'MB':>6} " + " ".join(f"{name:>18}" for name in table) + "  korvalin read")
        for esd in (True, False):
            path = os.path.join(tmp, "nmr_esd.cif" if esd else "nmr_plain.cif")
            write(path, args.models, args.atoms, esd)
            shapes = {name: fn(path).shape for name, fn in table.items() if name != "gemmi read only"}
            assert len(set(shapes.values())) == 1, shapes
            row = {name: best_of(args.repeat, lambda fn=fn: fn(path)) for name, fn in table.items()}
            s = korvalin.read(path)
            kind = "ragged" if s.is_ragged_ensemble else f"dense, {s.model_count} frames"
            cells = " ".join(f"{t * 1e3:16.1f}ms" for t in row.values())
            print(f"{os.path.basename(path):<22} {os.path.getsize(path) / 1e6:6.2f} {cells}  {kind}")
            ratios = ", ".join(f"{name} {t / row['korvalin']:.2f}x" for name, t in row.items()
                               if not name.startswith("korvalin"))
            print(f"{'':<22} {'':>6} korvalin faster than: {ratios}")


if __name__ == "__main__":
    main()
