import math

import numpy as np
import pytest

import korvalin
from korvalin import errors


s = korvalin.surface
F32 = np.float32
U32 = np.uint32


def mesh(vertices, faces):
    return s.Mesh(np.array(vertices, F32).reshape(-1, 3), np.array(faces, U32).reshape(-1, 3))


TRIANGLE = ([[0, 0, 0], [3, 0, 0], [0, 4, 0]], [[0, 1, 2]])
# A closed tetrahedron.
TETRAHEDRON = ([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]])


def test_empty_mesh(tmp_path):
    m = mesh([], [])
    assert repr(m) == "Mesh(vertices=0, faces=0, manifold=true)"
    assert (m.area, m.is_manifold, m.boundary_edges, m.non_manifold_edges, m.degenerate_faces,
            m.component_count) == (0, True, 0, 0, 0, 0)
    assert m.components() == []
    assert m.vertices.shape == (0, 3) and m.faces.shape == (0, 3)
    path = tmp_path / "empty.obj"
    m.write_obj(path)
    assert path.read_bytes() == b""


def test_constructor_checks():
    with pytest.raises(errors.KorvalinValueError, match="^vertices and faces must each have three columns$"):
        s.Mesh(np.zeros((5, 4), F32), np.zeros((1, 3), U32))
    with pytest.raises(errors.KorvalinValueError, match="^vertices and faces must each have three columns$"):
        s.Mesh(np.zeros((5, 3), F32), np.zeros((1, 2), U32))
    # The dtype test comes before the column test.
    with pytest.raises(errors.KorvalinTypeError):
        s.Mesh(np.zeros((5, 4), F32), np.zeros((1, 2), np.int64))
    with pytest.raises(errors.KorvalinTypeError):
        s.Mesh(np.zeros((5, 4), np.float64), np.zeros((1, 3), U32))


def test_any_layout_gives_the_same_mesh():
    vertices = np.array(TETRAHEDRON[0], F32)
    faces = np.array(TETRAHEDRON[1], U32)
    plain = s.Mesh(vertices, faces)
    for v, f in ((np.asfortranarray(vertices), np.asfortranarray(faces)),
                 (np.repeat(vertices, 2, axis=0)[::2], np.repeat(faces, 2, axis=0)[::2])):
        other = s.Mesh(v, f)
        assert np.array_equal(other.vertices, plain.vertices) and np.array_equal(other.faces, plain.faces)
    vertices[0, 0] = 9  # the mesh holds its own copy
    assert plain.vertices[0, 0] == 0


def test_arrays_are_read_only_copies():
    m = mesh(*TETRAHEDRON)
    for name in ("vertices", "faces", "vertex_normals"):
        first = getattr(m, name)
        assert first is not getattr(m, name)
        with pytest.raises(ValueError):
            first[0, 0] = 1
    assert m.faces.dtype == U32 and m.vertex_normals.dtype == F32
    assert np.allclose(np.linalg.norm(m.vertex_normals, axis=1), 1, atol=1e-5)
    faces, area = m.components()[0]
    faces[0] = 7  # writeable and private
    assert m.components()[0][0][0] == 0


def test_face_beyond_the_vertices(tmp_path):
    m = mesh([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [2, 2, 0]], [[0, 1, 7]])
    assert m.faces.tolist() == [[0, 1, 7]]
    assert m.degenerate_faces == 1 and not m.is_manifold
    assert repr(m) == "Mesh(vertices=5, faces=1, manifold=false)"
    path = tmp_path / "bad.obj"
    m.write_obj(str(path))
    assert path.read_text().splitlines()[-1] == "f 1//1 2//2 8//8"
    with pytest.raises(errors.GeometryError, match="^surface mesh is non-manifold or degenerate(?:\n|$)") as caught:
        m.curvatures()
    assert caught.value.code == "KORVALIN-E5104"


def test_single_triangle():
    m = mesh(*TRIANGLE)
    assert (m.boundary_edges, m.non_manifold_edges, m.is_manifold, m.component_count) == (3, 0, True, 1)
    assert m.area == 6
    assert m.geodesic_distances(0).tolist() == [0, 3, 4]
    patch = m.patch(0, 0)
    assert patch.tolist() == [0] and patch.dtype == U32
    assert m.patch(0, 3.5).tolist() == [0, 1]
    with pytest.raises(errors.GeometryError, match="^surface vertex is out of bounds(?:\n|$)"):
        m.geodesic_distances(3)
    with pytest.raises(errors.GeometryError, match="^surface radius is invalid(?:\n|$)"):
        m.patch(3, -1.0)  # the radius is tested before the source
    with pytest.raises(OverflowError):
        m.patch(-1, 1.0)
    curvatures = m.curvatures()
    assert curvatures.quality == ["boundary"] * 3
    assert curvatures.mean.dtype == np.float64 and curvatures.mean.shape == (3,)


def test_components_and_filtering():
    # Two triangles sharing one vertex, then a vertex no face uses.
    m = mesh([[0, 0, 0], [1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0], [9, 9, 9]], [[0, 1, 2], [0, 3, 4]])
    assert m.component_count == 2
    components = m.components()
    assert len(components) == 1 and components[0][0].tolist() == [0, 1] and components[0][1] == pytest.approx(1)
    kept = m.filter_components()
    assert np.array_equal(kept.faces, m.faces) and len(kept.vertices) == 5
    for options in (dict(maximum_components=0), dict(minimum_area=-1.0), dict(minimum_area=math.inf)):
        with pytest.raises(errors.GeometryError,
                           match="^surface component limits must be finite and non-negative, with a positive count(?:\n|$)"):
            m.filter_components(**options)
    assert len(m.filter_components(minimum_area=2.0).faces) == 0


def test_curvatures_of_a_closed_surface():
    m = mesh(*TETRAHEDRON)
    assert m.is_manifold and m.boundary_edges == 0
    c = m.curvatures()
    assert c.quality == ["interior"] * 4
    for name in ("mean", "gaussian", "maximum", "minimum", "shape_index", "curvedness"):
        values = getattr(c, name)
        assert values.shape == (4,) and values.flags.writeable
    # The angle deficits of a closed surface sum to 4 pi (Gauss-Bonnet), here
    # weighted by each vertex's area; every one is positive on a convex body.
    assert (c.gaussian > 0).all()
    first = c.mean
    first[:] = 0
    assert not np.array_equal(c.mean, first)


def test_write_obj(tmp_path):
    m = mesh([[1.0, -0.0, 0.0001], [2.5, 0, 0], [0, 1, 0]], [[0, 1, 2]])
    path = tmp_path / "tri.obj"
    m.write_obj(path)
    lines = path.read_text().splitlines()
    assert lines[0] == "v 1 -0 0.0001"
    assert lines[1] == "v 2.5 0 0"
    assert [line.split()[0] for line in lines] == ["v"] * 3 + ["vn"] * 3 + ["f"]
    assert lines[-1] == "f 1//1 2//2 3//3"
    assert path.read_text().endswith("\n") and not path.read_text().endswith("\n\n")


def test_write_obj_never_replaces_a_file(tmp_path):
    path = tmp_path / "kept.obj"
    path.write_text("precious")
    with pytest.raises(errors.KorvalinIOError) as caught:
        mesh(*TRIANGLE).write_obj(path)
    assert caught.value.code == "KORVALIN-E7901"
    assert path.read_text() == "precious"
    for bad in (tmp_path / "missing" / "x.obj", str(tmp_path / "nul\0.obj")):
        with pytest.raises(errors.KorvalinIOError):
            mesh(*TRIANGLE).write_obj(bad)
    with pytest.raises(TypeError):
        mesh(*TRIANGLE).write_obj(3)
