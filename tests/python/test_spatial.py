import itertools
import math

import numpy as np
import pytest

import korvalin
from korvalin import errors

import printed

sp = korvalin.spatial
UnitCell = korvalin.crystal.UnitCell
F32 = np.float32
BACKENDS = ["brute-force", "cell-list", "kd-tree", "neighbor-list", "auto", "kd_tree", "cell"]
NO_INDEX = 4294967295


def cloud(n, seed=3, size=6.0):
    return np.random.default_rng(seed).uniform(0, size, (n, 3)).astype(F32)


def brute_pairs(points, cutoff):
    out = []
    for i, j in itertools.combinations(range(len(points)), 2):
        d2 = float(np.sum((points[i] - points[j]) ** 2, dtype=F32))
        if d2 <= F32(cutoff) ** 2:
            out.append((i, j))
    return out


@pytest.mark.parametrize("backend", BACKENDS)
def test_pairs_match_a_plain_scan_on_every_backend(backend):
    points = cloud(300)
    first, second, distance = sp.neighbor_pairs(points, 1.2, backend=backend)
    assert (first.dtype, second.dtype, distance.dtype) == (np.uint32, np.uint32, F32)
    assert list(zip(first.tolist(), second.tolist())) == brute_pairs(points, 1.2)
    assert np.all(first < second)
    assert np.allclose(distance, np.linalg.norm(points[first] - points[second], axis=1), rtol=1e-6)


def test_cell_gives_minimum_image_pairs():
    points = np.array([[0.5, 0, 0], [9.5, 0, 0]], F32)
    cell = UnitCell([10, 10, 10], [90, 90, 90])
    for backend in BACKENDS:
        first, second, distance = sp.neighbor_pairs(points, 2, cell=cell, backend=backend)
        assert (first.tolist(), second.tolist(), distance.tolist()) == ([0], [1], [1.0])
    assert [c.size for c in sp.neighbor_pairs(points, 2)] == [0, 0, 0]


def test_small_inputs():
    assert [c.size for c in sp.neighbor_pairs(np.zeros((0, 3), F32), 4)] == [0, 0, 0]
    assert [c.size for c in sp.neighbor_pairs(np.zeros((1, 3), F32), 4)] == [0, 0, 0]
    twin = np.array([[1, 1, 1], [1, 1, 1], [1, 1, 2]], F32)
    assert sp.neighbor_pairs(twin, 0, backend="brute-force")[0].tolist() == [0]


@pytest.mark.parametrize("cutoff", [-1, math.nan, 1e39, math.inf])
@pytest.mark.parametrize("n", [0, 5])
def test_bad_cutoffs(cutoff, n):
    for call in (lambda: sp.neighbor_pairs(cloud(n), cutoff), lambda: sp.cross_pairs(cloud(n), cloud(n), cutoff),
                 lambda: sp.knn(cloud(n), 2, max_distance=cutoff)):
        with pytest.raises(errors.ConversionError) as info:
            call()
        assert printed.message(info.value) == "cutoff must be finite and non-negative"
        assert info.value.code == "KORVALIN-E4002"


@pytest.mark.parametrize("word", ["KD-TREE", "", "kdtree"])
def test_backend_words_are_exact(word):
    with pytest.raises(errors.PolicyError) as info:
        sp.neighbor_pairs(cloud(4), 1.0, backend=word)
    assert info.value.code == "KORVALIN-E6104"
    assert printed.message(info.value) == (f"invalid policy value for backend: {word} "
                               "(expected brute-force, cell-list, kd-tree, neighbor-list, auto)")


def test_chunks():
    five = np.array([[i * 0.1, 0, 0] for i in range(5)], F32)  # ten pairs
    whole = sp.neighbor_pairs(five, 1.0)
    for size, lengths in [(4, [4, 4, 2]), (5, [5, 5]), (10, [10]), (99, [10])]:
        chunks = sp.neighbor_pairs_chunks(five, 1.0, chunk_size=size)
        assert iter(chunks) is chunks
        got = list(chunks)
        assert [len(c[0]) for c in got] == lengths
        for k in range(3):
            assert np.array_equal(np.concatenate([c[k] for c in got]), whole[k])
        for _ in range(2):
            with pytest.raises(StopIteration):
                next(chunks)
    assert list(sp.neighbor_pairs_chunks(np.zeros((0, 3), F32), 1.0)) == []


def test_chunk_size_zero_is_checked_first():
    with pytest.raises(errors.KorvalinValueError, match="^chunk_size must be positive$"):
        sp.neighbor_pairs_chunks(np.zeros((2, 4), F32), 1.0, chunk_size=0, backend="nonsense")
    with pytest.raises(OverflowError) as info:
        sp.neighbor_pairs_chunks(cloud(3), 1.0, chunk_size=-1)
    assert info.value.__notes__ == ["while processing 'chunk_size'"]


def test_cancelled_context():
    context = korvalin.ExecutionContext()
    context.cancel()
    for call in (lambda: sp.neighbor_pairs(cloud(50), 1.0, context=context),
                 lambda: sp.cross_pairs(cloud(50), cloud(50, 4), 1.0, context=context),
                 lambda: sp.knn(cloud(50), 3, context=context)):
        with pytest.raises(errors.Cancelled) as info:
            call()
        assert printed.message(info.value) == "spatial operation cancelled"
        assert info.value.code == "KORVALIN-E1904"


def test_argument_errors():
    with pytest.raises(TypeError) as info:
        sp.neighbor_pairs(cloud(3), 1.0, cell=(10, 10, 10))
    assert info.value.__notes__ == ["while processing 'cell'"]
    with pytest.raises(TypeError) as info:
        sp.neighbor_pairs(cloud(3), "1.0")
    assert info.value.__notes__ == ["while processing 'cutoff'"]
    with pytest.raises(errors.GeometryError) as info:
        UnitCell([0, 10, 10], [90, 90, 90])
    assert info.value.code == "KORVALIN-E5004"


@pytest.mark.parametrize("backend", BACKENDS)
def test_cross_pairs(backend):
    a, b = cloud(120, 5), cloud(80, 6)
    first, second, distance = sp.cross_pairs(a, b, 1.0, backend=backend)
    expected = [(i, j) for i in range(len(a)) for j in range(len(b))
                if float(np.sum((a[i] - b[j]) ** 2, dtype=F32)) <= 1.0]
    assert list(zip(first.tolist(), second.tolist())) == expected
    assert np.allclose(distance, np.linalg.norm(a[first] - b[second], axis=1), rtol=1e-6)
    empty = sp.cross_pairs(a, np.zeros((0, 3), F32), 1.0)
    assert [c.size for c in empty] == [0, 0, 0]
    same = np.array([[1, 1, 1], [1, 1, 1.5]], F32)  # close within each set
    first, second, distance = sp.cross_pairs(same, same[:1], 0.1)
    assert (first.tolist(), second.tolist(), distance.tolist()) == ([0], [0], [0.0])


@pytest.mark.parametrize("backend", ["brute-force", "kd-tree", "auto"])
def test_knn(backend):
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 2, 0], [3, 0, 0]], F32)
    indices, distances = sp.knn(points, 6, backend=backend)
    assert indices.shape == distances.shape == (4, 6)
    assert (indices.dtype, distances.dtype) == (np.uint32, F32)
    assert indices[0].tolist() == [1, 2, 3, NO_INDEX, NO_INDEX, NO_INDEX]
    assert distances[0].tolist() == [1.0, 2.0, 3.0, math.inf, math.inf, math.inf]
    assert all(i not in row for i, row in enumerate(indices.tolist()))
    with_self, _ = sp.knn(points, 1, exclude_self=False, backend=backend)
    assert with_self[:, 0].tolist() == [0, 1, 2, 3]
    # A query point never shares an index with the points: its twin is listed.
    twin, d = sp.knn(points, 1, query=points[1:2], exclude_self=True, backend=backend)
    assert (twin.tolist(), d.tolist()) == ([[1]], [[0.0]])
    # Ties by index; max_distance bounds.
    tie, _ = sp.knn(np.array([[1, 0, 0], [-1, 0, 0]], F32), 2, query=np.zeros((1, 3), F32), backend=backend)
    assert tie.tolist() == [[0, 1]]
    near, _ = sp.knn(points, 2, max_distance=1.5, backend=backend)
    assert near[0].tolist() == [1, NO_INDEX]
    assert sp.knn(points, 0, backend=backend)[0].shape == (0, 0)
    assert sp.knn(points, 3, query=np.zeros((0, 3), F32), backend=backend)[0].shape == (0, 3)


@pytest.mark.parametrize("backend", ["brute-force", "cell-list", "kd-tree", "neighbor-list", "auto"])
def test_knn_huge_k_is_refused_by_the_budget(backend):
    context = korvalin.ExecutionContext(memory_budget=1 << 30)
    with pytest.raises(errors.MemoryBudgetError):
        sp.knn(cloud(10), 1 << 40, backend=backend, context=context)
    with pytest.raises(errors.MemoryBudgetError):
        sp.knn(cloud(10), 1 << 40, query=cloud(4), backend=backend, context=context)


@pytest.mark.parametrize("backend", ["brute-force", "kd-tree"])
def test_knn_across_the_cell_faces(backend):
    points = np.array([[0.5, 5, 5], [9.6, 5, 5], [3.0, 5, 5]], F32)
    cell = UnitCell([10, 10, 10], [90, 90, 90])
    indices, distances = sp.knn(points, 1, cell=cell, backend=backend)
    assert indices[:2, 0].tolist() == [1, 0]
    assert distances[0, 0] == pytest.approx(0.9, rel=1e-5)
    plain, _ = sp.knn(points, 1, backend=backend)
    assert plain[0, 0] == 2


def test_registration_order():
    assert [n for n in vars(sp) if not n.startswith("_")] == [
        "neighbor_pairs", "cross_pairs", "neighbor_pairs_chunks", "knn", "PairChunks"]
    assert sp.PairChunks.__module__ == "korvalin.spatial"
