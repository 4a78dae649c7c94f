"""Small PDB texts for the Python tests, written line by line."""

import importlib.util
import json
import pathlib
import struct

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
