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


# --- batches and screens ----------------------------------------------------

def family(count=3, n=20):
    base = helix(n)
    out = [base]
    for k in range(1, count):
        bent = base.copy()
        bent[n // 2:] += np.float32(0.8 * k)
        out.append(rotated(bent, angle=0.3 * k))
    return out


def test_tm_scores_all_pairs_and_listed_pairs():
    s = family(3)
    scores = cmp.tm_scores(s)
    assert scores.dtype == np.float64 and scores.shape == (3,)
    for value, (i, j) in zip(scores, [(0, 1), (0, 2), (1, 2)]):
        assert value == cmp.tm_score(s[i], s[j])
    listed = cmp.tm_scores(s[:2], pairs=np.array([[1, 0], [0, 0]], dtype=np.uint64))
    assert listed[0] == cmp.tm_score(s[1], s[0]) and listed[1] == pytest.approx(1.0)
    assert cmp.tm_scores([]).shape == (0,) and cmp.tm_scores(s[:1]).shape == (0,)
    assert cmp.tm_scores(s, pairs=np.zeros((0, 2), np.uint64)).shape == (0,)


def test_tm_scores_refusals():
    s = family(3)
    with pytest.raises(errors.GeometryError) as info:
        cmp.tm_scores(s, pairs=np.array([[0, 1], [0, 3]], dtype=np.uint64))
    assert str(info.value) == "comparison mapping is empty, out of bounds or not one-to-one"
    with pytest.raises(errors.GeometryError, match="^model has 10 points but reference has 12$"):
        cmp.tm_scores([helix(10), helix(12)])
    with pytest.raises(errors.KorvalinTypeError) as info:
        cmp.tm_scores(s, pairs=np.zeros((1, 2), np.int64))
    assert "while processing 'pairs'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(errors.KorvalinValueError, match=r"^pairs must have shape \(n, 2\)$"):
        cmp.tm_scores(s, pairs=np.zeros((1, 3), np.uint64))
    with pytest.raises(errors.KorvalinValueError, match="^pairs must be C-contiguous; call numpy.ascontiguousarray$"):
        cmp.tm_scores(s, pairs=np.asfortranarray(np.array([[0, 1], [1, 2]], dtype=np.uint64)))
    with pytest.raises(TypeError):
        cmp.tm_scores(s[0])
    with pytest.raises(TypeError):
        cmp.tm_scores(s, context="nope")


def test_tm_screen():
    s = family(4)
    full = cmp.tm_scores(s)
    loose = cmp.tm_screen(s, threshold=1e-9)
    assert np.array_equal(loose.scores, full)
    assert (loose.evaluated, loose.pruned_bound, loose.pruned_coarse) == (6, 0, 0)
    assert loose.scores is loose.scores
    strict = cmp.tm_screen(s, threshold=1.0, coarse_ratio=1.0)
    assert strict.evaluated + strict.pruned_bound + strict.pruned_coarse == 6
    dropped = np.isnan(strict.scores)
    assert dropped.sum() == strict.pruned_bound + strict.pruned_coarse
    assert cmp.tm_screen(s, threshold=1.0).pruned_coarse == 0
    for threshold, ratio in [(0.0, None), (1.5, None), (float("nan"), None), (0.5, 0.0), (0.5, 2.0)]:
        with pytest.raises(errors.GeometryError) as info:
            cmp.tm_screen(s, threshold=threshold, coarse_ratio=ratio)
        assert info.value.code == "KORVALIN-E5101"
    # The pair array is checked before the threshold.
    with pytest.raises(errors.KorvalinValueError, match=r"^pairs must have shape \(n, 2\)$"):
        cmp.tm_screen(s, threshold=0.0, pairs=np.zeros((1, 3), np.uint64))
