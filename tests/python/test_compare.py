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


# --- CE, contact areas, CAD and contact maps --------------------------------

def test_ce_align():
    ref = helix(40)
    found = cmp.ce_align(ref, rotated(ref))
    assert found and isinstance(found[0], cmp.CeAlignment)
    best = found[0]
    assert len(best) == len(best.reference_indices) == len(best.mobile_indices) > 0
    assert best.reference_indices.dtype == np.uint64
    assert np.array_equal(best.reference_indices, best.mobile_indices)
    assert best.rmsd == pytest.approx(0.0, abs=1e-3) and best.z_score is not None
    assert repr(best) == f"CeAlignment(aligned={len(best)}, rmsd={best.rmsd:.3f})"
    quiet = cmp.ce_align(ref, rotated(ref), window_size=6, significance=False)
    assert all(a.z_score is None for a in quiet)
    with pytest.raises(errors.GeometryError, match="^CE needs at least 16 guide atoms, found 15$"):
        cmp.ce_align(helix(15), helix(15))
    for options in [dict(window_size=6), dict(path_threshold=-3.0), dict(max_paths=0)]:
        with pytest.raises(errors.GeometryError, match="^invalid CE search options$"):
            cmp.ce_align(ref, ref, **options)
    with pytest.raises(TypeError):
        cmp.ce_align(ref, ref, significance=1)
    with pytest.raises(OverflowError):
        cmp.ce_align(ref, ref, window_size=-1)


def areas_table(rows):
    first, second, area = zip(*rows) if rows else ((), (), ())
    return {"first": np.array(first, np.uint32), "second": np.array(second, np.uint32),
            "area": np.array(area, np.float64)}


def test_cad_score():
    ref = areas_table([(1, 2, 10.0), (2, 3, 5.0)])
    same = cmp.cad_score(ref, ref)
    assert (same.score, same.lost_area, same.reference_area) == (1.0, 0.0, 15.0)
    lost = cmp.cad_score(ref, areas_table([]))
    assert lost.score == 0.0 and lost.lost_area == 15.0
    half = cmp.cad_score(ref, areas_table([(2, 1, 5.0), (2, 3, 5.0), (7, 8, 3.0)]))
    assert half.score == pytest.approx(1 - 5.0 / 15.0)
    contacts = half.contacts()
    assert list(contacts.names) == ["first", "second", "reference_area", "model_area", "lost_area"]
    assert contacts["first"].tolist() == [1, 2] and contacts["lost_area"].tolist() == [5.0, 0.0]
    local = half.local()
    assert local["residue"].tolist() == [1, 2, 3] and local["score"].tolist() == [0.5, pytest.approx(1 - 5 / 15), 1.0]
    empty = cmp.cad_score(areas_table([]), ref)
    assert empty.score == 1.0 and len(empty.contacts()) == 0 and len(empty.local()) == 0
    merged = cmp.cad_score(areas_table([(3, 7, 1.0), (7, 3, 2.0)]), areas_table([(3, 7, 3.0)]))
    assert merged.score == 1.0 and merged.contacts()["reference_area"].tolist() == [3.0]
    # Strided columns are read element by element.
    wide = np.array([1, 99, 2, 99], np.uint32)
    assert cmp.cad_score({"first": wide[::2], "second": np.array([2, 3], np.uint32),
                          "area": np.array([10.0, 5.0])}, ref).score == 1.0


def test_cad_score_refusals():
    ref = areas_table([(1, 2, 10.0), (2, 3, 5.0), (3, 4, 1.0)])
    short = dict(ref, area=np.array([1.0, 2.0]))
    with pytest.raises(errors.KorvalinValueError, match="^first, second and area must have the same length$"):
        cmp.cad_score(short, ref)
    with pytest.raises(errors.KorvalinTypeError, match="uint32"):
        cmp.cad_score(dict(ref, first=ref["first"].astype(np.int64)), ref)
    with pytest.raises(KeyError):
        cmp.cad_score({"first": ref["first"]}, ref)
    for bad in [areas_table([(1, 1, 1.0)]), areas_table([(1, 2, -1.0)]), areas_table([(1, 2, np.nan)])]:
        with pytest.raises(errors.GeometryError, match="^CAD contact areas must be finite, non-negative and join"):
            cmp.cad_score(bad, ref)


def test_contact_areas():
    pos = np.array([[0, 0, 0], [1.5, 0, 0], [3.0, 0, 0], [20, 0, 0]], np.float32)
    radii = np.full(4, 1.7, np.float32)
    res = np.array([1, 1, 2, 3], np.uint32)
    table = cmp.contact_areas(pos, radii, res)
    assert list(table.names) == ["first", "second", "area"]
    assert table["first"].tolist() == [1] and table["second"].tolist() == [2] and table["area"][0] > 0
    assert cmp.cad_score(table, table).score == 1.0
    with pytest.raises(errors.GeometryError, match="^positions, radii and residue identifiers must have equal length$"):
        cmp.contact_areas(pos, radii[:3], res)
    with pytest.raises(errors.KorvalinValueError, match="^radii must be C-contiguous$"):
        cmp.contact_areas(pos, radii[::-1], res)
    with pytest.raises(errors.GeometryError):
        cmp.contact_areas(pos, radii, res, probe=-1.0)


def test_contact_similarity():
    empty = np.zeros((0, 2), np.uint32)
    both_empty = cmp.contact_similarity(empty, empty)
    assert (both_empty.shared, both_empty.union, both_empty.jaccard) == (0, 0, 1.0)
    flipped = cmp.contact_similarity(np.array([[1, 2]], np.uint32), np.array([[2, 1]], np.uint32))
    assert (flipped.shared, flipped.union, flipped.jaccard) == (1, 1, 1.0)
    part = cmp.contact_similarity(np.array([[1, 2], [2, 3], [1, 2]], np.uint32), np.array([[3, 2], [4, 5]], np.uint32))
    assert (part.shared, part.union) == (1, 3) and part.jaccard == pytest.approx(1 / 3)
    with pytest.raises(errors.KorvalinValueError, match="^a contact map must have two columns$"):
        cmp.contact_similarity(np.zeros((1, 3), np.uint32), empty)
