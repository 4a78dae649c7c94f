"""analysis.sasa and analysis.residue_sasa: the SASA keywords, the per-atom and per-residue values."""

import json
import struct

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, backbone_chain, mda_file, pdb, read_atoms

import printed

A = korvalin.analysis
Policy = korvalin.AnalysisPolicy


def mda(name):
    path = mda_file(name)
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    return korvalin.read(path)


def parameter(analysis, name):
    text = json.loads(analysis.provenance)["parameter." + name]
    kind, _, bits = text.partition(":")
    return struct.unpack(">d", bytes.fromhex(bits))[0] if kind == "float" else text.partition(":")[2]


def solvated():
    """Three backbone residues, a water over the first N and a two-atom ligand over the last O."""
    atoms = [a + (" ", 1.0, "ATOM") for a in backbone_chain(["ALA", "GLY", "SER"])]
    atoms += [("O", "HOH", "A", 101, (0.0, 0.0, 3.0), "O", " ", 1.0, "HETATM"),
              ("C1", "LIG", "A", 201, (10.8, 1.4, 3.2), "C", " ", 1.0, "HETATM"),
              ("C2", "LIG", "A", 201, (10.8, 2.9, 3.2), "C", " ", 1.0, "HETATM")]
    return read_atoms(atoms)


def three_models():
    lines = []
    for m in range(3):
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [atom_line(i + 1, a[0], a[1], a[2], a[3], (a[4][0] * (1 + m), a[4][1], a[4][2]), a[5])
                  for i, a in enumerate(backbone_chain(["ALA", "GLY"]))]
        lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


# --- the keywords ----------------------------------------------------------


@pytest.mark.parametrize("options, recorded", [
    ({}, {"method": "shrake-rupley:960", "hetero": "none", "metals": "vdw"}),
    (dict(method="lr"), {"method": "lee-richards:20"}),
    (dict(method="lee-richards", n_points=50), {"method": "lee-richards:50"}),
    (dict(method="sr", n_points=65535), {"method": "shrake-rupley:65535"}),
    (dict(hetero=" waters , ions "), {"hetero": "waters,ions"}),
    (dict(hetero="ligands,ions"), {"hetero": "solute"}),
    (dict(hetero="none,waters,ligand,ion"), {"hetero": "all"}),
    (dict(hetero="", metals=" none "), {"hetero": "none", "metals": "none"}),
    (dict(hetero="polymer", metals="vdw"), {"hetero": "none", "metals": "vdw"}),
])
def test_keywords_recorded(options, recorded):
    run = A.sasa(solvated(), **options)
    for name, value in recorded.items():
        assert parameter(run, name) == value
    assert parameter(run, "probe") == 1.4
    assert parameter(run, "radii_table").startswith("bondi ")


@pytest.mark.parametrize("options, message", [
    (dict(method="shrake_rupley"), "unknown SASA method `shrake_rupley`; expected shrake-rupley or lee-richards"),
    (dict(method=" sr"), "unknown SASA method ` sr`; expected shrake-rupley or lee-richards"),
    (dict(method="Shrake-Rupley"), "unknown SASA method `Shrake-Rupley`; expected shrake-rupley or lee-richards"),
    (dict(method=""), "unknown SASA method ``; expected shrake-rupley or lee-richards"),
    (dict(method="bad", n_points=0), "the sample count must be between 1 and 65535"),
    (dict(hetero="waters, metal "),
     "unknown heteroatom class `metal`; expected none, solute, all, or a list of waters, ligands, ions"),
    (dict(metals=""), "unknown metal fallback ``; expected none, vdw or ionic"),
])
def test_bad_words(options, message):
    for front in (A.sasa, A.residue_sasa):
        with pytest.raises(errors.KorvalinValueError) as info:
            front(solvated(), **options)
        assert str(info.value) == message


@pytest.mark.parametrize("options, error", [
    (dict(n_points=65536), OverflowError),
    (dict(n_points=-1), OverflowError),
    (dict(n_points=9.0), TypeError),
    (dict(probe="1.4"), TypeError),
    (dict(radii=__import__("pathlib").Path("bondi")), TypeError),
])
def test_argument_types(options, error):
    with pytest.raises(error) as info:
        A.sasa(solvated(), **options)
    if error is OverflowError:
        assert str(info.value) == "argument 'n_points': out of range integral type conversion attempted"


def test_radius_tables(tmp_path):
    other = tmp_path / "other.txt"
    other.write_text("format: 1\nname: other\nversion: 1\nsource: test\nlicence: MIT\n\nC 1.7\nN 1.55\nO 1.52\n")
    bondi = Policy(vdw_radii="bondi")
    with pytest.raises(errors.PolicyError) as info:
        A.sasa(solvated(), radii=str(other), policy=bondi)
    assert info.value.code == "KORVALIN-E7103"
    # Without a policy the requested table is used as it stands.
    assert parameter(A.sasa(solvated(), radii=str(other)), "radii_table").startswith("other 1 ")
    # The radius table is resolved before the words are read.
    with pytest.raises(errors.ResourceError) as info:
        A.residue_sasa(solvated(), radii="no-such-table", method="bad")
    assert info.value.code == "KORVALIN-E7102"
    with pytest.raises(errors.ResourceError) as info:
        A.sasa(solvated(), policy=Policy(vdw_radii="amber-united"))
    assert info.value.code == "KORVALIN-E7102"
    # The ionic fallback needs an ionic-radius table, which nothing built in supplies.
    with pytest.raises(errors.ResourceError) as info:
        A.sasa(solvated(), metals="ionic")
    assert "ionic-radii" in str(info.value)


def test_negative_probe_fails_in_the_run():
    with pytest.raises(korvalin.errors.KorvalinError) as info:
        A.sasa(solvated(), probe=-1)
    assert "the probe radius must be finite and non-negative" in str(info.value)


# --- sasa ------------------------------------------------------------------


def test_sasa_per_atom():
    s = solvated()
    polymer_only = A.sasa(s).value
    assert polymer_only.dtype == np.float64 and polymer_only.shape == (15,)
    assert not polymer_only.flags.writeable and polymer_only.flags.c_contiguous
    assert np.isnan(polymer_only[12:]).all() and np.isfinite(polymer_only[:12]).all()
    every = A.sasa(s, hetero="all")
    assert np.isfinite(every.value).all()
    # The water over the first N and the ligand over the last O now occlude them.
    assert every.value[0] < polymer_only[0] and every.value[11] < polymer_only[11]
    assert np.isclose(every.value[5], polymer_only[5])
    assert any("occluders" in a or "water" in a for a in every.assumptions + every.warnings)
    with pytest.raises(ValueError):
        polymer_only[0] = 1.0


# --- residue_sasa ----------------------------------------------------------


def test_residue_areas():
    run = A.residue_sasa(solvated(), hetero="waters")
    areas = run.value
    assert type(areas).__name__ == "ResidueAreas" and type(areas).__module__ == "korvalin.analysis"
    assert len(areas) == 4
    assert [len(areas.chain), len(areas.name), len(areas.number), len(areas.atoms)] == [4] * 4
    assert areas.name == ["ALA", "GLY", "SER", "HOH"] and areas.number.tolist() == [1, 2, 3, 101]
    assert areas.number.dtype == np.int32 and areas.atoms.dtype == np.uint64
    assert areas.atoms.tolist() == [4, 4, 4, 1] and areas.excluded_hetero_residues == 1
    assert areas.chain is areas.chain and areas.area is areas.area
    per_atom = A.sasa(solvated(), hetero="waters").value
    assert np.isclose(areas.area[:3].sum() + areas.area[3], np.nansum(per_atom))
    for column in (areas.area, areas.number, areas.atoms):
        with pytest.raises(ValueError):
            column[0] = 0
    with pytest.raises(TypeError):
        type(areas)()
    with pytest.raises(AttributeError):
        areas.skipped_atoms = 3


def test_residue_areas_carry_the_insertion_code():
    # GLY is residue 1A: the same number as ALA 1, told apart by its code.
    lines = [atom_line(i + 1, *a) for i, a in enumerate(backbone_chain(["ALA", "GLY"]))]
    lines = [line[:22] + "   1A" + line[27:] if line[17:20] == "GLY" else line for line in lines]
    areas = A.residue_sasa(korvalin.read(pdb(lines), format="pdb")).value
    assert areas.number.tolist() == [1, 1] and areas.insertion_code == ["", "A"]
    assert areas.name == ["ALA", "GLY"]


def residue_sums(structure, per_atom):
    """The per-atom areas of an analysis summed by residue, keyed as ResidueAreas rows are."""
    sums = {}
    for area, atom in zip(per_atom.value, per_atom.atom_origin):
        if np.isnan(area):
            continue
        r = structure.atoms[int(atom)].residue
        key = (r.chain.auth_label or r.chain.label, r.auth_number, r.insertion_code or "")
        sums[key] = sums.get(key, 0.0) + area
    return sums


def hydrogens_and_conformers():
    """Two residues with their hydrogens; SER's side chain in two conformers."""
    backbone = [a + (" ", 1.0) for a in backbone_chain(["ALA", "SER"])]
    atoms = backbone[:4] + [("H", "ALA", "A", 1, (0.0, 1.0, 0.0), "H", " ", 1.0),
                            ("HA", "ALA", "A", 1, (1.9, -0.6, 0.9), "H", " ", 1.0)]
    atoms += backbone[4:] + [
        ("CB", "SER", "A", 2, (5.3, 1.4, 0.5), "C", "A", 0.6), ("OG", "SER", "A", 2, (5.9, 2.6, 0.3), "O", "A", 0.6),
        ("CB", "SER", "A", 2, (5.3, -1.4, 0.5), "C", "B", 0.4), ("OG", "SER", "A", 2, (5.9, -2.6, 0.3), "O", "B", 0.4),
        ("HG", "SER", "A", 2, (6.6, 2.9, 0.9), "H", "A", 0.6)]
    return read_atoms(atoms)


@pytest.mark.parametrize("hydrogens", [None, "exclude"])
@pytest.mark.parametrize("make", [hydrogens_and_conformers, lambda: mda("cobrotoxin_dry_neutral_0.pdb")],
                         ids=["fixture", "cobrotoxin"])
def test_residue_areas_are_the_sums_of_the_atom_areas(make, hydrogens):
    # The two analyses measure the same atoms under one policy, hydrogens
    # kept (the default) or dropped.
    s = make()
    policy = Policy() if hydrogens is None else Policy(hydrogens=hydrogens)
    per_atom = A.sasa(s, policy=policy)
    areas = A.residue_sasa(s, policy=policy).value
    sums = residue_sums(s, per_atom)
    rows = {(c, int(n), i): float(a) for c, n, i, a in zip(areas.chain, areas.number, areas.insertion_code, areas.area)}
    assert rows.keys() == sums.keys()
    assert all(np.isclose(rows[k], sums[k], rtol=1e-12, atol=1e-9) for k in rows)
    kept = [s.atoms[int(k)].element for k in per_atom.atom_origin]
    assert ("H" in kept) == (hydrogens is None)
    assert int(areas.atoms.sum()) == int(np.count_nonzero(~np.isnan(per_atom.value)))


def test_residue_sasa_with_only_waters():
    water = read_atoms([("O", "HOH", "W", 1, (0.0, 0.0, 0.0), "O", " ", 1.0, "HETATM")])
    with pytest.raises(errors.GeometryError) as info:
        A.residue_sasa(water)
    assert info.value.code == "KORVALIN-E5103"
    assert printed.message(info.value) == "the structure has no included atom with a van der Waals radius to measure"


def test_every_model():
    s = three_models()
    per_atom = A.sasa(s, policy=Policy(model="all")).value
    residues = A.residue_sasa(s, policy=Policy(model="all")).value
    assert isinstance(per_atom, list) and len(per_atom) == 3 and len(residues) == 3
    # The models spread apart in order: less occlusion, more area.
    totals = [float(a.sum()) for a in per_atom]
    assert totals[0] < totals[1] < totals[2]
    assert np.allclose([r.area.sum() for r in residues], totals)


def test_periodic_policy_refused():
    for front in (A.sasa, A.residue_sasa):
        with pytest.raises(errors.PolicyError) as info:
            front(solvated(), policy=Policy(periodic="minimum-image"))
        assert info.value.code == "KORVALIN-E6103"
