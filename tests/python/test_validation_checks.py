"""korvalin.validation: the governed checks whose values are Tables and dictionaries."""

import json
import re

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, parameter, pdb
from untyped import first_line, untyped

import printed

V = korvalin.validation
Policy = korvalin.AnalysisPolicy
U32, F32, F64 = np.dtype("uint32"), np.dtype("float32"), np.dtype("float64")
BOND_COLUMNS = [("atom_a", U32), ("atom_b", U32), ("observed", F32), ("expected", F32), ("deviation", F32),
                ("reference", np.dtype("uint8"))]


def with_b(line, b):
    return line[:60] + f"{b:6.2f}" + line[66:]


def ligand(models=1, apart=1.55):
    """A protein CA and a hetero C-O pair `apart` angstrom long (model m adds
    0.01 m), bonds inferred."""
    lines = []
    for m in range(models):
        if models > 1:
            lines.append(f"MODEL     {m + 1:>4}")
        lines.append(atom_line(1, "CA", "ALA", "A", 1, (-5.0, 0.0, 0.0), "C"))
        lines.append(atom_line(2, "C1", "LIG", "A", 2, (0.0, 0.0, 0.0), "C", record="HETATM"))
        lines.append(atom_line(3, "O1", "LIG", "A", 2, (apart + 0.01 * m, 0.0, 0.0), "O", record="HETATM"))
        if models > 1:
            lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb").infer_bonds()


def columns(table, expected):
    assert list(table.names) == [name for name, _ in expected]
    for name, dtype in expected:
        assert table[name].dtype == dtype and not table[name].flags.writeable


def test_bond_length_deviations_table_and_descriptor():
    analysis = V.bond_length_deviations(ligand(), tolerance=0.1)
    table = analysis.value
    columns(table, BOND_COLUMNS)
    assert table["atom_a"].tolist() == [1] and table["atom_b"].tolist() == [2]
    assert table["expected"].tolist() == pytest.approx([1.38])
    assert table["deviation"].tolist() == pytest.approx([0.17], abs=1e-5)
    assert parameter(analysis, "tolerance") == 0.1  # as given
    record = json.loads(analysis.provenance)
    assert record["algorithm.name"] == "bond-length-deviations"
    ours = ("parameter.covalent_radii", "parameter.multiple_bond_radii", "parameter.tolerance")
    assert [k for k in record if k in ours] == list(ours)
    assert parameter(analysis, "multiple_bond_radii").startswith("text:pyykko-double 2009 (source: ")
    assert table["reference"].tolist() == [0]  # an inferred bond is single
    radii = parameter(analysis, "covalent_radii")
    assert radii.startswith("text:pyykko-covalent 2009 (source: ") and "; licence: " in radii

    empty = V.bond_length_deviations(ligand(), tolerance=0.2).value
    columns(empty, BOND_COLUMNS)
    assert len(empty["atom_a"]) == 0
    # A refused tolerance leaves every frame empty; the run succeeds.
    assert len(V.bond_length_deviations(ligand(), tolerance=-1).value["atom_a"]) == 0


# Sulfate as the component dictionary has it: two double and two single S-O.
SULFATE_CCD = """\
data_SO4
_chem_comp.id SO4
_chem_comp.name 'SULFATE ION'
_chem_comp.type 'NON-POLYMER'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
SO4 S S 0 N N N
SO4 O1 O 0 N N N
SO4 O2 O 0 N N N
SO4 O3 O -1 N N N
SO4 O4 O -1 N N N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
SO4 S O1 DOUB N N
SO4 S O2 DOUB N N
SO4 S O3 SING N N
SO4 S O4 SING N N
"""


def sulfate(length=1.47, **options):
    d = length / 3 ** 0.5
    lines = [atom_line(1, "S", "SO4", "A", 1, (0.0, 0.0, 0.0), "S", record="HETATM")]
    for i, (x, y, z) in enumerate([(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]):
        lines.append(atom_line(2 + i, f"O{i + 1}", "SO4", "A", 1, (d * x, d * y, d * z), "O", record="HETATM"))
    return korvalin.read(pdb(lines), format="pdb", options=korvalin.ReadOptions(**options))


def rows_of(table):
    return {(a, b): (round(float(e), 4), int(r)) for a, b, e, r in
            zip(table["atom_a"], table["atom_b"], table["expected"], table["reference"])}


def test_bond_orders_choose_the_reference_length(tmp_path):
    # An ester: the carbonyl O is a terminal oxygen but the only one of its
    # carbon, so the template's C=O is double and C-O(ester) single.
    components = tmp_path / "est.cif"
    components.write_text(ESTER_CCD)
    lines = [atom_line(1, "C1", "EST", "A", 1, (0.0, 0.0, 0.0), "C", record="HETATM"),
             atom_line(2, "O1", "EST", "A", 1, (1.21, 0.0, 0.0), "O", record="HETATM"),
             atom_line(3, "O2", "EST", "A", 1, (-0.67, 1.16, 0.0), "O", record="HETATM"),
             atom_line(4, "C2", "EST", "A", 1, (-2.0, 1.16, 0.0), "C", record="HETATM")]
    annotated = korvalin.chemistry.annotate(korvalin.read(pdb(lines), format="pdb", options=korvalin.ReadOptions(
        perceive=False)), components)
    every = V.bond_length_deviations(annotated, tolerance=0.0).value
    assert rows_of(every) == {(0, 1): (1.24, 1), (0, 2): (1.38, 0), (2, 3): (1.38, 0)}


ESTER_CCD = """\
data_EST
_chem_comp.id EST
_chem_comp.name 'METHYL FORMATE'
_chem_comp.type 'NON-POLYMER'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
EST C1 C 0 N N N
EST O1 O 0 N N N
EST O2 O 0 N N N
EST C2 C 0 N N N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
EST C1 O1 DOUB N N
EST C1 O2 SING N N
EST O2 C2 SING N N
"""

DELOCALISED = 5


def test_terminal_oxygens_of_delocalised_groups_take_one_reference(tmp_path):
    # Sulfate, phosphate, a nucleotide's phosphodiester and a carboxylate,
    # each with its terminal oxygens at their crystal lengths: every S-O and
    # P-O against the double-bond sum, the carboxylate's C-O against the
    # order-1.5 mean, whatever single or double order the template or the
    # perceived bonds give them, and within 0.2 of it.
    components = tmp_path / "so4.cif"
    components.write_text(SULFATE_CCD)
    for s, reference in [(korvalin.chemistry.annotate(sulfate(perceive=False), components), 1.51),
                         (sulfate(), 1.51), (sulfate(length=1.51), 1.51), (phosphate_ion(1.54), 1.59)]:
        every = V.bond_length_deviations(s, tolerance=0.0).value
        assert set(rows_of(every).values()) == {(reference, DELOCALISED)}
        assert len(V.bond_length_deviations(s, tolerance=0.2).value["atom_a"]) == 0

    lines = [atom_line(1, "P", "DA", "B", 1, (0.0, 0.0, 0.0), "P"),
             atom_line(2, "OP1", "DA", "B", 1, (1.48, 0.0, 0.0), "O"),
             atom_line(3, "OP2", "DA", "B", 1, (-0.49, 1.40, 0.0), "O"),
             atom_line(4, "O5'", "DA", "B", 1, (-0.53, -0.74, 1.25), "O"),
             atom_line(5, "C5'", "DA", "B", 1, (-0.1, -0.5, 2.62), "C"),
             atom_line(6, "CG", "ASP", "C", 2, (10.0, 0.0, 0.0), "C"),
             atom_line(7, "OD1", "ASP", "C", 2, (11.25, 0.0, 0.0), "O"),
             atom_line(8, "OD2", "ASP", "C", 2, (9.38, 1.08, 0.0), "O")]
    table = V.bond_length_deviations(korvalin.read(pdb(lines), format="pdb"), tolerance=0.0).value
    rows = rows_of(table)
    assert rows[(0, 1)] == rows[(0, 2)] == (1.59, DELOCALISED)  # template: P=OP1, P-OP2
    assert rows[(0, 3)] == (1.74, 0)  # the ester oxygen O5' is no terminal oxygen
    assert rows[(5, 6)] == rows[(5, 7)] == (1.31, DELOCALISED)  # (0.75 + 0.63 + 0.67 + 0.57) / 2


def phosphate_ion(length):
    d = length / 3 ** 0.5
    lines = [atom_line(1, "P", "PO4", "A", 1, (0.0, 0.0, 0.0), "P", record="HETATM")]
    for i, (x, y, z) in enumerate([(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]):
        lines.append(atom_line(2 + i, f"O{i + 1}", "PO4", "A", 1, (d * x, d * y, d * z), "O", record="HETATM"))
    return korvalin.read(pdb(lines), format="pdb")


def test_ligand_geometry_dictionary():
    value = V.ligand_geometry(ligand(), tolerance=0.1).value
    assert list(value) == ["intended", "assessed", "outliers"]
    assert value["intended"] == 1 and value["assessed"] == 1
    columns(value["outliers"], BOND_COLUMNS)
    assert value["outliers"]["atom_a"].tolist() == [1]
    assert len(V.ligand_geometry(ligand(), tolerance=0.5).value["outliers"]["atom_a"]) == 0


def test_every_model_gives_a_value():
    s = ligand(models=3)
    tables = V.bond_length_deviations(s, tolerance=0.1, policy=Policy(model="all")).value
    assert isinstance(tables, list) and len(tables) == 3
    assert [t["observed"].tolist() for t in tables] == [pytest.approx([1.55]), pytest.approx([1.56]),
                                                       pytest.approx([1.57])]
    reports = V.ligand_geometry(s, tolerance=0.1, policy=Policy(model="ensemble")).value
    assert [r["assessed"] for r in reports] == [1, 1, 1]
    assert isinstance(V.quality_flags(s).value, korvalin.Table)


def test_quality_flags_table():
    lines = [
        atom_line(1, "C1", "LIG", "A", 1, (0.0, 0.0, 0.0), "C", occupancy=0.0, record="HETATM"),
        atom_line(2, "C2", "LIG", "A", 1, (1.5, 0.0, 0.0), "C", occupancy=1.0, record="HETATM"),
        atom_line(3, "C3", "LIG", "A", 1, (3.0, 0.0, 0.0), "C", occupancy=1.5, record="HETATM"),
        with_b(atom_line(4, "C4", "LIG", "A", 1, (4.5, 0.0, 0.0), "C", occupancy=0.0, record="HETATM"), -1.0),
    ]
    table = V.quality_flags(korvalin.read(pdb(lines), format="pdb")).value
    columns(table, [("atom", U32), ("issue", U32)])
    assert list(zip(table["atom"].tolist(), table["issue"].tolist())) == [(0, 0), (2, 1), (3, 0), (3, 2)]
    clean = V.quality_flags(ligand()).value
    columns(clean, [("atom", U32), ("issue", U32)])
    assert len(clean["atom"]) == 0


def test_signatures_and_argument_errors():
    expected = {
        V.bond_length_deviations: "(structure, *, tolerance, policy=None, context=None)",
        V.ligand_geometry: "(structure, *, tolerance, policy=None, context=None)",
        V.cis_peptides: "(structure, *, threshold_degrees, policy=None, context=None)",
        V.quality_flags: "(structure, *, policy=None, context=None)",
        V.valence: "(structure, *, policy=None, context=None)",
        V.planarity: "(structure, *, max_deviation, policy=None, context=None)",
        V.completeness: "(structure, *, policy=None, context=None)",
    }
    for function, signature in expected.items():
        assert untyped(first_line(function)) == untyped(function.__name__ + signature), function.__name__
        assert re.search(r"\) -> korvalin\.Analysis\[[\w.\[\]]+\]$", first_line(function)), function.__name__
    assert "`residue` (the second of the pair)" in V.cis_peptides.__doc__
    with pytest.raises(TypeError):
        V.bond_length_deviations(ligand())
    with pytest.raises(TypeError, match="structure"):
        V.quality_flags("not a structure")
    with pytest.raises(TypeError, match="tolerance"):
        V.ligand_geometry(ligand(), tolerance="wide")
    with pytest.raises(TypeError, match="policy"):
        V.valence(ligand(), policy=3)


def test_existing_checks_give_tables():
    s = ligand()
    columns(V.valence(s).value, [("atom", U32), ("bonds", U32), ("maximum", U32)])
    columns(V.planarity(s, max_deviation=0.1).value, [("residue", U32), ("deviation", F64)])
    assert V.cis_peptides(s, threshold_degrees=30.0).status == "complete"
    bare = korvalin.read(pdb([atom_line(1, "CA", "ALA", "A", 1, (0.0, 0.0, 0.0), "C")]), format="pdb",
                         options=korvalin.ReadOptions(perceive=False))
    with pytest.raises(errors.KorvalinError) as info:
        V.cis_peptides(bare, threshold_degrees=30.0)
    assert info.value.code == "KORVALIN-E4003"  # no polymer atom roles without the read's enrichment
    assert isinstance(V.completeness(s).value, list)


def b_structure(values):
    lines = [with_b(atom_line(i + 1, "C1", "LIG", "A", i + 1, (3.0 * i, 0.0, 0.0), "C", record="HETATM"), v)
             for i, v in enumerate(values)]
    return korvalin.read(pdb(lines), format="pdb")


def test_b_factor_distribution_dictionary():
    s = b_structure([10.0, 20.0, 30.0, 40.0])
    value = V.b_factor_distribution(s, outlier_standard_deviations=1.0).value
    assert list(value) == ["intended", "assessed", "mean", "variance", "standard_deviation", "minimum", "median",
                           "maximum", "outliers"]
    assert (value["intended"], value["assessed"]) == (4, 4)
    assert (value["mean"], value["variance"], value["median"]) == (25.0, 125.0, 25.0)
    columns(value["outliers"], [("atom", U32), ("value", F64), ("z_score", F64)])
    assert value["outliers"]["atom"].tolist() == [0, 3]

    picked = V.b_factor_distribution(s, outlier_standard_deviations=1.0, selection=s.select("index 1:2")).value
    assert (picked["intended"], picked["mean"]) == (2, 25.0)
    assert len(picked["outliers"]["atom"]) == 0

    with pytest.raises(errors.GeometryError) as info:
        V.b_factor_distribution(s, outlier_standard_deviations=-1.0)
    assert info.value.code == "KORVALIN-E5101"
    assert printed.message(info.value) == "B-factor z-score threshold must be finite and non-negative"
    with pytest.raises(TypeError, match="outlier_standard_deviations"):
        V.b_factor_distribution(s, outlier_standard_deviations="three")
    with pytest.raises(TypeError, match="selection"):
        V.b_factor_distribution(s, outlier_standard_deviations=1.0, selection=[0, 1])


def test_altloc_occupancy_sums_dictionary():
    lines = [
        atom_line(1, "CA", "SER", "A", 1, (0.0, 0.0, 0.0), "C", altloc="A", occupancy=0.6),
        atom_line(2, "CA", "SER", "A", 1, (0.2, 0.0, 0.0), "C", altloc="B", occupancy=0.4),
        atom_line(3, "CB", "SER", "A", 1, (1.5, 0.0, 0.0), "C", altloc="A", occupancy=0.5),
        atom_line(4, "CB", "SER", "A", 1, (1.7, 0.0, 0.0), "C", altloc="B", occupancy=0.5),
    ]
    s = korvalin.read(pdb(lines), format="pdb")
    value = V.altloc_occupancy_sums(s, expected_sum=1.0, tolerance=0.0).value
    assert list(value) == ["intended", "assessed", "records"]
    assert (value["intended"], value["assessed"]) == (4, 4), "without a policy every altloc is kept"
    first, second = value["records"]
    assert list(first) == ["residue", "atom_name", "alternatives", "assessed", "occupancy_sum", "issue"]
    assert (first["atom_name"], first["occupancy_sum"], first["issue"]) == ("CA", 1.0000000298023224, "sum_mismatch")
    assert (second["atom_name"], second["occupancy_sum"], second["issue"]) == ("CB", 1.0, None)
    assert V.altloc_occupancy_sums(s, expected_sum=1.0, tolerance=0.000001).value["records"][0]["issue"] is None

    with pytest.raises(errors.GeometryError) as info:
        V.altloc_occupancy_sums(s, expected_sum=1.0, tolerance=float("nan"))
    assert printed.message(info.value) == "alternate occupancy controls must be finite with non-negative tolerance"
    with pytest.raises(errors.PolicyError) as info:
        V.altloc_occupancy_sums(s, expected_sum=1.0, tolerance=0.0,
                                policy=Policy(altloc="keep-all", identifiers="explicit"))
    assert printed.message(info.value) == "alternate occupancy validation requires label or auth atom names"
