"""Small PDB texts for the Python tests, written line by line."""

import importlib.util
import json
import math
import pathlib
import struct
import warnings

import korvalin


def atom_line(serial, name, resname, chain, resseq, xyz, element, altloc=" ", occupancy=1.0, record="ATOM"):
    x, y, z = xyz
    padded = f" {name:<3}" if len(name) < 4 else name
    return (f"{record:<6}{serial:>5} {padded:<4}{altloc}{resname:>3} {chain}{resseq:>4}    "
            f"{x:8.3f}{y:8.3f}{z:8.3f}{occupancy:6.2f}{10.0:6.2f}          {element:>2}")


def parameter(analysis, name):
    """A provenance parameter: a float as its value, any other kind as "kind:text"."""
    text = json.loads(analysis.provenance)["parameter." + name]
    kind, _, bits = text.partition(":")
    return struct.unpack(">d", bytes.fromhex(bits))[0] if kind == "float" else text


def pdb(lines):
    return ("\n".join(lines) + "\nEND\n").encode()


def read_atoms(atoms, **options):
    """atoms: (name, resname, chain, resseq, (x, y, z), element[, altloc[, occupancy]]) tuples."""
    lines = [atom_line(i + 1, *a) for i, a in enumerate(atoms)]
    return korvalin.read(pdb(lines), format="pdb", **options)


def backbone_chain(residues, chain="A", spacing=3.8):
    """N, CA, C, O of each residue name, laid out along x."""
    out = []
    for k, name in enumerate(residues):
        x = k * spacing
        out += [("N", name, chain, k + 1, (x, 0.0, 0.0), "N"),
                ("CA", name, chain, k + 1, (x + 1.46, 0.0, 0.0), "C"),
                ("C", name, chain, k + 1, (x + 2.0, 1.4, 0.0), "C"),
                ("O", name, chain, k + 1, (x + 3.2, 1.4, 0.0), "O")]
    return out


def altloc_structure():
    """A serine whose OG has conformers A (0.6) and B (0.4), then a glycine N."""
    return read_atoms([
        ("N", "SER", "A", 1, (0.0, 0.0, 0.0), "N"),
        ("CA", "SER", "A", 1, (1.5, 0.0, 0.0), "C"),
        ("OG", "SER", "A", 1, (2.0, 1.0, 0.0), "O", "A", 0.6),
        ("OG", "SER", "A", 1, (2.0, -1.0, 0.0), "O", "B", 0.4),
        ("N", "GLY", "A", 2, (3.8, 0.0, 0.0), "N"),
    ])


# The header of an mmCIF atom_site loop of the twenty items the fixtures give,
# in this order; rows follow.
ATOM_SITE = """loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_alt_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.pdbx_PDB_ins_code
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.occupancy
_atom_site.B_iso_or_equiv
_atom_site.auth_seq_id
_atom_site.auth_asym_id
_atom_site.auth_comp_id
_atom_site.auth_atom_id
_atom_site.pdbx_PDB_model_num
"""


def _mda_data():
    spec = importlib.util.find_spec("MDAnalysisTests")
    if spec is None or not spec.submodule_search_locations:
        return None
    return pathlib.Path(list(spec.submodule_search_locations)[0]) / "data"


# The data folder of the MDAnalysisTests package, found without importing it;
# None when the package is absent.
MDA_DATA = _mda_data()


def mda_file(name):
    """A file of the MDAnalysisTests data package; None when absent."""
    if MDA_DATA is None:
        return None
    path = MDA_DATA / name
    return path if path.exists() else None


# Two small chemical components: DNR (a nitrogen donor with one bonded
# hydrogen) and ACC (a lone oxygen acceptor).
DONOR_ACCEPTOR_CCD = """\
data_DNR
_chem_comp.id DNR
_chem_comp.name 'donor'
_chem_comp.type 'NON-POLYMER'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
DNR N1 N 0 N N N
DNR H1 H 0 N N N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
DNR N1 H1 SING N N
data_ACC
_chem_comp.id ACC
_chem_comp.name 'acceptor'
_chem_comp.type 'NON-POLYMER'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
ACC O1 O 0 N N N
"""


def donor_acceptor(tmp_path, acceptors, donors=((0.0, 0.0, 0.0),)):
    """DNR residues (N1 at each donor position, H1 1 angstrom along x) and
    ACC residues (O1 at each acceptor position), annotated with the two
    components above: donor atoms first, each N1 then its H1."""
    path = tmp_path / "donor_acceptor.cif"
    path.write_text(DONOR_ACCEPTOR_CCD)
    atoms = []
    for k, (x, y, z) in enumerate(donors):
        atoms += [("N1", "DNR", "A", k + 1, (x, y, z), "N", " ", 1.0, "HETATM"),
                  ("H1", "DNR", "A", k + 1, (x + 1.0, y, z), "H", " ", 1.0, "HETATM")]
    atoms += [("O1", "ACC", "B", k + 1, xyz, "O", " ", 1.0, "HETATM") for k, xyz in enumerate(acceptors)]
    return korvalin.chemistry.annotate(read_atoms(atoms), path)


def without_position(structure, atom):
    """The structure with `atom`'s position absent (NaN coordinates): written
    as mmCIF with unknown coordinates and read back in recovery."""
    rows, lines, seen = structure.atom_count, [], -1
    for line in korvalin.formats.to_mmcif(structure).split("\n"):
        if line.startswith(("ATOM ", "HETATM ")):
            seen += 1
            if seen == atom:
                fields = line.split(" ")
                fields[10:13] = ["?", "?", "?"]
                line = " ".join(fields)
        lines.append(line)
    copy = korvalin.read("\n".join(lines).encode(), name="absent.cif", options=korvalin.ReadOptions(mode="recover"))
    assert copy.atom_count == rows
    return copy


# A component dictionary's histidine is the protonated cation (+1 on ND1),
# and a lysine carries +1 on NZ.
CHARGED_CCD = """\
data_HIS
_chem_comp.id HIS
_chem_comp.name HISTIDINE
_chem_comp.type 'L-PEPTIDE LINKING'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
HIS CG C 0 Y N
HIS ND1 N 1 Y N
HIS CE1 C 0 Y N
HIS NE2 N 0 Y N
HIS CD2 C 0 Y N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
HIS CG ND1 SING Y
HIS ND1 CE1 DOUB Y
HIS CE1 NE2 SING Y
HIS NE2 CD2 SING Y
HIS CD2 CG DOUB Y
data_LYS
_chem_comp.id LYS
_chem_comp.name LYSINE
_chem_comp.type 'L-PEPTIDE LINKING'
_chem_comp_atom.comp_id LYS
_chem_comp_atom.atom_id NZ
_chem_comp_atom.type_symbol N
_chem_comp_atom.charge 1
_chem_comp_atom.pdbx_aromatic_flag N
_chem_comp_atom.pdbx_leaving_atom_flag N
"""


def stacked_rings(tmp_path, absent=()):
    """Two stacked histidine rings (atoms 0-4 and 5-9; each ND1 about 4 A
    over the other ring, 16 degrees off its normal), a lysine NZ (atom 10)
    under the lower ring, and an aspartate (OD1 2.8 A from the lower ND1,
    OD2 3 A under the NZ), annotated with the components above; the atoms of
    `absent` lose their positions before the annotation."""

    def ring(z):
        names = ["CG", "ND1", "CE1", "NE2", "CD2"]
        return [(n, (1.1 * math.cos(math.radians(72 * k)), 1.1 * math.sin(math.radians(72 * k)), z))
                for k, n in enumerate(names)]

    od1 = (3.9 * math.cos(math.radians(72)), 3.9 * math.sin(math.radians(72)), 0.0)
    atoms = [(n, "HIS", 1, xyz) for n, xyz in ring(0.0)] + [(n, "HIS", 2, xyz) for n, xyz in ring(3.8)]
    atoms += [("NZ", "LYS", 3, (0.0, 0.0, -3.8)), ("OD1", "ASP", 4, od1), ("OD2", "ASP", 4, (0.0, 0.0, -6.8))]
    structure = korvalin.read(pdb([atom_line(i + 1, n, r, "A", q, xyz, n[0])
                                   for i, (n, r, q, xyz) in enumerate(atoms)]), format="pdb")
    for atom in absent:
        structure = without_position(structure, atom)
    path = tmp_path / "components.cif"
    path.write_text(CHARGED_CCD)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # no definition for ASP
        return korvalin.chemistry.annotate(structure, path)


# A heavy-atom role table for the components of `heavy`.
ROLES = """name: roles
version: 1
source: test
licence: MIT
amino: DNR, ACC, LIG
DNR N1 donor
ACC O1 acceptor
LIG O2 acceptor
"""


def heavy(tmp_path):
    """N1 donor at the origin, acceptor O1 at 2.9 (no heavy neighbour), acceptor O2 of LIG at
    (0, 3, 0) bonded to C1 at (0, 4.4, 0): the angle N1-O2-C1 is 180 degrees."""
    atoms = [("N1", "DNR", "A", 1, (0.0, 0.0, 0.0), "N"), ("O1", "ACC", "B", 1, (2.9, 0.0, 0.0), "O"),
             ("O2", "LIG", "C", 1, (0.0, 3.0, 0.0), "O"), ("C1", "LIG", "C", 1, (0.0, 4.4, 0.0), "C")]
    return read_atoms([a + (" ", 1.0, "HETATM") for a in atoms])
