"""Analyses that need an atom's element, on atoms whose file gives none.

Read with the default missing-element decision, such atoms have element 0:
every analysis below either counts them as missing (partial, with a finding)
or refuses, and both name the read option that infers elements from names.
"""

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, mda_file, pdb, read_atoms

A = korvalin.analysis
V = korvalin.validation
INFER = korvalin.ReadOptions(missing_element="infer_from_atom_name")
REMEDY = 'read the file with ReadOptions(missing_element="infer_from_atom_name") to infer elements from the atom names'

# An alanine and a glycine with their hydrogens, written without element columns.
PEPTIDE = [
    ("N", "ALA", "A", 1, (0.000, 0.000, 0.000)), ("H", "ALA", "A", 1, (-0.500, -0.800, 0.000)),
    ("CA", "ALA", "A", 1, (1.458, 0.000, 0.000)), ("HA", "ALA", "A", 1, (1.800, -0.500, 0.900)),
    ("CB", "ALA", "A", 1, (1.988, -0.773, -1.199)), ("C", "ALA", "A", 1, (2.009, 1.420, 0.000)),
    ("O", "ALA", "A", 1, (1.251, 2.390, 0.000)), ("N", "GLY", "A", 2, (3.332, 1.536, 0.000)),
    ("H", "GLY", "A", 2, (3.900, 0.700, 0.000)), ("CA", "GLY", "A", 2, (3.988, 2.839, 0.000)),
    ("C", "GLY", "A", 2, (5.504, 2.693, 0.000)), ("O", "GLY", "A", 2, (6.063, 1.596, 0.000)),
]


def peptide_text():
    return pdb([atom_line(i + 1, name, res, chain, seq, xyz, "") for i, (name, res, chain, seq, xyz) in
                enumerate(PEPTIDE)])


def peptide(**options):
    return korvalin.read(peptide_text(), format="pdb", **options)


def missing_all(analysis):
    assert analysis.status == "partial"
    assert (analysis.coverage.used, analysis.coverage.missing) == (0, len(PEPTIDE))
    assert f"note[KORVALIN-W6004]: {len(PEPTIDE)} atoms of unknown element were left out, so the result is partial; " \
           f"{REMEDY}" in analysis.warnings


def test_clashes_on_a_file_without_elements_are_partial_and_name_the_remedy():
    missing_all(V.clashes(peptide()))
    inferred = V.clashes(peptide(options=INFER))
    assert inferred.status == "complete" and inferred.coverage.missing == 0 and inferred.warnings == []


@pytest.mark.parametrize("run", [
    lambda s: V.valence(s),
    lambda s: V.bond_length_deviations(s, tolerance=0.2),
    lambda s: A.sasa(s),
], ids=["valence", "bond_length_deviations", "sasa"])
def test_checks_by_element_count_atoms_of_unknown_element_as_missing(run):
    missing_all(run(peptide()))
    assert run(peptide(options=INFER)).status == "complete"


@pytest.mark.parametrize("run", [
    lambda s: V.clashscore(s),
    lambda s: A.residue_sasa(s),
    lambda s: A.surface_contacts(s, tolerance=0.5, probe=1.4, surface_density=2.0, minimum_area=0.1),
    lambda s: s.infer_bonds(),
], ids=["clashscore", "residue_sasa", "surface_contacts", "infer_bonds"])
def test_analyses_that_cannot_do_without_elements_refuse(run):
    with pytest.raises(errors.ConversionError) as info:
        run(peptide())
    assert info.value.code == "KORVALIN-E4003"
    first = str(info.value).splitlines()[0]
    assert first == f"{len(PEPTIDE)} atoms have an unknown element, which this analysis needs; {REMEDY}"
    run(peptide(options=INFER))


def test_pore_profile_refuses_atoms_without_a_radius_by_element():
    options = dict(axis_origin=[0, 0, 0], axis_direction=[0, 0, 1], start=-2, end=2, samples=3, search_radius=5,
                   grid_spacing=0.5)
    with pytest.raises(errors.ConversionError, match=REMEDY.replace("(", "\\(").replace(")", "\\)")):
        A.pore_profile(peptide(), **options)
    assert len(A.pore_profile(peptide(options=INFER), **options).value) == 3


def test_hydrogen_decisions_over_atoms_of_unknown_element():
    bare = peptide()
    # A run that measures hydrogens cannot tell that there are none.
    hbonds = A.hydrogen_bonds(bare)
    assert hbonds.status == "indeterminate"
    assert hbonds.indeterminacy == ("the input models no hydrogen atoms, which this analysis measures; "
                                    f"{len(PEPTIDE)} atoms of unknown element may be hydrogens: {REMEDY}")
    # The hydrogen filter cannot remove hydrogens it cannot see.
    exclude = korvalin.AnalysisPolicy(hydrogens="exclude")
    contacts = A.contacts(bare, 4.0, policy=exclude)
    assert contacts.status == "partial"
    assert contacts.warnings == [f"note[KORVALIN-W6004]: {len(PEPTIDE)} atoms of unknown element were kept, as no "
                                 f"hydrogen among them can be told apart, so the result is partial; {REMEDY}"]
    assert A.contacts(peptide(options=INFER), 4.0, policy=exclude).status == "complete"


def test_a_water_box_has_no_complete_answer_of_nan():
    waters = read_atoms([("O", "HOH", "A", k + 1, (3.1 * k, 0.0, 0.0), "O") for k in range(4)])
    default = A.sasa(waters)
    assert default.status == "partial" and np.isnan(default.value).all()
    assert (default.coverage.used, default.coverage.missing) == (0, 4)
    measured = A.sasa(waters, hetero="all")
    assert measured.status == "complete" and np.isfinite(measured.value).all()


def test_the_element_finding_shows_what_was_inferred():
    _, findings = korvalin.read_with_diagnostics(peptide_text(), format="pdb")
    assert str(findings[0]) == ('warning[KORVALIN-W3203]: element inferred from the atom name '
                                '(atom name: "N", inferred: "")')
    _, findings = korvalin.read_with_diagnostics(peptide_text(), format="pdb", options=INFER)
    assert str(findings[0]).endswith('(atom name: "N", inferred: "N")')


def test_a_simulation_file_without_elements():
    path = mda_file("adk_open.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    clashes = V.clashes(korvalin.read(path))
    assert clashes.status == "partial" and (clashes.coverage.used, clashes.coverage.missing) == (0, 3341)
    assert any(REMEDY in w for w in clashes.warnings)
    structure = korvalin.read(path, options=INFER)
    # Names start in column 13 throughout: CA, HG1 and HE1 of the standard
    # residues are carbon and hydrogen, not calcium, mercury and helium.
    assert {a.element for a in structure.atoms} == {"C", "H", "N", "O", "S"}
    inferred = V.clashes(structure)
    assert inferred.status == "complete" and len(inferred.value) == 289
    assert V.clashscore(structure).summary["score"] == pytest.approx(25.74, abs=0.01)


@pytest.mark.parametrize("fmt,text,elementless", [
    ("pdb", pdb([atom_line(1, "N", "ALA", "A", 1, (0.0, 0.0, 0.0), ""),
                 atom_line(2, "CA", "ALA", "A", 1, (1.458, 0.0, 0.0), ""),
                 atom_line(3, "C", "ALA", "A", 1, (2.0, 1.4, 0.0), "").replace("   1    ", "  XX    ")]), 3),
    ("pqr", b"ATOM      1  N   LYS     1      22.511  36.624  13.797  0.1000 1.8240\n"
            b"ATOM      2  CA  LYS     1      23.511  36.624  13.797  0.1000 abc\nEND\n", 2),
], ids=["pdb", "pqr"])
def test_a_failed_read_without_elements_reports_every_element_finding(fmt, text, elementless):
    # `read` keeps no findings of a read that succeeds, but one that fails
    # gives the same findings as read_with_diagnostics, the per-atom element
    # findings among them.
    with pytest.raises(errors.ParseError) as dropped:
        korvalin.read(text, format=fmt)
    with pytest.raises(errors.ParseError) as returned:
        korvalin.read_with_diagnostics(text, format=fmt)
    shown = [str(f) for f in dropped.value.findings]
    assert shown == [str(f) for f in returned.value.findings]
    assert sum("W3203" in f for f in shown) == elementless
    # The same file read in recover mode succeeds either way.
    recover = korvalin.ReadOptions(mode="recover")
    structure, findings = korvalin.read_with_diagnostics(text, format=fmt, options=recover)
    assert korvalin.read(text, format=fmt, options=recover).atom_count == structure.atom_count
    assert sum("W3203" in str(f) for f in findings) == elementless
