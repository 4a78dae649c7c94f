"""Records RDKit's SMARTS matches on the small-molecule test fixtures.

Every pattern of the panel reads alike in both dialects (no bare upper-case
symbol, no A, X, v, numbered R or chirality). Each fixture of
small_molecule_oracle.json is rebuilt from its graph as written, hydrogens
kept, and sanitised; 2-pyridone, where the aromaticity models differ, is left
out. MDAnalysisTests' molecule.sdf is read with its hydrogens. The matches are
GetSubstructMatches(uniquify=False), sorted. tests/python/test_smarts_oracle.py
reads tests/data/chem/smarts_oracle.json.

    python3 tools/generate_smarts_oracle.py
"""

import importlib.util
import json
import os

import rdkit
from rdkit import Chem

PATTERNS = [
    "[#6]", "[#1]", "c", "n", "o", "s", "[a]", "[!a]", "c:c", "c1ccccc1", "[#6]=[#6]", "[#6]-[#1]",
    "[#6]~[#7]", "*~*", "[R]", "[R0]", "[r5]", "[r6]", "[x2]", "[x3]", "[D1]", "[D3]", "[#6]@[#6]",
    "[#6]!@[#6]", "[#7+]", "[#6-]", "[$([#6]=[#8])]", "[#6](=[#8])[#7]", "[c,n;R]", "[!#1;!#6]",
]

HERE = os.path.dirname(__file__)
DATA_DIR = os.path.join(HERE, "..", "tests", "data", "chem")
TYPES = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE, 3: Chem.BondType.TRIPLE, 4: Chem.BondType.AROMATIC}


def from_graph(entry):
    mol = Chem.RWMol()
    for number, charge in zip(entry["elements"], entry["charges"]):
        atom = Chem.Atom(number)
        atom.SetFormalCharge(charge)
        atom.SetNoImplicit(True)
        mol.AddAtom(atom)
    for a, b, order in entry["bonds"]:
        mol.AddBond(a, b, TYPES[order])
    mol = mol.GetMol()
    Chem.SanitizeMol(mol)
    return mol


def matches(mol):
    out = {}
    for pattern in PATTERNS:
        query = Chem.MolFromSmarts(pattern)
        found = mol.GetSubstructMatches(query, uniquify=False, maxMatches=1_000_000)
        out[pattern] = sorted(list(m) for m in found)
    return out


def main():
    with open(os.path.join(DATA_DIR, "small_molecule_oracle.json")) as f:
        fixtures = json.load(f)["fixtures"]
    out = {"generated_by": f"tools/generate_smarts_oracle.py with RDKit {rdkit.__version__}", "fixtures": {}}
    for name, entry in fixtures.items():
        if name == "2_pyridone":
            continue
        out["fixtures"][name] = matches(from_graph(entry))
    spec = importlib.util.find_spec("MDAnalysisTests")
    data = os.path.join(spec.submodule_search_locations[0], "data")
    out["molecule.sdf"] = matches(Chem.MolFromMolFile(os.path.join(data, "molecule.sdf"), removeHs=False))
    with open(os.path.join(DATA_DIR, "smarts_oracle.json"), "w") as f:
        json.dump(out, f, indent=None, sort_keys=True, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
