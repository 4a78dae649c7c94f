"""korvalin.crystal: unit cells, space groups, symmetry operations,
structure factors, resolution bins, normalizers and Niggli reduction."""

import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import crystal, errors

import printed

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "xtal"

CUBE = ([10, 10, 10], [90, 90, 90])


def test_submodule_holds_fourteen_functions_and_fourteen_classes():
    names = [n for n in dir(crystal) if not n.startswith("_")]
    classes = [n for n in names if isinstance(getattr(crystal, n), type)]
    assert len(names) == 28 and len(classes) == 14
    for name in classes:
        assert getattr(crystal, name).__module__ == "korvalin.crystal"


def test_unit_cell_transform_and_repr():
    cell = crystal.UnitCell(*CUBE)
    assert cell.lengths == [10.0, 10.0, 10.0] and cell.angles == [90.0, 90.0, 90.0]
    assert cell.d_spacing((1, 0, 0)) == 10.0
    assert cell.to_cartesian((0.5, 0, 0)) == [5.0, 0.0, 0.0]
    assert cell.to_fractional((5.0, 0, 0)) == [0.5, 0.0, 0.0]
    assert cell.reciprocal_vector((1, 2, 0)) == pytest.approx([0.1, 0.2, 0.0])
    assert cell.reciprocal_spacing_squared((1, 1, 0)) == pytest.approx(0.02)
    assert cell.d_spacing((0, 0, 0)) == math.inf
    assert repr(cell) == "UnitCell(lengths=[10.0, 10.0, 10.0], angles=[90.0, 90.0, 90.0])"
    assert repr(crystal.UnitCell([10, 20, 30], [90, 90, 120])) == (
        "UnitCell(lengths=[10.0, 20.0, 30.0], angles=[90.0, 90.0, 120.0])")
    assert repr(crystal.UnitCell([1e-5, 1e16, 2.5], [90, 90, 90])).startswith(
        "UnitCell(lengths=[1e-05, 1e+16, 2.5]".replace("e-05", "e-5").replace("e+16", "e16"))
    # The stand-in's callers keep working: keyword arguments, lists.
    assert crystal.UnitCell(lengths=[1, 2, 3], angles=(90, 90, 90)).lengths == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "lengths, angles, message",
    [
        ([0, 10, 10], [90, 90, 90], "unit cell is degenerate and cannot define fractional coordinates"),
        ([10, 10, 10], [180, 90, 90], "unit cell is degenerate and cannot define fractional coordinates"),
        ([10, 10, math.nan], [90, 90, 90], "unit cell is degenerate and cannot define fractional coordinates"),
        ([10, 10, 10], [90, math.nan, 90], "unit cell is degenerate and cannot define fractional coordinates"),
        ([10, 10, 10], [0, 90, 90], "unit cell has zero or imaginary volume"),
    ],
)
def test_unit_cell_refusals(lengths, angles, message):
    with pytest.raises(errors.GeometryError) as info:
        crystal.UnitCell(lengths, angles)
    assert info.value.code == "KORVALIN-E5004" and str(info.value).startswith(message)
    # The values refused are in the message and the context.
    context = info.value.findings[0].context
    assert context["lengths"].startswith("[") and context["angles"].startswith("[")
    assert f"= lengths: {context['lengths']}" in str(info.value)


def test_unit_cell_argument_forms():
    with pytest.raises(ValueError, match=r"expected a sequence of length 3 \(got 2\)"):
        crystal.UnitCell([10, 10], [90, 90, 90])
    with pytest.raises(TypeError):
        crystal.UnitCell(10, [90, 90, 90])
    with pytest.raises(TypeError):
        crystal.UnitCell(["a", 1, 1], [90, 90, 90])
    cell = crystal.UnitCell(*CUBE)
    with pytest.raises(OverflowError):
        cell.d_spacing((2**31, 0, 0))


def test_unit_cell_equality_is_exact_and_unhashable():
    a = crystal.UnitCell(*CUBE)
    assert a == crystal.UnitCell(*CUBE) and not (a != crystal.UnitCell(*CUBE))
    bumped = crystal.UnitCell([10, 10, 10], [90, 90, np.nextafter(90.0, 91.0)])
    assert a != bumped and not (a == bumped)
    assert (a == "cell") is False and (a != "cell") is True
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(AttributeError):
        a.lengths = [1, 1, 1]


@pytest.mark.parametrize("number", [0, 531])
def test_space_group_numbers_outside_the_catalogue(number):
    with pytest.raises(errors.PolicyError) as info:
        crystal.SpaceGroup(number)
    assert info.value.code == "KORVALIN-E6018"
    assert printed.message(info.value) == (f"no setting has the Hall number {number}: the catalogue numbers its "
                                           "settings 1 to 530")


def test_space_group_catalogue_lookups():
    with pytest.raises(OverflowError):
        crystal.SpaceGroup(-1)
    p1 = crystal.SpaceGroup(1)
    assert (len(p1), p1.hermann_mauguin, p1.hall_symbol, p1.choice) == (1, "P1", "P 1", None)
    (group,) = crystal.SpaceGroup.settings(19)
    assert group.hall_number == 115 and group.international_number == 19
    assert group.hall_symbol == "P 2ac 2ab"
    assert repr(group) == "SpaceGroup(P2_12_12_1, number=19)"
    for number in (0, 231):
        with pytest.raises(errors.PolicyError) as info:
            crystal.SpaceGroup.settings(number)
        assert info.value.code == "KORVALIN-E6018"
    loose = crystal.SpaceGroup.from_hermann_mauguin("p 21 21 21")
    tight = crystal.SpaceGroup.from_hermann_mauguin("P2_12_12_1")
    assert loose.hall_number == tight.hall_number == 115
    assert crystal.SpaceGroup.from_hall("P  2ac 2ab").hall_number == 115
    for lookup, kind in ((crystal.SpaceGroup.from_hermann_mauguin, "space-group name"),
                         (crystal.SpaceGroup.from_hall, "Hall symbol")):
        with pytest.raises(errors.PolicyError) as info:
            lookup("Q 7")
        assert info.value.code == "KORVALIN-E6018"
        assert printed.message(info.value) == f'unknown {kind} "Q 7"'


@pytest.mark.parametrize("name, hall, number, size", [
    ("I 1 21 1", "I 2yb", 5, 4),
    ("P 21212(a)", "P 2ab 2a", 18, 4),
    ("C 4 2 2", "C 4 2", 89, 16),
    ("F 4/m m m", "-F 4 2", 139, 64),
])
def test_ccp4_settings_beyond_the_catalogue(name, hall, number, size):
    group = crystal.SpaceGroup.from_hermann_mauguin(name)
    assert (group.international_number, group.hall_number, len(group)) == (number, None, size)
    assert repr(group) == f"SpaceGroup({name}, number={number})"
    assert len(crystal.SpaceGroup.from_hall(hall)) == size


def test_reflection_symmetry_in_p212121():
    group = crystal.SpaceGroup(115)
    absent = group.reflection_symmetry((0, 0, 1))
    assert absent.systematically_absent is True
    assert group.reflection_symmetry((0, 0, 2)).systematically_absent is False
    origin = group.reflection_symmetry((0, 0, 0))
    assert origin.centric is True and origin.epsilon_factor == len(group) == 4
    general = group.reflection_symmetry((1, 2, 3))
    assert (general.epsilon_factor, general.centric, general.systematically_absent) == (1, False, False)


def test_symmetry_operations():
    identity = crystal.SpaceGroup(115).operations[0]
    assert identity.is_identity and identity.expression == "x,y,z"
    assert repr(identity) == "SymmetryOperation(x,y,z)"
    p21212 = crystal.SpaceGroup.settings(18)[0]
    (op,) = [o for o in p21212.operations if o.expression == "1/2-x,1/2+y,-z"]
    assert op.translation == (0.5, 0.5, 0.0)
    assert op.rotation == ((-1, 0, 0), (0, 1, 0), (0, 0, -1))
    assert not op.is_identity
    assert op.apply((0.1, 0.2, 0.3)) == pytest.approx([0.4, 0.7, -0.3])
    with pytest.raises(TypeError):
        crystal.SymmetryOperation()


def test_space_group_of_a_structure():
    plain = korvalin.read(DATA.parent / "cif" / "two_chains.cif")
    assert crystal.space_group(plain) is None
    model = korvalin.read(DATA / "sf_p21.cif")
    group = crystal.space_group(model)
    assert group.international_number == 4 and len(group) == 2
    with pytest.raises(TypeError):
        crystal.space_group("not a structure")
    # The entry's symmetry categories name the space group as CRYST1 does,
    # through mmCIF, BinaryCIF and PDB alike.
    assert plain.metadata.space_group is None
    assert model.metadata.space_group == "P 1 21 1"
    binary = korvalin.read(korvalin.formats.to_bcif(model), format="bcif")
    pdb = korvalin.read(korvalin.formats.to_pdb(model).encode(), format="pdb")
    assert binary.metadata.space_group == pdb.metadata.space_group == "P 1 21 1"


def gemmi_factors():
    rows, values = [], []
    for line in (DATA / "sf_p21.txt").read_text().splitlines():
        if line.startswith("#"):
            continue
        h, k, l, re, im = line.split()
        rows.append((int(h), int(k), int(l)))
        values.append(complex(float(re), float(im)))
    return np.array(rows, dtype=np.int32), np.array(values)


def test_structure_factors_agree_with_gemmi():
    model = korvalin.read(DATA / "sf_p21.cif")
    hkl, expected = gemmi_factors()
    got = crystal.structure_factors(model, hkl)
    assert got.dtype == np.complex128 and got.shape == expected.shape
    # Both sum the same four-Gaussian factors; the tolerance, 1e-5 of each
    # magnitude, covers coordinates held as 32-bit floats.
    tolerance = 1e-5 * np.abs(expected) + 1e-9
    assert np.all(np.abs(got.real - expected.real) <= tolerance)
    assert np.all(np.abs(got.imag - expected.imag) <= tolerance)
    # A transposed view is read row by row.
    assert np.array_equal(crystal.structure_factors(model, np.ascontiguousarray(hkl.T).T), got)


def test_structure_factor_argument_and_cell_failures():
    model = korvalin.read(DATA / "sf_p21.cif")
    empty = crystal.structure_factors(model, np.zeros((0, 3), np.int32))
    assert empty.dtype == np.complex128 and empty.shape == (0,)
    with pytest.raises(errors.KorvalinTypeError):
        crystal.structure_factors(model, np.zeros((1, 3), np.int64))
    with pytest.raises(errors.KorvalinValueError, match=r"hkl must have shape \(n, 3\)"):
        crystal.structure_factors(model, np.zeros((2, 4), np.int32))
    # A phase the positions cannot fix is refused, naming the row.
    with pytest.raises(errors.GeometryError) as info:
        crystal.structure_factors(model, np.array([[1, 2, 3], [2**30, 0, 0], [0, 2**30, 0]], np.int32))
    assert info.value.code == "KORVALIN-E5101"
    assert str(info.value).startswith("the phase of reflection (1073741824, 0, 0) cannot be computed")
    plain = korvalin.read(DATA.parent / "cif" / "two_chains.cif")
    with pytest.raises(errors.GeometryError) as info:
        crystal.structure_factors(plain, np.zeros((1, 3), np.int32))
    assert info.value.code == "KORVALIN-E5004"
    assert printed.message(info.value) == "periodic query without a unit cell\n  = cell: absent"


def cryst1_model(group, atoms):
    """A PDB text of a 10 x 12 x 14 A, beta 105 cell in `group` with atoms
    given as (element, cartesian position, occupancy)."""
    lines = [f"CRYST1   10.000   12.000   14.000  90.00 105.00  90.00 {group:<11}   2"]
    for k, (element, (x, y, z), occupancy) in enumerate(atoms, 1):
        lines.append(f"HETATM{k:>5}  {element:<3} HOH A{k:>4}    {x:8.3f}{y:8.3f}{z:8.3f}{occupancy:6.2f}"
                     f"{10.0:6.2f}          {element:>2}")
    return ("\n".join(lines) + "\nEND\n").encode()


def test_structure_factors_of_a_water_on_a_two_fold_axis():
    # The oxygen on the axis along b has half occupancy, as files write it;
    # every operation counts, so F(000) is the cell's electron count.
    text = cryst1_model("P 1 2 1", [("O", (0.0, 3.6, 0.0), 0.5), ("C", (1.0, 2.0, 3.0), 1.0)])
    model, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert crystal.space_group(model).hall_number == 3 and findings == []
    oxygen = 3.0485 + 2.2868 + 1.5463 + 0.867 + 0.2508
    carbon = 2.31 + 1.02 + 1.5886 + 0.865 + 0.2156
    f000 = crystal.structure_factors(model, np.zeros((1, 3), np.int32))[0]
    assert f000.real == pytest.approx(2 * (0.5 * oxygen + carbon), abs=1e-9) and f000.imag == 0.0


def test_each_pdb_read_resolves_a_rhombohedral_symbol_by_its_own_cell():
    # Symbols seen before are taken from earlier reads on the thread; one
    # whose setting the cell chooses is not.
    def text(cell, group):
        return (f"CRYST1{cell} {group:<11}   3\n"
                "HETATM    1  O   HOH A   1       1.000   2.000   3.000  1.00 10.00           O\nEND\n").encode()

    rhombohedral = "   50.000   50.000   50.000  80.00  80.00  80.00"
    hexagonal = "   50.000   50.000   70.000  90.00  90.00 120.00"
    for _ in range(2):
        for cell, group, wanted in ((rhombohedral, "R 3", "R 3:R"), (hexagonal, "R 3", "R 3:H"),
                                    (hexagonal, "P 1", "P 1"), (rhombohedral, "P 1", "P 1")):
            s = korvalin.read(text(cell, group), format="pdb")
            assert repr(crystal.space_group(s)).startswith(f"SpaceGroup({wanted}, number="), (cell, group)


def test_space_group_names_files_write_and_names_that_resolve_to_nothing():
    monoclinic = korvalin.read(cryst1_model("P 21/n", [("O", (1.0, 2.0, 3.0), 1.0)]), format="pdb")
    assert crystal.space_group(monoclinic).hall_number == 82
    assert crystal.SpaceGroup.from_hermann_mauguin("B b c b").hall_number == 330
    assert crystal.SpaceGroup.from_hermann_mauguin("C m c a").hall_number == 304

    unknown, findings = korvalin.read_with_diagnostics(
        cryst1_model("P 21/x", [("O", (1.0, 2.0, 3.0), 1.0)]), format="pdb")
    assert [(f.code, f.severity, f.context) for f in findings] == [
        ("KORVALIN-E6018", "warning", {"record": "CRYST1", "value": "P 21/x"})]
    assert crystal.space_group(unknown) is None
    with pytest.raises(errors.PolicyError) as info:
        crystal.structure_factors(unknown, np.zeros((1, 3), np.int32))
    assert info.value.code == "KORVALIN-E6018"
    assert str(info.value).splitlines()[0] == "structure has no resolved space group"

    # From mmCIF the symbol is kept beside its number, which has several
    # settings: no operations, a finding, and the same refusal.
    cif = (b"data_x\n_cell.length_a 10\n_cell.length_b 12\n_cell.length_c 14\n_cell.angle_alpha 90\n"
           b"_cell.angle_beta 105\n_cell.angle_gamma 90\n_symmetry.Int_Tables_number 14\n"
           b"_symmetry.space_group_name_H-M 'P 21/x'\n"
           b"loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
           b"_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n"
           b"_atom_site.Cartn_y\n_atom_site.Cartn_z\nHETATM 1 O O HOH A . 1 2 3\n")
    named, findings = korvalin.read_with_diagnostics(cif, format="mmcif")
    assert [(f.code, f.context["value"]) for f in findings if f.code == "KORVALIN-E6018"] == [
        ("KORVALIN-E6018", "P 21/x")]
    group = crystal.space_group(named)
    assert (group.international_number, len(group)) == (14, 0)
    with pytest.raises(errors.PolicyError, match="^structure has no resolved space group\n") as info:
        crystal.structure_factors(named, np.zeros((1, 3), np.int32))
    assert "= hermann_mauguin: P 21/x" in str(info.value)


def test_resolution_bins_of_one_reflection():
    cell = crystal.UnitCell(*CUBE)
    bins = crystal.ResolutionBins(cell, np.array([[1, 0, 0]], np.int32), bins=1)
    assert len(bins) == 1 and bins.limits.tolist() == [math.inf]
    assert bins.midpoints.tolist() == [pytest.approx(0.01)]
    assert bins.d_min(0) == pytest.approx(10.0) and bins.d_max(0) == pytest.approx(10.0)
    with pytest.raises(errors.KorvalinValueError, match="shell index out of range"):
        bins.d_min(1)
    with pytest.raises(errors.KorvalinValueError, match="shell index out of range"):
        bins.d_max(1)


def test_resolution_bins_shells_and_indices():
    cell = crystal.UnitCell(*CUBE)
    hkl = np.array([[h, 0, 0] for h in range(1, 9)], np.int32)
    bins = crystal.ResolutionBins(cell, hkl, bins=4, method="dstar2")
    limits = bins.limits
    assert len(limits) == 4 and limits[-1] == math.inf and np.all(np.diff(limits[:-1]) > 0)
    probe = np.array([limits[0], np.nextafter(limits[0], 1.0), limits[1], math.nan, math.inf, 0.0])
    indices = bins.indices(probe)
    assert indices.dtype == np.int64
    assert indices.tolist() == [0, 1, 1, 0, 3, 0]
    with_origin = crystal.ResolutionBins(cell, np.array([[0, 0, 0], [1, 0, 0]], np.int32), bins=1)
    assert with_origin.d_max(0) == math.inf
    same = crystal.ResolutionBins(cell, np.array([[1, 0, 0]] * 5, np.int32), bins=3)
    assert same.limits[:-1].tolist() == [cell.reciprocal_spacing_squared((1, 0, 0))] * 2
    for method in ("equal_count", "dstar", "dstar2", "dstar3"):
        assert len(crystal.ResolutionBins(cell, hkl, bins=3, method=method)) == 3


def test_resolution_bins_refusals():
    cell = crystal.UnitCell(*CUBE)
    hkl = np.array([[1, 0, 0]], np.int32)
    for word in ("equal-count", "DSTAR"):
        with pytest.raises(errors.KorvalinValueError,
                           match="method must be one of equal_count, dstar, dstar2, dstar3"):
            crystal.ResolutionBins(cell, hkl, method=word)
    with pytest.raises(errors.GeometryError, match="the number of resolution bins must be positive"):
        crystal.ResolutionBins(cell, hkl, bins=0)
    with pytest.raises(errors.GeometryError, match="resolution bins need at least one reflection"):
        crystal.ResolutionBins(cell, np.zeros((0, 3), np.int32))
    with pytest.raises(errors.KorvalinValueError, match=r"hkl must have shape \(n, 3\)"):
        crystal.ResolutionBins(cell, np.zeros((1, 2), np.int32))
    with pytest.raises(TypeError):
        crystal.ResolutionBins("cell", hkl)


def test_normalizers_carry_the_epsilon_factor():
    cell = crystal.UnitCell([10, 12, 14], [90, 90, 90])
    group = crystal.SpaceGroup(115)
    # (0, 0, 2) and (1, 1, 1) sit at nearly one resolution in a single shell.
    hkl = np.array([[0, 0, 2], [1, 1, 1], [2, 0, 1]], np.int32)
    amplitudes = np.array([10.0, 10.0, math.nan])
    bins = crystal.ResolutionBins(cell, hkl, bins=1)
    m = crystal.normalizers(cell, group, hkl, amplitudes, bins)
    assert m.dtype == np.float64 and math.isnan(m[2])
    assert m[0] / m[1] == pytest.approx(1 / math.sqrt(2))
    # E^2 averages to one over the shell.
    assert np.nanmean((amplitudes * m) ** 2) == pytest.approx(1.0)
    with pytest.raises(errors.GeometryError, match="reflection columns have different lengths"):
        crystal.normalizers(cell, group, hkl, amplitudes[:2], bins)
    with pytest.raises(TypeError):
        crystal.normalizers(cell, "P 1", hkl, amplitudes, bins)


def test_reduce_cell_of_a_cube():
    r = crystal.reduce_cell([10, 10, 10], [90, 90, 90])
    assert r.lengths == [10.0, 10.0, 10.0]
    assert r.angles == pytest.approx([90.0] * 3, abs=1e-12)
    assert r.change_of_basis == [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    assert r.iterations == 1 and r.converged is True
    assert repr(r).startswith("ReducedCell(lengths=[10.0, 10.0, 10.0], angles=[")


def test_reduce_cell_limits_and_refusals():
    unchanged = crystal.reduce_cell([10, 11, 12], [90, 90, 90], iteration_limit=0)
    assert unchanged.iterations == 0 and unchanged.converged is False
    assert unchanged.lengths == pytest.approx([10.0, 11.0, 12.0])
    assert crystal.reduce_cell([10, 11, 12], [90, 90, 90], iteration_limit=1).converged is False
    assert crystal.reduce_cell([10, 11, 12], [90, 90, 90], epsilon=-0.0).converged
    for epsilon in (-1.0, math.nan):
        with pytest.raises(errors.KorvalinValueError,
                           match="the reduction tolerance must be finite and non-negative"):
            crystal.reduce_cell([10, 10, 10], [90, 90, 90], epsilon=epsilon)
    for lengths, angles in (([10, 10, 10], [0, 90, 90]), ([0, 10, 10], [90, 90, 90]),
                            ([10, 10, 10], [math.nan, 90, 90])):
        with pytest.raises(errors.KorvalinValueError, match="the unit cell does not describe a lattice"):
            crystal.reduce_cell(lengths, angles)
    with pytest.raises(OverflowError):
        crystal.reduce_cell([10, 10, 10], [90, 90, 90], iteration_limit=-1)


def gemmi_reduced():
    for line in (DATA / "niggli_gemmi.txt").read_text().splitlines():
        if not line.startswith("#"):
            numbers = [float(x) for x in line.split()]
            yield numbers[:6], numbers[6:]


def test_reduce_cell_agrees_with_gemmi():
    for given, expected in gemmi_reduced():
        r = crystal.reduce_cell(given[:3], given[3:])
        assert r.converged
        assert r.lengths == sorted(r.lengths)
        assert r.lengths == pytest.approx(expected[:3], rel=1e-12)
        assert r.angles == pytest.approx(expected[3:], abs=1e-9)
        assert round(abs(np.linalg.det(np.array(r.change_of_basis)))) == 1


UNCERTAIN = """data_su
_cell.length_a 50.840(10)
_cell.length_b 60.12(2)
_cell.length_c 70.5
_cell.angle_alpha 90.0
_cell.angle_beta 90.00(3)
_cell.angle_gamma 90
_symmetry.space_group_name_H-M 'P 21 21 21'
loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_seq_id
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.occupancy
_atom_site.B_iso_or_equiv
ATOM 1 C CA ALA A 1 1.000 2.000 3.000 0.50(2) 12.5(3)
"""


def test_numbers_with_standard_uncertainties():
    s, findings = korvalin.read_with_diagnostics(UNCERTAIN.encode(), format="mmcif")
    assert findings == []
    assert s.cell.lengths == [50.84, 60.12, 70.5] and s.cell.angles == [90.0, 90.0, 90.0]
    assert s.occupancies.tolist() == [0.5] and s.b_factors.tolist() == [12.5]
    # Written to PDB, the cell and the space group stay.
    (cryst1,) = [line for line in korvalin.formats.to_pdb(s).splitlines() if line.startswith("CRYST1")]
    assert cryst1.startswith("CRYST1   50.840   60.120   70.500  90.00  90.00  90.00 P 21 21 21")
    back = korvalin.read(korvalin.formats.to_pdb(s).encode(), format="pdb")
    assert back.cell == s.cell and crystal.space_group(back).international_number == 19


@pytest.mark.parametrize("old, new, items", [
    ("70.5", "?", "length_c (absent)"),
    ("70.5", "70.5A", "length_c (70.5A)"),
    ("_cell.length_c 70.5\n", "", "length_c (absent)"),
    ("60.12(2)", "60.12(x)", "length_b (60.12(x))"),
])
def test_a_cell_that_cannot_be_read_is_a_finding(old, new, items):
    s, findings = korvalin.read_with_diagnostics(UNCERTAIN.replace(old, new).encode(), format="mmcif")
    assert s.cell is None
    (finding,) = [f for f in findings if f.code == "KORVALIN-W2005"]
    assert finding.context["items"] == items and finding.message.startswith("the unit cell was left out")
    # A cell category that gives no number at all is no cell, and no finding.
    blank = "".join(line if not line.startswith("_cell.") else line.split()[0] + " ?\n"
                    for line in UNCERTAIN.splitlines(keepends=True))
    s, findings = korvalin.read_with_diagnostics(blank.encode(), format="mmcif")
    assert s.cell is None and findings == []


def test_the_cell_chooses_rhombohedral_axes_for_an_mmcif_name():
    text = UNCERTAIN.replace("'P 21 21 21'", "'R 3'")
    for item, value in (("length_a", "40.43"), ("length_b", "40.43"), ("length_c", "40.43"),
                        ("angle_alpha", "80.25"), ("angle_beta", "80.25(2)"), ("angle_gamma", "80.25")):
        text = "\n".join(f"_cell.{item} {value}" if line.startswith(f"_cell.{item} ") else line
                         for line in text.splitlines()) + "\n"
    assert repr(crystal.space_group(korvalin.read(text.encode(), format="mmcif"))) == "SpaceGroup(R 3:R, number=146)"
