"""Occupancies and B-factors per model of a dense ensemble: each model keeps its
own where they differ from the first model's, the Python API gives them per
model, every writer writes each model's own, and the atom tables carry them."""

import json
import math
import pathlib

import numpy as np
import pytest

import korvalin
from structure_text import atom_line, mda_file, pdb

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb"
MMTF_ORACLE = json.loads((DATA / "model_values_oracle.json").read_text())
NAN = float("nan")

# Three models of the same two atoms: model 2 has other B-factors, model 3
# another occupancy and no B-factor for its second atom.
B = [[10.0, 11.0], [20.5, 11.0], [10.0, NAN]]
OCCUPANCY = [[1.0, 1.0], [1.0, 1.0], [0.5, 1.0]]


def line(serial, resseq, xyz, occupancy, b):
    text = atom_line(serial, "CA", "GLY", "A", resseq, xyz, "C", occupancy=occupancy)
    field = "      " if math.isnan(b) else f"{b:6.2f}"
    return text[:60] + field + text[66:]


def ensemble_text():
    lines = []
    for m in range(3):
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [line(i + 1, i + 1, (float(i), float(m), 0.0), OCCUPANCY[m][i], B[m][i]) for i in range(2)]
        lines.append("ENDMDL")
    return pdb(lines)


def same(a, b):
    np.testing.assert_array_equal(np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32))


def test_each_model_keeps_its_own_values():
    s, findings = korvalin.read_with_diagnostics(ensemble_text(), format="pdb")
    assert not any(f.code == "KORVALIN-W3015" for f in findings)
    assert not s.is_ragged_ensemble and s.model_count == 3
    # The structure's own arrays stay the first model's.
    same(s.b_factors, B[0])
    same(s.occupancies, OCCUPANCY[0])
    same(s.model_b_factors(), B)
    same(s.model_occupancies(), OCCUPANCY)
    same(s.model_b_factors([2, 0]), [B[2], B[0]])
    assert s.model_b_factors().shape == (3, 2) and s.model_b_factors().dtype == np.float32
    for m, model in enumerate(s.models):
        same(model.b_factors, B[m])
        same(model.occupancies, OCCUPANCY[m])
        same(model.coordinates, s.model_coordinates([m])[0])
        # An atom reached through a model gives that model's values, as gemmi's
        # st[m][chain][residue][atom] does.
        atoms = [a for c in model.chains for r in c.residues for a in r.atoms]
        assert [a.model for a in atoms] == [m, m]
        got = [NAN if a.b_factor is None else a.b_factor for a in atoms]
        same(got, B[m])
        assert [a.occupancy for a in atoms] == OCCUPANCY[m]
        assert atoms[1].coordinate == pytest.approx([1.0, float(m), 0.0])
        assert model.chains[0].residues[1].atom("CA").b_factor == atoms[1].b_factor
    # From the structure itself an atom is the first model's.
    assert s.atoms[0].model is None and s.atoms[0].b_factor == 10.0


@pytest.mark.parametrize("models, error", [
    ([3], korvalin.errors.KorvalinError),
    ([-1], OverflowError),
])
def test_model_value_arguments_are_checked(models, error):
    s = korvalin.read(ensemble_text(), format="pdb")
    with pytest.raises(error):
        s.model_b_factors(models)


def test_ragged_ensemble_names_its_models():
    lines = ["MODEL        1", atom_line(1, "CA", "GLY", "A", 1, (0.0, 0.0, 0.0), "C"), "ENDMDL",
             "MODEL        2", atom_line(1, "N", "GLY", "A", 1, (0.0, 0.0, 0.0), "N"),
             atom_line(2, "CA", "GLY", "A", 1, (1.0, 0.0, 0.0), "C"), "ENDMDL"]
    s = korvalin.read(pdb(lines), format="pdb")
    assert s.is_ragged_ensemble
    with pytest.raises(korvalin.errors.KorvalinError, match="ragged_models"):
        s.model_occupancies()
    # Each ragged model is a structure of its own, with its own values.
    assert [len(m.b_factors) for m in s.models] == [1, 2]


@pytest.mark.parametrize("suffix", [".pdb", ".cif", ".bcif", ".cif.gz"])
def test_every_writer_writes_each_models_values(tmp_path, suffix):
    s = korvalin.read(ensemble_text(), format="pdb")
    out = tmp_path / ("models" + suffix)
    korvalin.formats.write(s, str(out))
    back, findings = korvalin.read_with_diagnostics(str(out))
    assert not any(f.code == "KORVALIN-W3015" for f in findings)
    assert back.model_count == 3 and not back.is_ragged_ensemble
    same(back.model_b_factors(), B)
    same(back.model_occupancies(), OCCUPANCY)
    same(back.model_coordinates(), s.model_coordinates())


def test_deleting_atoms_keeps_each_models_values():
    s = korvalin.read(ensemble_text(), format="pdb")
    editor = s.edit()
    editor.clear_extensions()
    editor.delete(s.select("resid 1"))
    part = editor.finish()
    same(part.model_b_factors(), [[b[1]] for b in B])
    same(part.model_occupancies(), [[o[1]] for o in OCCUPANCY])


def pdb_columns(path, start, end):
    """Every model's values of columns start-end of a PDB file, read from the text."""
    models, current = [], None
    for text in path.read_text().splitlines():
        if text.startswith("MODEL"):
            current = []
            models.append(current)
        elif text.startswith(("ATOM", "HETATM")) and current is not None:
            field = text[start - 1:end].strip()
            current.append(float(field) if field else NAN)
    return models


def test_nmr_entry_keeps_every_models_values(tmp_path):
    path = mda_file("nmr_neopetrosiamide.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    s = korvalin.read(str(path))
    b = pdb_columns(path, 61, 66)
    occupancy = pdb_columns(path, 55, 60)
    assert s.model_count == len(b) and not s.is_ragged_ensemble
    same(s.model_b_factors(), b)
    same(s.model_occupancies(), occupancy)
    # The models do differ from the first (the file's later models carry
    # other B-factors).
    assert np.nanmax(np.abs(s.model_b_factors() - s.model_b_factors()[0])) > 0.5
    for suffix in (".pdb", ".cif", ".bcif"):
        out = tmp_path / ("nmr" + suffix)
        korvalin.formats.write(s, str(out))
        back = korvalin.read(str(out))
        same(back.model_b_factors(), b)
        same(back.model_occupancies(), occupancy)


def test_mmtf_entry_keeps_every_models_values(tmp_path):
    s, findings = korvalin.read_with_diagnostics(str(DATA / "model_values.mmtf"))
    assert not any(f.code == "KORVALIN-W3015" for f in findings)
    assert (s.model_count, s.atom_count) == (MMTF_ORACLE["models"], MMTF_ORACLE["atoms"])
    same(s.model_b_factors(), MMTF_ORACLE["b_factor"])
    same(s.model_occupancies(), MMTF_ORACLE["occupancy"])
    for suffix in (".mmtf", ".pdb", ".cif", ".bcif"):
        out = tmp_path / ("entry" + suffix)
        korvalin.formats.write(s, str(out))
        back = korvalin.read(str(out))
        same(back.model_b_factors(), MMTF_ORACLE["b_factor"])
        same(back.model_occupancies(), MMTF_ORACLE["occupancy"])


def test_pdb_refuses_a_later_models_value_too_wide_for_its_columns():
    lines = []
    for m, b in enumerate([10.0, 1234.5]):
        lines += [f"MODEL     {m + 1:>4}", line(1, 1, (0.0, float(m), 0.0), 1.0, b), "ENDMDL"]
    s = korvalin.read(pdb(lines), format="pdb")
    with pytest.raises(korvalin.errors.ConversionError) as info:
        korvalin.formats.to_pdb(s)
    assert info.value.code == "KORVALIN-E4104"
    assert "model: 2" in str(info.value) and "value: 1234.5" in str(info.value)
    # mmCIF has no fixed width: the model's own value is written.
    back = korvalin.read(korvalin.formats.to_mmcif(s).encode(), format="mmcif")
    same(back.model_b_factors(), [[10.0], [1234.5]])


def real_ensemble(name):
    path = mda_file(name)
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    return korvalin.read(str(path))


def model_policy(word):
    return korvalin.AnalysisPolicy(model=word)


# (file, query, the atoms it should select in model m of structure s). The
# NMR entry's later models swap B-factors between atoms (by up to 1.54); the
# second file's models differ in occupancy and B-factor.
MODEL_QUERIES = [
    ("nmr_neopetrosiamide.pdb", "bfactor > 1.6", lambda s, m: s.model_b_factors([m])[0] > 1.6),
    ("nmr_neopetrosiamide.pdb", "tempfactor < 1.6", lambda s, m: s.model_b_factors([m])[0] < 1.6),
    ("nmr_neopetrosiamide.pdb", "x > 0", lambda s, m: s.model_coordinates([m])[0][:, 0] > 0),
    ("varying_occ_tmp.pdb", "occupancy >= 0", lambda s, m: s.model_occupancies([m])[0] >= 0),
    ("varying_occ_tmp.pdb", "bfactor 23:24", lambda s, m: (s.model_b_factors([m])[0] >= 23)
     & (s.model_b_factors([m])[0] <= 24)),
]


@pytest.mark.parametrize("name, query, expected", MODEL_QUERIES)
def test_a_query_for_a_model_reads_that_models_values(name, query, expected):
    s = real_ensemble(name)
    wanted = [np.flatnonzero(expected(s, m)) for m in range(s.model_count)]
    # The fault shows: some model selects other atoms than the first.
    assert any(not np.array_equal(w, wanted[0]) for w in wanted)
    for m in range(s.model_count):
        policy = model_policy(f"index:{m}")
        np.testing.assert_array_equal(s.select(query, policy=policy).indices, wanted[m])
        np.testing.assert_array_equal(korvalin.Query(query).select(s, policy=policy).indices, wanted[m])
    # Without a model, or for every model, a query reads the first model's.
    for policy in (None, model_policy("first"), model_policy("all")):
        np.testing.assert_array_equal(s.select(query, policy=policy).indices, wanted[0])


def test_a_query_for_a_model_matches_its_number_and_refuses_a_missing_model():
    s = real_ensemble("varying_occ_tmp.pdb")
    everyone = np.arange(s.atom_count)
    for m, model in enumerate(s.models):
        policy = model_policy(f"index:{m}")
        np.testing.assert_array_equal(s.select(f"model {model.number}", policy=policy).indices, everyone)
        with pytest.warns(korvalin.errors.QueryWarning):
            assert len(s.select(f"model {s.models[(m + 1) % s.model_count].number}", policy=policy)) == 0
        # The selection stays tied to the whole structure.
        selected = s.select("all", policy=policy)
        same(selected.to_coordinates(model=m), s.model_coordinates([m])[0])
    with pytest.raises(korvalin.errors.KorvalinError) as info:
        s.select("all", policy=model_policy(f"index:{s.model_count}"))
    assert info.value.code == "KORVALIN-E6003"


def test_governed_runs_read_the_models_own_values():
    s = real_ensemble("varying_occ_tmp.pdb")
    b = s.model_b_factors()

    def distribution(word):
        value = korvalin.validation.b_factor_distribution(
            s, outlier_standard_deviations=3.0, policy=model_policy(word)).value
        return [(d["assessed"], d["mean"]) for d in (value if isinstance(value, list) else [value])]

    expected = [(int(np.sum(~np.isnan(row))), pytest.approx(float(np.nanmean(row)))) for row in b]
    assert len(set(e[0] for e in expected)) > 1
    for m in range(s.model_count):
        assert distribution(f"index:{m}") == [expected[m]]
    assert distribution("all") == expected
    assert distribution("ensemble") == expected
    # A group given as query text is chosen on the model the policy names.
    nmr = real_ensemble("nmr_neopetrosiamide.pdb")
    for m in range(nmr.model_count):
        counted = korvalin.analysis.coordination_numbers(
            nmr, "bfactor > 1.6", "all", minimum_distance=0.0, maximum_distance=3.0,
            policy=model_policy(f"index:{m}")).value
        np.testing.assert_array_equal(counted["atom"], np.flatnonzero(nmr.model_b_factors([m])[0] > 1.6))
