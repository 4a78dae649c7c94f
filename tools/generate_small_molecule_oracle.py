"""Records RDKit's view of the small-molecule test fixtures.

For every aromaticity fixture (a Kekule SMILES) it keeps the graph exactly as
written, hydrogens added (elements, formal charges, bonds with MOL bond types)
and RDKit's atom count, bond count and aromatic atoms after sanitising; for
MDAnalysisTests' molecule.sdf the same counts and aromatic atoms, hydrogens
kept. The C++ tests read tests/data/chem/small_molecule_oracle.json.

    python3 tools/generate_small_molecule_oracle.py
"""

import importlib.util
import json
import os

import rdkit
from rdkit import Chem

# name, Kekule SMILES: the graph the tests perceive as written.
FIXTURES = [
    ("benzene", "C1=CC=CC=C1"),
    ("pyrrole", "N1C=CC=C1"),
    ("furan", "O1C=CC=C1"),
    ("thiophene", "S1C=CC=C1"),
    ("pyridine", "N1=CC=CC=C1"),
    ("pyridinium", "[NH+]1=CC=CC=C1"),
    ("cyclopentadienyl_anion", "[CH-]1C=CC=C1"),
    ("tropylium", "[CH+]1C=CC=CC=C1"),
    ("cyclobutadiene", "C1=CC=C1"),
    ("cyclooctatetraene", "C1=CC=CC=CC=C1"),
    ("2_pyridone", "O=C1NC=CC=C1"),
    ("naphthalene_shared_double", "C1=CC=CC2=C1C=CC=C2"),
    ("naphthalene_shared_single", "C1=CC=C2C=CC=CC2=C1"),
]

ORDERS = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3, Chem.BondType.AROMATIC: 4}


def as_written(smiles):
    mol = Chem.MolFromSmiles(smiles, sanitize=False)
    mol.UpdatePropertyCache(strict=False)
    mol = Chem.AddHs(mol)
    return {
        "elements": [a.GetAtomicNum() for a in mol.GetAtoms()],
        "charges": [a.GetFormalCharge() for a in mol.GetAtoms()],
        "bonds": [[b.GetBeginAtomIdx(), b.GetEndAtomIdx(), ORDERS[b.GetBondType()]] for b in mol.GetBonds()],
    }


def peer_view(mol):
    return {
        "rdkit_atoms": mol.GetNumAtoms(),
        "rdkit_bonds": mol.GetNumBonds(),
        "rdkit_aromatic": [a.GetIdx() for a in mol.GetAtoms() if a.GetIsAromatic()],
    }


def main():
    out = {"generated_by": f"tools/generate_small_molecule_oracle.py with RDKit {rdkit.__version__}", "fixtures": {}}
    for name, smiles in FIXTURES:
        entry = as_written(smiles)
        entry.update(peer_view(Chem.AddHs(Chem.MolFromSmiles(smiles))))
        out["fixtures"][name] = entry
    spec = importlib.util.find_spec("MDAnalysisTests")
    data = os.path.join(spec.submodule_search_locations[0], "data")
    out["molecule.sdf"] = peer_view(Chem.MolFromMolFile(os.path.join(data, "molecule.sdf"), removeHs=False))
    target = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "chem", "small_molecule_oracle.json")
    with open(target, "w") as f:
        json.dump(out, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
