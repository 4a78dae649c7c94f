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

Later parts, each written with its own "generated_by" entry and made alone
with --parts (the others are kept as committed):
- "rings": R<n>, r<n> and x<n> on spiro, fused, bridged and cage molecules,
  as graphs like the table above;
- "large": a polyphenylene of 138 heavy atoms and 19 benzene rings, with
  carboxylates and ammonium groups, as a Kekule graph with its charges;
- "mol2": charge primitives on MOL2 records (SYBYL types, no formal charges,
  bonds of aromatic rings "ar"), written by this script from RDKit molecules;
- "mol": hydrogen-count primitives on heavy-atom MOL records, as RDKit's
  MolToMolBlock writes them;
- "bonds": `r0` and the bond symbols over aromatic atoms (`-`, `:`, none,
  `~`, `@`) on ring systems where aromatic atoms meet through bonds of rings
  that are not aromatic (biphenylene, fluorene, azulene), where a ring is
  aromatic through atoms that a Kekule form leaves unproved (carbazole, a
  pyrimido-indolone, staurosporine, and an indolocarbazole whose sugar
  bridge closes two more rings, with its hydrogens) and on C60, as graphs
  like the table above.

The "mol2" part also records, under "hydrogen_matches", hydrogen-count
primitives on its records, which list every hydrogen.

    python3 tools/generate_smarts_oracle.py
    python3 tools/generate_smarts_oracle.py --parts rings,large,mol2,mol,bonds
"""

import argparse
import importlib.util
import json
import os

import rdkit
from rdkit import Chem
from rdkit.Chem import AllChem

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

RING_PATTERNS = ["[R0]", "[R1]", "[R2]", "[R3]", "[R4]", "[R]", "[x2]", "[x3]", "[x4]", "[r3]", "[r4]", "[r5]",
                 "[r6]", "[r7]", "[r8]", "[R2;r5]", "[R3;x3]", "*@*", "*!@*", "[$([R2]@[R2])]"]

RING_MOLECULES = {
    "spiro_4_5_decane": "C1CCC2(CC1)CCCC2",
    "spiro_2_2_pentane": "C1CC11CC1",
    "dispiro": "C1CC2(C1)CC1(C2)CCC1",
    "decalin": "C1CCC2CCCCC2C1",
    "anthracene": "c1ccc2cc3ccccc3cc2c1",
    "phenanthrene": "c1ccc2c(c1)ccc1ccccc12",
    "pyrene": "c1cc2ccc3cccc4ccc(c1)c2c34",
    "steroid": "CC12CCC3C(CCC4CC(O)CCC34C)C1CCC2",
    "norbornane": "C1CC2CCC1C2",
    "bicyclo_2_2_2_octane": "C1CC2CCC1CC2",
    "bicyclo_1_1_1_pentane": "C1C2CC1C2",
    "propellane_1_1_1": "C12CC1C2",
    "propellane_3_3_3": "C1CC23CCCC2(C1)CCC3",
    "adamantane": "C1C2CC3CC1CC(C2)C3",
    "twistane": "C1CC2CC3CC1CC2C3",
    "cubane": "C12C3C4C1C5C2C3C45",
    "prismane": "C12C3C1C4C2C34",
    "basketane": "C1(C2C3C4C5C6C4C3C15)C26",
    "dodecahedrane": "C123C4C5C6C1C7C8C2C9C3C%10C4C%11C5C%12C6C7C%13C8C9C%10C%11C%12%13",
    "fullerene_c60": "c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5c5c1c1c6c6"
                     "c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41",
}

_TERPHENYL = "c2ccc(cc2)-c2ccc(cc2)-c2ccc(cc2)"
LARGE_MOLECULES = {
    "polyphenylene": "c1(-A)c(-B)c(-A)c(-B)c(-A)c1-B".replace("A", _TERPHENYL + "C(=O)[O-]")
                     .replace("B", _TERPHENYL + "C[N+](C)(C)C"),
}
LARGE_PATTERNS = ["c", "C", "a", "A", "[cR1]", "[cR2]", "[c;H1]", "[c;H0]", "c1ccccc1", "c-c", "c:c", "[O-]",
                  "[N+]", "[$(C(=O)[O-])]", "[$(c1ccccc1)]", "[R0]", "[x2]", "[x3]", "[v4]", "[X3;a]"]

MOL2_MOLECULES = {
    "acetate_methylammonium": "CC(=O)[O-].C[NH3+]",
    "glycine_zwitterion": "[NH3+]CC(=O)[O-]",
    "lysine_zwitterion": "[NH3+]CCCC[C@H]([NH3+])C(=O)[O-]",
    "benzoate": "[O-]C(=O)c1ccccc1",
    "tetramethylammonium": "C[N+](C)(C)C",
    "acetamide": "CC(=O)N",
    "phenol": "Oc1ccccc1",
    "pyridine": "c1ccncc1",
    "ethanol": "CCO",
    "pyrrole": "c1cc[nH]c1",
    "acetonitrile": "CC#N",
    "cyclohexanol": "OC1CCCCC1",
    "dimethyl_sulfoxide": "CS(C)=O",
    "methanesulfonic_acid": "CS(=O)(=O)O",
    "trimethyl_phosphate": "COP(=O)(OC)OC",
    "chloroacetone": "CC(=O)CCl",
}
MOL2_HYDROGEN_PATTERNS = ["[CH3]", "[CH2]", "[CH1]", "[CH0]", "[cH]", "[cH0]", "[OH1]", "[OH0]", "[NH2]", "[nH]",
                          "[H0]", "[H1]", "[H2]", "[H3]", "[h0]", "[!H0]", "[v4;#6]", "[v3;#7]", "[v2;#8]", "[v4;#16]",
                          "[X4;#6]", "[X3;#6]", "[X2;#6]", "[X1]", "[X4]", "[#6;X4;H3]", "[SX3]", "[PX4]"]
MOL2_PATTERNS = ["[+0]", "[!+0]", "[+]", "[+1]", "[-]", "[-1]", "[C;!+0]", "[C;+0]", "[N+]", "[N;+0]", "[O-]",
                 "[#7+]", "[#8-]", "[$([NX4+])]", "C(=O)[O-]", "[CX3](=O)[OX1H0-,OX2H1]", "[!-]", "[N;!+]", "*"]

MOL_MOLECULES = {
    "methyl_cation": "[CH3+]",
    "methyl_anion": "[CH3-]",
    "amide_anion": "[NH2-]",
    "phosphine": "P",
    "borane": "B",
    "silane": "[SiH4]",
    "hydrogen_chloride": "Cl",
    "hydronium": "[OH3+]",
    "methylsulfonium": "C[SH2+]",
    "dimethyl_sulfoxide": "CS(C)=O",
    "trimethylphosphine": "CP(C)C",
    "phosphate": "OP(=O)(O)O",
    "chlorobenzene": "Clc1ccccc1",
    "methyl_radical_free_carbon": "[C]",
}
MOL_PATTERNS = ["[H0]", "[H1]", "[H2]", "[H3]", "[H4]", "[!H0]", "[h]", "[h0]", "[h1]", "[h3]", "[X1]", "[X2]",
                "[X3]", "[X4]", "[v1]", "[v2]", "[v3]", "[v4]", "[v5]", "[CH4]", "[CH3+]", "[CH3-]", "[NH2-]",
                "[PH3]", "[BH3]", "[SiH4]", "[ClH1]", "[OH3+]", "[SH2+]", "[CH0]"]

BOND_MOLECULES = {
    "biphenyl": "c1ccc(cc1)-c1ccccc1",
    "biphenylene": "c1ccc2-c3ccccc3-c2c1",
    "fluorene": "c1ccc2c(c1)Cc1ccccc1-2",
    "azulene": "c1ccc2cccc2cc1",
    "carbazole": "c1ccc2c(c1)[nH]c1ccccc12",
    "pyrimidoindolone": "O=c1[nH]cnc2[nH]c3ccccc3c12",
    "staurosporine": "C[C@@]12[C@@H]([C@@H](C[C@@H](O1)N3C4=CC=CC=C4C5=C6C(=C7C8=CC=CC=C8N2C7=C53)CNC6=O)NC)OC",
    "fullerene_c60": RING_MOLECULES["fullerene_c60"],
}
BOND_PATTERNS = ["[r0]", "[!r0]", "[a;r0]", "[a]-[a]", "a:a", "a-a", "aa", "a!:a", "a~a", "a@a", "a!@a", "a!-a",
                 "[$(*-*)]", "*-*", "*:*", "[$(a-a)]", "c-c", "c:c", "[#6]-[#6]", "[#6]:[#6]", "[#6]=[#6]", "c-n",
                 "c:n", "[R2]-[R2]", "[a;R2]:[a;R2]", "A", "[A;R]", "C"]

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


def matches(mol, patterns=PATTERNS):
    out = {}
    for pattern in patterns:
        query = Chem.MolFromSmarts(pattern)
        found = mol.GetSubstructMatches(query, uniquify=False, maxMatches=1_000_000)
        out[pattern] = sorted(list(m) for m in found)
    return out


def sybyl_type(atom):
    """The SYBYL atom type a MOL2 writer gives the atom."""
    symbol, aromatic = atom.GetSymbol(), atom.GetIsAromatic()
    hybrid = atom.GetHybridization()
    sp2 = hybrid == Chem.HybridizationType.SP2
    if symbol == "C":
        if aromatic:
            return "C.ar"
        return {Chem.HybridizationType.SP: "C.1", Chem.HybridizationType.SP2: "C.2"}.get(hybrid, "C.3")
    if symbol == "N":
        if aromatic:
            return "N.ar"
        if atom.GetFormalCharge() == 1 and atom.GetTotalDegree() == 4:
            return "N.4"
        if any(b.GetOtherAtom(atom).GetSymbol() == "C" and any(
                c.GetBondType() == Chem.BondType.DOUBLE and c.GetOtherAtom(b.GetOtherAtom(atom)).GetSymbol() == "O"
                for c in b.GetOtherAtom(atom).GetBonds()) for b in atom.GetBonds()):
            return "N.am"
        return "N.2" if sp2 else "N.3"
    if symbol == "S":
        oxygens = sum(1 for b in atom.GetBonds() if b.GetOtherAtom(atom).GetSymbol() == "O"
                      and b.GetBondType() == Chem.BondType.DOUBLE)
        return {0: "S.3" if atom.GetDegree() + atom.GetTotalNumHs() > 1 else "S.2", 1: "S.O"}.get(oxygens, "S.O2")
    if symbol == "P":
        return "P.3"
    if symbol == "O":
        carbon = [b.GetOtherAtom(atom) for b in atom.GetBonds()]
        if len(carbon) == 1 and carbon[0].GetSymbol() == "C" and sum(
                1 for b in carbon[0].GetBonds() if b.GetOtherAtom(carbon[0]).GetSymbol() == "O"
                and b.GetOtherAtom(carbon[0]).GetDegree() == 1) == 2:
            return "O.co2"
        return "O.2" if any(b.GetBondType() == Chem.BondType.DOUBLE for b in atom.GetBonds()) else "O.3"
    return symbol


def mol2_record(name, smiles):
    """The MOL2 text of the molecule with its hydrogens: SYBYL types, no
    charges, aromatic ring bonds "ar", amide C-N bonds "am", others by order."""
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.Compute2DCoords(mol)
    position = mol.GetConformer()
    lines = ["@<TRIPOS>MOLECULE", name, f"{mol.GetNumAtoms()} {mol.GetNumBonds()}", "SMALL", "NO_CHARGES", "",
             "@<TRIPOS>ATOM"]
    for atom in mol.GetAtoms():
        p = position.GetAtomPosition(atom.GetIdx())
        lines.append(f"{atom.GetIdx() + 1} {atom.GetSymbol()}{atom.GetIdx() + 1} {p.x:.4f} {p.y:.4f} 0.0000 "
                     f"{sybyl_type(atom)} 1 LIG 0.0000")
    lines.append("@<TRIPOS>BOND")
    for k, bond in enumerate(mol.GetBonds()):
        a, b = bond.GetBeginAtom(), bond.GetEndAtom()
        if bond.GetIsAromatic():
            kind = "ar"
        elif {sybyl_type(a), sybyl_type(b)} == {"C.2", "N.am"}:
            kind = "am"
        else:
            kind = str(int(bond.GetBondTypeAsDouble()))
        lines.append(f"{k + 1} {a.GetIdx() + 1} {b.GetIdx() + 1} {kind}")
    return mol, "\n".join(lines) + "\n"


def graphs(molecules, patterns, suffixes):
    """Each molecule's graph and matches, once per suffix ("_heavy": without
    hydrogen atoms), under its name and the suffix ("" kept apart for
    "_heavy" alone, so that ring molecules keep their plain names)."""
    out = {}
    for name, smiles in molecules.items():
        for suffix in suffixes:
            mol, graph = molecule(name + suffix, smiles)
            graph["matches"] = matches(mol, patterns)
            out[name if suffixes == ("_heavy",) else name + suffix] = graph
    return out


def part_rings():
    return graphs(RING_MOLECULES, RING_PATTERNS, ("_heavy",))


def part_large():
    return graphs(LARGE_MOLECULES, LARGE_PATTERNS, ("", "_heavy"))


def part_mol2():
    out = {}
    for name, smiles in MOL2_MOLECULES.items():
        mol, text = mol2_record(name, smiles)
        out[name] = {"smiles": smiles, "mol2": text, "matches": matches(mol, MOL2_PATTERNS),
                     "hydrogen_matches": matches(mol, MOL2_HYDROGEN_PATTERNS)}
    return out


def part_bonds():
    # An indolocarbazole whose sugar bridge closes two more rings, with its
    # hydrogens: the ring system is large enough to spend a search budget.
    bridged = {"indolocarbazole_sugar": "O=C1NCc2c1c1c3ccccc3n3c1c1c2c2ccccc2n1C1CCC3O1"}
    return graphs(BOND_MOLECULES, BOND_PATTERNS, ("_heavy",)) | graphs(bridged, BOND_PATTERNS, ("",))


def part_mol():
    out = {}
    for name, smiles in MOL_MOLECULES.items():
        mol = Chem.MolFromSmiles(smiles)
        out[name] = {"smiles": smiles, "mol": Chem.MolToMolBlock(mol), "matches": matches(mol, MOL_PATTERNS)}
    return out


PARTS = {"rings": part_rings, "large": part_large, "mol2": part_mol2, "mol": part_mol, "bonds": part_bonds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--parts", help="comma-separated parts to make alone: " + ", ".join(PARTS))
    args = parser.parse_args()
    path = os.path.join(DATA_DIR, "smarts_oracle.json")
    if args.parts:
        with open(path) as f:
            out = json.load(f)
        for part in args.parts.split(","):
            out[part] = {"generated_by": f"tools/generate_smarts_oracle.py --parts {part} with RDKit "
                                         f"{rdkit.__version__}", "molecules": PARTS[part]()}
    else:
        out = {"generated_by": f"tools/generate_smarts_oracle.py with RDKit {rdkit.__version__}", "molecules": {}}
        for name, smiles in MOLECULES.items():
            mol, graph = molecule(name, smiles)
            graph["matches"] = matches(mol)
            out["molecules"][name] = graph
        spec = importlib.util.find_spec("MDAnalysisTests")
        data = os.path.join(spec.submodule_search_locations[0], "data")
        out["molecule.sdf"] = matches(Chem.MolFromMolFile(os.path.join(data, "molecule.sdf"), removeHs=False))
        for part, make in PARTS.items():
            out[part] = {"generated_by": f"tools/generate_smarts_oracle.py with RDKit {rdkit.__version__}",
                         "molecules": make()}
    with open(path, "w") as f:
        json.dump(out, f, indent=None, sort_keys=True, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
