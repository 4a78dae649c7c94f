import gc
import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors

_native = korvalin._native
modelcif = _native.modelcif
PDB = pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb" / "two_chains.pdb"


def matrix(n, dtype, values, denominator=1, declared=None, max_error=0.0):
    storage = ["uint8", "uint16", "float16", "float32"].index(dtype)
    cells = np.asarray(values, dtype=dtype).tobytes()
    return _native._pae_matrix(n, storage, cells, denominator, declared, max_error)


def test_plddt_bands():
    structure = _native._plddt_structure([90.0, 90.5, 70.0, 50.0, math.nan, None, 70.5, -1.0, math.inf])
    bands = modelcif.plddt_bands(structure)
    assert bands.dtype == np.uint8 and bands.flags.writeable
    assert bands.tolist() == [2, 3, 1, 0, 255, 255, 2, 0, 255]
    assert modelcif.PLDDT_UNSCORED == 255
    assert modelcif.plddt_bands(korvalin.read(str(PDB))) is None
    assert modelcif.plddt_bands(_native._annotated_structure(["confidence"])) is None


def test_band_names_and_colours():
    assert modelcif.plddt_band_names() == ["very_low", "low", "confident", "very_high"]
    colours = modelcif.plddt_band_colors()
    assert colours.shape == (4, 3) and colours.dtype == np.uint8 and colours.flags.writeable
    assert tuple(colours[3]) == (0, 83, 214) and tuple(colours[0]) == (255, 125, 69)
    colours[0, 0] = 1
    assert modelcif.plddt_band_colors()[0, 0] == 255


def test_pae_of_a_structure_without_modelcif_data():
    assert modelcif.pae(korvalin.read(str(PDB))) is None


def test_read_pae_json_checks_quantise_before_the_file(tmp_path):
    with pytest.raises(errors.KorvalinValueError) as info:
        modelcif.read_pae_json(tmp_path / "missing.json", quantise="UINT8")
    assert str(info.value) == "quantise must be exact, uint8, uint16, float16 or float32, not UINT8"
    with pytest.raises(errors.KorvalinValueError) as info:
        modelcif.read_pae_json(tmp_path / "missing.json", quantise="uint8")
    assert str(info.value) == "No such file or directory"
    path = tmp_path / "pae.json"
    path.write_text('{"predicted_aligned_error": [[0.5]]}')
    with pytest.raises(errors.KorvalinValueError) as info:
        modelcif.read_pae_json(path, quantise="exact", max_bytes=10)
    assert str(info.value) == "PAE JSON import is not built yet"
    with pytest.raises(TypeError):
        modelcif.read_pae_json(path, max_bytes="10")


def test_fixed_point_matrix():
    m = matrix(3, "uint16", [[10, 20, 30], [40, 50, 60], [70, 80, 95]], denominator=10, declared=31.75)
    assert repr(m) == "PaeMatrix(size=3, dtype=uint16, nbytes=18)"
    assert (m.size, m.dtype, m.denominator, m.nbytes, m.is_exact, m.declared_maximum) == (
        3, "uint16", 10, 18, True, 31.75)
    assert m.get(2, 2) == 9.5 and m.row(1) == [4.0, 5.0, 6.0]
    assert m.mean() == pytest.approx(5.0555555)
    assert m.block_mean((1, 3), (0, 1)) == 5.5
    assert m.block_mean((0, 0), (0, 3)) is None and m.block_mean((0, 4), (0, 3)) is None
    with pytest.raises(errors.KorvalinIndexError) as info:
        m.get(3, 0)
    assert str(info.value) == "PAE index out of range"
    with pytest.raises(errors.KorvalinValueError) as info:
        m.row(3)
    assert str(info.value) == "cell (3, 3) is outside a 3 x 3 matrix"


@pytest.mark.parametrize("dtype", ["uint8", "uint16", "float16", "float32"])
def test_array_is_a_read_only_view_that_outlives_the_matrix(dtype):
    values = [[1, 2], [3, 4]]
    m = matrix(2, dtype, values, max_error=0.25)
    assert m.is_exact is False and m.max_quantisation_error == 0.25 and m.declared_maximum is None
    array = m.array()
    assert array.dtype == np.dtype(dtype) and array.shape == (2, 2)
    assert not array.flags.writeable
    with pytest.raises(ValueError):
        array[0, 0] = 9
    del m
    gc.collect()
    assert array.tolist() == values


def test_empty_matrix():
    m = matrix(0, "uint8", [])
    assert m.mean() is None and m.array().shape == (0, 0)


def test_matrix_has_no_constructor():
    with pytest.raises(TypeError):
        modelcif.PaeMatrix()
    assert modelcif.PaeMatrix.__module__ == "korvalin.modelcif"
