"""Small-molecule (core) CIF: detection, the crystal's cell and space group,
occupancies and displacement, and geom_bond rows that reach a symmetry mate."""

import math

import numpy as np
import pytest

import korvalin

EIGHT_PI_SQUARED = 8 * math.pi ** 2

# Three hundred lines of text before the first tag, as deposited files have.
PREAMBLE = "data_mono\n_publ_section_comment\n;\n" + "a line of the paper's text\n" * 300 + ";\n"

CELL = """_cell_length_a 5.0
_cell_length_b 6.0
_cell_length_c 7.0
_cell_angle_alpha 90
_cell_angle_beta 100.0
_cell_angle_gamma 90
"""

SYMMETRY = """_symmetry_space_group_name_H-M 'P 21/c'
_space_group_IT_number 14
loop_
_space_group_symop_operation_xyz
'x, y, z'
'-x, y+1/2, -z+1/2'
'-x, -y, -z'
'x, -y-1/2, z-1/2'
"""

SITES = """loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
_atom_site_U_iso_or_equiv
_atom_site_adp_type
_atom_site_occupancy
C1 C 0.1000(2) 0.2000(3) 0.3000(2) 0.0250(5) Uiso 1
O1 O 0.3000(2) 0.2000(3) 0.3000(2) ? Uani 0.50(1)
loop_
_atom_site_aniso_label
_atom_site_aniso_U_11
_atom_site_aniso_U_22
_atom_site_aniso_U_33
_atom_site_aniso_U_12
_atom_site_aniso_U_13
_atom_site_aniso_U_23
O1 0.030 0.040 0.050 0.001 0.002 0.003
loop_
_geom_bond_atom_site_label_1
_geom_bond_atom_site_label_2
_geom_bond_distance
_geom_bond_site_symmetry_2
C1 O1 1.00 .
O1 O1 2.50 3_666
C1 C1 5.00 1_655
"""


def cartesian_u(u, lengths, angles):
    """U of a file (on the normalised reciprocal axes) in Cartesian axes."""
    a, b, c = lengths
    alpha, beta, gamma = np.radians(angles)
    volume = a * b * c * math.sqrt(1 - math.cos(alpha) ** 2 - math.cos(beta) ** 2 - math.cos(gamma) ** 2
                                   + 2 * math.cos(alpha) * math.cos(beta) * math.cos(gamma))
    to_cartesian = np.array([
        [a, b * math.cos(gamma), c * math.cos(beta)],
        [0, b * math.sin(gamma), c * (math.cos(alpha) - math.cos(beta) * math.cos(gamma)) / math.sin(gamma)],
        [0, 0, volume / (a * b * math.sin(gamma))],
    ])
    reciprocal = np.diag([np.linalg.norm(row) for row in np.linalg.inv(to_cartesian)])
    u11, u22, u33, u12, u13, u23 = u
    tensor = np.array([[u11, u12, u13], [u12, u22, u23], [u13, u23, u33]])
    return to_cartesian @ reciprocal @ tensor @ reciprocal @ to_cartesian.T


def equivalent_b(u, lengths, angles):
    """8 pi^2 times a third of the trace of U in Cartesian axes."""
    return EIGHT_PI_SQUARED * np.trace(cartesian_u(u, lengths, angles)) / 3


def test_crystal_read_whole():
    s, findings = korvalin.read_with_diagnostics((PREAMBLE + CELL + SYMMETRY + SITES).encode(), name="mono.cif")
    assert s.atom_count == 2 and s.elements.tolist() == [6, 8]
    assert s.cell.lengths == [5.0, 6.0, 7.0] and s.cell.angles == [90.0, 100.0, 90.0]
    group = korvalin.crystal.space_group(s)
    assert group is not None and len(group) == 4 and group.international_number == 14
    assert s.metadata.space_group == "P 21/c"
    assert s.occupancies.tolist() == [1.0, 0.5]
    expected = [EIGHT_PI_SQUARED * 0.025, equivalent_b((0.030, 0.040, 0.050, 0.001, 0.002, 0.003),
                                                       (5.0, 6.0, 7.0), (90.0, 100.0, 90.0))]
    assert s.b_factors.tolist() == pytest.approx(expected, rel=1e-5)
    # The bond to the same site stays; the two to symmetry mates go, with one finding.
    assert s.bond_count == 1
    mates = [f for f in findings if f.code == "KORVALIN-W3013"]
    assert len(mates) == 1 and mates[0].context["bonds"] == "2"


@pytest.mark.parametrize("item, value, b_factor", [
    ("_atom_site_B_iso_or_equiv", "3.5", 3.5),
    ("_atom_site_U_iso_or_equiv", "0.04", EIGHT_PI_SQUARED * 0.04),
    ("_atom_site_U_iso_or_equiv", "?", math.nan),
])
def test_isotropic_displacement(item, value, b_factor):
    text = ("data_iso\n" + CELL + "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
            f"_atom_site_fract_y\n_atom_site_fract_z\n{item}\nC1 C 0.1 0.2 0.3 {value}\n")
    s = korvalin.read(text.encode())
    assert korvalin.crystal.space_group(s) is None and s.metadata.space_group is None
    assert s.b_factors.tolist() == pytest.approx([b_factor], rel=1e-6, nan_ok=True)
    assert math.isnan(s.occupancies[0])


def test_space_group_from_its_symbol_alone():
    text = "data_sym\n" + CELL + "_symmetry_space_group_name_H-M 'P 1 21/c 1'\n" + SITES.split("loop_\n_atom_site_aniso")[0]
    s = korvalin.read(text.encode())
    group = korvalin.crystal.space_group(s)
    assert group.international_number == 14 and len(group) == 4
    assert s.metadata.space_group == "P 1 21/c 1"


@pytest.mark.parametrize("letter, scale", [("U", 1.0), ("B", EIGHT_PI_SQUARED)])
def test_anisotropic_tensors_in_cartesian_axes(letter, scale):
    u = (0.030, 0.040, 0.050, 0.001, 0.002, 0.003)
    aniso = "".join(f"_atom_site_aniso_{letter}_{k}\n" for k in ("11", "22", "33", "12", "13", "23"))
    text = ("data_aniso\n" + CELL + "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
            "_atom_site_fract_z\nC1 0.1 0.2 0.3\nO1 0.3 0.2 0.3\nN1 0.5 0.5 0.5\n"
            "loop_\n_atom_site_aniso_label\n" + aniso
            + "O1 " + " ".join(f"{v * scale:.8f}" for v in u) + "\nN1 0.01 ? 0.01 0 0 0\n")
    table = korvalin.read(text.encode(), name="aniso.cif").anisotropy.to_dict()
    # N1 lacks a value and gets no tensor; C1 has none.
    assert table["atom"] == [1]
    expected = cartesian_u(u, (5.0, 6.0, 7.0), (90.0, 100.0, 90.0))
    got = [table[f"u{k}"][0] for k in ("11", "22", "33", "12", "13", "23")]
    want = [expected[0, 0], expected[1, 1], expected[2, 2], expected[0, 1], expected[0, 2], expected[1, 2]]
    assert got == pytest.approx(want, rel=1e-5, abs=1e-7)


def test_no_anisotropy_without_an_aniso_loop():
    text = "data_iso\n" + CELL + SITES.split("loop_\n_atom_site_aniso")[0]
    assert korvalin.read(text.encode(), name="iso.cif").anisotropy is None


def face_centred_cubic_operations():
    """The 192 operations of F m -3 m as triplets: the 48 signed axis
    permutations times the four centring translations."""
    import itertools
    centring = [("0", "0", "0"), ("0", "1/2", "1/2"), ("1/2", "0", "1/2"), ("1/2", "1/2", "0")]
    ops = []
    for perm in itertools.permutations("xyz"):
        for signs in itertools.product("+-", repeat=3):
            for t in centring:
                ops.append(",".join(("-" if s == "-" else "") + p + ("" if v == "0" else "+" + v)
                                    for s, p, v in zip(signs, perm, t)))
    return ops


@pytest.mark.parametrize("operations, number, size", [
    (face_centred_cubic_operations(), 225, 192),
    # P 21/c with the screw written as a translation past 1, out of order.
    (["-x,-y,-z", "x,-y+3/2,z+1/2", "x,y,z", "-x,y+1/2,-z+1/2"], 14, 4),
])
def test_space_group_from_its_operations(operations, number, size):
    operations = sorted(operations, key=lambda op: hash(op) % 97)
    text = ("data_ops\n_cell_length_a 5.0\n_cell_length_b 5.0\n_cell_length_c 5.0\n_cell_angle_alpha 90\n"
            "_cell_angle_beta 90\n_cell_angle_gamma 90\n_symmetry_space_group_name_H-M 'F m -3 m'\n"
            "loop_\n_space_group_symop_operation_xyz\n" + "".join(f"'{op}'\n" for op in operations)
            + "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nNa1 0 0 0\n")
    if number != 225:
        text = text.replace("'F m -3 m'", "'P 21/c'")
    group = korvalin.crystal.space_group(korvalin.read(text.encode(), name="ops.cif"))
    assert len(group) == size and group.international_number == number


@pytest.mark.parametrize("fault, message, where", [
    ("  'C2 0 0 0\n", "unterminated quoted value", "bad.cif:8:3"),
    (";C2 0 0 0\n", "unterminated multi-line text field", "bad.cif:8:1"),
])
def test_syntax_error_names_line_and_column(fault, message, where):
    text = ("data_x\nloop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
            "C1 0 0 0\n" + fault)
    with pytest.raises(korvalin.errors.ParseError) as raised:
        korvalin.read(text.encode(), format="smallcif", name="bad.cif")
    assert message in str(raised.value) and where in str(raised.value)


# C m c a (64): its sixteen operations as a CIF of a small crystal writes them.
CMCA = ["x,y,z", "-x+1/2,-y,z+1/2", "x,-y,-z", "-x+1/2,y,-z+1/2", "-x,-y,-z", "x+1/2,y,-z+1/2", "-x,y,z",
        "x+1/2,-y,z+1/2", "x+1/2,y+1/2,z", "-x,-y+1/2,z+1/2", "x+1/2,-y+1/2,-z", "-x,y+1/2,-z+1/2",
        "-x+1/2,-y+1/2,-z", "x,y+1/2,-z+1/2", "-x+1/2,y+1/2,z", "x,-y+1/2,z+1/2"]


def listed_crystal(operations, name="C m c a"):
    return ("data_listed\n_cell_length_a 7.0\n_cell_length_b 8.0\n_cell_length_c 9.0\n_cell_angle_alpha 90\n"
            f"_cell_angle_beta 90\n_cell_angle_gamma 90\n_symmetry_space_group_name_H-M '{name}'\n"
            "loop_\n_symmetry_equiv_pos_as_xyz\n" + "".join(f"'{op}'\n" for op in operations)
            + "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
            "_atom_site_fract_z\nS1 S 0.1 0.2 0.3\nO1 O 0.0 0.15 0.35\n").encode()


def test_repeated_operations_count_once():
    # Two operations listed twice, one of them with a translation a whole cell away.
    repeated = CMCA + ["x+1/2,y+1/2,z", "-x+3/2,-y+1/2,-z"]
    s, findings = korvalin.read_with_diagnostics(listed_crystal(repeated), name="cmca.cif",
                                                 options=korvalin.ReadOptions(mode="strict"))
    folded = [f for f in findings if f.code == "KORVALIN-W6005"]
    assert len(folded) == 1 and (folded[0].context["listed"], folded[0].context["repeated"]) == ("18", "2")
    group = korvalin.crystal.space_group(s)
    assert (len(group), group.international_number, group.hermann_mauguin) == (16, 64, "C m c a")
    assert repr(group) == "SpaceGroup(C m c a, number=64)"
    # The epsilon factors divide the group's order; (1 1 0) is absent.
    assert [group.reflection_symmetry(h).epsilon_factor for h in [(0, 0, 1), (1, 0, 0), (0, 0, 0)]] == [8, 8, 16]
    hkl = np.array([[1, 1, 0], [2, 0, 0], [0, 2, 1]], dtype=np.int32)
    factors = korvalin.crystal.structure_factors(s, hkl)
    assert abs(factors[0]) < 1e-9
    distinct = korvalin.crystal.structure_factors(korvalin.read(listed_crystal(CMCA), name="cmca.cif"), hkl)
    assert np.allclose(factors, distinct, atol=1e-9)


def test_a_name_of_another_group_gives_way_to_the_operations():
    # R -3 m on hexagonal axes, its operations named P 1.
    operations = [op.expression for op in korvalin.crystal.SpaceGroup.from_hermann_mauguin("R -3 m").operations]
    text = listed_crystal(operations, name="P 1").replace(b"_cell_length_b 8.0", b"_cell_length_b 7.0")
    text = text.replace(b"_cell_angle_gamma 90", b"_cell_angle_gamma 120")
    s, findings = korvalin.read_with_diagnostics(text, name="r3m.cif")
    group = korvalin.crystal.space_group(s)
    assert (len(group), group.international_number) == (36, 166)
    disagree = [f for f in findings if f.code == "KORVALIN-W6006"]
    assert len(disagree) == 1 and disagree[0].context["value"] == "P 1"
    assert group.hermann_mauguin == s.metadata.space_group != "P 1"
