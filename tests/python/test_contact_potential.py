"""contact_potential with GridSpec and ScalarGrid."""

import math

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import read_atoms

A = korvalin.analysis
IDENTITY = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
K = 560.7414325445884


def ion(xyz, name="NA"):
    return read_atoms([(name, name, "A", 1, xyz, "NA")])


def test_voxel_order_and_values():
    spec = A.GridSpec(IDENTITY, (2, 2, 2))
    values = A.contact_potential(ion((0, 1, 0)), [1.0], spec).values
    assert len(values) == 8
    # i fastest: value 1 is voxel (1, 0, 0), value 2 is voxel (0, 1, 0).
    assert values[2] == 140.1853581361471
    assert values[1] == K / (4 * 2)
    assert values[4] == K / (4 * 2)  # voxel (0, 0, 1)
    one = A.GridSpec(IDENTITY, [1, 1, 1])
    assert A.contact_potential(ion((0, 0, 2)), [1.0], one).values == [35.046339534036775]
    assert A.contact_potential(ion((0, 0, 12.5)), [1.0], one).values == [0.0]
    assert A.contact_potential(ion((0, 0, 2)), [-2], one, cutoff=0.0).values == [0.0]
    assert A.contact_potential(ion((0, 0, 0)), [1.0], one, cutoff=0.0).values == [K / 4]


def test_grid_spec_round_trip():
    matrix = np.array([[0.5, 0, 0, -1], [0, 2, 0, 3], [0, 0, 1, 0.25], [0, 0, 0, 1]])
    spec = A.GridSpec(matrix, (3, 1, 2))
    assert spec.voxel_to_world == matrix.tolist() and spec.dimensions == [3, 1, 2]
    spec.voxel_to_world[0][0] = 99.0
    assert spec.voxel_to_world[0][0] == 0.5
    result = A.contact_potential(ion((0, 0, 0)), [1.0], spec)
    assert result.spec.voxel_to_world == matrix.tolist() and len(result.values) == 6
    with pytest.raises(TypeError):
        A.ScalarGrid()


@pytest.mark.parametrize(
    "matrix, dimensions",
    [
        ([[0, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], (2, 2, 2)),  # singular
        (IDENTITY, (0, 2, 2)),
        ([[math.inf, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], (2, 2, 2)),
        ([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 1, 1]], (2, 2, 2)),
    ],
)
def test_invalid_grids_construct_then_fail(matrix, dimensions):
    spec = A.GridSpec(matrix, dimensions)
    with pytest.raises(errors.KorvalinValueError, match="^invalid contact potential grid$"):
        A.contact_potential(ion((0, 0, 0)), [1.0], spec)


def test_input_failures():
    spec = A.GridSpec(IDENTITY, (2, 2, 2))
    s = ion((0, 0, 0))
    cases = [
        (dict(cutoff=-1.0), "contact potential spatial query failed: cutoff must be finite and non-negative"),
        (dict(cutoff=1e39), "contact potential spatial query failed: cutoff must be finite and non-negative"),
        (dict(charges=[]), "contact potential requires one dense coordinate and charge per atom"),
        (dict(charges=[math.nan]), "contact potential input must be finite"),
    ]
    for options, message in cases:
        charges = options.pop("charges", [1.0])
        with pytest.raises(errors.KorvalinValueError, match=f"^{message}$"):
            A.contact_potential(s, charges, spec, **options)
    with pytest.raises(ValueError, match=r"expected a sequence of length 4 \(got 3\)"):
        A.GridSpec(IDENTITY[:3], (2, 2, 2))
    with pytest.raises(OverflowError):
        A.GridSpec(IDENTITY, (2, -1, 2))
    for bad in (dict(charges="1"), dict(cutoff=None)):
        with pytest.raises(TypeError):
            A.contact_potential(s, bad.get("charges", [1.0]), spec, **({"cutoff": None} if "cutoff" in bad else {}))
