"""Governed field analyses: density map (DensityGrid), linear density, pore
profile, and the weights argument they share."""

import json
import math

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, pdb, read_atoms


A = korvalin.analysis
Policy = korvalin.AnalysisPolicy


def atoms(points, elements=None):
    elements = elements or ["C"] * len(points)
    return read_atoms([(e, "LIG", "A", 1, xyz, e) for e, xyz in zip(elements, points)])


def grid(s, **kw):
    options = dict(origin=[0, 0, 0], spacing=[1, 1, 1], shape=[2, 3, 4])
    options.update(kw)
    return A.density_map(s, **options)


def profile(s, **kw):
    options = dict(axis="z", minimum=0, maximum=10, bins=4)
    options.update(kw)
    return A.linear_density(s, **options)


def pore(s, **kw):
    options = dict(axis_origin=[0, 0, 0], axis_direction=[0, 0, 1], start=-2, end=2, samples=3, search_radius=5,
                   grid_spacing=0.5)
    options.update(kw)
    return A.pore_profile(s, **options)


# ---- weights -----------------------------------------------------------------


def test_weights_forms():
    s = atoms([(0.5, 0.5, 0.5), (0.5, 0.5, 1.5)], ["C", "O"])
    values = lambda w: grid(s, weights=w).value.values[0, 0, :2].tolist()
    assert values(None) == values("count") == [1.0, 1.0]
    assert values("mass") == pytest.approx([12.011, 15.999], abs=1e-3)
    assert values(np.array([2, 3], dtype=np.int64)) == [2.0, 3.0]
    assert values((2.0, 3.0, 99.0)) == [2.0, 3.0]  # longer than the atom count: extra entries ignored
    for word in ("Mass", "COUNT"):
        with pytest.raises(errors.KorvalinValueError, match=f'^weights must be "count", "mass" or an array, not "{word}"$'):
            grid(s, weights=word)
    for bad in (3.0, ["a", "b"]):
        with pytest.raises(TypeError):
            grid(s, weights=bad)
    unknown = atoms([(0, 0, 0), (1, 1, 1), (2, 2, 2)], ["C", "Xx", "Qq"])
    with pytest.raises(errors.KorvalinValueError, match="^2 atom\\(s\\) have an unknown element, so no atomic weight; "
                       'fill in the element column of these atoms'):
        profile(unknown, weights="mass")


def test_nan_weight_fails_only_for_an_analysed_atom():
    s = read_atoms([("C", "LIG", "A", 1, (0.5, 0.5, 0.5), "C"), ("H", "LIG", "A", 1, (0.5, 0.5, 1.5), "H")])
    with pytest.raises(errors.GeometryError, match="coordinates and weights must be finite"):
        grid(s, weights=[1.0, math.nan])
    assert grid(s, weights=[1.0, math.nan], policy=Policy(hydrogens="exclude")).value.values.sum() == 1.0


# ---- density map ---------------------------------------------------------------


def test_density_grid_layout_and_faces():
    s = atoms([(0, 0, 0), (1.5, 2.5, 3.5), (2, 0, 0)])  # origin, last voxel, upper x face
    g = grid(s).value
    assert repr(g) == "DensityGrid(shape=[2, 3, 4], excluded_weight=1)"
    assert (g.shape, g.spacing, g.excluded_weight) == ([2, 3, 4], [1.0, 1.0, 1.0], 1.0)
    v = g.values
    assert v.shape == (2, 3, 4) and v.dtype == np.float64 and not v.flags.writeable
    assert v[0, 0, 0] == 1.0 and v[1, 2, 3] == 1.0 and v.sum() == 2.0
    assert g.values is not v and np.array_equal(g.values, v)
    assert repr(grid(atoms([(1, 1, 1)])).value) == "DensityGrid(shape=[2, 3, 4], excluded_weight=0)"
    assert repr(grid(s, weights=[0.0, 0.0, 2.5]).value) == "DensityGrid(shape=[2, 3, 4], excluded_weight=2.5)"
    half = grid(s, spacing=[0.5, 1, 1], shape=[4, 3, 4]).value
    assert half.values[0, 0, 0] == 2.0  # per unit volume
    with pytest.raises(TypeError):
        A.DensityGrid()
    with pytest.raises(AttributeError):
        g.excluded_weight = 0


def test_density_origin_is_single_precision_and_recorded():
    r = grid(atoms([(5, 5, 5)]), origin=[0.1, 0, 0])
    assert r.value.origin == [0.10000000149011612, 0.0, 0.0]
    assert json.loads(r.provenance)["parameter.origin"] == "text:[0.1, 0.0, 0.0]"
    assert repr(r.value) == "DensityGrid(shape=[2, 3, 4], excluded_weight=1)"


@pytest.mark.parametrize(
    "options, error, code, message",
    [
        (dict(spacing=[0, 1, 1]), errors.GeometryError, "KORVALIN-E5101",
         "grid origin must be finite; spacing and shape must be positive"),
        (dict(shape=[0, 3, 4]), errors.GeometryError, "KORVALIN-E5101",
         "grid origin must be finite; spacing and shape must be positive"),
        (dict(weights=[1.0]), errors.GeometryError, "KORVALIN-E5102",
         "atom-aligned side input is shorter than the source topology"),
        (dict(policy=Policy(periodic="pbc")), errors.PolicyError, "KORVALIN-E6103",
         "density-map cannot run under this periodic"),
        (dict(shape=[1 << 30, 1 << 30, 1 << 20]), errors.MemoryBudgetError, "KORVALIN-E7001",
         "grid shape overflows"),
    ],
)
def test_density_map_failures(options, error, code, message):
    with pytest.raises(error, match=message) as e:
        grid(atoms([(0, 0, 0), (1, 1, 1)]), **options)
    assert e.value.code == code


def test_density_map_binding_refusals():
    s = atoms([(0, 0, 0)])
    for options in (dict(shape=[-1, 3, 4]), dict(origin=[0, 0]), dict(spacing="abc")):
        with pytest.raises((TypeError, ValueError, OverflowError)):
            grid(s, **options)


def test_density_map_every_model():
    lines = []
    for m in range(3):
        lines += [f"MODEL     {m + 1:>4}", atom_line(1, "C", "LIG", "A", 1, (0.5 + m, 0.5, 0.5), "C"), "ENDMDL"]
    s = korvalin.read(pdb(lines), format="pdb")
    grids = grid(s, policy=Policy(model="all")).value
    assert [g.excluded_weight for g in grids] == [0.0, 0.0, 1.0]


# ---- linear density ---------------------------------------------------------


def test_linear_density_bins():
    s = atoms([(0, 0, 0), (0, 1, 0), (0, 2.5, 0), (0, 10, 0), (0, -1, 0)])
    t = profile(s, axis="Y").value
    assert t["lower"].tolist() == [0, 2.5, 5, 7.5] and t["upper"].tolist() == [2.5, 5, 7.5, 10]
    assert t["weight"].tolist() == [2.0, 1.0, 0.0, 0.0]  # 10 (the maximum) and -1 are dropped
    assert t["density"].tolist() == [2.0 / 2.5, 1.0 / 2.5, 0.0, 0.0]
    assert t["lower"].dtype == np.float32 and t["weight"].dtype == np.float64


def test_linear_density_refusals():
    s = atoms([(0, 0, 0)])
    for word in ("xy", "", "w"):
        shown = f"^invalid policy value for axis: {word} \\(expected x, y, z\\)(?:\n|$)"
        with pytest.raises(errors.PolicyError, match=shown) as e:
            profile(s, axis=word)
        assert e.value.code == "KORVALIN-E6104"
    with pytest.raises(errors.KorvalinValueError, match="weights must be"):
        profile(s, axis="xy", weights="Mass")  # the weights are judged first
    for options in (dict(bins=0), dict(minimum=10), dict(maximum=1e39)):
        with pytest.raises(errors.GeometryError,
                           match="density bounds must be finite and increasing and bins must be non-zero"):
            profile(s, **options)


# ---- pore profile -----------------------------------------------------------


RING = [(3 * math.cos(a), 3 * math.sin(a), z) for z in (-2, 0, 2) for a in np.linspace(0, 2 * math.pi, 8, endpoint=False)]


def test_pore_profile_samples():
    s = atoms(RING)
    t = pore(s).value
    assert t["axial_coordinate"].tolist() == [-2, 0, 2]
    assert all(0 < r < 3 for r in t["radius"].tolist())
    assert t["radius"].dtype == np.float32
    one = pore(s, samples=1).value
    assert one["axial_coordinate"].tolist() == [-2.0]
    assert pore(s, start=2, end=-2).value["axial_coordinate"].tolist() == [2, 0, -2]
    assert pore(s, probe_radius=100).value["radius"].tolist() == [0, 0, 0]
    # A disc of at most one grid step across is searched at its centre alone:
    # the axis point, with its own clearance (ring radius 3 minus carbon's 1.7).
    far = pore(s, grid_spacing=10).value
    assert far["centre_z"].tolist() == [-2, 0, 2] and far["centre_x"].tolist() == [0, 0, 0]
    assert far["centre_y"].tolist() == [0, 0, 0]
    assert far["radius"].tolist() == pytest.approx([1.3] * 3, abs=1e-3)


def test_pore_profile_failures():
    s = atoms(RING)
    with pytest.raises(errors.GeometryError, match="^axis and sampling parameters must be finite, positive where "
                       "required, and non-degenerate(?:\n|$)") as e:
        pore(s, memory_limit_bytes=0)
    assert e.value.code == "KORVALIN-E5101"
    with pytest.raises(errors.MemoryBudgetError, match="^pore-profile storage requires 60 bytes, over the 59 byte limit") as e:
        pore(s, memory_limit_bytes=59)
    assert e.value.code == "KORVALIN-E7001"
    assert len(pore(s, memory_limit_bytes=60).value) == 3
    with pytest.raises(TypeError):
        pore(s, probe_radius=None)
    no_radius = atoms([(3, 0, 0), (0, 3, 0)], ["C", "Ce"])
    with pytest.raises(errors.GeometryError, match="atom positions and radii must be finite and radii non-negative"):
        pore(no_radius)
    # An atom of unknown element has no radius either, and the refusal says how to read one.
    unknown = atoms([(3, 0, 0), (0, 3, 0)], ["C", "Xx"])
    with pytest.raises(errors.ConversionError, match='^analysed atoms have an unknown element, so they have no radius; '
                       'fill in the element column of these atoms') as e:
        pore(unknown)
    assert e.value.code == "KORVALIN-E4003"
