import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CIF = DATA / "cif" / "two_chains.cif"
PDB = DATA / "pdb" / "two_chains.pdb"
RAGGED = DATA / "pdb" / "ragged_models.pdb"

HEADER = """data_T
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
_atom_site.occupancy
_atom_site.B_iso_or_equiv
_atom_site.auth_asym_id
"""


def test_walk_visits_every_atom_in_row_order():
    s = korvalin.read(CIF)
    seen = []
    for chain in s.chains:
        for residue in chain.residues:
            assert residue.chain.index == chain.index
            for atom in residue.atoms:
                seen.append(atom.index)
                assert atom.residue.chain.index == chain.index
                assert atom.coordinate == pytest.approx(s.coordinates[atom.index].tolist())
    assert seen == list(range(s.atom_count))
    assert sum(1 for _ in s.atoms) == s.atom_count


def test_coordinates_are_a_shared_read_only_view():
    s = korvalin.read(PDB)
    c = s.coordinates
    assert c.dtype == np.float32 and c.shape == (s.atom_count, 3)
    assert not c.flags.writeable and not c.flags.owndata
    assert np.shares_memory(c, s.coordinates)
    with pytest.raises(ValueError):
        c[0, 0] = 1.0
    first = c[0].copy()
    del s
    assert (c[0] == first).all()


def test_columns_are_copies():
    s = korvalin.read(CIF)
    e = s.elements
    assert e.dtype == np.uint8 and list(e) == [7, 6, 6, 7, 6, 8]
    e[0] = 99
    assert s.elements[0] == 7
    assert s.occupancies.dtype == np.float32 and s.b_factors[0] == 10.0


def test_absent_values_are_nan_and_unknown_element_is_empty():
    text = HEADER + "ATOM 1 X N GLY A 1 1 1.0 2.0 3.0 ? ? A\nATOM 2 C CA GLY A 1 1 2.0 2.0 3.0 0.5 7.0 A\n"
    s = korvalin.read(text.encode(), format="mmcif", options=korvalin.ReadOptions(missing_element="preserve_unknown"))
    assert math.isnan(s.occupancies[0]) and math.isnan(s.b_factors[0])
    assert s.occupancies[1] == 0.5
    assert s.atoms[0].element == "" and s.atoms[0].atomic_number == 0
    assert s.atoms[0].occupancy is None and s.atoms[1].element == "C"


def test_empty_structure():
    s = korvalin._testing.chains_structure([])
    assert repr(s) == "Structure(models=1, chains=0, residues=0, atoms=0)"
    assert s.coordinates.shape == (0, 3)
    assert s.elements.shape == (0,)
    assert len(s.atoms) == 0 and list(s.atoms) == []


def test_ragged_ensemble():
    s = korvalin.read(RAGGED)
    with pytest.raises(errors.PolicyError) as info:
        s.coordinates
    assert info.value.code == "KORVALIN-E6003"
    assert s.model_count == 2
    for count in ("atom_count", "chain_count", "residue_count", "bond_count"):
        with pytest.raises(errors.PolicyError):
            getattr(s, count)


def test_strand_residue():
    text = (
        "HEADER    T\n"
        "SHEET    1   A 1 ALA A   1  ALA A   2  0\n"
        "ATOM      1  CA  ALA A   1       0.000   0.000   0.000  1.00 10.00           C\n"
        "ATOM      2  CA  ALA A   2       3.800   0.000   0.000  1.00 10.00           C\n"
        "END\n"
    ).encode()
    s = korvalin.read(text, format="pdb")
    assert s.secondary_structure[0] is korvalin.SecondaryStructure.Strand
    assert s._korvalin_secondary_structure()[0] == 3
    assert s.residues[0].secondary_structure is korvalin.SecondaryStructure.Strand


def test_indexing_views():
    s = korvalin.read(PDB)
    atoms = s.atoms
    n = len(atoms)
    assert atoms[-1].index == n - 1
    for key in (n, -(n + 1)):
        with pytest.raises(errors.KorvalinIndexError, match="^hierarchy index is out of range$"):
            atoms[key]
    with pytest.raises(TypeError) as info:
        atoms["1"]
    assert "while processing 'index'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError) as info:
        s.chains[1.5]
    assert not getattr(info.value, "__notes__", [])
    with pytest.raises(errors.KorvalinKeyError) as info:
        s.chains["Z"]
    assert info.value.args[0] == "Z"
    assert s.chains["B"].label == "B"
    assert s.residues[0].atom("CA").name == "CA" and s.residues[0].atom("XX") is None


def test_chain_key_matches_label_or_author_label():
    text = HEADER.replace("_atom_site.auth_asym_id\n", "_atom_site.auth_asym_id\n") + (
        "ATOM 1 C CA GLY B 1 1 1 1 1 1 10 A\n"
        "ATOM 2 C CA GLY A 1 1 2 2 2 1 10 C\n"
    )
    s = korvalin.read(text.encode(), format="mmcif")
    assert s.chains["A"].label == "B"
    assert s.chains[1].auth_label == "C"


def test_polymer_kind_words():
    s = korvalin._testing.chains_structure([0, 1, 2, 3, 4, 5, 6])
    assert [c.polymer_kind for c in s.chains] == ["none", "protein", "dna", "rna", "nucleic_hybrid",
                                                 "saccharide", "other"]
    assert len(s.chains[4].residues) == 0


@pytest.mark.parametrize("length, is_cell", [(1.0, False), (1.0000005, False), (1.000002, True)])
def test_placeholder_cell_is_not_reported(length, is_cell):
    s = korvalin._testing.chains_structure([])
    assert s.cell is None
    cell = korvalin._testing.cell_structure(length, length, length, 90, 90, 90).cell
    assert (cell is not None) == is_cell


def test_cell():
    cell = korvalin._testing.cell_structure(10, 20, 30, 90, 90, 120).cell
    assert isinstance(cell, korvalin.crystal.UnitCell)
    assert cell.lengths == [10.0, 20.0, 30.0] and cell.angles == [90.0, 90.0, 120.0]
    assert cell.to_cartesian([0.5, 0, 0]) == pytest.approx([5.0, 0.0, 0.0])
    with pytest.raises(errors.GeometryError) as info:
        korvalin._testing.cell_structure(0, 1, 1, 90, 90, 90).cell
    assert info.value.code == "KORVALIN-E5004"


def test_anisotropy():
    text = (
        "HEADER    T\n"
        "ATOM      1  CA  ALA A   1       0.000   0.000   0.000  1.00 10.00           C\n"
        "ANISOU    1  CA  ALA A   1     1000   2000   3000    100    200    300       C\n"
        "ATOM      2  CA  ALA A   2       3.800   0.000   0.000  1.00 10.00           C\n"
        "END\n"
    ).encode()
    s = korvalin.read(text, format="pdb")
    table = s.anisotropy.to_dict()
    assert list(table) == ["atom", "u11", "u22", "u33", "u12", "u13", "u23"]
    assert list(table["atom"]) == [0] and table["u23"][0] == pytest.approx(0.03)
    assert s.atoms[0].anisotropy == pytest.approx([0.1, 0.2, 0.3, 0.01, 0.02, 0.03])
    assert s.atoms[1].anisotropy is None
    assert korvalin.read(CIF).anisotropy is None
