"""korvalin.validation: the built-in reference scorings and ValidationReport.

Every table is written by the test from invented values (builtin_tables)."""

import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import korvalin
from korvalin import errors, _testing
from builtin_tables import chi_table, geometry_table, nucleic_table, rama_container, rotamer_container, save
from structure_text import atom_line, pdb
from untyped import first_line, untyped

V = korvalin.validation
U8, U32, F32 = np.dtype("uint8"), np.dtype("uint32"), np.dtype("float32")

PROTEIN_ARRAYS = [("phi", F32), ("psi", F32), ("omega", F32), ("chi", F32), ("rama_category", U8),
                  ("rama_density", F32), ("rama_class", U8), ("rotamer_class", U8), ("omega_class", U8)]
PROTEIN_COUNTS = ["rama_evaluated", "rama_favoured", "rama_allowed", "rama_outliers", "rotamer_evaluated",
                  "rotamer_favoured", "rotamer_allowed", "rotamer_outliers", "omega_evaluated", "cis_peptides",
                  "twisted_peptides"]
NUCLEIC_ARRAYS = [("nu", F32), ("pucker_phase", F32), ("pucker_amplitude", F32), ("pucker_class", U8),
                  ("torsions", F32), ("suite_flags", U8), ("suite_class", U8)]
NUCLEIC_COUNTS = ["pucker_evaluated", "c3_endo", "c2_endo", "other_pucker", "suite_evaluated", "suite_flagged"]
GEOMETRY_ARRAYS = [("outlier_residue", U32), ("outlier_z", F32), ("outlier_observed", F32),
                   ("outlier_expected", F32), ("outlier_is_angle", U8), ("worst_bond_z", F32),
                   ("worst_angle_z", F32)]
IDENTITY_KEYS = ["name", "version", "source", "licence"]


# ---- structures -----------------------------------------------------------------------

def place(a, b, c, length, angle, torsion):
    """The atom `length` from c, at `angle` degrees to b and `torsion` about b-c from a."""
    a, b, c = (np.asarray(p, dtype=float) for p in (a, b, c))
    bc = (c - b) / np.linalg.norm(c - b)
    n = np.cross(b - a, bc)
    n /= np.linalg.norm(n)
    m = np.cross(n, bc)
    angle, torsion = math.radians(angle), math.radians(torsion)
    d = (-length * math.cos(angle), length * math.sin(angle) * math.cos(torsion),
         length * math.sin(angle) * math.sin(torsion))
    return c + d[0] * bc + d[1] * m + d[2] * n


def peptide(residues, phi, psi, omega, chi1=-60.0):
    """A chain A of residue names with the given backbone torsions (phi[0] and
    omega[0] unused); CB on every residue but GLY, OG on SER at chi1."""
    n, ca = np.zeros(3), np.array([1.458, 0.0, 0.0])
    c = place([0.0, 1.0, 0.0], n, ca, 1.525, 111.2, -60.0)
    lines = []
    for i, name in enumerate(residues):
        if i:
            n_next = place(n, ca, c, 1.329, 116.2, psi[i - 1])
            ca_next = place(ca, c, n_next, 1.458, 121.7, omega[i])
            c = place(c, n_next, ca_next, 1.525, 111.2, phi[i])
            n, ca = n_next, ca_next
        atoms = [("N", n, "N"), ("CA", ca, "C"), ("C", c, "C"), ("O", place(n, ca, c, 1.231, 120.5, psi[i] + 180), "O")]
        if name != "GLY":
            cb = place(c, n, ca, 1.53, 110.5, -122.5)
            atoms.append(("CB", cb, "C"))
            if name == "SER":
                atoms.append(("OG", place(n, ca, cb, 1.417, 111.1, chi1), "O"))
        for atom, xyz, element in atoms:
            lines.append(atom_line(len(lines) + 1, atom, name, "A", i + 1, tuple(xyz), element))
    return korvalin.read(pdb(lines), format="pdb")


PEPTIDE = dict(residues=["ALA", "SER", "GLY", "PRO", "ALA"], phi=[0, -60, 80, -70, -100],
               psi=[140, -40, 10, 150, 0], omega=[0, 180, 175, 5, 180])


def ligand_pair(apart=2.0):
    """Two carbons, each a ligand of its own, `apart` angstrom from each other."""
    lines = [atom_line(k + 1, "C1", "LIG", "A", k + 1, (k * apart, 0.0, 0.0), "C", record="HETATM") for k in range(2)]
    return korvalin.read(pdb(lines), format="pdb")


def nucleotide():
    """One adenosine sugar: a pentagon of ring atoms with C2' lifted 0.5 angstrom."""
    ring = ["C1'", "C2'", "C3'", "C4'", "O4'"]
    lines = []
    for k, name in enumerate(ring):
        angle = 2 * math.pi * k / 5
        xyz = (1.2 * math.cos(angle), 1.2 * math.sin(angle), 0.5 if name == "C2'" else 0.0)
        lines.append(atom_line(k + 1, name, "A", "A", 1, xyz, name[0]))
    return korvalin.read(pdb(lines), format="pdb")


def empty_structure():
    return _testing.atom_table_structure(0, 1, False, {})


def arrays_of(report, expected):
    assert list(report.arrays) == [name for name, _ in expected]
    for name, dtype in expected:
        assert report.arrays[name].dtype == dtype, name


def identities(report):
    assert all(list(entry) == IDENTITY_KEYS for entry in report.tables)
    return [entry["name"] for entry in report.tables]


@pytest.fixture
def protein_tables(tmp_path):
    return dict(
        rama_table=save(tmp_path, "grids.rama", rama_container()),
        rotamer_table=save(tmp_path, "rotamers.rotamer", rotamer_container({"ser": ([(36, 0)], [(36, 2)])})),
        chi_table=save(tmp_path, "chis.chi", chi_table({"SER": ("ser", ["N CA CB OG"])})),
    )


# ---- protein_conformation -----------------------------------------------------------------

def test_protein_report_columns_counts_and_tables(protein_tables):
    report = V.protein_conformation(peptide(**PEPTIDE), **protein_tables)
    assert report.check == "protein" and repr(report) == 'ValidationReport(check="protein")'
    arrays_of(report, PROTEIN_ARRAYS)
    a = report.arrays
    assert a["phi"].shape == (5,) and a["chi"].shape == (5, 4)
    assert math.isnan(a["phi"][0]) and math.isnan(a["omega"][0]) and math.isnan(a["psi"][4])
    assert a["phi"][1:].tolist() == pytest.approx([-60, 80, -70, -100], abs=0.1)
    assert a["omega"][3] == pytest.approx(5, abs=0.1)
    assert a["chi"][1, 0] == pytest.approx(-60, abs=0.1) and np.isnan(a["chi"][1, 1:]).all()
    assert a["rama_category"].tolist() == [255, 0, 1, 3, 255]
    assert a["rama_class"].tolist() == [255, 2, 2, 2, 255]
    assert a["omega_class"].tolist() == [255, 0, 0, 1, 0]
    assert a["rotamer_class"].tolist() == [255, 2, 255, 255, 255]
    assert list(report.summary) == PROTEIN_COUNTS
    assert report.summary == dict(zip(PROTEIN_COUNTS, [3, 3, 0, 0, 1, 1, 0, 0, 4, 1, 0]))
    assert identities(report) == ["invented-rama", "invented-rotamer", "invented-chi"]
    assert report.tables[0] == {"name": "invented-rama", "version": "1", "source": "invented for tests",
                                "licence": "none"}


def test_report_hands_out_its_own_containers(protein_tables):
    report = V.protein_conformation(peptide(**PEPTIDE), **{k: pathlib.Path(v) for k, v in protein_tables.items()})
    assert report["phi"] is report.arrays["phi"]
    assert report.arrays is report.arrays and report.summary is report.summary and report.tables is report.tables
    report.summary["extra"] = 1
    assert report.summary["extra"] == 1
    with pytest.raises(errors.KorvalinKeyError, match="^no array named `rama_evaluated`$"):
        report["rama_evaluated"]
    del report.arrays["phi"]
    with pytest.raises(errors.KorvalinKeyError, match="^no array named `phi`$"):
        report["phi"]
    with pytest.raises(TypeError) as info:
        report[0]
    assert info.value.__notes__ == ["while processing 'name'"]
    with pytest.raises(TypeError):
        V.ValidationReport()


def test_protein_without_amino_acids_is_all_unscored(protein_tables):
    report = V.protein_conformation(ligand_pair(), **protein_tables)
    a = report.arrays
    assert a["chi"].shape == (2, 4)
    for name in ("phi", "psi", "omega", "chi", "rama_density"):
        assert np.isnan(a[name]).all(), name
    for name in ("rama_category", "rama_class", "rotamer_class", "omega_class"):
        assert a[name].tolist() == [255, 255], name
    assert set(report.summary.values()) == {0} and len(report.tables) == 3


def test_empty_structures_give_empty_matrices(tmp_path, protein_tables):
    protein = V.protein_conformation(empty_structure(), **protein_tables)
    assert protein.arrays["chi"].shape == (0, 4) and protein.arrays["phi"].shape == (0,)
    assert set(protein.summary.values()) == {0}
    nucleic = V.nucleic_conformation(empty_structure(), nucleic_table=save(tmp_path, "p.nucleic", nucleic_table()))
    assert nucleic.arrays["nu"].shape == (0, 5) and nucleic.arrays["torsions"].shape == (0, 7)
    assert nucleic.arrays["nu"].dtype == F32 and set(nucleic.summary.values()) == {0}


@pytest.mark.parametrize("table, cls, code, text", [
    ("no-such-rama-table", errors.ResourceError, "KORVALIN-E7102", "^no ramachandran table: .* rama_table=\\.\\.\\."),
    ("missing/grids.rama", errors.KorvalinIOError, "KORVALIN-E7101", "^cannot read missing/grids.rama"),
    # An undecodable byte of the path (kept as an escape in the str) reads as U+FFFD.
    ("missing/\udcff.rama", errors.KorvalinIOError, "KORVALIN-E7101", "^cannot read missing/\ufffd.rama"),
])
def test_protein_table_errors_are_the_stores(protein_tables, table, cls, code, text):
    with pytest.raises(cls, match=text) as info:
        V.protein_conformation(peptide(**PEPTIDE), **{**protein_tables, "rama_table": table})
    assert info.value.code == code


def test_damaged_container_raises_the_decoders_error(tmp_path, protein_tables):
    bad = save(tmp_path, "bad.rama", rotamer_container({}))
    with pytest.raises(errors.KorvalinError, match="not a table of this kind"):
        V.protein_conformation(peptide(**PEPTIDE), **{**protein_tables, "rama_table": bad})


def test_profile_without_a_ramachandran_table(tmp_path):
    # A fresh interpreter, so that the process-wide store reads this empty data directory.
    script = (
        "import korvalin\n"
        "from test_validation_builtin import peptide, PEPTIDE\n"
        "try:\n"
        "    korvalin.validation.protein_conformation(peptide(**PEPTIDE))\n"
        "except korvalin.errors.KorvalinError as e:\n"
        "    print(e.code, type(e).__name__)\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "KORVALIN_PROFILE"}
    env["KORVALIN_DATA_DIR"] = str(tmp_path)
    env["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["KORVALIN-E7102", "ResourceError"]


# ---- geometry_z ---------------------------------------------------------------------------

@pytest.fixture
def geometry_path(tmp_path):
    return save(tmp_path, "targets.geometry", geometry_table([
        ("bond", "SER", "CA-CB", 1.43, 0.02),
        ("angle", "SER", "N-CA-CB", 110.5, 2.0),
        ("link", "*", "C-N", 1.329, 0.01),
    ]))


def test_geometry_report(geometry_path):
    report = V.geometry_z(peptide(**PEPTIDE), geometry_table=geometry_path, chi_table="not a table at all")
    assert report.check == "geometry-z"
    arrays_of(report, GEOMETRY_ARRAYS)
    a = report.arrays
    assert a["outlier_residue"].tolist() == [1] and a["outlier_is_angle"].tolist() == [0]
    assert a["outlier_z"][0] == pytest.approx(5.0, abs=0.1)
    assert (a["outlier_observed"][0], a["outlier_expected"][0]) == pytest.approx((1.53, 1.43), abs=0.002)
    assert a["worst_bond_z"].shape == (5,) and a["worst_bond_z"][1] == pytest.approx(5.0, abs=0.1)
    assert np.isnan(a["worst_angle_z"][[0, 2, 3, 4]]).all()
    s = report.summary
    assert list(s) == ["bond_count", "angle_count", "bond_rmsz", "angle_rmsz", "outliers", "cutoff"]
    assert (s["bond_count"], s["angle_count"], s["outliers"], s["cutoff"]) == (5, 1, 1, 4.0)
    assert identities(report) == ["invented-geometry"]
    with pytest.raises(errors.KorvalinKeyError, match="^no array named `outliers`$"):
        report["outliers"]

    wide = V.geometry_z(peptide(**PEPTIDE), cutoff=6, geometry_table=geometry_path)
    assert wide.summary["outliers"] == 0 and wide.summary["cutoff"] == 6.0
    assert all(wide.arrays[name].shape == (0,) for name, _ in GEOMETRY_ARRAYS[:5])


@pytest.mark.parametrize("cutoff", [0, -1, math.inf, math.nan, 0.0])
def test_geometry_cutoff_must_be_finite_and_positive(geometry_path, cutoff):
    with pytest.raises(errors.KorvalinValueError, match="^cutoff must be finite and positive$"):
        V.geometry_z(peptide(**PEPTIDE), cutoff=cutoff, geometry_table=geometry_path)


# ---- nucleic_conformation -----------------------------------------------------------------

def test_nucleic_report(tmp_path):
    # C3'-endo phase window wraps through everything but (349, 350).
    policy = save(tmp_path, "p.nucleic", nucleic_table(c3_endo_phase=(350, 349), c2_endo_phase=(349.5, 349.6)))
    report = V.nucleic_conformation(nucleotide(), nucleic_table=policy)
    assert repr(report) == 'ValidationReport(check="nucleic-conformation")'
    arrays_of(report, NUCLEIC_ARRAYS)
    a = report.arrays
    assert a["nu"].shape == (1, 5) and a["torsions"].shape == (1, 7) and not np.isnan(a["nu"]).any()
    assert a["pucker_class"].tolist() == [0] and 0 <= a["pucker_phase"][0] < 360
    assert list(report.summary) == NUCLEIC_COUNTS
    suite = a["suite_class"]
    assert report.summary == {"pucker_evaluated": 1, "c3_endo": 1, "c2_endo": 0, "other_pucker": 0,
                              "suite_evaluated": int((suite != 255).sum()), "suite_flagged": int((suite == 1).sum())}
    assert identities(report) == ["invented-nucleic"]

    protein = V.nucleic_conformation(peptide(**PEPTIDE), nucleic_table=policy)
    assert protein.arrays["pucker_class"].tolist() == [255] * 5 and np.isnan(protein.arrays["torsions"]).all()
    assert set(protein.summary.values()) == {0}


# ---- clashscore ---------------------------------------------------------------------------

def test_clashscore_report_and_policy():
    report = V.clashscore(ligand_pair())
    assert report.check == "clashscore"
    arrays_of(report, [("residue_clashes", U32)])
    assert report.arrays["residue_clashes"].tolist() == [1, 1]
    s = report.summary
    assert list(s) == ["score", "clashes", "atoms", "worst_overlap", "hydrogen_aware", "tolerance", "polar_margin"]
    assert (s["score"], s["clashes"], s["atoms"], s["hydrogen_aware"]) == (500.0, 1, 2, False)
    assert s["worst_overlap"] == pytest.approx(1.4, abs=1e-6)
    assert s["tolerance"] == 0.4000000059604645 and s["polar_margin"] == 0.6000000238418579
    (policy,) = report.tables
    assert list(policy) == IDENTITY_KEYS
    assert (policy["name"], policy["version"], policy["licence"]) == ("clashscore-policy", "korvalin-1",
                                                                      "not applicable")
    assert policy["source"].startswith("radii=") and " (source: " in policy["source"]
    assert policy["source"].endswith(" tolerance=0.4 polar_margin=0.6 hydrogen_aware=false")

    relaxed = V.clashscore(ligand_pair(), tolerance=1, hydrogens="ignore")
    assert relaxed.summary["tolerance"] == 1.0 and relaxed.summary["clashes"] == 1
    assert V.clashscore(ligand_pair(), tolerance=1.5).summary["score"] == 0.0


@pytest.mark.parametrize("word", ["Auto", "IGNORE", "", "auto "])
def test_clashscore_hydrogens_word_is_exact(word):
    with pytest.raises(errors.KorvalinValueError, match="^hydrogens must be `auto` or `ignore`$"):
        V.clashscore(ligand_pair(), hydrogens=word)


@pytest.mark.parametrize("call, name", [
    (lambda s: V.clashscore(s, tolerance=None), "tolerance"),
    (lambda s: V.clashscore(s, radii=5), "radii"),
    (lambda s: V.clashscore(s, hydrogens=None), "hydrogens"),
    # Arguments are read before the options are checked.
    (lambda s: V.clashscore(s, hydrogens="Auto", context=3), "context"),
    (lambda s: V.clashscore("structure"), "structure"),
    (lambda s: V.geometry_z(s, cutoff=None), "cutoff"),
    (lambda s: V.geometry_z(s, cutoff=0, geometry_table=3), "geometry_table"),
    (lambda s: V.nucleic_conformation(s, nucleic_table=b"p.nucleic"), "nucleic_table"),
    (lambda s: V.protein_conformation(s, chi_table=1.5), "chi_table"),
])
def test_argument_errors_name_the_parameter(call, name):
    with pytest.raises(TypeError) as info:
        call(ligand_pair())
    assert info.value.__notes__ == [f"while processing '{name}'"]


def test_signatures():
    expected = {
        V.clashscore: '(structure, *, tolerance=0.4, radii=None, hydrogens="auto", polar_margin=0.6, context=None)',
        V.geometry_z: "(structure, *, cutoff=4.0, geometry_table=None, chi_table=None, context=None)",
        V.nucleic_conformation: "(structure, *, nucleic_table=None, context=None)",
        V.protein_conformation: "(structure, *, rama_table=None, rotamer_table=None, chi_table=None, context=None)",
    }
    for function, signature in expected.items():
        assert untyped(first_line(function)) == untyped(function.__name__ + signature), function.__name__
        assert first_line(function).endswith(") -> korvalin.validation.ValidationReport")
    assert V.ValidationReport.__doc__ == "Results of one built-in check: per-residue arrays, counts and provenance."


def test_a_stored_table_edited_after_it_was_stored_is_refused(tmp_path):
    # A table fetch stored records the digest of its rows: one edited since is
    # never used as the table its headers name.
    import hashlib

    rows = [("bond", "SER", "CA-CB", 1.43, 0.02), ("link", "*", "C-N", 1.329, 0.01)]
    text = geometry_table(rows).decode()
    body = "".join("\t".join(str(field) for field in row) + "\n" for row in rows)
    recorded = "# rows-sha256: " + hashlib.sha256(body.encode()).hexdigest() + "\n"
    intact = save(tmp_path, "intact.geometry", (recorded + text).encode())
    assert V.geometry_z(peptide(**PEPTIDE), geometry_table=intact, chi_table="none").check == "geometry-z"
    edited = save(tmp_path, "edited.geometry", (recorded + text.replace("1.43", "9.99")).encode())
    with pytest.raises(errors.SchemaError, match="its rows differ from the rows-sha256 it records") as info:
        V.geometry_z(peptide(**PEPTIDE), geometry_table=edited, chi_table="none")
    assert info.value.code == "KORVALIN-E2201"
