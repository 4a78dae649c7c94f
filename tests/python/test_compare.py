import math

import numpy as np
import pytest

from korvalin import _native, errors

cmp = _native.compare


def helix(n, shift=(0.0, 0.0, 0.0)):
    t = np.arange(n, dtype=np.float64)
    pts = np.stack([2.3 * np.cos(1.7 * t), 2.3 * np.sin(1.7 * t), 1.5 * t], axis=1) + shift
    return np.ascontiguousarray(pts, dtype=np.float32)


def rotated(points, angle=0.7):
    c, s = math.cos(angle), math.sin(angle)
    rot = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
    return np.ascontiguousarray(points.astype(np.float64) @ rot.T + (5.0, -3.0, 2.0), dtype=np.float32)


@pytest.mark.parametrize("fn", [cmp.tm_score, cmp.gdt_ts, cmp.gdt_ha])
def test_fitted_scores_of_a_moved_copy(fn):
    model = helix(30)
    assert fn(rotated(model), model) == pytest.approx(1.0, abs=1e-5)
    noisy = model.copy()
    noisy[::3] += np.float32(6.0)
    assert 0.0 < fn(noisy, model) < 1.0


@pytest.mark.parametrize("fn", [cmp.tm_score, cmp.gdt_ts, cmp.gdt_ha])
def test_fitted_score_failures(fn):
    with pytest.raises(errors.GeometryError) as info:
        fn(np.zeros((2, 3), np.float32), np.zeros((2, 3), np.float32))
    assert info.value.code == "KORVALIN-E5104"
    assert str(info.value) == "superposition failed: fewer than three positions do not fix a rotation"
    with pytest.raises(errors.GeometryError, match="^model has 3 points but reference has 4$"):
        fn(helix(3), helix(4))
    with pytest.raises(errors.KorvalinTypeError) as info:
        fn(helix(5).astype(np.float64), helix(5))
    assert "while processing 'model'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must have shape \(n, 3\)$"):
        fn(helix(5), np.zeros((4, 2), np.float32))
    with pytest.raises(errors.KorvalinValueError, match="^coordinates must be C-contiguous; call numpy.ascontiguousarray$"):
        fn(np.ascontiguousarray(helix(5).T).T, helix(5))


def test_weighted_rmsd():
    a = helix(4)
    assert cmp.weighted_rmsd(a, a, np.array([1.0, 2.0, 0.5, 3.0])) == 0.0
    p = np.array([[0, 0, 0], [0, 0, 0]], np.float32)
    q = np.array([[3, 4, 0], [100, 0, 0]], np.float32)
    assert cmp.weighted_rmsd(p, q, np.array([1.0, 0.0])) == 5.0
    assert cmp.weighted_rmsd(p, q, np.array([1.0, -0.0])) == 5.0
    # Nothing is fitted: a translation counts in full.
    assert cmp.weighted_rmsd(a, a + np.float32(2.0), np.ones(4)) == pytest.approx(math.sqrt(12.0))
    nan = p.copy()
    nan[1, 0] = np.nan
    assert math.isnan(cmp.weighted_rmsd(nan, q, np.ones(2)))
    # An empty strided weights view is accepted as contiguous.
    with pytest.raises(errors.GeometryError, match="^comparison coordinates and score parameters must be finite$"):
        cmp.weighted_rmsd(np.zeros((0, 3), np.float32), np.zeros((0, 3), np.float32), np.zeros(4)[::2][:0])


@pytest.mark.parametrize("model, reference, weights, cls, message", [
    (3, 3, [1.0, np.nan, 1.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (3, 3, [1.0, -1.0, 1.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (3, 3, [1.0, np.inf, 1.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (2, 2, [0.0, 0.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (0, 0, [], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (3, 4, [1.0, 1.0], errors.GeometryError, "model has 3 points but reference has 4"),
    (3, 3, [1.0, 1.0], errors.GeometryError, "weights has 2 entries but the coordinates have 3 points"),
])
def test_weighted_rmsd_refusals(model, reference, weights, cls, message):
    with pytest.raises(cls) as info:
        cmp.weighted_rmsd(helix(model), helix(reference), np.array(weights, dtype=np.float64))
    assert str(info.value) == message


def test_weighted_rmsd_argument_checks():
    with pytest.raises(errors.KorvalinValueError, match="^weights must be C-contiguous; call numpy.ascontiguousarray$"):
        cmp.weighted_rmsd(helix(2), helix(2), np.ones(4)[::2])
    with pytest.raises(errors.KorvalinTypeError) as info:
        cmp.weighted_rmsd(helix(2), helix(2), np.ones(2, np.float32))
    assert "while processing 'weights'" in "".join(getattr(info.value, "__notes__", []))
