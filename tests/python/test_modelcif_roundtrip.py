"""A hand-made AlphaFold-style predicted model read, written as mmCIF and
BinaryCIF and read back: the PAE matrix, the pLDDT annotation and the
ModelCIF categories in their order survive; coordinates_only keeps none."""

import pathlib

import numpy as np
import pytest

import korvalin

FIXTURE = pathlib.Path(__file__).resolve().parent.parent / "data" / "modelcif" / "predicted_small.cif"
# The fixture's pairwise loop, row-major, and its per-residue pLDDT.
PAE = [[0.2, 1.5, 3.1], [1.4, 0.3, 2.7], [4.0, 2.2, 0.4]]
PLDDT = {1: 91.25, 2: 87.5, 3: 64.03}
ORDER = ["ma_model_list", "ma_qa_metric", "ma_qa_metric_global", "ma_qa_metric_local_pairwise",
         "ma_qa_metric_local", "ma_software_group"]


def pae_values(structure):
    matrix = korvalin.modelcif.pae(structure)
    assert isinstance(matrix, korvalin.modelcif.PaeMatrix) and matrix.size == 3 and matrix.is_exact
    return matrix.array().astype(np.float64) / matrix.denominator


def plddt_of(structure):
    """The "plddt" value of every atom, None where it is absent."""
    column = structure.annotations["plddt"]
    return [float(v) if present else None for v, present in zip(column.values, column.present)]


def modelcif_text(structure):
    """The ModelCIF part of the structure's mmCIF text, from its first "ma_" tag on."""
    text = korvalin.formats.to_mmcif(structure)
    return text[text.index("\n_ma_") + 1:] if "\n_ma_" in text else ""


def category_order(text):
    order = []
    for line in text.splitlines():
        if line.startswith("_ma_"):
            name = line[1:line.index(".")]
            if not order or order[-1] != name:
                order.append(name)
    return order


def test_the_fixture_reads_with_its_matrix_and_plddt():
    structure = korvalin.read(str(FIXTURE))
    np.testing.assert_allclose(pae_values(structure), PAE, rtol=0, atol=1e-12)
    values = plddt_of(structure)
    # 14 peptide atoms carry their residue's value; the water has none.
    assert values[:4] == [PLDDT[1]] * 4 and values[4:8] == [PLDDT[2]] * 4 and values[8:14] == [PLDDT[3]] * 6
    assert values[14] is None
    assert category_order(modelcif_text(structure)) == ORDER


@pytest.mark.parametrize("suffix", [".cif", ".bcif"])
def test_written_and_read_back_keeps_the_model(tmp_path, suffix):
    structure = korvalin.read(str(FIXTURE))
    path = tmp_path / ("out" + suffix)
    korvalin.formats.write(structure, str(path))
    back = korvalin.read(str(path))
    np.testing.assert_array_equal(pae_values(back), pae_values(structure))
    assert plddt_of(back) == plddt_of(structure)
    # Same categories, same order, same values.
    assert modelcif_text(back) == modelcif_text(structure)
    assert category_order(modelcif_text(back)) == ORDER


@pytest.mark.parametrize("writer", ["to_mmcif", "to_bcif"])
def test_coordinates_only_keeps_neither(tmp_path, writer):
    options = korvalin.ReadOptions(coordinates_only=True)
    structure = korvalin.read(str(FIXTURE), options=options)
    assert korvalin.modelcif.pae(structure) is None
    assert "plddt" not in structure.annotations
    written = getattr(korvalin.formats, writer)(structure)
    assert (b"ma_qa_metric" if isinstance(written, bytes) else "ma_qa_metric") not in written
