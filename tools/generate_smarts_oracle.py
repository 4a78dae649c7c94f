"""Records RDKit's SMARTS matches on a table of molecules and on
MDAnalysisTests' molecule.sdf.

Each molecule is made from its SMILES by RDKit, kekulized, with its hydrogens
as atoms (and, for the names ending in "_heavy", without them, so that they are
implicit), and stored as a graph: element symbols, formal charges and bonds of
order 1, 2 or 3. The table holds aromatic heterocycles, fused rings, charged
atoms (ammonium, pyridinium, carboxylate, nitro), rings that are not aromatic
(saturated, cyclohexene, cyclooctatetraene, quinone) and chains, and the
patterns exercise upper- and lower-case symbols, `a` and `A`, `v`, `h`, `H`,
`X`, `D`, charges, ring primitives and recursive patterns. Every molecule is
one on which the aromaticity models agree (so 2-pyridone, where they do not,
has a test of its own). molecule.sdf is read with its hydrogens. The matches
are GetSubstructMatches(uniquify=False), sorted. tests/python/test_smarts_oracle.py
reads tests/data/chem/smarts_oracle.json.

    python3 tools/generate_smarts_oracle.py
"""

import importlib.util
import json
import os

import rdkit
from rdkit import Chem

PATTERNS = [
    # elements by case, and either case
    "C", "[C]", "[CH]", "[CH2]", "[CH3]", "c", "[c]", "N", "n", "[nH]", "O", "o", "S", "s", "[#6]", "[#7]", "[#1]",
    "[H]", "[!C]", "[!c]", "[c,n]", "[C,N]", "[N,n]",
    # any aromatic and any aliphatic atom
    "a", "A", "[a]", "[A]", "[!a]", "[!A]", "a:a", "A-A", "A=A", "a-A",
    # valence, hydrogens and connections
    "[v4]", "[v3]", "[v2]", "[v1]", "[h]", "[h0]", "[h1]", "[h2]", "[H0]", "[H1]", "[H2]", "[H3]", "[X4]", "[X3]",
    "[X2]", "[X1]", "[D1]", "[D2]", "[D3]", "[CX4]", "[NX3]", "[nX2]", "[cH]", "[CH2X4]", "[OX2H]",
    # charges
    "[+1]", "[-1]", "[+0]", "[N+]", "[n+]", "[nH+]", "[O-]", "[#7+]", "[#6-]", "[#6+]", "[!+0]",
    # bonds
    "c:c", "c-c", "cc", "C=C", "C=O", "C-O", "[#6]=[#6]", "[#6]-[#1]", "[#6]~[#7]", "*~*", "c-[#8]", "[#6]#[#6]",
    "[#7]=[#8]",
    # rings
    "c1ccccc1", "c1ccncc1", "c1cc[nH]c1", "C1CCCCC1", "[R]", "[R0]", "[R1]", "[R2]", "[r5]", "[r6]", "[r7]", "[x2]",
    "[x3]", "[#6]@[#6]", "[#6]!@[#6]", "[c,n;R]",
    # recursive patterns and logic
    "[$([#6]=[#8])]", "[$(C(=O)[O;H1,-1])]", "[$(c1ccccc1)]", "[$(n1cccc1)]", "[$([NX3;H2,H1;!$(NC=O)])]",
    "[CX3](=O)[OX1H0-,OX2H1]", "[#6](=[#8])[#7]", "[!#1;!#6]", "C(=O)O", "[$(a);!#6]", "[$(A);!#1]",
]

MOLECULES = {
    "benzene": "c1ccccc1",
    "pyridine": "c1ccncc1",
    "pyrrole": "c1cc[nH]c1",
    "furan": "c1ccoc1",
    "thiophene": "c1ccsc1",
    "imidazole": "c1cnc[nH]1",
    "pyrimidine": "c1cncnc1",
    "pyridinium": "c1cc[nH+]cc1",
    "naphthalene": "c1ccc2ccccc2c1",
    "indole": "c1ccc2[nH]ccc2c1",
    "adenine": "Nc1ncnc2[nH]cnc12",
    "tyrosine": "N[C@@H](Cc1ccc(O)cc1)C(=O)O",
    "histidine": "N[C@@H](Cc1cnc[nH]1)C(=O)O",
    "tryptophan": "N[C@@H](Cc1c[nH]c2ccccc12)C(=O)O",
    "phenol": "Oc1ccccc1",
    "aniline": "Nc1ccccc1",
    "nitrobenzene": "[O-][N+](=O)c1ccccc1",
    "benzoate": "[O-]C(=O)c1ccccc1",
    "cyclopentadienyl_anion": "[cH-]1cccc1",
    "tropylium": "[cH+]1cccccc1",
    "methylammonium": "C[NH3+]",
    "tetramethylammonium": "C[N+](C)(C)C",
    "glycine_zwitterion": "[NH3+]CC(=O)[O-]",
    "acetic_acid": "CC(=O)O",
    "ethyne": "C#C",
    "cyclohexane": "C1CCCCC1",
    "cyclohexene": "C1=CCCCC1",
    "cyclohexanol": "OC1CCCCC1",
    "tetrahydrofuran": "C1CCOC1",
    "piperidinium": "C1CC[NH2+]CC1",
    "cyclobutadiene": "C1=CC=C1",
    "cyclooctatetraene": "C1=CC=CC=CC=C1",
    "benzoquinone": "O=C1C=CC(=O)C=C1",
    "tyrosine_heavy": "N[C@@H](Cc1ccc(O)cc1)C(=O)O",
    "pyrrole_heavy": "c1cc[nH]c1",
    "pyridinium_heavy": "c1cc[nH+]cc1",
    "glycine_zwitterion_heavy": "[NH3+]CC(=O)[O-]",
    "cyclohexene_heavy": "C1=CCCCC1",
    "indole_heavy": "c1ccc2[nH]ccc2c1",
}

HERE = os.path.dirname(__file__)
DATA_DIR = os.path.join(HERE, "..", "tests", "data", "chem")


def molecule(name, smiles):
    mol = Chem.MolFromSmiles(smiles)
    if not name.endswith("_heavy"):
        mol = Chem.AddHs(mol)
    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    orders = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3}
    graph = {
        "smiles": smiles,
        "elements": [a.GetSymbol() for a in kekule.GetAtoms()],
        "charges": [a.GetFormalCharge() for a in kekule.GetAtoms()],
        "bonds": [[b.GetBeginAtomIdx(), b.GetEndAtomIdx(), orders[b.GetBondType()]] for b in kekule.GetBonds()],
    }
    return mol, graph


def matches(mol):
    out = {}
    for pattern in PATTERNS:
        query = Chem.MolFromSmarts(pattern)
        found = mol.GetSubstructMatches(query, uniquify=False, maxMatches=1_000_000)
        out[pattern] = sorted(list(m) for m in found)
    return out


def main():
    out = {"generated_by": f"tools/generate_smarts_oracle.py with RDKit {rdkit.__version__}", "molecules": {}}
    for name, smiles in MOLECULES.items():
        mol, graph = molecule(name, smiles)
        graph["matches"] = matches(mol)
        out["molecules"][name] = graph
    spec = importlib.util.find_spec("MDAnalysisTests")
    data = os.path.join(spec.submodule_search_locations[0], "data")
    out["molecule.sdf"] = matches(Chem.MolFromMolFile(os.path.join(data, "molecule.sdf"), removeHs=False))
    with open(os.path.join(DATA_DIR, "smarts_oracle.json"), "w") as f:
        json.dump(out, f, indent=None, sort_keys=True, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
