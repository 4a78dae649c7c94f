import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors

import printed

s = korvalin.surface
DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
F32 = np.float32
FLOAT64 = "expected a float32 array, received dtype float64; convert it once with array.astype(numpy.float32)"


def pair():
    return np.array([[0, 0, 0], [3, 0, 0]], F32), np.array([1.5, 1.7], F32)


def shell(n=300, radius=7.0):
    """Atoms on a sphere, close enough to enclose the space inside."""
    k = np.arange(n)
    y = 1 - (2 * k + 1) / n
    r = np.sqrt(1 - y * y)
    a = k * 2.399963229728653
    return (np.stack([np.cos(a) * r, y, np.sin(a) * r], 1) * radius).astype(F32), np.full(n, 1.8, F32)


def notes(caught):
    return getattr(caught.value, "__notes__", [])


EMPTY = (np.zeros((0, 3), F32), np.zeros(0, F32))


def test_function_order_and_signatures():
    names = [n for n in vars(s) if not n.startswith("_")]
    assert names == ["sasa", "lee_richards", "cavities", "surface_points", "surface_points_at_density",
                     "solvent_excluded_surface", "buried_surface", "buried_solvent_excluded_surface",
                     "atom_depths", "SurfacePoints", "BuriedSurface", "NativeSurfaceProvider",
                     "MolecularSurface", "native_surface", "Mesh", "Curvatures"]
    assert s.sasa.__wrapped__.__doc__.startswith(
        "sasa(coordinates: numpy.typing.NDArray[numpy.float32], radii: numpy.typing.NDArray[numpy.float32], *, "
        "probe: float = 1.4, points: int = 960, context: korvalin.ExecutionContext | None = None) "
        "-> numpy.typing.NDArray[numpy.float64]\n")
    assert s.SurfacePoints.__module__ == "korvalin.surface"
    with pytest.raises(TypeError):
        s.SurfacePoints()


@pytest.mark.parametrize("function", [s.sasa, s.lee_richards])
def test_empty_areas(function):
    areas = function(*EMPTY)
    assert areas.dtype == np.float64 and areas.shape == (0,)


@pytest.mark.parametrize("function", [s.surface_points, s.surface_points_at_density])
def test_empty_points(function):
    points = function(*EMPTY)
    assert len(points) == 0
    assert points.positions.shape == (0, 3) and points.normals.shape == (0, 3) and points.atoms.shape == (0,)
    assert points.positions.dtype == F32 and points.atoms.dtype == np.uint64


def test_two_atoms():
    coordinates, radii = pair()
    sr = s.sasa(coordinates, radii)
    lr = s.lee_richards(coordinates, radii, slices=100)
    alone = [4 * math.pi * (r + 1.4) ** 2 for r in (1.5, 1.7)]
    assert ((0 < sr) & (sr < alone)).all()
    assert np.allclose(sr, lr, rtol=0.02)
    # An integer probe is a float probe.
    assert np.array_equal(s.sasa(coordinates, radii, probe=2), s.sasa(coordinates, radii, probe=2.0))


def test_surface_points():
    coordinates, radii = pair()
    points = s.surface_points(coordinates, radii, samples=100)
    n = len(points)
    assert 0 < n < 200
    assert points.positions.shape == (n, 3) and points.normals.shape == (n, 3) and points.atoms.shape == (n,)
    assert (np.diff(points.atoms.astype(np.int64)) >= 0).all()
    centres = coordinates[points.atoms.astype(np.int64)]
    expanded = radii[points.atoms.astype(np.int64)] + F32(1.4)
    assert np.allclose(np.linalg.norm(points.positions - centres, axis=1), expanded, atol=1e-4)
    assert np.allclose(np.linalg.norm(points.normals, axis=1), 1, atol=1e-5)
    first = points.positions
    first[:] = 0
    assert not np.array_equal(points.positions, first)
    dense = s.surface_points_at_density(coordinates, radii, density=2.0)
    assert len(dense) > 0


def test_argument_errors_carry_the_argument_name():
    coordinates, radii = pair()
    with pytest.raises(errors.KorvalinTypeError) as caught:
        s.sasa(coordinates, radii.astype(np.float64))
    assert str(caught.value) == "argument 'radii': " + FLOAT64
    assert "while processing 'radii'" in notes(caught)
    with pytest.raises(errors.KorvalinTypeError) as caught:
        s.lee_richards(coordinates.astype(np.float64), radii)
    assert "while processing 'coordinates'" in notes(caught)
    with pytest.raises(errors.KorvalinValueError, match="^coordinates must be C-contiguous"):
        s.sasa(np.asfortranarray(np.zeros((4, 3), F32)), np.ones(4, F32))
    with pytest.raises(errors.KorvalinValueError, match="^radii must be C-contiguous; call numpy.ascontiguousarray$"):
        s.sasa(coordinates, np.ones(4, F32)[::2])
    with pytest.raises(TypeError):
        s.sasa(coordinates, radii, probe="wide")
    with pytest.raises(TypeError):
        s.sasa(coordinates, radii, context=3)


def test_point_counts():
    coordinates, radii = pair()
    with pytest.raises(errors.GeometryError, match="^at least one test point is required(?:\n|$)") as caught:
        s.sasa(coordinates, radii, points=0)
    assert caught.value.code == "KORVALIN-E5101"
    for function, option in ((s.sasa, "points"), (s.lee_richards, "slices"), (s.surface_points, "samples")):
        with pytest.raises(OverflowError) as caught:
            function(coordinates, radii, **{option: 65536})
        assert f"while processing '{option}'" in notes(caught)
        with pytest.raises(OverflowError):
            function(coordinates, radii, **{option: -1})


@pytest.mark.parametrize(
    "change, error, code, message",
    [
        (lambda c, r: (c, r[:1]), errors.GeometryError, "KORVALIN-E5102",
         "expected 2 radii to match the positions, found 1"),
        (lambda c, r: (c, np.array([1.5, np.nan], F32)), errors.GeometryError, "KORVALIN-E5101",
         "every radius must be finite and non-negative"),
        (lambda c, r: (c, np.array([1.5, -1], F32)), errors.GeometryError, "KORVALIN-E5101",
         "every radius must be finite and non-negative"),
        (lambda c, r: (np.array([[0, 0, 0], [0, np.inf, 0]], F32), r), errors.GeometryError, "KORVALIN-E5101",
         "atom 1 has a non-finite coordinate"),
    ],
)
def test_operation_errors(change, error, code, message):
    coordinates, radii = change(*pair())
    for function in (s.sasa, s.lee_richards, s.surface_points):
        with pytest.raises(error) as caught:
            function(coordinates, radii)
        assert (caught.value.code, printed.message(caught.value)) == (code, message)


def test_three_positions_two_radii():
    with pytest.raises(errors.GeometryError) as caught:
        s.sasa(np.zeros((3, 3), F32), np.ones(2, F32))
    assert (caught.value.code, printed.message(caught.value)) == (
        "KORVALIN-E5102", "expected 3 radii to match the positions, found 2")


def test_probe_and_density():
    coordinates, radii = pair()
    with pytest.raises(errors.GeometryError, match="^the probe radius must be finite and non-negative(?:\n|$)"):
        s.sasa(coordinates, radii, probe=-1)
    for density in (0.0, -1.0, float("nan")):
        with pytest.raises(errors.GeometryError, match="^surface density must be finite and positive(?:\n|$)"):
            s.surface_points_at_density(coordinates, radii, density=density)
    with pytest.raises(errors.ResourceError) as caught:
        s.surface_points_at_density(coordinates, radii, density=1000.0)
    assert caught.value.code == "KORVALIN-E1903"


def test_cancelled_context_computes_nothing():
    context = korvalin.ExecutionContext()
    context.cancel()
    coordinates, radii = shell()
    for call in (lambda: s.sasa(coordinates, radii, context=context),
                 lambda: s.buried_surface(coordinates, radii, np.zeros(len(radii), bool), context=context),
                 lambda: s.atom_depths(coordinates, coordinates, context=context)):
        with pytest.raises(errors.Cancelled) as caught:
            call()
        assert caught.value.code == "KORVALIN-E1904"


def oracle(name):
    rows = np.loadtxt(DATA / "surface" / f"{name}_freesasa.txt")
    return rows[:, :3], rows[:, 3], rows[:, 4], rows[:, 5]


def structure_of(xyz, radius):
    """A PDB of the oracle's atoms, each element chosen by its radius."""
    element = {1.7: "C", 1.55: "N", 1.52: "O", 1.8: "S"}
    lines = []
    for i, ((x, y, z), r) in enumerate(zip(xyz, radius)):
        e = element[round(float(r), 2)]
        lines.append(f"ATOM  {i + 1:5d}  {e:<3} ALA A{i // 10 + 1:4d}    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00"
                     f"          {e:>2}")
    return korvalin.read(("\n".join(lines) + "\nEND\n").encode(), format="pdb")


# Totals within 0.5% of freesasa's and per-atom differences summing to at
# most 5% of the total (freesasa: 1000 points, 100 slices, probe 1.4).
@pytest.mark.parametrize("name", ["1ahsA", "1hvr", "adk_open"])
def test_areas_agree_with_freesasa(name):
    xyz, radius, sr_peer, lr_peer = oracle(name)
    structure = structure_of(xyz, radius)
    radii = korvalin.chemistry.vdw_radii(structure)
    assert np.array_equal(radii, radius.astype(F32))
    coordinates = structure.coordinates
    assert not coordinates.flags.writeable
    for ours, peer in ((s.sasa(coordinates, radii, points=1000), sr_peer),
                       (s.lee_richards(coordinates, radii, slices=100), lr_peer)):
        assert abs(ours.sum() - peer.sum()) <= 0.005 * peer.sum()
        assert np.abs(ours - peer).sum() <= 0.05 * peer.sum()


# Buried surfaces


def test_buried_surface_with_every_atom_first():
    coordinates, radii = pair()
    buried = s.buried_surface(coordinates, radii, np.ones(2, bool))
    assert buried.second_alone == 0 and buried.buried == 0
    assert buried.together == buried.first_alone > 0
    assert repr(buried) == "BuriedSurface(buried=0.000)"


def test_buried_surface_between_two_atoms():
    coordinates, radii = pair()
    buried = s.buried_surface(coordinates, radii, np.array([True, False]))
    areas = s.sasa(coordinates, radii)
    assert buried.together == pytest.approx(areas.sum())
    assert buried.buried == pytest.approx(buried.first_alone + buried.second_alone - buried.together)
    assert buried.buried > 0
    assert repr(buried) == f"BuriedSurface(buried={buried.buried:.3f})"


def test_buried_surface_mask_checks():
    coordinates, radii = pair()
    with pytest.raises(errors.KorvalinTypeError) as caught:
        s.buried_surface(coordinates, radii, np.array([1, 0], np.int8))
    assert "while processing 'in_first'" in notes(caught)
    with pytest.raises(errors.KorvalinTypeError) as caught:
        s.buried_surface(coordinates, radii, [True, False])
    assert str(caught.value) == "argument 'in_first': expected a numpy.ndarray, received list"
    with pytest.raises(errors.KorvalinValueError, match="^in_first must be C-contiguous"):
        s.buried_surface(coordinates, radii, np.ones(4, bool)[::2])
    with pytest.raises(errors.GeometryError) as caught:
        s.buried_surface(coordinates, radii, np.ones(3, bool))
    assert caught.value.code == "KORVALIN-E5102"


def test_buried_solvent_excluded_surface():
    coordinates, radii = pair()
    with pytest.raises(errors.GeometryError) as caught:
        s.buried_solvent_excluded_surface(coordinates, radii, ["first", "First"])
    assert printed.message(caught.value) == '"First" is not a molecule role; the roles are first, second and excluded'
    assert caught.value.code == "KORVALIN-E5101"
    with pytest.raises(TypeError):
        s.buried_solvent_excluded_surface(coordinates, radii, "first")
    none = s.buried_solvent_excluded_surface(coordinates, radii, ["excluded", "excluded"])
    assert (none.first_alone, none.second_alone, none.together, none.buried) == (0, 0, 0, 0)
    split = s.buried_solvent_excluded_surface(coordinates, radii, ("first", "second"))
    assert split.buried == pytest.approx(split.first_alone + split.second_alone - split.together)
    assert split.buried > 0
    with pytest.raises(errors.GeometryError) as caught:
        s.buried_solvent_excluded_surface(coordinates, radii, ["first"])
    assert printed.message(caught.value) == "expected one radius and role for each of 2 positions, found 2 radii and 1 roles"


# Grid surfaces, cavities, depths


def test_solvent_excluded_surface():
    empty = s.solvent_excluded_surface(*EMPTY)
    assert isinstance(empty, s.Mesh)
    assert repr(empty) == "Mesh(vertices=0, faces=0, manifold=true)"
    coordinates, radii = pair()
    mesh = s.solvent_excluded_surface(coordinates, radii)
    same = s.solvent_excluded_surface(coordinates, radii, max_cells=None, max_workspace_bytes=None)
    assert np.array_equal(mesh.faces, same.faces)
    assert mesh.is_manifold and len(mesh.faces) > 0
    # One sphere converges on 4 pi r^2 as the grid refines; two in contact
    # expose less than the two alone.
    one = np.zeros((1, 3), F32), np.array([1.5], F32)
    fine = s.solvent_excluded_surface(*one, resolution=0.2).area
    assert fine == pytest.approx(4 * math.pi * 1.5 ** 2, rel=0.06)
    alone = s.solvent_excluded_surface(*one).area + s.solvent_excluded_surface(
        np.zeros((1, 3), F32), np.array([1.7], F32)).area
    assert 0 < mesh.area < alone


def face_normals(mesh):
    v = mesh.vertices.astype(np.float64)
    a, b, c = (v[mesh.faces[:, k]] for k in range(3))
    return np.cross(b - a, c - a), (a + b + c) / 3


def test_solvent_excluded_surface_faces_outwards_on_a_sphere():
    mesh = s.solvent_excluded_surface(np.zeros((1, 3), F32), np.array([2.0], F32))
    normals, centres = face_normals(mesh)
    assert len(normals) > 1000
    assert ((normals * centres).sum(1) > 0).all()
    assert ((mesh.vertex_normals * mesh.vertices).sum(1) > 0).all()


def test_solvent_excluded_surface_faces_outwards_on_a_protein():
    xyz, radius, _, _ = oracle("1ahsA")
    mesh = s.solvent_excluded_surface(xyz.astype(F32), radius.astype(F32))
    assert mesh.is_manifold and mesh.boundary_edges == 0
    # Consistently wound: every edge is run once each way...
    f = mesh.faces.astype(np.int64)
    directed = np.concatenate([f[:, [0, 1]], f[:, [1, 2]], f[:, [2, 0]]])
    keys = directed[:, 0] * len(mesh.vertices) + directed[:, 1]
    reverse = directed[:, 1] * len(mesh.vertices) + directed[:, 0]
    assert len(np.unique(keys)) == len(keys)
    assert np.array_equal(np.sort(keys), np.sort(reverse))
    # ...and each closed piece encloses a positive volume, so faces outwards.
    normals, centres = face_normals(mesh)
    volume = (normals * centres).sum(1) / 6
    pieces = mesh.components()
    assert len(pieces) >= 1
    for faces, _ in pieces:
        assert volume[np.asarray(faces)].sum() > 0


@pytest.mark.parametrize("options", [dict(max_cells=0), dict(resolution=0.0), dict(resolution=float("nan"))])
def test_grid_limits(options):
    coordinates, radii = pair()
    with pytest.raises(errors.GeometryError, match=(
            "^grid resolution must be positive and finite and max_cells must be non-zero(?:\n|$)")):
        s.solvent_excluded_surface(coordinates, radii, **options)


def test_grid_ceilings():
    coordinates, radii = pair()
    with pytest.raises(errors.ResourceError, match="^the grid would need .* cells, over the limit of max_cells = 10(?:\n|$)"):
        s.solvent_excluded_surface(coordinates, radii, max_cells=10)
    # The ceiling is the call's workspace limit: the remedy names it, not the memory budget.
    for call in (s.solvent_excluded_surface, s.cavities):
        with pytest.raises(errors.MemoryBudgetError) as info:
            call(coordinates, radii, max_workspace_bytes=1000)
        assert info.value.remedy.startswith("raise the call's workspace limit: max_workspace_bytes=")
        assert "KORVALIN_MEMORY_BUDGET" not in str(info.value)
    with pytest.raises(OverflowError):
        s.solvent_excluded_surface(coordinates, radii, max_cells=-1)
    with pytest.raises(TypeError):
        s.solvent_excluded_surface(coordinates, radii, max_cells=1.5)


def test_cavities():
    coordinates, radii = pair()
    assert s.cavities(coordinates, radii) == []
    rows = s.cavities(*shell())
    assert len(rows) >= 1
    volume, centre, cells = rows[0]
    assert isinstance(volume, float) and isinstance(centre, list) and len(centre) == 3
    assert isinstance(cells, int) and volume == pytest.approx(cells * 0.125)
    assert np.linalg.norm(centre) < 7
    assert [r[0] for r in rows] == sorted((r[0] for r in rows), reverse=True)


def sealed_shell(points=2000, radius=10.0):
    # Atoms of radius 1.5 spread evenly over a sphere, about 0.76 apart: no
    # probe gets through, and the void inside is close to a ball of radius
    # 10 - 1.5.
    i = np.arange(points) + 0.5
    polar = np.arccos(1 - 2 * i / points)
    turn = math.pi * (1 + 5 ** 0.5) * i
    xyz = radius * np.stack([np.cos(turn) * np.sin(polar), np.sin(turn) * np.sin(polar), np.cos(polar)], 1)
    return xyz.astype(F32), np.full(points, 1.5, F32)


def test_cavities_report_the_void_and_converge_with_the_grid():
    coordinates, radii = sealed_shell()
    ball = 4 / 3 * math.pi * 8.5 ** 3
    volumes = []
    for resolution in (0.35, 0.25):
        rows = s.cavities(coordinates, radii, resolution=resolution)
        assert len(rows) == 1
        volume, centre, cells = rows[0]
        assert volume == pytest.approx(cells * resolution ** 3)
        # The void the probe fills, not the smaller region its centre reaches
        # (a ball of radius 10 - 1.5 - 1.4, a third of it).
        assert volume == pytest.approx(ball, rel=0.04)
        assert np.linalg.norm(centre) < 10 - 1.5
        volumes.append(volume)
    assert volumes[0] == pytest.approx(volumes[1], rel=0.02)
    # Without a probe the same shell encloses its whole inside.
    assert len(s.cavities(coordinates, radii, probe=0.0)) == 1


def test_cavities_take_the_grid_ceilings():
    # 12,800 atoms in two far blocks: the default grid ceiling refuses them,
    # and max_cells raises it.
    block = np.stack(np.meshgrid(*[np.arange(19) * 1.6] * 3, indexing="ij"), -1).reshape(-1, 3)[:6400]
    coordinates = np.ascontiguousarray(np.concatenate([block, block + [70.0, 70.0, 70.0]]), dtype=F32)
    radii = np.full(len(coordinates), 1.7, F32)
    with pytest.raises(errors.ResourceError, match="^the grid would need .* cells, over the limit of max_cells = "
                                                   "8000000(?:\n|$)"):
        s.cavities(coordinates, radii)
    with pytest.raises(errors.ResourceError, match="over the limit of max_cells = 1000(?:\n|$)"):
        s.cavities(coordinates, radii, max_cells=1000)
    rows = s.cavities(coordinates, radii, max_cells=20_000_000)
    assert isinstance(rows, list)
    assert "max_cells" in s.cavities.__doc__ and "centre" in s.cavities.__doc__


def test_atom_depths():
    atoms = np.array([[0, 0, 0], [1, 0, 0], [0, 4, 0]], F32)
    surface = np.array([[3, 0, 0], [0, 0, 5]], F32)
    depths = s.atom_depths(atoms, surface)
    assert depths.dtype == F32
    assert depths.tolist() == [3.0, 2.0, 5.0]
    assert s.atom_depths(atoms, np.zeros((0, 3), F32)).tolist() == [math.inf] * 3
    assert s.atom_depths(atoms, surface, cell_size=0.1).tolist() == depths.tolist()
    for bad in (0.0, -1.0, float("inf")):
        with pytest.raises(errors.GeometryError, match="^atom-depth cell size must be finite and greater than zero(?:\n|$)"):
            s.atom_depths(atoms, surface, cell_size=bad)
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must have shape \(n, 3\)$"):
        s.atom_depths(atoms, np.zeros((2, 2), F32))
    with pytest.raises(errors.KorvalinTypeError) as caught:
        s.atom_depths(atoms, surface.astype(np.float64))
    assert "while processing 'surface'" in notes(caught)
