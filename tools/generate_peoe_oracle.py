"""Records RDKit's Gasteiger-Marsili charges of small molecules, and reports
how korvalin's charges compare with RDKit's over sets of drug-like molecules.

The panel holds molecules whose atom types read the same under both typing
rules (RDKit types by hybridisation, korvalin by the highest bond
multiplicity), and charged resonance groups (nitro, carboxylate, nitrate,
guanidinium, amidinium), whose equivalent atoms both programs start with
the group's charge spread evenly and type sp2: each is built from its SMILES
with explicit hydrogens, and
its graph (atomic numbers, formal charges, aromatic atoms, bonds with MOL
bond types) is kept beside RDKit's ComputeGasteigerCharges (12 iterations).
tests/python/test_peoe_oracle.py reads tests/data/chem/peoe_oracle.json.

    python3 tools/generate_peoe_oracle.py            # writes the oracle
    python3 tools/generate_peoe_oracle.py --report   # korvalin beside RDKit

--report reads the drug-like sets that RDKit ships (cdk2.sdf, egfr.sdf,
cmet_ligands.sdf of its Contrib folder), adds hydrogens, skips molecules
with an element korvalin has no parameters for, and prints the median and
largest difference per atom and per molecule (the largest of its atoms).
It also counts the molecules whose every heavy atom falls in the same class
under both typing rules (sp3, sp2 or sp by RDKit; single, double or
aromatic, or triple by korvalin), where the two should agree to rounding.
It needs the korvalin module on the path.
"""

import argparse
import json
import os
import pathlib
import statistics
import sys
import tempfile

import rdkit
from rdkit import Chem, RDConfig
from rdkit.Chem import AllChem

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "tests" / "data" / "chem" / "peoe_oracle.json"
PANEL = [
    ("water", "O"),
    ("ethanol", "CCO"),
    ("benzene", "c1ccccc1"),
    ("methylamine", "CN"),
    ("hydrogen_cyanide", "C#N"),
    ("acetonitrile", "CC#N"),
    ("formaldehyde", "C=O"),
    ("ethylene", "C=C"),
    ("acetone", "CC(C)=O"),
    ("dimethylamine", "CNC"),
    ("pyridine", "c1ccncc1"),
    ("pyrrole", "c1cc[nH]c1"),
    ("nitrobenzene", "[O-][N+](=O)c1ccccc1"),
    ("acetate", "CC(=O)[O-]"),
    ("nitrate", "[O-][N+](=O)[O-]"),
    ("guanidinium", "NC(=[NH2+])N"),
    ("acetamidinium", "CC(N)=[NH2+]"),
]
ORDERS = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3, Chem.BondType.AROMATIC: 4}
DRUG_LIKE = ["Fastcluster/testdata/cdk2.sdf", "PBF/testData/egfr.sdf", "FreeWilson/data/cmet_ligands.sdf"]
PARAMETERISED = {1, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 35, 53}


def graph_of(mol):
    return {
        "elements": [a.GetAtomicNum() for a in mol.GetAtoms()],
        "charges": [a.GetFormalCharge() for a in mol.GetAtoms()],
        "aromatic": [a.GetIsAromatic() for a in mol.GetAtoms()],
        "bonds": [[b.GetBeginAtomIdx(), b.GetEndAtomIdx(), ORDERS[b.GetBondType()]] for b in mol.GetBonds()],
    }


def gasteiger(mol):
    AllChem.ComputeGasteigerCharges(mol, nIter=12)
    return [a.GetDoubleProp("_GasteigerCharge") for a in mol.GetAtoms()]


def write_oracle():
    out = {"generated_by": f"tools/generate_peoe_oracle.py with RDKit {rdkit.__version__}", "molecules": {}}
    for name, smiles in PANEL:
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        entry = {"smiles": smiles, **graph_of(mol), "gasteiger": gasteiger(mol)}
        out["molecules"][name] = entry
    DATA.write_text(json.dumps(out, indent=None, sort_keys=True, separators=(",", ":")) + "\n")


def types_alike(mol):
    classes = {Chem.HybridizationType.SP3: 1, Chem.HybridizationType.SP2: 2, Chem.HybridizationType.SP: 3}
    for atom in mol.GetAtoms():
        if atom.GetAtomicNum() == 1:
            continue
        orders = [ORDERS[b.GetBondType()] for b in atom.GetBonds()]
        multiplicity = 3 if 3 in orders else 2 if atom.GetIsAromatic() or 2 in orders or 4 in orders else 1
        if classes.get(atom.GetHybridization()) != multiplicity:
            return False
    return True


def report():
    sys.path.insert(0, str(HERE.parent / "tests" / "python"))
    from molecule_charges import partial_charges  # noqa: E402

    per_atom, per_molecule, alike, skipped, failed = [], [], [], 0, 0
    with tempfile.TemporaryDirectory() as folder:
        for relative in DRUG_LIKE:
            for mol in Chem.SDMolSupplier(os.path.join(RDConfig.RDContribDir, relative)):
                if mol is None or any(a.GetAtomicNum() not in PARAMETERISED for a in mol.GetAtoms()):
                    skipped += 1
                    continue
                mol = Chem.AddHs(mol)
                expected = gasteiger(mol)
                try:
                    found = partial_charges(graph_of(mol), pathlib.Path(folder))
                except Exception as error:  # reported, not fatal: a comparison of what both can do
                    failed += 1
                    print(f"korvalin refused {mol.GetProp('_Name')!r}: {error}", file=sys.stderr)
                    continue
                differences = [abs(a - b) for a, b in zip(found, expected)]
                per_atom += differences
                per_molecule.append(max(differences))
                if types_alike(mol):
                    alike.append(max(differences))
    print(f"RDKit {rdkit.__version__}; {len(per_molecule)} molecules, {len(per_atom)} atoms "
          f"({skipped} skipped for elements or reading, {failed} refused by korvalin)")
    print(f"per atom:     median {statistics.median(per_atom):.3g} e, max {max(per_atom):.3g} e")
    print(f"per molecule: median {statistics.median(per_molecule):.3g} e, max {max(per_molecule):.3g} e")
    print(f"atoms within 1e-6 e: {sum(1 for d in per_atom if d < 1e-6)}")
    if alike:
        print(f"molecules typed alike by both rules: {len(alike)}, largest difference {max(alike):.3g} e")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--report", action="store_true", help="compare korvalin with RDKit on drug-like sets")
    if parser.parse_args().report:
        report()
    else:
        write_oracle()


if __name__ == "__main__":
    main()
