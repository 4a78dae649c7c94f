"""Real MMTF files of the MDAnalysisTests data package, read by content and
compared with the counts, names and positions mmtf-python decodes from them
(tests/data/pdb/mmtf_oracle.json), then written back as MMTF."""

import json
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import mda_file

ORACLE = json.loads((pathlib.Path(__file__).parent.parent / "data" / "pdb" / "mmtf_oracle.json").read_text())
FILES = sorted(ORACLE["files"])
OPTIONS = korvalin.ReadOptions(perceive=False)
formats = korvalin._native.formats


def real(name):
    path = mda_file(name)
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    return path


def read_bytes(name):
    data = real(name).read_bytes()
    if name.endswith(".gz"):
        import gzip

        data = gzip.decompress(data)
    return data


def read_by_content(name):
    data = real(name).read_bytes()
    if name.endswith(".gz"):
        import gzip

        data = gzip.decompress(data)
    return korvalin.read_with_diagnostics(data, options=OPTIONS)


@pytest.mark.parametrize("name", FILES)
def test_real_files_match_the_decoded_columns(name):
    expected = ORACLE["files"][name]
    s, findings = read_by_content(name)
    assert findings == []
    models = expected["models"]
    assert s.model_count == len(models)
    assert not s.is_ragged_ensemble
    assert s.atom_count == models[0]["atoms"]
    assert [c.label for c in s.chains] == expected["chain_ids"]
    assert [r.name for r in s.residues] == expected["group_names"]
    coordinates = s.model_coordinates()
    n = s.atom_count
    for m, model in enumerate(models):
        atoms = [a for c in s.models[m].chains for r in c.residues for a in r.atoms]
        rows = [0, 1, 2, n - 3, n - 2, n - 1]
        for row, sample in zip(rows, model["sample"]):
            atom = atoms[row]
            assert atom.name == sample["name"]
            assert atom.element.upper() == sample["element"].upper()
            np.testing.assert_allclose(coordinates[m][row], sample["position"], atol=1e-3)
            # Each model's own values; a file of the required fields only has
            # neither column.
            for value, decoded in ((atom.b_factor, sample["b_factor"]), (atom.occupancy, sample["occupancy"])):
                assert value is None if decoded is None else value == pytest.approx(decoded, abs=1e-4)


def test_old_version_and_blank_altlocs():
    s, _ = read_by_content("173D.mmtf")
    assert ORACLE["files"]["173D.mmtf"]["version"] == "0.2.0"
    assert s.atom_count == 512
    assert all(a.altloc is None for a in s.atoms)


def test_required_keys_only_file_has_one_entity_of_its_chains():
    # entityList is optional: without it the chains share one entity of
    # unknown kind, as the chains of a PDB file do.
    s, _ = read_by_content("3NJW-onlyrequired.mmtf")
    assert [(e.id, e.kind) for e in s.entities] == [("1", "unknown")]
    assert s.chain_count == 2


@pytest.mark.parametrize("name", FILES)
def test_real_files_write_back_as_mmtf(name, tmp_path):
    s, _ = read_by_content(name)
    target = tmp_path / "out.mmtf"
    formats.write(s, target)
    back, findings = korvalin.read_with_diagnostics(str(target), options=OPTIONS)
    assert findings == []
    assert back.atom_count == s.atom_count and back.model_count == s.model_count
    np.testing.assert_array_equal(back.model_coordinates(), s.model_coordinates())
    assert back.bond_count == s.bond_count
    assert [(a.name, a.serial, a.altloc) for a in back.atoms] == [(a.name, a.serial, a.altloc) for a in s.atoms]
    np.testing.assert_array_equal(back.b_factors, s.b_factors)
    np.testing.assert_array_equal(back.occupancies, s.occupancies)
    assert [(r.name, r.number, r.auth_number, r.insertion_code) for r in back.residues] == [
        (r.name, r.number, r.auth_number, r.insertion_code) for r in s.residues]
    assert [(c.label, c.auth_label) for c in back.chains] == [(c.label, c.auth_label) for c in s.chains]


def test_ragged_structure_and_foreign_structure_are_refused(tmp_path):
    s = korvalin.read(b"ATOM      1  N   ALA A   1       0.000   0.000   0.000  1.00  0.00           N\n",
                      options=korvalin.ReadOptions(format="pdb", perceive=False))
    with pytest.raises(errors.KorvalinError) as info:
        formats.write(s, tmp_path / "x.mmtf")
    assert info.value.code == "KORVALIN-E4105"
    assert info.value.findings[0].message == "MMTF chemistry metadata is absent"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("cut", ["truncated", "codec"])
def test_decoder_failures_carry_the_help_of_their_kind(cut):
    data = bytearray(read_bytes("173D.mmtf"))
    if cut == "truncated":
        data = data[: len(data) // 2]
    else:
        # The codec number of xCoordList (after its MessagePack bin header) set to one MMTF does not define.
        at = data.index(b"xCoordList") + len(b"xCoordList")
        at += {0xC4: 2, 0xC5: 3, 0xC6: 5}[data[at]]
        data[at:at + 4] = (99).to_bytes(4, "big")
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(bytes(data), format="mmtf", options=OPTIONS)
    assert info.value.code == {"truncated": "KORVALIN-E1401", "codec": "KORVALIN-E1402"}[cut]
    assert "semicolon" not in info.value.remedy and "repeated item" not in info.value.remedy
