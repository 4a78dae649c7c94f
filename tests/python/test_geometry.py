import itertools
import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors
from untyped import first_line, untyped

import printed

g = korvalin.geometry
DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
F32 = np.float32

FLOAT64 = "expected a float32 array, received dtype float64; convert it once with array.astype(numpy.float32)"
SHAPE = "coordinates must have shape (n, 3)"
LAYOUT = "coordinates must be C-contiguous; call numpy.ascontiguousarray"


def cloud(n, seed=1):
    return np.random.default_rng(seed).uniform(-5, 5, (n, 3)).astype(F32)


def rotation_about_z(angle):
    c, s = math.cos(angle), math.sin(angle)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


# One call per coordinate-taking function, with the bad array in the named
# parameter.
GATED = [
    (lambda a: g.centroid(a), "array"),
    (lambda a: g.rmsd(a, cloud(3)), "mobile"),
    (lambda a: g.distance_matrix(a), "array"),
    (lambda a: g.distance_matrix_blocks(a, 2), "array"),
    (lambda a: g.distances(cloud(3), a), "right"),
    (lambda a: g.centre_of_mass(a), "positions"),
    (lambda a: g.best_fit_plane(a), "points"),
    (lambda a: g.superpose(cloud(3), a), "reference"),
    (lambda a: g.superpose(cloud(3), cloud(3)).apply(a), "positions"),
    (lambda a: korvalin.spatial.neighbor_pairs(a, 1.0), "coordinates"),
    (lambda a: korvalin.spatial.knn(cloud(3), 1, query=a), "query"),
]


@pytest.mark.parametrize("call, parameter", GATED)
def test_one_gate_everywhere(call, parameter):
    base = cloud(6)
    with pytest.raises(errors.KorvalinTypeError) as info:
        call(base.astype(np.float64))
    # The message names the parameter (unless it already does), as the note does.
    assert str(info.value) in (FLOAT64, f"argument '{parameter}': " + FLOAT64)
    assert parameter in str(info.value)
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    # Shape and layout failures come from the gate itself: no note, and the
    # message says "coordinates" whatever the parameter is called.
    bad = [(np.zeros((6, 4), F32), SHAPE), (np.asfortranarray(base), LAYOUT),
           (np.ascontiguousarray(base.T).T, LAYOUT), (base[::2], LAYOUT)]
    for array, message in bad:
        with pytest.raises(errors.KorvalinValueError) as info:
            call(array)
        assert str(info.value) == message
        assert not getattr(info.value, "__notes__", [])


def test_read_only_views_and_row_slices_are_read_in_place():
    s = korvalin.read(DATA / "pdb" / "two_chains.pdb")
    xyz = s.coordinates
    assert not xyz.flags.writeable
    assert g.centroid(xyz) == pytest.approx(xyz.astype(np.float64).mean(axis=0).tolist())
    a = cloud(30)
    part = a[10:20]
    assert not part.flags.owndata
    assert np.allclose(g.distance_matrix(part), g.distance_matrix(a)[10:20, 10:20])


def test_empty_and_one_point():
    empty = np.zeros((0, 3), F32)
    assert g.rmsd(empty, empty) == 0.0
    assert g.centroid(empty) is None
    full = g.distance_matrix(empty)
    assert full.shape == (0, 0) and full.dtype == np.float64
    assert g.distance_matrix(empty, condensed=True).shape == (0,)
    assert list(g.distance_matrix_blocks(empty)) == []
    one = np.array([[1, 2, 3]], F32)
    assert g.distance_matrix(one).tolist() == [[0.0]]
    assert g.distance_matrix(one, condensed=True).shape == (0,)
    assert g.centroid(one) == [1.0, 2.0, 3.0]


def test_condensed_is_pdist_order_and_float32_is_float64_rounded():
    a = cloud(9)
    wide = a.astype(np.float64)
    expected = [math.dist(wide[i], wide[j]) for i, j in itertools.combinations(range(9), 2)]
    condensed = g.distance_matrix(a, condensed=True)
    assert condensed.dtype == np.float64 and condensed.shape == (36,)
    assert np.allclose(condensed, expected, rtol=1e-15, atol=0)
    full = g.distance_matrix(a)
    assert np.array_equal(full, full.T) and not full.diagonal().any()
    assert np.array_equal(full[np.triu_indices(9, 1)], condensed)
    for word in ("float32", "f32"):
        assert np.array_equal(g.distance_matrix(a, dtype=word), full.astype(F32))
        assert np.array_equal(g.distance_matrix(a, dtype=word, condensed=True), condensed.astype(F32))
    assert np.array_equal(g.distance_matrix(a, dtype="f64"), full)


@pytest.mark.parametrize("word, shown", [("Float32", '"Float32"'), ("double", '"double"'),
                                         ('a"b\\c\n', '"a\\"b\\\\c\\n"')])
def test_dtype_words_are_exact(word, shown):
    with pytest.raises(errors.KorvalinValueError) as info:
        g.distance_matrix(cloud(3), dtype=word)
    assert str(info.value) == 'dtype must be "float64" or "float32", not ' + shown


def test_blocks_cover_the_matrix_and_stay_ended():
    a = cloud(10)
    blocks = g.distance_matrix_blocks(a, block_rows=4)
    assert iter(blocks) is blocks
    items = list(blocks)
    assert [(start, block.shape) for start, block in items] == [(0, (4, 10)), (4, (4, 10)), (8, (2, 10))]
    assert np.array_equal(np.vstack([b for _, b in items]), g.distance_matrix(a))
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(blocks)
    [(start, block)] = list(g.distance_matrix_blocks(a, 50, dtype="f32"))
    assert start == 0 and block.dtype == F32 and block.shape == (10, 10)
    with pytest.raises(errors.KorvalinValueError, match="^block_rows must be at least 1$"):
        g.distance_matrix_blocks(a, 0)


@pytest.mark.parametrize("budget", [80, 200, 319])
def test_small_budgets_give_one_row_blocks(budget):
    context = korvalin.ExecutionContext(memory_budget=budget)
    blocks = g.distance_matrix_blocks(cloud(10), context=context)
    assert [b.shape for _, b in blocks] == [(1, 10)] * 10


def test_budget_below_one_row_is_refused():
    with pytest.raises(errors.MemoryBudgetError) as info:
        g.distance_matrix_blocks(cloud(10), context=korvalin.ExecutionContext(memory_budget=79))
    assert str(info.value).startswith("geometry.distance_matrix requested 80 bytes with 79 bytes available; "
                                      "use dtype float32 to halve it")
    assert printed.message(info.value).endswith("raise the memory budget: ExecutionContext(memory_budget=...), "
                                    "or set environment variable KORVALIN_MEMORY_BUDGET")
    # Float32 rows are half as large.
    blocks = g.distance_matrix_blocks(cloud(10), dtype="float32", context=korvalin.ExecutionContext(memory_budget=79))
    assert next(blocks)[1].shape == (1, 10)
    with pytest.raises(errors.MemoryBudgetError, match="^geometry.distance_matrix requested 800 bytes"):
        g.distance_matrix(cloud(10), context=korvalin.ExecutionContext(memory_budget=799))


def test_block_after_the_array_shrank_fails_and_the_stream_moves_on():
    a = cloud(10).copy()
    blocks = g.distance_matrix_blocks(a, 4)
    assert next(blocks)[0] == 0
    a.resize((6, 3), refcheck=False)
    with pytest.raises(errors.GeometryError) as info:
        next(blocks)
    assert printed.message(info.value) == "distance matrix output has the wrong length"
    assert info.value.code == "KORVALIN-E5102"
    a.resize((10, 3), refcheck=False)
    start, block = next(blocks)
    assert start == 8 and block.shape == (2, 10)


def test_cancelled_context_stops_the_matrix():
    context = korvalin.ExecutionContext()
    context.cancel()
    with pytest.raises(errors.Cancelled) as info:
        g.distance_matrix(cloud(600), context=context)
    assert printed.message(info.value) == "distance matrix execution was cancelled"
    assert info.value.code == "KORVALIN-E1904"


def test_argument_errors_name_the_parameter():
    for kwargs, parameter in [({"dtype": 32}, "dtype"), ({"condensed": 1}, "condensed"), ({"context": 3}, "context")]:
        with pytest.raises(TypeError) as info:
            g.distance_matrix(cloud(3), **kwargs)
        assert info.value.__notes__ == [f"while processing '{parameter}'"]
    for value in (-1, 2.0):
        with pytest.raises((TypeError, OverflowError)) as info:
            g.distance_matrix_blocks(cloud(3), value)
        assert info.value.__notes__ == ["while processing 'block_rows'"]


# --- superposition ----------------------------------------------------------


def test_superpose_onto_itself_is_the_identity():
    # The fit's deviation is sqrt((G_A + G_B - 2 lambda) / n): 0 for this set,
    # a value at rounding level (about 1e-7) for some others.
    a = np.array([[0, 0, 0], [3, 0, 0], [0, 2, 0], [0, 0, 1], [1, 1, 1]], F32)
    fit = g.superpose(a, a)
    assert np.allclose(fit.rotation, np.eye(3), atol=1e-12)
    assert fit.translation == [0.0, 0.0, 0.0]
    assert fit.rmsd == 0.0 and repr(fit) == "Superposition(rmsd=0)"
    assert g.superpose(cloud(12), cloud(12)).rmsd < 1e-6
    moved = fit.apply(a)
    assert moved is not a and np.allclose(moved, a, atol=1e-6)
    empty = fit.apply(np.zeros((0, 3), F32))
    assert empty.shape == (0, 3) and empty.dtype == F32


def test_superpose_recovers_a_rigid_motion():
    reference = cloud(40)
    rotation = rotation_about_z(0.7) @ np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]])
    mobile = ((reference.astype(np.float64) - [1.0, 2.0, 3.0]) @ rotation).astype(F32)
    fit = g.superpose(mobile, reference)
    assert np.allclose(fit.apply(mobile), reference, atol=1e-4)
    assert fit.rmsd < 1e-5
    r = fit.rotation
    assert r.shape == (3, 3) and r.dtype == np.float64 and np.allclose(r @ r.T, np.eye(3))
    r[0, 0] = 5.0
    assert fit.rotation[0, 0] != 5.0
    assert isinstance(fit.translation, list) and len(fit.translation) == 3
    assert g.rmsd_after_fit(mobile, reference) == pytest.approx(0.0, abs=1e-5)
    assert g.rmsd(mobile, reference) > 1.0


@pytest.mark.parametrize(
    "mobile, reference, code, message",
    [
        (cloud(2), cloud(2), "KORVALIN-E5001", "fewer than three positions do not fix a rotation"),
        (cloud(4), cloud(5), "KORVALIN-E5102", "the two sets do not have the same number of positions"),
        (np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0]], F32), cloud(3), "KORVALIN-E5104", "the positions are collinear"),
    ],
)
def test_superpose_refusals(mobile, reference, code, message):
    for call in (g.superpose, g.rmsd_after_fit):
        with pytest.raises(errors.GeometryError) as info:
            call(mobile, reference)
        assert printed.message(info.value) == message and info.value.code == code


def test_rmsd_of_different_lengths():
    with pytest.raises(errors.GeometryError, match="^the two sets do not have the same number of positions(?:\n|$)"):
        g.rmsd(cloud(3), cloud(4))


def test_superposition_has_no_constructor():
    with pytest.raises(TypeError):
        g.Superposition()


# --- moments, shapes and planes ----------------------------------------------


def test_one_point():
    p = np.array([[1, 2, 3]], F32)
    assert g.centre_of_mass(p) == [1.0, 2.0, 3.0]
    assert g.radius_of_gyration(p) == 0.0
    assert not g.inertia_tensor(p).any()
    assert g.asphericity(p) == 0.0
    assert g.shape_parameter(p) is None


def test_points_on_a_line():
    p = np.array([[x, 0, 0] for x in (-2, -1, 0, 1, 2)], F32)
    assert g.asphericity(p) == pytest.approx(1.0)
    assert g.shape_parameter(p) == pytest.approx(2.0)
    values, axes = g.gyration_axes(p)
    assert values[0] == pytest.approx(2.0) and values[1:] == pytest.approx([0, 0], abs=1e-12)
    assert abs(axes[0, 0]) == pytest.approx(1.0)


def test_empty_and_too_few_give_none():
    empty = np.zeros((0, 3), F32)
    for f in (g.centre_of_mass, g.radius_of_gyration, g.inertia_tensor, g.principal_axes, g.gyration_axes,
              g.asphericity, g.shape_parameter, g.best_fit_plane, g.plane_deviation):
        assert f(empty) is None
    assert g.centre_of_mass(empty, np.zeros(0)) is None
    two = cloud(2)
    assert g.best_fit_plane(two) is None and g.plane_deviation(two) is None


def test_masses():
    p = np.array([[0, 0, 0], [4, 0, 0]], F32)
    assert g.centre_of_mass(p, np.array([3.0, 1.0])) == [1.0, 0.0, 0.0]
    zero_sum = np.array([1.0, -1.0])
    for f in (g.centre_of_mass, g.radius_of_gyration, g.inertia_tensor, g.principal_axes):
        assert f(p, zero_sum) is None
    with pytest.raises(errors.KorvalinValueError, match="^masses must have one entry per position$"):
        g.centre_of_mass(p, np.array([1.0]))
    with pytest.raises(errors.KorvalinValueError, match="^masses must be C-contiguous"):
        g.radius_of_gyration(p, np.ones(6)[::2])  # wrong length too
    with pytest.raises(errors.KorvalinTypeError) as info:
        g.inertia_tensor(p, np.ones(2, F32))
    assert info.value.__notes__ == ["while processing 'masses'"]
    with pytest.raises(errors.KorvalinTypeError, match="1-dimensional"):
        g.inertia_tensor(p, np.ones((2, 1)))


def test_principal_axes_and_planes():
    p = cloud(50) * np.array([3.0, 1.0, 0.2], F32)
    moments, axes = g.principal_axes(p)
    assert list(moments) == sorted(moments, reverse=True)
    assert np.allclose(axes.T @ axes, np.eye(3))
    square = np.array([[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], F32)
    centre, normal = g.best_fit_plane(square)
    assert centre == pytest.approx([0.5, 0.5, 1.0])
    assert abs(normal[2]) == pytest.approx(1.0)
    assert g.plane_deviation(square) == pytest.approx(0.0, abs=1e-9)
    with pytest.raises(errors.GeometryError):
        g.gyration_axes(np.array([[np.nan, 0, 0], [1, 1, 1]], F32))


# --- row measures, fluctuation ------------------------------------------------


def test_row_measures():
    assert g.distances(np.zeros((0, 3), F32), np.zeros((0, 3), F32)).shape == (0,)
    with pytest.raises(errors.GeometryError) as info:
        g.distances(cloud(3), cloud(4))
    assert printed.message(info.value) == "batch geometry expected 3 rows but received 4"
    assert info.value.code == "KORVALIN-E5102"
    o = np.array([[0, 0, 0]] * 3, F32)
    first = np.array([[0, 0, 0], [1, 0, 0], [1, 0, 0]], F32)
    third = np.array([[1, 0, 0], [-1, 0, 0], [0, 1, 0]], F32)
    angles = g.angles(first, o, third)
    assert math.isnan(angles[0]) and angles[1:] == pytest.approx([180.0, 90.0])
    assert g.distances(first, third) == pytest.approx([1.0, 2.0, math.sqrt(2)])
    a, b, c = [np.array([p], F32) for p in ([1, 0, 0], [0, 0, 0], [0, 1, 0])]
    assert g.dihedrals(a, b, c, np.array([[1, 1, 0]], F32)) == pytest.approx([0.0], abs=1e-9)
    assert abs(g.dihedrals(a, b, c, np.array([[-1, 1, 0]], F32))[0]) == pytest.approx(180.0)


def test_rmsf():
    frames = np.stack([cloud(5)] * 3)
    assert np.array_equal(g.rmsf(frames), np.zeros(5))
    moved = frames.copy()
    moved[1, 0, 0] += 3.0
    assert g.rmsf(moved)[0] == pytest.approx(math.sqrt(2.0), rel=1e-6)
    assert g.rmsf(np.zeros((4, 0, 3), F32)).shape == (0,)
    with pytest.raises(errors.GeometryError) as info:
        g.rmsf(np.zeros((0, 5, 3), F32))
    assert printed.message(info.value) == "no frames were supplied, so there is nothing to average over"
    assert info.value.code == "KORVALIN-E5103"
    with pytest.raises(errors.KorvalinValueError, match="^positions must be C-contiguous; call numpy"):
        g.rmsf(np.asfortranarray(frames))
    # A last axis other than 3 is refused, not read as other points.
    with pytest.raises(errors.KorvalinValueError, match=r"^positions must have shape \(frames, atoms, 3\)$"):
        g.rmsf(np.zeros((3, 4, 4), F32))
    with pytest.raises(TypeError) as info:
        g.rmsf(cloud(5))
    assert info.value.__notes__ == ["while processing 'positions'"]


def test_registration_order():
    names = [n for n in vars(g) if not n.startswith("_")]
    expected = ["centroid", "distance_matrix", "distance_matrix_blocks", "DistanceBlocks", "rmsd"]
    if "backbone_torsions" in names:
        expected.append("backbone_torsions")
    expected += ["Superposition", "distances", "angles", "dihedrals", "centre_of_mass", "radius_of_gyration",
                 "inertia_tensor", "principal_axes", "gyration_axes", "asphericity", "shape_parameter",
                 "best_fit_plane", "plane_deviation", "rmsd_after_fit", "superpose", "rmsf", "BatFrame",
                 "InternalCoordinates", "internal_coordinates", "place_atom"]
    assert names == expected
    assert g.DistanceBlocks.__module__ == "korvalin.geometry"
    assert untyped(first_line(g.distance_matrix_blocks)) == untyped(
        'distance_matrix_blocks(array, block_rows=None, *, dtype="float64", context=None)')
    assert first_line(g.distance_matrix_blocks).endswith(") -> korvalin.geometry.DistanceBlocks")


# --- backbone torsions --------------------------------------------------------


def peptide(phi=-60.0, psi=-45.0, omega=180.0, residues=3, **read_options):
    """Backbone atoms N, CA, C, O of a chain built from ideal geometry."""
    r = math.radians
    n, ca, c = [0.0, 0.0, 0.0], [1.458, 0.0, 0.0], [2.009, 1.42, 0.0]
    rows = []
    for _k in range(residues):
        next_n = g.place_atom(n, ca, c, 1.329, r(116.2), r(psi))
        o = g.place_atom(n, ca, c, 1.231, r(120.5), r(psi + 180.0))
        rows += [("N", n), ("CA", ca), ("C", c), ("O", o)]
        next_ca = g.place_atom(ca, c, next_n, 1.458, r(121.7), r(omega))
        next_c = g.place_atom(c, next_n, next_ca, 1.525, r(111.2), r(phi))
        n, ca, c = next_n, next_ca, next_c
    lines = ["ATOM  %5d  %-3s ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           %s"
             % (i + 1, name, i // 4 + 1, *xyz, name[0]) for i, (name, xyz) in enumerate(rows)]
    return korvalin.read(("\n".join(lines) + "\nEND\n").encode(), format="pdb", **read_options)


def test_backbone_torsions_need_roles_and_follow_bonds():
    with pytest.raises(errors.ConversionError) as info:
        g.backbone_torsions(peptide(options=korvalin.ReadOptions(perceive=False)))
    assert info.value.code == "KORVALIN-E4003"
    # A default read gives the roles; so does a column written by hand.
    s = peptide()
    for roled in (s, korvalin._testing.with_integer_annotation(s, "polymer_atom_role", [1, 2, 4, 8] * 3)):
        table = g.backbone_torsions(roled)
        columns = {name: np.asarray(table[name]) for name in ("residue", "phi", "psi", "omega")}
        assert columns["residue"].tolist() == [0, 1, 2] and columns["residue"].dtype == np.uint32
        phi, psi, omega = columns["phi"], columns["psi"], columns["omega"]
        assert math.isnan(phi[0]) and phi[1:] == pytest.approx([-60.0, -60.0], abs=0.05)
        assert math.isnan(psi[2]) and psi[:2] == pytest.approx([-45.0, -45.0], abs=0.05)
        assert math.isnan(omega[2]) and np.abs(omega[:2]) == pytest.approx([180.0, 180.0], abs=0.05)


# --- non-finite coordinates -----------------------------------------------------


def _with(value, row=2):
    p = cloud(4)
    p[row, 1] = value
    return p


NON_FINITE = [
    ("rmsd", lambda p: g.rmsd(cloud(4), p), "reference position 2 is not finite"),
    ("rmsd_after_fit", lambda p: g.rmsd_after_fit(p, cloud(4)), "mobile position 2 is not finite"),
    ("superpose", lambda p: g.superpose(cloud(4), p), "reference position 2 is not finite"),
    ("radius_of_gyration", lambda p: g.radius_of_gyration(p), "positions position 2 is not finite"),
    ("centre_of_mass", lambda p: g.centre_of_mass(p), "positions position 2 is not finite"),
    ("centroid", lambda p: g.centroid(p), "array position 2 is not finite"),
    ("distance_matrix", lambda p: g.distance_matrix(p), "array position 2 is not finite"),
    ("condensed", lambda p: g.distance_matrix(p, condensed=True), "array position 2 is not finite"),
    ("distances", lambda p: g.distances(cloud(4), p), "right position 2 is not finite"),
    ("dihedrals", lambda p: g.dihedrals(cloud(4), cloud(4, 2), p, cloud(4, 3)), "third position 2 is not finite"),
    ("rmsf", lambda p: g.rmsf(np.stack([cloud(4), p])), "positions frame 1 position 2 is not finite"),
]


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("name, call, message", NON_FINITE, ids=[c[0] for c in NON_FINITE])
def test_non_finite_coordinates_are_refused(name, call, message, value):
    with pytest.raises(errors.GeometryError) as info:
        call(_with(value))
    assert info.value.code == "KORVALIN-E5101"
    assert printed.message(info.value) == message
    call(cloud(4))  # the same call on finite input answers
