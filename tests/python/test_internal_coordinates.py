import math

import numpy as np
import pytest

import korvalin
from korvalin import errors

import printed

g = korvalin.geometry


def hetatm(serial, x, y, z):
    return "HETATM%5d  C%d  LIG A   1    %8.3f%8.3f%8.3f  1.00  0.00           C" % (serial, serial, x, y, z)


def structure(points, bonds):
    lines = [hetatm(i + 1, *p) for i, p in enumerate(points)]
    for a, b in bonds:
        lines.append("CONECT%5d%5d" % (a + 1, b + 1))
    text = ("\n".join(lines) + "\nEND\n").encode()
    return korvalin.read(text, options=korvalin.ReadOptions(format="pdb", perceive=False))


CHAIN = [(0.0, 0.0, 0.0), (1.5, 0.0, 0.0), (2.0, 1.4, 0.0), (3.5, 1.5, 0.8)]


def angle(a, b, c):
    u, v = np.subtract(a, b), np.subtract(c, b)
    return math.acos(np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v)))


def torsion(a, b, c, d):
    b1, b2, b3 = np.subtract(b, a), np.subtract(c, b), np.subtract(d, c)
    n1, n2 = np.cross(b1, b2), np.cross(b2, b3)
    return math.atan2(np.linalg.norm(b2) * np.dot(b1, n2), np.dot(n1, n2))


def test_chain_of_four():
    p = np.array(CHAIN, np.float32).astype(np.float64)
    table = g.internal_coordinates(structure(CHAIN, [(0, 1), (1, 2), (2, 3)]))
    assert [atom for atom, _ in table.seeds] == [0, 1, 2]
    [(atom, refs, values)] = table.atoms
    assert (atom, refs, len(values)) == (3, [0, 1, 2], 6)
    # distance 0-1, angle 0-1-2, distance 1-2, angle 1-2-3, distance 2-3, torsion 0-1-2-3
    assert values == pytest.approx([math.dist(p[0], p[1]), angle(p[0], p[1], p[2]), math.dist(p[1], p[2]),
                                    angle(p[1], p[2], p[3]), math.dist(p[2], p[3]),
                                    torsion(p[0], p[1], p[2], p[3])], rel=1e-6)
    assert np.allclose(table.rebuild(), p, atol=1e-5)


def test_measure_then_rebuild_returns_the_positions():
    s = structure(CHAIN, [(0, 1), (1, 2), (2, 3)])
    table = g.internal_coordinates(s)
    moved = s.coordinates.copy()
    moved[3] += [0.1, -0.2, 0.3]
    frame = table.measure_bat(moved)
    assert np.allclose(table.rebuild_bat(frame), moved, atol=1e-5)
    assert frame.seed_positions == moved[:3].tolist()
    assert len(frame.coordinates) == 1 and len(frame.coordinates[0]) == 3


def test_refusals_leave_the_objects_unchanged():
    s = structure(CHAIN, [(0, 1), (1, 2), (2, 3)])
    table = g.internal_coordinates(s)
    frame = table.measure_bat(s.coordinates)
    before = (table.seeds, table.atoms, frame.seed_positions, frame.coordinates)
    with pytest.raises(errors.KorvalinValueError, match="expected 4, received 3"):
        table.measure_bat(s.coordinates[:3])
    unbonded = g.internal_coordinates(structure(CHAIN, []))
    assert unbonded.atoms == [] and len(unbonded.seeds) == 4
    assert np.allclose(unbonded.rebuild(), s.coordinates)
    other = unbonded.measure_bat(s.coordinates)
    with pytest.raises(errors.KorvalinValueError, match="the frame does not fit this table"):
        table.rebuild_bat(other)
    with pytest.raises(errors.KorvalinValueError, match="the frame does not fit this table"):
        unbonded.rebuild_bat(frame)
    with pytest.raises(errors.KorvalinValueError):
        table.measure_bat([None, *s.coordinates[1:].tolist()])
    assert (table.seeds, table.atoms, frame.seed_positions, frame.coordinates) == before
    with pytest.raises(TypeError) as info:
        table.measure_bat("abcd")
    assert info.value.__notes__ == ["while processing 'positions'"]
    with pytest.raises(TypeError) as info:
        table.rebuild_bat(s.coordinates)
    assert info.value.__notes__ == ["while processing 'frame'"]


def test_model_that_does_not_exist():
    s = structure(CHAIN, [])
    with pytest.raises(errors.PolicyError) as info:
        g.internal_coordinates(s, model=1)
    assert printed.message(info.value) == "requested model does not exist\n  = model: 1"
    assert info.value.code == "KORVALIN-E6003"
    with pytest.raises((TypeError, OverflowError)):
        g.internal_coordinates(s, model=-1)


@pytest.mark.parametrize(
    "args, expected",
    [
        (((1, 0, 0), (0, 0, 0), (0, 1, 0), 1, math.pi / 2, 0), [1.0, 1.0, 0.0]),
        (((1, 0, 0), (0, 0, 0), (0, 1, 0), 0, 1.0, 2.0), [0.0, 1.0, 0.0]),
        (((0, 0, 0), (1, 0, 0), (2, 0, 0), 1, 1.0, 0), None),
        (((1, 0, 0), (0, 0, 0), (0, 0, 0), 1, 1.0, 0), None),
        (((1, 0, 0), (0, 0, 0), (0, 1, 0), -1, 1.0, 0), None),
        (((1, 0, 0), (0, 0, 0), (0, 1, 0), 1, math.nan, 0), None),
    ],
)
def test_place_atom(args, expected):
    placed = g.place_atom(*args)
    if expected is None:
        assert placed is None
    else:
        assert placed == pytest.approx(expected, abs=1e-6)


def test_place_atom_reads_radians_and_names_bad_arguments():
    a = g.place_atom((1, 0, 0), (0, 0, 0), (0, 1, 0), 1, 180, 0)
    assert a is not None and a != pytest.approx([0.0, 2.0, 0.0])
    with pytest.raises(Exception) as info:
        g.place_atom((1, 0), (0, 0, 0), (0, 1, 0), 1, 1, 0)
    assert info.value.__notes__ == ["while processing 'first'"]
