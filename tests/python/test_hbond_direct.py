"""hydrogen_bond_candidates and heavy_atom_hydrogen_bonds of korvalin.analysis."""

import math

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import ROLES, backbone_chain, donor_acceptor, heavy, read_atoms

import printed

A = korvalin.analysis
Options = A.HydrogenBondCandidateOptions


def coordinates(structure, moved=None):
    xyz = np.array(structure.coordinates, dtype=np.float32)
    if moved:
        for row, position in moved.items():
            xyz[row] = position
    return xyz


# --- candidates -------------------------------------------------------------


def test_acceptor_passing_the_donor_is_a_candidate(tmp_path):
    # Donor N1 at D = origin with one bonded H1; acceptor O1 from D+(-4, 2, 0) to D+(4, 2, 0):
    # 4.47 from D at both ends, 2.0 at closest approach.
    s = donor_acceptor(tmp_path, [(-4.0, 2.0, 0.0)])
    start = coordinates(s)
    end = coordinates(s, {2: (4.0, 2.0, 0.0)})
    table = A.hydrogen_bond_candidates(s, start, end)
    assert [table[k].tolist() for k in ("donor", "hydrogen", "acceptor")] == [[0], [1], [2]]
    assert all(table[k].dtype == np.uint32 and not table[k].flags.writeable for k in table.names)
    assert len(A.hydrogen_bond_candidates(s, start, start)) == 0  # the same array at both ends
    assert len(A.hydrogen_bond_candidates(s, start, end, options=Options(max_distance=1.5))) == 0


@pytest.mark.parametrize("kwargs", [dict(maximum_candidates=0), dict(maximum_candidates=4294967296),
                                    dict(max_distance=float("nan")), dict(max_distance=0.0),
                                    dict(max_distance=-1.0), dict(max_distance=1e39), dict(max_distance=1e-50)])
def test_invalid_options(kwargs):
    with pytest.raises(errors.GeometryError) as info:
        Options(**kwargs)
    assert info.value.code == "KORVALIN-E5101" and printed.message(info.value) == "invalid hydrogen-bond geometry options"


def test_option_words_and_limits():
    Options(maximum_candidates=4294967295, backend="kd_tree")
    with pytest.raises(errors.PolicyError):
        Options(backend="KD-TREE")
    with pytest.raises(TypeError):
        Options(3.5)


def test_coordinate_checks(tmp_path):
    s = donor_acceptor(tmp_path, [(3.0, 0.0, 0.0)])
    good = coordinates(s)
    with pytest.raises(errors.KorvalinTypeError):
        A.hydrogen_bond_candidates(s, good.astype(np.float64), "not looked at")
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must be C-contiguous; call numpy\.ascontiguousarray$"):
        A.hydrogen_bond_candidates(s, np.asfortranarray(good), good)
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must have shape \(n, 3\)$"):
        A.hydrogen_bond_candidates(s, good[:, :2].copy(), good)
    with pytest.raises(errors.GeometryError, match="^invalid hydrogen-bond geometry options(?:\n|$)"):
        A.hydrogen_bond_candidates(s, good[:-1].copy(), good)
    with pytest.raises(TypeError):
        A.hydrogen_bond_candidates(s, good, good, options="fast")


def test_candidate_limit(tmp_path):
    s = donor_acceptor(tmp_path, [(3.0, 0.0, 0.0), (0.0, 3.0, 0.0)])
    xyz = coordinates(s)
    assert len(A.hydrogen_bond_candidates(s, xyz, xyz)) == 2
    with pytest.raises(errors.GeometryError, match="^hydrogen-bond candidates exceed the maximum of 1(?:\n|$)"):
        A.hydrogen_bond_candidates(s, xyz, xyz, options=Options(maximum_candidates=1))
    one = donor_acceptor(tmp_path, [(3.0, 0.0, 0.0)])
    assert len(A.hydrogen_bond_candidates(one, coordinates(one), coordinates(one),
                                          options=Options(maximum_candidates=1))) == 1


def test_structure_without_chemistry():
    s = read_atoms(backbone_chain(["ALA"]))
    xyz = coordinates(s)
    with pytest.raises(errors.PolicyError, match="^hydrogen bonds require CCD donor/acceptor annotations"):
        A.hydrogen_bond_candidates(s, xyz, xyz)


# --- heavy-atom hydrogen bonds -------------------------------------------------

def test_heavy_atom_bonds_with_a_role_table(tmp_path):
    table = A.heavy_atom_hydrogen_bonds(heavy(tmp_path), role_table=ROLES)
    assert table.names == ["donor", "acceptor", "distance", "acceptor_angle"]
    assert table["donor"].tolist() == [0, 0] and table["acceptor"].tolist() == [1, 2]
    assert [table[k].dtype for k in table.names] == [np.uint32, np.uint32, np.float32, np.float64]
    angles = table["acceptor_angle"].tolist()
    assert math.isnan(angles[0]) and angles[1] == pytest.approx(180.0)
    assert table.applied["roles"] == "role_table - (source: python argument; licence: -)"
    path = tmp_path / "roles.txt"
    path.write_text(ROLES)
    from_file = A.heavy_atom_hydrogen_bonds(heavy(tmp_path), role_file=path)
    assert from_file["acceptor"].tolist() == [1, 2] and from_file.applied["roles"] == "roles 1 (source: test; licence: MIT)"
    assert len(A.heavy_atom_hydrogen_bonds(heavy(tmp_path), role_table=ROLES, min_acceptor_angle=None)) == 2


@pytest.mark.parametrize("kwargs, passes", [
    (dict(min_acceptor_angle=180.0), True), (dict(min_acceptor_angle=180.5), False),
    (dict(min_acceptor_angle=-1.0), False), (dict(min_distance=3.5), False), (dict(min_distance=0.0), True),
    (dict(covalent_distance=0.0), False), (dict(max_distance=float("inf")), False),
])
def test_heavy_atom_option_ranges(tmp_path, kwargs, passes):
    call = lambda: A.heavy_atom_hydrogen_bonds(heavy(tmp_path), role_table=ROLES, **kwargs)  # noqa: E731
    if passes:
        call()
    else:
        with pytest.raises(errors.GeometryError, match="^invalid hydrogen-bond geometry options(?:\n|$)") as info:
            call()
        assert info.value.code == "KORVALIN-E5101"


def test_heavy_atom_role_table_choice(tmp_path):
    s = heavy(tmp_path)
    with pytest.raises(errors.KorvalinValueError, match="^give role_table or role_file, not both$"):
        A.heavy_atom_hydrogen_bonds(s, role_table=ROLES, role_file="")
    with pytest.raises(errors.KorvalinValueError, match="^heavy-atom role table"):
        A.heavy_atom_hydrogen_bonds(s, role_table="")
    with pytest.raises(errors.PolicyError):
        A.heavy_atom_hydrogen_bonds(s, role_table="", backend="KD-TREE")  # the backend before the table
    with pytest.raises(TypeError):
        A.heavy_atom_hydrogen_bonds(s, include_sulfur=1, role_table=ROLES)
    empty = A.heavy_atom_hydrogen_bonds(read_atoms(backbone_chain(["GLY"])[:1]), role_table=ROLES)
    assert len(empty) == 0 and empty.applied["roles"].startswith("role_table -")
