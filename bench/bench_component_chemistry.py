"""Component chemistry on tiled real entries: korvalin beside biotite.

    python bench/bench_component_chemistry.py [--atoms 1000000] [--repeat 3] [--peer-repeat 1]
                                              [--entries 3PWP,1BD2,3KPR,19hc,1a28,4E43]
                                              [--component-chemistry build/bench/component_chemistry]

Takes real entries from the MDAnalysisTests data package (found without
importing it: PDB files of protein chains with ligands, haem groups and
water), keeps the first model and the first alternate location, tiles copies
of them on a cubic lattice until --atoms is reached (each copy's chains get
their own identifiers), writes the tiled structure as one mmCIF file and a
dictionary of its components taken from biotite's chemical component
dictionary, then times on the same structure, in the same run:

- korvalin: `apply_component_chemistry` with that dictionary and the polymer
  link rules peptide C-N and nucleotide O3'-P, in the `component_chemistry`
  program, which reads both files untimed and times the call in-process,
  with 1 worker and with every core;
- biotite: `connect_via_residue_names` (intra- and inter-residue bonds from
  its dictionary) on an AtomArray of the same atoms, timed in this process
  after one warm-up call has loaded its dictionary.

Prints the best wall time of each, atoms per second and korvalin's speed
over biotite.
"""

from __future__ import annotations

import argparse
import gc
import gzip
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402
import mdadata  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRIES = {
    "3PWP": "mmcif/3PWP.pdb.gz",
    "1BD2": "mmcif/1BD2.pdb.gz",
    "3KPR": "mmcif/3KPR.pdb.gz",
    "19hc": "19hc.pdb.gz",
    "1a28": "1a28.pdb.gz",
    "4E43": "4E43.pdb",
}


def data_dir() -> str:
    return mdadata.require_data_dir()


class Entry:
    """The ATOM and HETATM records of the first model, first alternate location."""

    def __init__(self, path: str) -> None:
        rows = []
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt") as f:
            for line in f:
                if line.startswith("ENDMDL"):
                    break
                if not line.startswith(("ATOM  ", "HETATM")):
                    continue
                if line[16] not in " A":
                    continue
                name = line[12:16].strip()
                element = line[76:78].strip() if len(line) >= 78 else ""
                if not element:
                    element = next(c for c in name if c.isalpha())
                rows.append((line.startswith("HETATM"), name, line[17:20].strip(), line[21], int(line[22:26]),
                             line[26].strip(), element.capitalize(),
                             float(line[30:38]), float(line[38:46]), float(line[46:54])))
        self.hetero = np.array([r[0] for r in rows])
        self.names = np.array([r[1] for r in rows])
        self.residues = np.array([r[2] for r in rows])
        self.chains = np.array([r[3] for r in rows])
        self.numbers = np.array([r[4] for r in rows])
        self.insertions = np.array([r[5] for r in rows])
        self.elements = np.array([r[6] for r in rows])
        self.xyz = np.array([r[7:10] for r in rows])


class Tiled:
    """Copies of the entries side by side, repeated on a cubic lattice."""

    def __init__(self, entries: list[Entry], atoms: int) -> None:
        parts = []
        shift_x = 0.0
        for k, e in enumerate(entries):
            low, high = e.xyz.min(axis=0), e.xyz.max(axis=0)
            xyz = e.xyz - low + np.array([shift_x, 0.0, 0.0])
            shift_x += float(high[0] - low[0]) + 5.0
            parts.append((e, xyz, np.array([f"{c}{k}" for c in e.chains])))
        unit = sum(len(e.names) for e in entries)
        copies = max(1, round(atoms / unit))
        side = math.ceil(copies ** (1.0 / 3.0))
        all_xyz = np.concatenate([p[1] for p in parts])
        spacing = np.ceil(all_xyz.max(axis=0)) + 5.0
        offsets = np.array([(i, j, k) for i in range(side) for j in range(side) for k in range(side)][:copies])

        def tile(values):
            return np.tile(np.concatenate(values), copies)

        self.copies = copies
        self.hetero = tile([p[0].hetero for p in parts])
        self.names = tile([p[0].names for p in parts])
        self.residues = tile([p[0].residues for p in parts])
        self.numbers = tile([p[0].numbers for p in parts])
        self.insertions = tile([p[0].insertions for p in parts])
        self.elements = tile([p[0].elements for p in parts])
        base_chains = np.concatenate([p[2] for p in parts])
        self.chains = np.concatenate([np.char.add(base_chains, f"_{c}") for c in range(copies)])
        self.xyz = np.round((all_xyz[None, :, :] + (offsets * spacing)[:, None, :]).reshape(-1, 3), 3)
        self.size = len(self.names)

    def write_mmcif(self, path: str) -> None:
        items = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
                 "label_asym_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z",
                 "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num"]
        with open(path, "w") as out:
            out.write("data_tiled\nloop_\n")
            out.write("".join(f"_atom_site.{item}\n" for item in items))
            for i in range(self.size):
                x, y, z = self.xyz[i]
                name = cif_value(self.names[i])
                chain = self.chains[i]
                out.write(
                    f"{'HETATM' if self.hetero[i] else 'ATOM'} {i + 1} {self.elements[i]} {name} . "
                    f"{self.residues[i]} {chain} {self.numbers[i]} {self.insertions[i] or '?'} "
                    f"{x:.3f} {y:.3f} {z:.3f} 1.00 0.00 {self.numbers[i]} {chain} 1\n")


def cif_value(text: str) -> str:
    if text == "":
        return "?"
    if "'" in text:
        return f'"{text}"'
    if any(c in text for c in " \t\"") or text[0] in "_#$;[]":
        return f"'{text}'"
    return text


def write_dictionary(components: list[str], path: str) -> list[str]:
    """Writes the definitions biotite's dictionary holds for `components`; returns the ones it lacks."""
    import biotite.structure.info as info

    atom_items = ["comp_id", "atom_id", "type_symbol", "charge", "pdbx_aromatic_flag", "pdbx_leaving_atom_flag",
                  "pdbx_stereo_config", "model_Cartn_x", "model_Cartn_y", "model_Cartn_z",
                  "pdbx_model_Cartn_x_ideal", "pdbx_model_Cartn_y_ideal", "pdbx_model_Cartn_z_ideal"]
    bond_items = ["comp_id", "atom_id_1", "atom_id_2", "value_order", "pdbx_aromatic_flag", "pdbx_stereo_config"]
    missing = []

    def rows(category: str, items: list[str], component: str) -> list[list[str]]:
        columns = [info.get_from_ccd(category, component, item) for item in items]
        if any(c is None for c in columns):
            return []
        columns = [c.as_array(str) for c in columns]
        return [[cif_value(str(c[r])) for c in columns] for r in range(len(columns[0]))]

    with open(path, "w") as out:
        for component in components:
            kind = info.get_from_ccd("chem_comp", component, "type")
            if kind is None:
                missing.append(component)
                continue
            out.write(f"data_{component}\n_chem_comp.id {cif_value(component)}\n")
            out.write(f"_chem_comp.name {cif_value(component)}\n")
            out.write(f"_chem_comp.type {cif_value(str(kind.as_array(str)[0]))}\n")
            for category, items in (("chem_comp_atom", atom_items), ("chem_comp_bond", bond_items)):
                table_rows = rows(category, items, component)
                if not table_rows:
                    continue
                out.write("loop_\n" + "".join(f"_{category}.{item}\n" for item in items))
                out.write("".join(" ".join(r) + "\n" for r in table_rows))
    return missing


def time_korvalin(binary: str, structure: str, dictionary: str, repeat: int, workers: int) -> tuple[float, int]:
    proc = subprocess.run([binary, "--workers", str(workers), "--repeat", str(repeat), structure, dictionary],
                          check=True, capture_output=True, text=True)
    fields = proc.stdout.split()
    values = dict(zip(fields[::2], fields[1::2]))
    return float(values["ms"]), int(values["bonds"])


def time_biotite(tiled: Tiled, repeat: int) -> tuple[float, int]:
    import biotite.structure as struc

    atoms = struc.AtomArray(tiled.size)
    atoms.coord = tiled.xyz.astype(np.float32)
    atoms.element = tiled.elements
    atoms.atom_name = tiled.names
    atoms.res_name = tiled.residues
    atoms.res_id = tiled.numbers
    atoms.ins_code = tiled.insertions
    atoms.chain_id = tiled.chains
    atoms.hetero = tiled.hetero
    struc.connect_via_residue_names(atoms[:1000])  # loads the dictionary
    found = []
    gc.collect()
    ms = 1000.0 * best_of(repeat, lambda: found.append(struc.connect_via_residue_names(atoms).get_bond_count()))
    return ms, found[-1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer-repeat", type=int, default=1)
    parser.add_argument("--entries", default=",".join(ENTRIES))
    parser.add_argument("--component-chemistry",
                        default=os.path.join(HERE, "..", "build", "bench", "component_chemistry"))
    args = parser.parse_args()

    folder = data_dir()
    names = [n for n in args.entries.split(",") if n]
    entries = [Entry(os.path.join(folder, ENTRIES[n])) for n in names]
    tiled = Tiled(entries, args.atoms)
    components = sorted(set(tiled.residues.tolist()))
    cores = os.cpu_count() or 1
    print(f"entries {', '.join(names)}: {sum(len(e.names) for e in entries)} atoms, {len(components)} components; "
          f"{tiled.copies} copies, {tiled.size} atoms; {cores} cores")
    with tempfile.TemporaryDirectory() as tmp:
        structure = os.path.join(tmp, "tiled.cif")
        dictionary = os.path.join(tmp, "components.cif")
        tiled.write_mmcif(structure)
        missing = write_dictionary(components, dictionary)
        if missing:
            print(f"not in biotite's dictionary: {', '.join(missing)}")
        rows = []
        for workers in (1, cores):
            ms, bonds = time_korvalin(args.component_chemistry, structure, dictionary, args.repeat, workers)
            rows.append((f"korvalin {workers} worker{'s' if workers > 1 else ''}", bonds, ms))
        peer, peer_bonds = time_biotite(tiled, args.peer_repeat)
        rows.append(("biotite", peer_bonds, peer))
    print(f"{'tool':>20} {'bonds':>9} {'ms':>10} {'atoms/s':>12}")
    for tool, bonds, ms in rows:
        print(f"{tool:>20} {bonds:>9} {ms:>10.1f} {tiled.size / (ms / 1000.0):>12.3g}")
    print(f"speed over biotite: {peer / rows[0][2]:.1f}x at 1 worker, {peer / rows[1][2]:.1f}x at {cores}")


if __name__ == "__main__":
    main()
