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
