import gc
import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors, _testing

_native = korvalin._native
modelcif = _native.modelcif
PDB = pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb" / "two_chains.pdb"


def pae_file(tmp_path, text, name="pae.json"):
    path = tmp_path / name
    path.write_text(text)
    return path


def read_rows(tmp_path, rows, **options):
    """A matrix imported from an AlphaFold-style file holding `rows`."""
    text = '[{"predicted_aligned_error": %s, "max_predicted_aligned_error": 31.75}]' % rows
    return modelcif.read_pae_json(pae_file(tmp_path, text), **options)


def test_plddt_bands():
    structure = _testing.plddt_structure([90.0, 90.5, 70.0, 50.0, math.nan, None, 70.5, -1.0, math.inf])
    bands = modelcif.plddt_bands(structure)
    assert bands.dtype == np.uint8 and bands.flags.writeable
    assert bands.tolist() == [2, 3, 1, 0, 255, 255, 2, 0, 255]
    assert modelcif.PLDDT_UNSCORED == 255
    assert modelcif.plddt_bands(korvalin.read(str(PDB))) is None
    assert modelcif.plddt_bands(_testing.annotated_structure(["confidence"])) is None


def test_band_names_and_colours():
    assert modelcif.plddt_band_names() == ["very_low", "low", "confident", "very_high"]
    colours = modelcif.plddt_band_colors()
    assert colours.shape == (4, 3) and colours.dtype == np.uint8 and colours.flags.writeable
    assert tuple(colours[3]) == (0, 83, 214) and tuple(colours[0]) == (255, 125, 69)
    colours[0, 0] = 1
    assert modelcif.plddt_band_colors()[0, 0] == 255


def test_pae_of_a_structure_without_modelcif_data():
    assert modelcif.pae(korvalin.read(str(PDB))) is None


# Two glycines of chain A with their pLDDT and a 2 x 2 PAE loop.
ATOM_ITEMS = ("group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_entity_id",
              "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num")
MODEL_CIF = "data_model\nloop_\n" + "".join(f"_atom_site.{item}\n" for item in ATOM_ITEMS) + """\
ATOM 1 N N GLY A 1 1 0.000 0.000 0.000 1
ATOM 2 C CA GLY A 1 1 1.458 0.000 0.000 1
ATOM 3 N N GLY A 1 2 3.332 1.536 0.000 1
ATOM 4 C CA GLY A 1 2 3.988 2.839 0.000 1
loop_
_ma_qa_metric.id
_ma_qa_metric.name
_ma_qa_metric.type
_ma_qa_metric.mode
1 pLDDT pLDDT local
2 PAE PAE local-pairwise
loop_
_ma_qa_metric_local.ordinal_id
_ma_qa_metric_local.model_id
_ma_qa_metric_local.label_asym_id
_ma_qa_metric_local.label_seq_id
_ma_qa_metric_local.label_comp_id
_ma_qa_metric_local.metric_id
_ma_qa_metric_local.metric_value
1 1 A 1 GLY 1 91.5
2 1 A 2 GLY 1 70.25
loop_
_ma_qa_metric_local_pairwise.ordinal_id
_ma_qa_metric_local_pairwise.model_id
_ma_qa_metric_local_pairwise.label_asym_id_1
_ma_qa_metric_local_pairwise.label_seq_id_1
_ma_qa_metric_local_pairwise.label_asym_id_2
_ma_qa_metric_local_pairwise.label_seq_id_2
_ma_qa_metric_local_pairwise.metric_id
_ma_qa_metric_local_pairwise.metric_value
1 1 A 1 A 1 2 0.5
2 1 A 1 A 2 2 4.25
3 1 A 2 A 1 2 3.5
4 1 A 2 A 2 2 0.75
"""


def test_pae_of_a_modelcif_file(tmp_path):
    path = tmp_path / "model.cif"
    path.write_text(MODEL_CIF)
    structure = korvalin.read(str(path))
    matrix = modelcif.pae(structure)
    assert isinstance(matrix, modelcif.PaeMatrix)
    assert matrix.size == 2 and matrix.dtype == "uint16" and matrix.denominator == 100
    cells = matrix.array()
    assert not cells.flags.writeable
    assert (cells / matrix.denominator).tolist() == [[0.5, 4.25], [3.5, 0.75]]
    assert modelcif.plddt_bands(structure).tolist() == [3, 3, 2, 2]
    # The view keeps the structure's matrix alive on its own.
    del structure, matrix
    gc.collect()
    assert (cells / 100).tolist() == [[0.5, 4.25], [3.5, 0.75]]

    plain = korvalin.read(str(path), options=_native.ReadOptions(coordinates_only=True))
    assert modelcif.pae(plain) is None and modelcif.plddt_bands(plain) is None


@pytest.mark.parametrize("type_text", ["pLDDT in [0,1]", "pLDDT all-atom in [0,1]"])
def test_plddt_on_the_unit_interval_is_banded_on_the_0_to_100_scale(tmp_path, type_text):
    text = (MODEL_CIF.replace("1 pLDDT pLDDT local", f"1 pLDDT '{type_text}' local")
            .replace("1 1 A 1 GLY 1 91.5", "1 1 A 1 GLY 1 0.915").replace("2 1 A 2 GLY 1 70.25", "2 1 A 2 GLY 1 0.4"))
    path = tmp_path / "model.cif"
    path.write_text(text)
    structure, findings = korvalin.read_with_diagnostics(str(path))
    assert modelcif.plddt_bands(structure).tolist() == [3, 3, 0, 0]
    assert structure.annotations["plddt"].values.tolist() == pytest.approx([91.5, 91.5, 40.0, 40.0])
    scaled = [f for f in findings if f.code == "KORVALIN-W2004"]
    assert len(scaled) == 1 and "multiplied by 100" in scaled[0].message and "(2 residue rows)" in scaled[0].message
    # The 0-100 metric of the same file is taken as stated, without a finding.
    plain, findings = korvalin.read_with_diagnostics(MODEL_CIF.encode(), format="mmcif")
    assert modelcif.plddt_bands(plain).tolist() == [3, 3, 2, 2]
    assert not [f for f in findings if f.code == "KORVALIN-W2004"]


def test_read_pae_json_checks_quantise_before_the_file(tmp_path):
    with pytest.raises(errors.KorvalinValueError) as info:
        modelcif.read_pae_json(tmp_path / "missing.json", quantise="UINT8")
    assert str(info.value) == "quantise must be exact, uint8, uint16, float16 or float32, not UINT8"
    # A missing file is an I/O failure naming the path.
    with pytest.raises(errors.KorvalinIOError) as info:
        modelcif.read_pae_json(tmp_path / "missing.json", quantise="uint8")
    assert info.value.code == "KORVALIN-E7101"
    assert str(info.value).startswith(str(tmp_path / "missing.json") + ": No such file or directory")
    with pytest.raises(TypeError):
        modelcif.read_pae_json(pae_file(tmp_path, "{}"), max_bytes="10")


def test_read_pae_json(tmp_path):
    m = read_rows(tmp_path, "[[0, 1.5], [1.5, 0]]")
    assert repr(m) == "PaeMatrix(size=2, dtype=uint8, nbytes=4)"
    assert (m.size, m.dtype, m.denominator, m.nbytes, m.is_exact, m.declared_maximum) == (
        2, "uint8", 10, 4, True, 31.75)
    assert m.max_quantisation_error == 0.0
    array = m.array()
    assert array.dtype == np.uint8 and array.shape == (2, 2) and not array.flags.writeable
    assert array.tolist() == [[0, 15], [15, 0]]
    with pytest.raises(ValueError):
        array[0, 0] = 9
    del m
    gc.collect()
    assert array.tolist() == [[0, 15], [15, 0]]


@pytest.mark.parametrize("quantise, dtype, denominator, cells", [
    (None, "uint16", 10, [[10, 20, 30], [40, 50, 60], [70, 80, 955]]),
    ("exact", "uint16", 10, [[10, 20, 30], [40, 50, 60], [70, 80, 955]]),
    ("uint8", "uint8", 2, [[2, 4, 6], [8, 10, 12], [14, 16, 191]]),
    ("float16", "float16", 1, [[1, 2, 3], [4, 5, 6], [7, 8, 95.5]]),
    ("float32", "float32", 1, [[1, 2, 3], [4, 5, 6], [7, 8, 95.5]]),
])
def test_read_pae_json_layouts(tmp_path, quantise, dtype, denominator, cells):
    m = read_rows(tmp_path, "[[1, 2, 3], [4, 5, 6], [7, 8, 95.5]]", quantise=quantise)
    assert (m.dtype, m.denominator, m.is_exact) == (dtype, denominator, True)
    assert m.array().dtype == np.dtype(dtype) and m.array().tolist() == cells
    assert m.get(2, 2) == 95.5 and m.row(1) == [4.0, 5.0, 6.0]
    assert m.mean() == pytest.approx((1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 95.5) / 9)
    assert m.block_mean((1, 3), (0, 1)) == 5.5
    assert m.block_mean((0, 0), (0, 3)) is None and m.block_mean((0, 4), (0, 3)) is None
    with pytest.raises(errors.KorvalinIndexError) as info:
        m.get(3, 0)
    assert str(info.value) == "PAE index out of range"
    with pytest.raises(errors.KorvalinValueError) as info:
        m.row(3)
    assert str(info.value) == "cell (3, 3) is outside a 3 x 3 matrix"


def test_read_pae_json_quantising_records_the_error(tmp_path):
    m = read_rows(tmp_path, "[[0.07, 31.0], [0, 0]]", quantise="uint8")
    assert (m.dtype, m.denominator, m.is_exact) == ("uint8", 8, False)
    assert m.max_quantisation_error == pytest.approx(0.055)
    assert m.array().tolist() == [[1, 248], [0, 0]]


# Text that is not a PAE document is a parse failure naming the file; a
# bound the caller set is a value refusal.
@pytest.mark.parametrize("text, options, cls, message", [
    ('{"pae": [[0, 1.5], [1.5, 0]]}', {"max_bytes": 3}, errors.KorvalinValueError,
     "matrix needs 4 bytes, exceeding the 3-byte budget"),
    ("[]", {}, errors.ParseError, "{path}: JSON offset 1: expected a PAE object"),
    ("", {}, errors.ParseError, "{path}: JSON offset 0: expected an object"),
    ('{"pae": [[1, 2], [3]]}', {}, errors.ParseError, "{path}: row 1 has 1 entries where 2 were expected"),
    ('{"pae": [[NaN]]}', {}, errors.ParseError, "{path}: JSON offset 10: expected a finite number"),
])
def test_read_pae_json_refusals(tmp_path, text, options, cls, message):
    path = pae_file(tmp_path, text)
    with pytest.raises(cls) as info:
        modelcif.read_pae_json(path, **options)
    assert str(info.value) == message.format(path=path)


def test_empty_matrix(tmp_path):
    m = modelcif.read_pae_json(pae_file(tmp_path, '{"pae": []}'))
    assert m.mean() is None and m.array().shape == (0, 0) and m.declared_maximum is None


def test_matrix_has_no_constructor():
    with pytest.raises(TypeError):
        modelcif.PaeMatrix()
    assert modelcif.PaeMatrix.__module__ == "korvalin.modelcif"
    assert not hasattr(_native, "_pae_matrix")
