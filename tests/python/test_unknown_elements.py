"""Atoms whose file gives no element: what the read takes from their names, and
what analyses and selections do with atoms whose element stays unknown.

Read with missing_element="preserve_unknown" (or where the name names no
element), such atoms have element 0: every analysis below either counts them
as missing (partial, with a finding) or refuses, and both name the remedy.
"""

import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, mda_file, pdb, read_atoms

A = korvalin.analysis
V = korvalin.validation
BARE = korvalin.ReadOptions(missing_element="preserve_unknown")
INFER = korvalin.ReadOptions()
REMEDY = ('fill in the element column of these atoms, or read the file with the default '
          'ReadOptions(missing_element="infer_from_atom_name") where their names give an element')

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


def peptide(options=BARE):
    return korvalin.read(peptide_text(), format="pdb", options=options)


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


def test_the_element_finding_says_what_was_done():
    _, findings = korvalin.read_with_diagnostics(peptide_text(), format="pdb")
    assert str(findings[0]) == ('warning[KORVALIN-W3203]: element inferred from the atom name '
                                '(atom name: "N", inferred: "N")')
    _, findings = korvalin.read_with_diagnostics(peptide_text(), format="pdb", options=BARE)
    assert str(findings[0]) == ('warning[KORVALIN-W3203]: no element is given; it is left unknown, as '
                                'missing_element="preserve_unknown" asks (atom name: "N", inferred: "")')


# A simulation box as CHARMM and Amber write it, without element columns: a
# peptide whose four-character hydrogen names start in column 13, a TIP4P
# water with its OM site, an OPC water with its EPW site, a sodium and a
# chloride under their force-field names.
MD_BOX = [
    ("N", "ALA", 1), ("HT1", "ALA", 1), ("CA", "ALA", 1), ("HA", "ALA", 1), ("CB", "ALA", 1), ("HB1", "ALA", 1),
    ("C", "ALA", 1), ("O", "ALA", 1), ("N", "THR", 2), ("HN", "THR", 2), ("CA", "THR", 2), ("CG2", "THR", 2),
    ("HG21", "THR", 2), ("HG22", "THR", 2), ("OG1", "THR", 2), ("HG1", "THR", 2),
    ("OH2", "TIP", 3), ("H1", "TIP", 3), ("H2", "TIP", 3), ("OM", "TIP", 3),
    ("O", "WAT", 4), ("H1", "WAT", 4), ("H2", "WAT", 4), ("EPW", "WAT", 4),
    ("SOD", "SOD", 5), ("CLA", "CLA", 6),
]


def md_box():
    return pdb([atom_line(i + 1, name, res, "A", seq, (1.5 * i, 0.0, 0.0), "")
                for i, (name, res, seq) in enumerate(MD_BOX)])


def test_a_simulation_box_without_elements_takes_them_from_the_names():
    s, findings = korvalin.read_with_diagnostics(md_box(), format="pdb")
    elements = [a.element for a in s.atoms]
    assert elements == ["N", "H", "C", "H", "C", "H", "C", "O", "N", "H", "C", "C", "H", "H", "O", "H",
                        "O", "H", "H", "", "O", "H", "H", "", "Na", "Cl"]
    # Every name beginning with H is a hydrogen; the two virtual sites are no atoms.
    named_h = [i for i, (name, _, _) in enumerate(MD_BOX) if name.startswith("H")]
    with pytest.warns(errors.QueryWarning) as caught:
        hydrogens = s.select("hydrogen")
    assert hydrogens.indices.tolist() == named_h
    assert [str(w.message).split(":")[0] for w in caught] == ["note[KORVALIN-W6004]"]
    assert "2 atoms of unknown element were judged by element" in str(caught[0].message)
    sites = [f for f in findings if f.context.get("atom name") in ("OM", "EPW")]
    assert [f.message for f in sites] == [
        "a virtual site (an extra point or lone pair, no atom) has no element; it is left unknown"] * 2
    assert sum(f.code == "KORVALIN-W3203" for f in findings) == len(MD_BOX)
    # Selections that do not judge by element give no such warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(s.select("resname ALA")) == 8
        assert len(s.select("resname ALA and hydrogen")) == 3
        assert len(s.select("heavy and resname ALA")) == 5

    bare = korvalin.read(md_box(), format="pdb", options=BARE)
    assert {a.element for a in bare.atoms} == {""}
    with pytest.warns(errors.QueryWarning, match=f"^note\\[KORVALIN-W6004\\]: {len(MD_BOX)} atoms of unknown "):
        assert len(bare.select("not hydrogen")) == len(MD_BOX)


def test_a_simulation_file_without_elements():
    path = mda_file("adk_open.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    clashes = V.clashes(korvalin.read(path, options=BARE))
    assert clashes.status == "partial" and (clashes.coverage.used, clashes.coverage.missing) == (0, 3341)
    assert any(REMEDY in w for w in clashes.warnings)
    structure = korvalin.read(path)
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
            b"ATOM      2  CA  LYS     1      23.511  36.624  13.797  0.1000 abc\nEND\n", 1),
], ids=["pdb", "pqr"])
def test_a_failed_read_without_elements_reports_every_element_finding(fmt, text, elementless):
    # `read` keeps no findings of a read that succeeds, but one that fails
    # gives the same findings as read_with_diagnostics, the per-atom element
    # findings among them (none for the PQR line left out for its radius).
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


def test_an_error_after_the_finding_ceiling_is_the_one_raised():
    # 10,000 element findings fill the collection before the one bad line: the
    # read fails with the line's error, not under the name of a warning.
    lines = [atom_line(i + 1, "CA", "ALA", "A", i % 9999 + 1, (i * 0.01, 0.0, 0.0), "") for i in range(10_005)]
    lines.append(atom_line(10_006, "CA", "ALA", "A", 999, (0.0, 0.0, 0.0), "").replace("   0.000", "   x.xxx", 1))
    text = pdb(lines)
    with pytest.raises(errors.ParseError) as failed:
        korvalin.read(text, format="pdb")
    assert failed.value.code == "KORVALIN-E1202"
    assert failed.value.findings[0].message == "a coordinate could not be read"
    assert failed.value.findings[0].span[0] == text.index(lines[-1].encode())


def test_the_summary_counts_every_dropped_element_finding_of_a_real_file():
    # cobrotoxin.pdb has no element column: one element finding per atom, of
    # which the read keeps 10,000; the summary counts the rest, not 1.
    path = mda_file("cobrotoxin.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data not installed")
    structure, findings = korvalin.read_with_diagnostics(str(path))
    summary = findings[-1]
    assert summary.code == "KORVALIN-W1901"
    kept = sum(f.code == "KORVALIN-W3203" for f in findings)
    assert int(summary.context["retained"]) == len(findings) - 1
    assert kept + int(summary.context["suppressed"]) == structure.atom_count == 19_385
