import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import altloc_structure, atom_line, backbone_chain, pdb, read_atoms

RAGGED = pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb" / "ragged_models.pdb"


def three_models():
    lines = []
    for m in range(3):
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [atom_line(i + 1, name, "GLY", "A", 1, (float(m), float(i), 0.0), name[0])
                  for i, name in enumerate(["N", "CA", "C"])]
        lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


def test_model_coordinates_of_one_model():
    s = read_atoms(backbone_chain(["ALA", "GLY"]))
    n = s.atom_count
    whole = s.model_coordinates()
    assert whole.shape == (1, n, 3) and whole.dtype == np.float32
    assert not whole.flags.writeable
    np.testing.assert_array_equal(whole[0], s.coordinates)
    twice = s.model_coordinates([0, 0])
    assert twice.shape == (2, n, 3) and (twice[0] == twice[1]).all()
    assert s.model_coordinates([]).shape == (0, n, 3)
    assert s.model_coordinates(()).shape == (0, n, 3)
    with pytest.raises(errors.PolicyError) as info:
        s.model_coordinates([1])
    assert info.value.code == "KORVALIN-E6003"
    assert info.value.findings[0].context == {"model": "1", "models": "1"}


@pytest.mark.parametrize("models, error", [("0", TypeError), ([-1], OverflowError), ([0, "a"], TypeError),
                                           (5, TypeError), ([2 ** 32], OverflowError)])
def test_model_coordinates_argument_errors(models, error):
    s = read_atoms(backbone_chain(["ALA"]))
    with pytest.raises(error) as info:
        s.model_coordinates(models)
    assert info.value.__notes__ == ["while processing 'models'"]


def test_per_model_coordinates_follow_the_list():
    s = three_models()
    assert s.model_count == 3 and len(s.models) == 3 and not s.is_ragged_ensemble
    picked = s.model_coordinates([2, 0])
    assert picked.shape == (2, 3, 3)
    assert (picked[0][:, 0] == 2.0).all() and (picked[1][:, 0] == 0.0).all()
    assert [m.index for m in s.models] == [0, 1, 2]
    assert s.ragged_models == []


def test_ragged_ensemble():
    s = korvalin.read(RAGGED)
    assert s.is_ragged_ensemble
    models = s.ragged_models
    assert [m.atom_count for m in models] == [3, 2]
    assert models[1].coordinates.shape == (2, 3)
    assert len(s.models) == 2
    with pytest.raises(errors.PolicyError) as info:
        s.model_coordinates()
    assert info.value.code == "KORVALIN-E6003"
    assert "ragged_models" in info.value.findings[0].context.get("reason", "")


def test_resolve_altlocs_gives_a_fresh_selection_of_the_kept_atoms():
    s = altloc_structure()
    result = s.resolve_altlocs()
    default = s.resolve_altlocs(policy=korvalin.AnalysisPolicy())
    selection = result.value
    assert isinstance(selection, korvalin.Selection)
    assert selection.indices.tolist() == default.value.indices.tolist() == [0, 1, 2, 4]
    assert not selection.is_stale_for(s)
    assert s.atom_count == 5  # the stored rows are unchanged
    with pytest.raises(TypeError) as info:
        s.resolve_altlocs(policy="label:A")
    assert info.value.__notes__ == ["while processing 'policy'"]


def test_altloc_codes_are_a_read_only_array():
    s = altloc_structure()
    codes = s._korvalin_altlocs()
    assert codes.dtype == np.uint32 and codes.shape == (5,)
    assert codes[0] == codes[1] == codes[4] == 0 and codes[2] != 0 and codes[3] not in (0, codes[2])
    with pytest.raises(ValueError):
        codes[0] = 1
    assert not read_atoms(backbone_chain(["ALA"]))._korvalin_altlocs().any()


ESD_ITEMS = ("Cartn_x_esd", "Cartn_y_esd", "Cartn_z_esd", "occupancy_esd", "B_iso_or_equiv_esd")


def nmr_entry(models=10, residues=2, missing=None):
    """An NMR entry as wwPDB writes it: every atom_site row carries the five
    esd items, all "?". `missing` = (model, row) leaves that atom out."""
    items = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
             "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
             "B_iso_or_equiv", *ESD_ITEMS, "pdbx_formal_charge", "auth_seq_id", "auth_comp_id", "auth_asym_id",
             "auth_atom_id", "pdbx_PDB_model_num"]
    lines = ["data_NMR", "_entry.id NMR", "loop_", *("_atom_site." + item for item in items)]
    serial = 0
    for m in range(1, models + 1):
        for row, (name, element) in enumerate([("N", "N"), ("CA", "C"), ("C", "C"), ("O", "O")] * residues):
            if missing == (m, row):
                continue
            serial += 1
            seq = row // 4 + 1
            lines.append(f"ATOM {serial} {element} {name} . ALA A 1 {seq} ? {row * 1.5:.3f} {m * 0.1:.3f} 0.000 "
                         f"1.00 0.00 ? ? ? ? ? ? {seq} ALA A {name} {m}")
    return ("\n".join(lines) + "\n#\n").encode()


@pytest.mark.parametrize("residues", [2, 1000])  # the large loop is scanned in parallel
@pytest.mark.parametrize("workers", [1, 8])
def test_nmr_entries_with_esd_items_are_dense(residues, workers, tmp_path):
    text = nmr_entry(residues=residues)
    s = korvalin.read(text, format="mmcif", context=korvalin.ExecutionContext(workers=workers))
    assert not s.is_ragged_ensemble and s.model_count == 10 and s.atom_count == 4 * residues
    coordinates = s.model_coordinates()
    assert coordinates.shape == (10, 4 * residues, 3)
    assert coordinates[9, 0, 1] == pytest.approx(1.0)
    assert len(s.select("name CA")) == residues
    path = tmp_path / "nmr.cif"
    path.write_bytes(text)
    assert korvalin.trajectory.read(str(path)).n_frames == 10
    rows = [m for batch in korvalin._native.open_structure_batches(path) for m in batch.models]
    assert rows == [m for m in range(1, 11) for _ in range(4 * residues)]


def test_nmr_entry_whose_models_differ_is_ragged():
    s = korvalin.read(nmr_entry(missing=(2, 3)), format="mmcif")
    assert s.is_ragged_ensemble and len(s.ragged_models) == 10
    assert [m.atom_count for m in s.ragged_models[:3]] == [8, 7, 8]
