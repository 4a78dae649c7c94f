"""Direct atom contacts and governed hydrogen bonds from Python beside their peers.

    python bench/bench_python_interactions.py [--atoms 1000000] [--hbond-atoms 12000] [--repeat 3]

Builds one water box of about --atoms atoms (oxygens on a jittered 3.1 A
grid, two hydrogens each at 0.9572 A and 104.52 degrees, random
orientations; deterministic), reads it from mmCIF text and annotates it with
a water definition, then times in the same run, in-process, on 1 worker and
on all cores:

- korvalin.analysis.atom_contacts(s, 4.5) beside scipy's
  cKDTree(xyz).query_pairs(4.5, output_type="ndarray") (tree build included)
  and MDAnalysis's self_capped_distance(xyz, 4.5): target 2x both;
- korvalin.analysis.hydrogen_bonds(s) (3.5 A, 120 degrees) beside MDTraj's
  baker_hubbard on one frame of the same atoms (waters included; its default
  2.5 A H...A and 120 degree criteria, freq 0): target 2x. baker_hubbard
  lists every donor-hydrogen and acceptor combination before any distance
  test (16 bytes each: 3.2 TiB for a million-atom water box), so it runs on
  a box of --hbond-atoms atoms; korvalin is also timed alone on the large box.

The peers have no worker setting and run as they always do; korvalin runs
under ExecutionContext(workers=1) and under the default context. Prints the
best time of each and the ratios (peer time / korvalin time).
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

HOH = """\
data_HOH
_chem_comp.id HOH
_chem_comp.name WATER
_chem_comp.type NON-POLYMER
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
HOH O O 0 N N N
HOH H1 H 0 N N N
HOH H2 H 0 N N N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
HOH O H1 SING N N
HOH O H2 SING N N
"""


def water_box(atoms: int, seed: int = 7) -> np.ndarray:
    """(waters, 3, 3) float32 positions: O, H1, H2 of each water."""
    rng = np.random.default_rng(seed)
    waters = max(1, atoms // 3)
    edge = int(np.ceil(waters ** (1 / 3)))
    grid = np.stack(np.meshgrid(*[np.arange(edge)] * 3, indexing="ij"), -1).reshape(-1, 3)[:waters]
    oxygen = grid * 3.1 + rng.uniform(-0.3, 0.3, (waters, 3))
    first = rng.normal(size=(waters, 3))
    first /= np.linalg.norm(first, axis=1)[:, None]
    other = rng.normal(size=(waters, 3))
    other -= (other * first).sum(1)[:, None] * first
    other /= np.linalg.norm(other, axis=1)[:, None]
    angle = np.deg2rad(104.52)
    second = np.cos(angle) * first + np.sin(angle) * other
    xyz = np.stack([oxygen, oxygen + 0.9572 * first, oxygen + 0.9572 * second], axis=1)
    return xyz.astype(np.float32)


def mmcif(xyz: np.ndarray) -> bytes:
    lines = ["data_box", "loop_"] + [f"_atom_site.{k}" for k in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_PDB_model_num")]
    serial = 0
    for k, water in enumerate(xyz):
        for name, element, (x, y, z) in zip(("O", "H1", "H2"), ("O", "H", "H"), water):
            serial += 1
            lines.append(f"HETATM {serial} {element} {name} HOH W . {k + 1} {x:.3f} {y:.3f} {z:.3f} 1 0 1")
    return ("\n".join(lines) + "\n").encode()


def korvalin_structure(xyz: np.ndarray, folder: pathlib.Path):
    import korvalin

    (folder / "hoh.cif").write_text(HOH)
    structure = korvalin.read(mmcif(xyz), format="mmcif")
    return korvalin.chemistry.annotate(structure, folder / "hoh.cif")


def mdtraj_frame(xyz: np.ndarray):
    import mdtraj as md

    top = md.Topology()
    chain = top.add_chain()
    oxygen, hydrogen = md.element.oxygen, md.element.hydrogen
    for _ in range(len(xyz)):
        residue = top.add_residue("HOH", chain)
        o = top.add_atom("O", oxygen, residue)
        top.add_bond(o, top.add_atom("H1", hydrogen, residue))
        top.add_bond(o, top.add_atom("H2", hydrogen, residue))
    return md.Trajectory(xyz.reshape(1, -1, 3) / 10.0, top)  # nm


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--hbond-atoms", type=int, default=12_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    import korvalin
    from MDAnalysis.lib.distances import self_capped_distance
    from scipy.spatial import cKDTree
    import mdtraj as md

    one = korvalin.ExecutionContext(workers=1)
    a = korvalin.analysis
    with tempfile.TemporaryDirectory() as folder:
        large_waters = water_box(args.atoms)
        large = korvalin_structure(large_waters, pathlib.Path(folder))
        small_waters = water_box(args.hbond_atoms)
        small = korvalin_structure(small_waters, pathlib.Path(folder))
    flat = large_waters.reshape(-1, 3)
    frame = mdtraj_frame(small_waters)
    print(f"water boxes: {len(flat)} and {len(small_waters) * 3} atoms, {os.cpu_count()} cores")
    print("pairs within 4.5 A:", len(a.atom_contacts(large, 4.5)),
          "| hydrogen bonds (large, small):", len(a.hydrogen_bonds(large).value), len(a.hydrogen_bonds(small).value),
          "| baker_hubbard (small):", len(md.baker_hubbard(frame, freq=0.0, exclude_water=False)))
    groups = [
        {
            "korvalin atom_contacts, 1 worker": lambda: a.atom_contacts(large, 4.5, context=one),
            "korvalin atom_contacts, all cores": lambda: a.atom_contacts(large, 4.5),
            "scipy cKDTree.query_pairs": lambda: cKDTree(flat).query_pairs(4.5, output_type="ndarray"),
            "MDAnalysis self_capped_distance": lambda: self_capped_distance(flat, 4.5),
        },
        {
            "korvalin hydrogen_bonds, 1 worker": lambda: a.hydrogen_bonds(small, context=one).value,
            "korvalin hydrogen_bonds, all cores": lambda: a.hydrogen_bonds(small).value,
            "MDTraj baker_hubbard": lambda: md.baker_hubbard(frame, freq=0.0, exclude_water=False),
        },
        {
            "korvalin hydrogen_bonds large, 1 worker": lambda: a.hydrogen_bonds(large, context=one).value,
            "korvalin hydrogen_bonds large, all cores": lambda: a.hydrogen_bonds(large).value,
        },
    ]
    for group in groups:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            times = {name: best_of(args.repeat, call) for name, call in group.items()}
        ours = {k: v for k, v in times.items() if k.startswith("korvalin")}
        for name, seconds in times.items():
            print(f"{name:42s} {seconds * 1e3:10.1f} ms")
        for peer, seconds in times.items():
            if peer.startswith("korvalin"):
                continue
            for name, mine in ours.items():
                print(f"  {peer} / {name}: {seconds / mine:.2f}x")

if __name__ == "__main__":
    main()
