"""Structures written by korvalin.formats read back as they were: ragged
ensembles, structures read from MMTF, residues whose conformers are different
components, renamed chains, ligands as SDF; and writer errors that say why."""

import pathlib
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import ATOM_SITE, mda_file

import printed

formats = korvalin.formats
DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


HELIX_A_1_2 = """loop_
_struct_conf.conf_type_id
_struct_conf.id
_struct_conf.pdbx_PDB_helix_class
_struct_conf.beg_label_comp_id
_struct_conf.beg_label_asym_id
_struct_conf.beg_label_seq_id
_struct_conf.end_label_comp_id
_struct_conf.end_label_asym_id
_struct_conf.end_label_seq_id
HELX_P H1 1 ALA A 1 ALA A 3
#
"""

# Two NMR-like models holding different atoms: the second has one more.
RAGGED = "data_RAG\n#\n_entry.id RAG\n#\n" + HELIX_A_1_2 + ATOM_SITE + """\
ATOM 1 N N . ALA A 1 1 ? 1.0 0.0 0.0 1.00 10.00 1 A ALA N 1
ATOM 2 C CA . ALA A 1 2 ? 2.5 0.0 0.0 1.00 10.00 2 A ALA CA 1
ATOM 3 C CA . ALA A 1 3 ? 4.0 0.0 0.0 1.00 10.00 3 A ALA CA 1
ATOM 1 N N . ALA A 1 1 ? 1.1 0.0 0.0 1.00 10.00 1 A ALA N 2
ATOM 2 C CA . ALA A 1 2 ? 2.6 0.0 0.0 1.00 10.00 2 A ALA CA 2
ATOM 3 C CA . ALA A 1 3 ? 4.1 0.0 0.0 1.00 10.00 3 A ALA CA 2
ATOM 4 C CB . ALA A 1 3 ? 4.1 1.5 0.0 1.00 10.00 3 A ALA CB 2
#
"""

# A helix, then waters without a label sequence number: two as MMTF files
# store them (read as number 0, which the waters share), one as mmCIF does.
WATERS = "data_WAT\n#\n_entry.id WAT\n#\n" + HELIX_A_1_2 + ATOM_SITE + """\
ATOM 1 N N . ALA A 1 1 ? 0.0 0.0 0.0 1.00 10.00 1 A ALA N 1
ATOM 2 C CA . ALA A 1 2 ? 1.5 0.0 0.0 1.00 10.00 2 A ALA CA 1
ATOM 3 C CA . ALA A 1 3 ? 3.0 0.0 0.0 1.00 10.00 3 A ALA CA 1
HETATM 4 O O . HOH B 2 0 ? 9.0 0.0 0.0 1.00 10.00 101 A HOH O 1
HETATM 5 O O . HOH B 2 0 ? 9.0 3.0 0.0 1.00 10.00 102 A HOH O 1
HETATM 6 O O . HOH B 2 . ? 9.0 6.0 0.0 1.00 10.00 103 A HOH O 1
#
"""

# Residue 2 has conformer A as PRO and conformer B as SER.
MICROHETEROGENEITY = """\
ATOM      1  N   GLY A   1       0.000   0.000   0.000  1.00 10.00           N
ATOM      2  CA  GLY A   1       1.400   0.000   0.000  1.00 10.00           C
ATOM      3  N  APRO A   2       3.000   0.000   0.000  0.60 10.00           N
ATOM      4  CA APRO A   2       4.000   0.000   0.000  0.60 10.00           C
ATOM      5  CD APRO A   2       3.500   1.000   0.000  0.60 10.00           C
ATOM      6  N  BSER A   2       3.000   0.100   0.000  0.40 10.00           N
ATOM      7  CA BSER A   2       4.000   0.100   0.000  0.40 10.00           C
ATOM      8  OG BSER A   2       4.500   1.000   0.000  0.40 10.00           O
ATOM      9  N   ALA A   3       6.000   0.000   0.000  1.00 10.00           N
END
"""

ROUTES = [("mmcif", formats.to_mmcif, "cif"), ("bcif", formats.to_bcif, "bcif"), ("pdb", formats.to_pdb, "pdb")]


def written_and_read(structure, route):
    _, render, suffix = route
    data = render(structure)
    return korvalin.read(data.encode() if isinstance(data, str) else data, name="back." + suffix)


def models_of(structure):
    return structure.ragged_models if structure.is_ragged_ensemble else [structure]


def atoms_of(structure):
    """Per model: each atom's name, component, alternate location, element and position."""
    return [[(a.name, a.component_name, a.altloc, a.element, tuple(np.round(a.coordinate, 3))) for a in m.atoms]
            for m in models_of(structure)]


def residues_of(structure):
    return [[(r.name, r.auth_number, r.chain.label, str(r.secondary_structure)) for r in m.residues]
            for m in models_of(structure)]


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_ragged_ensemble_reads_back_as_the_same_ragged_ensemble(route):
    ragged = korvalin.read(RAGGED.encode(), name="ragged.cif")
    assert ragged.is_ragged_ensemble
    back = written_and_read(ragged, route)
    assert back.is_ragged_ensemble
    assert atoms_of(back) == atoms_of(ragged)
    assert residues_of(back) == residues_of(ragged)
    assert residues_of(back)[1][0][3] == "SecondaryStructure.AlphaHelix"


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_each_atom_keeps_its_own_component(route):
    structure = korvalin.read(MICROHETEROGENEITY.encode(), name="alt.pdb")
    components = [a.component_name for a in structure.atoms]
    assert components[3:8] == ["PRO", "PRO", "SER", "SER", "SER"]
    back = written_and_read(structure, route)
    assert atoms_of(back) == atoms_of(structure)


def test_microheterogeneity_in_the_written_columns():
    structure = korvalin.read(MICROHETEROGENEITY.encode(), name="alt.pdb")
    pdb_line = [line for line in formats.to_pdb(structure).splitlines() if line.startswith("ATOM      6")][0]
    assert pdb_line[16:20] == "BSER"
    rows = [line.split() for line in formats.to_mmcif(structure).splitlines() if line.startswith("ATOM 6 ")]
    assert (rows[0][5], rows[0][16]) == ("SER", "SER")  # label_comp_id and auth_comp_id


@pytest.mark.parametrize("route", ROUTES[:2], ids=[r[0] for r in ROUTES[:2]])
def test_secondary_structure_beside_waters_without_label_numbers(route):
    structure = korvalin.read(WATERS.encode(), name="waters.cif")
    back = written_and_read(structure, route)
    assert atoms_of(back) == atoms_of(structure)
    assert residues_of(back) == residues_of(structure)


# An entry with label items only, as some programs write it: no auth_* item.
LABELS_ONLY = """data_LAB
loop_
_entity.id
_entity.type
1 polymer
2 water
loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
ATOM 1 N N GLY A 1 1 0.0 0.0 0.0
ATOM 2 C CA GLY A 1 1 1.4 0.0 0.0
ATOM 3 N N ALA A 1 2 2.8 0.0 0.0
HETATM 4 O O HOH B 2 . 9.0 0.0 0.0
"""

AUTHOR_ITEMS = ("auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id")


def atom_site_rows(text):
    """The atom_site rows of a written mmCIF text, as dicts of item to value."""
    lines = text.splitlines()
    items = [line.split(".", 1)[1] for line in lines if line.startswith("_atom_site.")]
    return [dict(zip(items, line.split())) for line in lines if line.startswith(("ATOM ", "HETATM "))]


def identities(structure):
    return [(a.auth_name, a.residue.auth_name, a.residue.auth_number, a.residue.chain.label,
             a.residue.chain.auth_label) for a in structure.atoms]


@pytest.mark.parametrize("route", ROUTES[:2], ids=[r[0] for r in ROUTES[:2]])
def test_an_entry_without_author_items_writes_its_labels_there(route):
    structure = korvalin.read(LABELS_ONLY.encode(), format="mmcif")
    rows = atom_site_rows(formats.to_mmcif(structure))
    # The label values stand in every author item; "." only where the water
    # has no number at all.
    assert [[row[item] for item in AUTHOR_ITEMS] for row in rows] == [
        ["1", "GLY", "A", "N"], ["1", "GLY", "A", "CA"], ["2", "ALA", "A", "N"], [".", "HOH", "B", "O"]]
    # Read back, the author names are the labels.
    back = written_and_read(structure, route)
    assert identities(back) == [("N", "GLY", 1, "A", "A"), ("CA", "GLY", 1, "A", "A"), ("N", "ALA", 2, "A", "A"),
                                ("O", "HOH", None, "B", "B")]
    assert [(a.name, a.residue.name, a.residue.number) for a in back.atoms] == [
        (a.name, a.residue.name, a.residue.number) for a in structure.atoms]


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_blank_residue_names_write_and_read_back(route):
    # OpenMM writes the small molecules it cannot name with a blank residue name.
    text = (b"HETATM    1  C1      A   1       1.000   2.000   3.000  1.00  0.00           C\n"
            b"HETATM    2  O1      A   1       2.000   2.000   3.000  1.00  0.00           O\n"
            b"ATOM      3  CA  GLY A   2       5.000   2.000   3.000  1.00  0.00           C\n"
            b"END\n")
    structure = korvalin.read(text, format="pdb")
    assert [r.name for r in structure.residues] == ["", "GLY"]
    back = written_and_read(structure, route)
    assert [(r.name, r.auth_number) for r in back.residues] == [("", 1), ("GLY", 2)]
    assert atoms_of(back) == atoms_of(structure)
    if route[0] == "mmcif":
        assert [row["label_comp_id"] for row in atom_site_rows(formats.to_mmcif(structure))] == ["''", "''", "GLY"]


# A water with two atoms named H, a cysteine whose SG has an unlabelled
# alternate (an X-ray entry's), and spheres all named C, with CONECT bonds
# through the repeated names.
REPEATED_NAMES = b"""\
HETATM    1  O   HOH A   1       0.000   0.000   0.000  1.00 10.00           O
HETATM    2  H   HOH A   1       0.960   0.000   0.000  1.00 10.00           H
HETATM    3  H   HOH A   1      -0.240   0.930   0.000  1.00 10.00           H
ATOM      4  N   CYS A   2       5.000   0.000   0.000  1.00 10.00           N
ATOM      5  CA  CYS A   2       6.400   0.000   0.000  1.00 10.00           C
ATOM      6  SG  CYS A   2       7.000   1.500   0.000  0.50 10.00           S
ATOM      7  SG  CYS A   2       7.000  -1.500   0.000  0.50 10.00           S
HETATM    8  C   STP A   3      12.000   0.000   0.000  1.00  0.00           C
HETATM    9  C   STP A   3      13.000   0.000   0.000  1.00  0.00           C
HETATM   10  C2  STP A   3      14.000   0.000   0.000  1.00  0.00           C
HETATM   11  C   STP A   3      15.000   0.000   0.000  1.00  0.00           C
CONECT    1    2    3
CONECT    2    1
CONECT    3    1
END
"""


def bond_pairs(structure):
    """The bonds the file gave (none inferred from distances), as atom pairs."""
    import pyarrow as pa

    table = pa.table(structure.bonds).to_pydict()
    inferred = 3
    return sorted((a, b) for a, b, p in zip(table["atom_a"], table["atom_b"], table["provenance"]) if p != inferred)


def own_names(structure):
    """Each atom's name as the structure was given it: its author name where it has one."""
    return [a.auth_name or a.name for a in structure.atoms]


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_residues_whose_atom_names_repeat_read_back_whole(route):
    structure = korvalin.read(REPEATED_NAMES, format="pdb")
    assert [len(r.atoms) for r in structure.residues] == [3, 4, 4]
    back = written_and_read(structure, route)
    assert [(r.name, r.auth_number, len(r.atoms)) for r in back.residues] == [
        (r.name, r.auth_number, len(r.atoms)) for r in structure.residues]
    assert own_names(back) == own_names(structure)
    assert [a.altloc for a in back.atoms] == [a.altloc for a in structure.atoms]
    assert np.array_equal(back.coordinates, structure.coordinates)
    assert bond_pairs(back) == bond_pairs(structure) == [(0, 1), (0, 2)]


def test_repeated_names_take_label_names_of_their_own_in_mmcif():
    rows = atom_site_rows(formats.to_mmcif(korvalin.read(REPEATED_NAMES, format="pdb")))
    # The number after a name is the smallest from 2 that the residue leaves free.
    assert [(row["label_atom_id"], row["auth_atom_id"]) for row in rows] == [
        ("O", "O"), ("H", "H"), ("H2", "H"), ("N", "N"), ("CA", "CA"), ("SG", "SG"), ("SG2", "SG"),
        ("C", "C"), ("C3", "C"), ("C2", "C2"), ("C4", "C")]


def test_blank_residue_names_with_conect_bonds_write_to_mmcif_and_bcif():
    text = (b"HETATM    1  C1      A   1       1.000   2.000   3.000  1.00  0.00           C\n"
            b"HETATM    2  O1      A   1       2.000   2.000   3.000  1.00  0.00           O\n"
            b"CONECT    1    2\n"
            b"END\n")
    structure = korvalin.read(text, format="pdb")
    for route in ROUTES[:2]:
        back = written_and_read(structure, route)
        assert [r.name for r in back.residues] == [""]
        assert bond_pairs(back) == [(0, 1)]


# An mmCIF without author numbers, as PyMOL writes it: the ligand and the
# water are label chains C and D of author chain A.
LABEL_ONLY = "data_PYM\n#\n" + ATOM_SITE.replace("_atom_site.auth_seq_id\n", "").replace(
    "_atom_site.auth_comp_id\n", "").replace("_atom_site.auth_atom_id\n", "") + """\
ATOM 1 N N . ALA A 1 1 ? 0.0 0.0 0.0 1.00 10.00 A 1
ATOM 2 C CA . ALA A 1 1 ? 1.5 0.0 0.0 1.00 10.00 A 1
ATOM 3 N N . GLY A 1 2 ? 3.0 0.0 0.0 1.00 10.00 A 1
HETATM 4 C C1 . LIG C 2 301 ? 9.0 0.0 0.0 1.00 10.00 A 1
HETATM 5 O O . HOH D 3 401 ? 9.0 3.0 0.0 1.00 10.00 A 1
#
"""


def test_pdb_of_a_label_only_mmcif_keeps_the_author_chains():
    structure = korvalin.read(LABEL_ONLY.encode(), name="pymol.cif")
    assert [(c.label, c.auth_label) for c in structure.chains] == [("A", "A"), ("C", "A"), ("D", "A")]
    records = [line for line in formats.to_pdb(structure).splitlines() if line.startswith(("ATOM", "HETATM"))]
    assert [(line[17:20], line[21], line[22:26].strip()) for line in records] == [
        ("ALA", "A", "1"), ("ALA", "A", "1"), ("GLY", "A", "2"), ("LIG", "A", "301"), ("HOH", "A", "401")]


def test_sdf_of_several_models_is_refused(tmp_path):
    ragged = korvalin.read(RAGGED.encode(), name="ragged.cif")
    with pytest.raises(errors.ConversionError) as info:
        formats.write(ragged, str(tmp_path / "out.sdf"))
    finding = info.value.findings[0]
    assert finding.code == "KORVALIN-E4105"
    assert finding.message == "SDF holds one model here, and the structure has 2; write one model, or write PDB or mmCIF"


MMTF_FILES = ["173D.mmtf", "1ubq-less-optional.mmtf", "5KIH.mmtf.gz", "6QYR.mmtf.gz", "3NJW-onlyrequired.mmtf"]


@pytest.mark.parametrize("name", MMTF_FILES)
def test_every_readable_mmtf_file_writes_to_pdb_with_defaults(name, tmp_path):
    source = mda_file(name)
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    try:
        structure = korvalin.read(str(source))
    except errors.KorvalinError:
        pytest.skip(f"{name} does not read")
    path = tmp_path / "out.pdb"
    formats.write(structure, str(path))
    back = korvalin.read(str(path))
    assert atoms_of(back) == atoms_of(structure)


def test_mmtf_file_with_computed_helices_and_waters_numbered_alike_writes_as_mmcif():
    source = mda_file("1ubq-less-optional.mmtf")
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    structure = korvalin.read(str(source))
    for route in ROUTES[:2]:
        assert atoms_of(written_and_read(structure, route)) == atoms_of(structure)


def test_pdb_of_an_mmtf_structure_in_the_auth_namespace_says_what_is_missing():
    source = mda_file("173D.mmtf")
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    structure = korvalin.read(str(source))
    with pytest.raises(errors.ConversionError) as info:
        formats.to_pdb(structure, namespace="auth")
    first = info.value.findings[0]
    assert first.code == "KORVALIN-E4105"
    assert first.message.startswith("atom 0 has no author atom name")
    assert 'namespace=\\"label\\"' not in first.message and 'namespace="label"' in first.message
    assert "add the category to the input" not in info.value.remedy


def test_renamed_chain_sharing_a_label_writes_to_pdb(tmp_path):
    source = mda_file("mmcif/3PWP.pdb.gz")
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    structure = korvalin.read(str(source))
    editor = structure.edit()
    editor.clear_extensions()
    editor.rename_chain(1, structure.chains[0].label)
    renamed = editor.finish()
    path = tmp_path / "renamed.pdb"
    formats.write(renamed, str(path))
    text = path.read_text()
    written = [line for line in text.splitlines() if line.startswith(("ATOM", "HETATM"))]
    assert len(written) == structure.atom_count
    # HELIX and SHEET records remain where their ends can still be told apart.
    assert any(line.startswith(("HELIX", "SHEET")) for line in text.splitlines())


def ligand_of(structure, residue_name):
    editor = structure.edit()
    editor.clear_extensions()
    editor.delete(structure.select(f"not resname {residue_name}"))
    return editor.finish()


def test_ligand_cut_from_an_entry_writes_as_sdf_and_reads_back_with_its_bonds(tmp_path):
    source = mda_file("1hvr.pdb")
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    ligand = ligand_of(korvalin.read(str(source)), "XK2")
    assert ligand.bond_count > 0
    path = tmp_path / "ligand.sdf"
    formats.write(ligand, str(path))
    (back,) = korvalin.chemistry.read_sdf(str(path))
    assert (back.atom_count, back.bond_count) == (ligand.atom_count, ligand.bond_count)
    # The file's CONECT bonds carry no order and there is no definition to
    # take one from: single bonds, and a warning that says so.
    with pytest.warns(UserWarning, match="bond\\(s\\) of unknown order"):
        molecule = korvalin.chemistry.molecule(ligand)
    assert molecule.bond_count == ligand.bond_count
    assert set(molecule.bonds[:, 2].tolist()) == {1}


# An acetate ion with its definition embedded in the file: the reader
# perceives its bonds from distances (as single bonds), the definition says
# which one is double.
ACETATE = """data_ACT
#
_entry.id ACT
#
_chem_comp.id ACT
_chem_comp.name 'ACETATE ION'
_chem_comp.type NON-POLYMER
#
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
ACT C C 0 N N N
ACT O O 0 N N N
ACT OXT O -1 N N N
ACT CH3 C 0 N N N
#
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
ACT C OXT SING N N
ACT C O DOUB N N
ACT C CH3 SING N N
#
""" + ATOM_SITE + """\
HETATM 1 C C . ACT A 1 . ? 0.000 0.000 0.000 1.00 10.00 1 A ACT C 1
HETATM 2 O O . ACT A 1 . ? 1.250 0.000 0.000 1.00 10.00 1 A ACT O 1
HETATM 3 O OXT . ACT A 1 . ? -0.620 1.080 0.000 1.00 10.00 1 A ACT OXT 1
HETATM 4 C CH3 . ACT A 1 . ? -0.760 -1.300 0.000 1.00 10.00 1 A ACT CH3 1
#
"""


def test_bond_orders_come_from_the_embedded_component_definition(tmp_path):
    acetate = korvalin.read(ACETATE.encode(), name="acetate.cif")
    assert acetate.bond_count == 3
    molecule = korvalin.chemistry.molecule(acetate)
    assert sorted(map(tuple, molecule.bonds.tolist())) == [(0, 1, 2), (0, 2, 1), (0, 3, 1)]
    path = tmp_path / "acetate.sdf"
    formats.write(acetate, str(path))
    (back,) = korvalin.chemistry.read_sdf(str(path))
    assert sorted(map(tuple, back.bonds.tolist())) == [(0, 1, 2), (0, 2, 1), (0, 3, 1)]


def chain_molecule(atoms):
    xyz = np.zeros((atoms, 3), np.float32)
    xyz[:, 0] = np.arange(atoms, dtype=np.float32) * 1.5
    bonds = np.array([[i, i + 1, 1] for i in range(atoms - 1)], np.uint32)
    return korvalin.chemistry.Molecule(["C"] * atoms, xyz, bonds, name="chain")


def test_molecules_beyond_v2000_are_written_as_v3000():
    small, large = chain_molecule(3), chain_molecule(1200)
    text = large.to_sdf()
    assert text.splitlines()[3].endswith("V3000")
    (back,) = korvalin.chemistry.read_sdf(text)
    assert (back.atom_count, back.bond_count, back.version) == (1200, 1199, "v3000")
    both = korvalin.chemistry.read_sdf(korvalin.chemistry.write_sdf([small, large]))
    assert [m.version for m in both] == ["v2000", "v3000"]
    assert large.to_mol().splitlines()[3].endswith("V3000")
    assert small.to_mol().splitlines()[3].endswith("V2000")


def test_record_separator_in_a_name_is_its_own_error():
    molecule = korvalin.chemistry.Molecule(["C"], np.zeros((1, 3), np.float32), name="ab$$$$")
    with pytest.raises(errors.ConversionError) as info:
        molecule.to_sdf()
    assert printed.message(info.value) == 'a header line or SDF data item holds "$$$$", which would end the record there'


@pytest.mark.parametrize("suffix", [".cif", ".bcif", ".pdb"])
def test_a_file_that_repeats_its_model_serial_keeps_its_models_written(tmp_path, suffix):
    # incomplete.pdb holds two "MODEL 1" blocks of 3 atoms: the second is
    # numbered past the first, so no writer merges them into one model.
    path = mda_file("incomplete.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data not installed")
    structure, findings = korvalin.read_with_diagnostics(str(path))
    assert [m.number for m in structure.models] == [1, 2]
    assert any(f.message == "MODEL serial repeats an earlier model" for f in findings)
    out = tmp_path / ("incomplete" + suffix)
    korvalin.formats.write(structure, str(out))
    back = korvalin.read(str(out))
    assert back.model_count == 2 and back.atom_count == 3


ANISOTROPIC = (
    "ATOM      7  N   ALA A   1       0.000   0.000   0.000  1.00 10.00           N\n"
    "ANISOU    7  N   ALA A   1     1234   2000   3000   -100    200    300       N\n"
    "ATOM      8  CA  ALA A   1       1.450   0.000   0.000  1.00 10.00           C\n"
    "ATOM      9  C   ALA A   1       2.000   1.400   0.000  1.00 10.00           C\n"
    "ANISOU    9  C   ALA A   1      500    600    700      1      2      3       C\n"
    "END\n"
).encode()


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_anisotropy_reads_back_from_every_format(route):
    s = korvalin.read(ANISOTROPIC, format="pdb")
    back = written_and_read(s, route).anisotropy.to_dict()
    table = s.anisotropy.to_dict()
    assert list(back["atom"]) == list(table["atom"]) == [0, 2]
    for u in ("u11", "u22", "u33", "u12", "u13", "u23"):
        # BinaryCIF keeps each 32-bit value; mmCIF writes five decimals.
        assert back[u] == pytest.approx(table[u], abs=5e-6 if route[0] == "mmcif" else 0), u


def residue_rows(structure):
    return [(r.name, r.auth_number, len(r.atoms)) for r in structure.residues]


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_water_hydrogens_named_apart_from_their_oxygen_stay_residues_of_their_own(route):
    # OW and HW1 are SOL, HW2 is WAT, all under one number and no alternate
    # location: two residues a water, in every format.
    structure = korvalin.read(DATA / "pdb" / "water_hydrogen_names.pdb")
    assert residue_rows(structure)[:2] == [("SOL", 1, 2), ("WAT", 1, 1)] and len(structure.residues) == 8
    data = route[1](structure)
    back, findings = korvalin.read_with_diagnostics(data.encode() if isinstance(data, str) else data,
                                                    name="back." + route[2])
    assert residue_rows(back) == residue_rows(structure)
    assert not [f for f in findings if f.code == "KORVALIN-W3012"]


# Rows as gemmi and biotite write such waters: no label_seq_id, one author number.
WATER_ROWS = "data_W\n" + ATOM_SITE + """\
HETATM 1 O OW . SOL A 1 . ? 0.0 0.0 0.0 1.00 0.00 7 A SOL OW 1
HETATM 2 H HW1 . SOL A 1 . ? 0.9 0.0 0.0 1.00 0.00 7 A SOL HW1 1
HETATM 3 H HW2 . WAT A 1 . ? 0.0 0.9 0.0 1.00 0.00 7 A WAT HW2 1
HETATM 4 O OW . SOL A 1 . ? 3.0 0.0 0.0 1.00 0.00 8 A SOL OW 1
#
"""


def test_a_component_that_changes_without_alternate_locations_starts_a_residue():
    structure, findings = korvalin.read_with_diagnostics(WATER_ROWS.encode(), format="mmcif")
    assert residue_rows(structure) == [("SOL", 7, 2), ("WAT", 7, 1), ("SOL", 8, 1)]
    assert not [f for f in findings if f.code == "KORVALIN-W3012"]
    # With alternate locations the same rows are one residue of two identities.
    with_alternates = WATER_ROWS.replace("HW1 . SOL", "HW1 A SOL").replace("HW2 . WAT", "HW2 B WAT")
    structure, findings = korvalin.read_with_diagnostics(with_alternates.encode(), format="mmcif")
    assert residue_rows(structure) == [("SOL", 7, 3), ("SOL", 8, 1)]
    assert [f.code for f in findings if f.code == "KORVALIN-W3012"] == ["KORVALIN-W3012"]


# Residue 2 is CSD (HETATM records) in alternate location A and CYS (ATOM
# records) in B.
HETERO_FLAGS = [False] * 3 + [True] * 4 + [False] * 4


@pytest.mark.parametrize("route", ROUTES, ids=[r[0] for r in ROUTES])
def test_each_atom_keeps_the_hetero_flag_of_its_record(route):
    structure = korvalin.read(DATA / "pdb" / "hetero_microheterogeneity.pdb")
    assert [r.name for r in structure.residues] == ["GLY", "CSD", "ALA"]
    assert [a.is_hetero for a in structure.atoms] == HETERO_FLAGS
    assert structure.select("hetero").indices.tolist() == [3, 4, 5, 6]
    back = written_and_read(structure, route)
    assert [a.is_hetero for a in back.atoms] == HETERO_FLAGS
    assert [a.component_name for a in back.atoms] == [a.component_name for a in structure.atoms]


def test_the_records_written_are_each_atoms_own():
    structure = korvalin.read(DATA / "pdb" / "hetero_microheterogeneity.pdb")
    pdb_records = [line[:6] for line in formats.to_pdb(structure).splitlines() if line.startswith(("ATOM", "HETATM"))]
    assert pdb_records == ["HETATM" if h else "ATOM  " for h in HETERO_FLAGS]
    cif_groups = [row["group_PDB"] for row in atom_site_rows(formats.to_mmcif(structure))]
    assert cif_groups == ["HETATM" if h else "ATOM" for h in HETERO_FLAGS]


def test_models_of_a_residue_of_two_records_stay_one_ensemble():
    atoms = [line for line in (DATA / "pdb" / "hetero_microheterogeneity.pdb").read_text().splitlines()
             if line.startswith(("ATOM", "HETATM"))]
    text = "\n".join(["MODEL        1", *atoms, "ENDMDL", "MODEL        2", *atoms, "ENDMDL", "END"]) + "\n"
    structure = korvalin.read(text.encode(), format="pdb")
    assert not structure.is_ragged_ensemble and structure.model_count == 2
    assert [a.is_hetero for a in structure.atoms] == HETERO_FLAGS


def disulfides(structure):
    """Per model: the disulfide bonds, as atom-name pairs."""
    import pyarrow as pa

    out = []
    for model in models_of(structure):
        table = pa.table(model.bonds).to_pydict()
        names = [a.name for a in model.atoms]
        out.append(sorted((names[a], names[b], model.atoms[a].residue.number, model.atoms[b].residue.number)
                          for a, b, kind in zip(table["atom_a"], table["atom_b"], table["kind"]) if kind == "disulf"))
    return out


@pytest.mark.parametrize("route", ROUTES[:2], ids=[r[0] for r in ROUTES[:2]])
def test_connections_of_every_model_are_written(route):
    # Model 1 lacks the SG atoms; model 2 has them and two disulfides.
    structure = korvalin.read(DATA / "cif" / "ragged_disulfides.cif")
    assert disulfides(structure) == [[], [("SG", "SG", 1, 2), ("SG", "SG", 3, 4)]]
    with warnings.catch_warnings():
        warnings.simplefilter("error", errors.WriteWarning)
        back = written_and_read(structure, route)
    assert disulfides(back) == disulfides(structure)
    assert [len(m.bonds) for m in back.ragged_models] == [len(m.bonds) for m in structure.ragged_models]


def test_pdb_names_the_connections_of_later_models_it_leaves_out():
    structure = korvalin.read(DATA / "cif" / "ragged_disulfides.cif")
    with pytest.warns(errors.WriteWarning, match="differ from the first model in their connections"):
        formats.to_pdb(structure)


def test_a_model_that_would_read_back_anothers_connection_is_named():
    # The second model (shifted serials, one atom more) has a CONECT bond
    # between atoms that the first model holds without it.
    def model(serial, first):
        lines = [f"MODEL        {serial}"]
        for k, (name, x) in enumerate([("C1", 0.0), ("C2", 1.5), ("C3", 3.0)]):
            lines.append(f"HETATM{first + k:5d}  {name:<3} LIG A   1    {x:8.3f}   0.000   0.000  1.00  0.00           C")
        if serial == 2:
            lines.append(f"HETATM{first + 3:5d}  O1  LIG A   1       4.500   0.000   0.000  1.00  0.00           O")
        return lines + ["ENDMDL"]
    text = "\n".join(model(1, 1) + model(2, 101) + ["CONECT  101  102", "END"]) + "\n"
    structure = korvalin.read(text.encode(), format="pdb")
    assert structure.is_ragged_ensemble
    with pytest.warns(errors.WriteWarning, match=r"1 connection\(s\) of some models would read back in 1 other"):
        formats.to_mmcif(structure)


@pytest.mark.parametrize("namespace", ["auth", "label", "auto"])
def test_pdb_of_atoms_without_residue_numbers_names_what_is_missing(namespace):
    # Label items only, without label_seq_id: no residue number in either namespace.
    structure = korvalin.read(DATA / "cif" / "label_only_atoms.cif")
    with pytest.raises(errors.ConversionError) as info:
        formats.to_pdb(structure, namespace=namespace)
    numbers = [f for f in info.value.findings if f.context.get("required field") == "residue sequence identifier"]
    assert numbers and all("has no residue number in either namespace (label_seq_id, auth_seq_id)" in f.message
                           for f in numbers)
    # The remedy never names the option already given.
    assert not any(f'namespace="{namespace}"' in f.message for f in info.value.findings)


def pqr_words(text):
    """The atom records of PQR text read as PQR readers read them, by splitting
    at blanks: record, serial, name, residue name, chain, residue number, x, y,
    z, charge, radius."""
    out = []
    for line in text.splitlines():
        if line.startswith(("ATOM", "HETATM")):
            words = line.split()
            assert len(words) == 11, line
            out.append((words[2], words[3], words[4], int(words[5]), *map(float, words[6:])))
    return out


# As PDB2PQR writes such records, a blank between every two words.
FAR_PQR = b"""\
ATOM      1  N   GLY A 1000    1998.500 -900.000    3.000 -0.3000 1.8500
ATOM      2  CA  GLY A 1000    2000.000  -99.125    3.000  0.2100 2.2750
ATOM      3  OH2 TIP3 B 999      -1.000 -100.000    3.000 -10.8340 1.7682
END
"""


def test_pqr_keeps_a_blank_between_its_numbers(tmp_path):
    # Coordinates of 1,000 A and more or below -100, charges of two digits,
    # four-character residue names and residue numbers of four digits fill
    # their columns: written, the words stay apart.
    structure = korvalin.read(FAR_PQR, format="pqr")
    out = tmp_path / "far.pqr"
    formats.write(structure, str(out))
    words = pqr_words(out.read_text())
    assert [w[:4] for w in words] == [("N", "GLY", "A", 1000), ("CA", "GLY", "A", 1000), ("OH2", "TIP3", "B", 999)]
    assert [w[4:7] for w in words] == [tuple(float(v) for v in np.round(p.astype(float), 3))
                                       for p in structure.coordinates]
    assert [w[7:] for w in words] == [(-0.3, 1.85), (0.21, 2.275), (-10.834, 1.7682)]
    back = korvalin.read(str(out))
    assert np.allclose(back.coordinates, structure.coordinates, atol=6e-4)
    assert [(r.name, r.auth_number) for r in back.residues] == [("GLY", 1000), ("TIP3", 999)]
