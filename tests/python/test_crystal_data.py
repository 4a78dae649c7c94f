"""korvalin.crystal: reflection tables, MTZ files, density maps and MRC files."""

import bz2
import json
import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import crystal, errors

import printed

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "xtal"
CELL = crystal.UnitCell([30.0, 40.0, 50.0], [90.0, 90.0, 90.0])


def hkl(n=4):
    return np.arange(3 * n, dtype=np.int32).reshape(n, 3)


def table(**kwargs):
    columns = {"FP": ("amplitude", [1.0, 2.0, math.nan, 4.0]), "SIGFP": ("standard_deviation", [0.1] * 4)}
    return crystal.ReflectionTable(hkl(), columns, **kwargs)


def test_reflection_table_members():
    t = table(title="t")
    assert len(t) == t.row_count == 4
    assert repr(t) == "ReflectionTable(reflections=4, columns=5)"
    assert t.labels == ["H", "K", "L", "FP", "SIGFP"]
    assert t.types == {"H": "miller_index", "K": "miller_index", "L": "miller_index",
                       "FP": "amplitude", "SIGFP": "standard_deviation"}
    assert (t.title, t.history, t.cell, t.space_group_number, t.space_group_name) == ("t", [], None, None, None)
    indices = t.miller_indices
    assert indices.dtype == np.int32 and indices.flags.writeable and np.array_equal(indices, hkl())
    fp = t.column("fp")
    assert fp.dtype == np.float64 and fp[:2].tolist() == [1.0, 2.0] and math.isnan(fp[2])
    with pytest.raises(errors.KorvalinKeyError):
        t.column("nope")


def test_reflection_table_column_order_and_views():
    t = crystal.ReflectionTable(np.array([[1, 2, 3]], np.int32), {"b": ("real", [1.0]), "A": ("amplitude", [2.0])})
    assert t.labels == ["H", "K", "L", "A", "b"]
    base = np.array([[1, 4, 7, 10], [2, 5, 8, 11], [3, 6, 9, 12]], np.int32)
    transposed = crystal.ReflectionTable(base.T, {"F": ("amplitude", [1.0] * 4)})
    assert transposed.miller_indices.tolist() == base.T.tolist()


WIDE = np.arange(16, dtype=np.float64).reshape(4, 4) + 0.25


@pytest.mark.parametrize(
    "values",
    [
        np.array([1.5, math.nan, -2.0, 1e300]),
        np.array([1.5, math.nan, -2.0, 3.0e38], np.float32),
        np.array([-(2**63), 2**53 + 1, 0, 2**62], np.int64),
        np.array([0, 2**64 - 1, 2**53 + 1, 7], np.uint64),
        np.array([-128, 127, 0, 1], np.int8),
        np.array([True, False, True, True]),
        np.array([1.5, math.nan, -2.0, 4.0], ">f8"),
        np.array([1.0, 2.0, 3.0, 4.0], np.float16),
        WIDE[:, 1],
        WIDE[::-1, 2],
        np.arange(8.0)[::2],
        [1.5, math.nan, -2.0, 4.0],
    ],
    ids=["float64", "float32", "int64", "uint64", "int8", "bool", "big-endian", "float16", "column of a matrix",
         "reversed", "every other", "list"],
)
def test_reflection_table_reads_numpy_columns_as_python_floats(values):
    t = crystal.ReflectionTable(hkl(), {"X": ("real", values)})
    expected = np.array([float(v) for v in values])
    np.testing.assert_array_equal(t.column("X"), expected)
    # Each column as a list of Python floats gives the same table.
    listed = crystal.ReflectionTable(hkl(), {"X": ("real", [float(v) for v in values])})
    np.testing.assert_array_equal(listed.column("X"), t.column("X"))


def test_reflection_table_columns_give_one_nan_for_missing_values():
    other_nan = np.array([0xFFF8000000000123], np.uint64).view(np.float64)[0]
    t = crystal.ReflectionTable(hkl(), {"X": ("real", np.array([1.0, other_nan, math.nan, 2.0]))})
    bits = t.column("X").view(np.uint64)
    assert bits[1] == bits[2] == np.array([math.nan]).view(np.uint64)[0]


@pytest.mark.parametrize(
    "indices, columns, kind, message",
    [
        (np.zeros((0, 3), np.int32), {}, errors.GeometryError, "reflection columns have inconsistent lengths"),
        (np.zeros((4, 2), np.int32), {}, errors.KorvalinValueError, "hkl must have three columns"),
        (hkl(), {"F": ("amplitude", [1.0, math.inf, 2.0, 3.0])}, errors.GeometryError,
         "reflection table contains an invalid numeric value"),
        (hkl(), {"F": ("Amplitude", [1.0] * 4)}, errors.GeometryError,
         '"Amplitude" is not a reflection column type'),
        (hkl(), {"ZZ": ("nonsense", [1.0] * 4), "FP": ("amplitude", [1.0] * 3)}, errors.KorvalinValueError,
         'column "FP" has 3 values for 4 reflections'),
    ],
)
def test_reflection_table_refusals(indices, columns, kind, message):
    with pytest.raises(kind) as info:
        crystal.ReflectionTable(indices, columns)
    assert printed.message(info.value) == message


def test_reflection_table_argument_types_and_symmetry():
    with pytest.raises(errors.KorvalinTypeError):
        crystal.ReflectionTable(hkl().astype(np.int64), {})
    with pytest.raises(TypeError):
        crystal.ReflectionTable(hkl(), {"F": ("amplitude", "1234")})
    with pytest.raises(TypeError):
        crystal.ReflectionTable(hkl(), {"F": ["amplitude", [1.0] * 4]})
    for number in (999, -1):
        with pytest.raises(errors.PolicyError) as info:
            table(space_group_number=number)
        assert info.value.code == "KORVALIN-E6018"
        assert printed.message(info.value) == (f"unknown space-group number {number}: International Tables numbers "
                                               "run from 1 to 230")
    with pytest.raises(errors.PolicyError) as info:
        table(space_group_name="P 21212(b)")
    assert printed.message(info.value) == 'unknown space-group name "P 21212(b)"'
    assert "reinstall" not in printed.message(info.value)
    # A name that names nothing gives way to the number; CCP4's names and
    # numbers of settings beyond the catalogue are read.
    assert len(table(space_group_name="P 21212(b)", space_group_number=19).space_group) == 4
    assert table(space_group_name="P 21212(a)").space_group.international_number == 18
    assert repr(table(space_group_number=5005).space_group) == "SpaceGroup(I 1 21 1, number=5)"
    kept = table(space_group_name="P 21 21 21", space_group_number=1)
    assert (kept.space_group_name, kept.space_group_number) == ("P 21 21 21", 1)


def test_mtz_round_trip_and_failures():
    with pytest.raises(errors.SchemaError, match="reflection table has invalid crystal metadata"):
        table(cell=CELL, space_group_number=19).to_mtz()
    t = table(cell=CELL, space_group_number=19, space_group_name="P 21 21 21", title="round trip")
    data = t.to_mtz()
    assert isinstance(data, bytes) and data[:4] == b"MTZ "
    back = crystal.read_mtz(data)
    assert back.labels == t.labels and back.row_count == 4
    assert back.cell == CELL and back.space_group_number == 19
    for label in t.labels:
        np.testing.assert_array_equal(back.column(label), t.column(label).astype(np.float32).astype(np.float64))
    assert crystal.read_mtz(bytearray(data)).row_count == 4


def test_read_mtz_failures(tmp_path):
    # Bytes cut short are a parse failure; only a file that cannot be read
    # is an I/O error.
    with pytest.raises(errors.ParseError, match="truncated MTZ reflection file") as info:
        crystal.read_mtz(b"")
    assert info.value.code == "KORVALIN-E1401"
    with pytest.raises(errors.KorvalinTypeError, match="source must be a path or bytes"):
        crystal.read_mtz(42)
    missing = tmp_path / "absent.mtz"
    with pytest.raises(errors.KorvalinIOError) as info:
        crystal.read_mtz(missing)
    assert str(info.value).startswith(str(missing) + ": ")


def peer_file(name):
    """The recorded description of one peer file of peer_files.txt."""
    record, inside = {}, False
    for line in (DATA / "peer_files.txt").read_text().splitlines():
        if line.startswith("file "):
            inside = line.split()[1] == name
            continue
        if inside and not line.startswith("#"):
            key, _, rest = line.partition(" ")
            record.setdefault(key, []).append(rest)
    return record


def test_gemmi_written_mtz_reads_with_its_recorded_labels_and_values():
    expected = peer_file("peer_two_datasets.mtz")
    t = crystal.read_mtz(DATA / "peer_two_datasets.mtz")
    assert t.title == expected["title"][0]
    assert t.labels == [c.split()[0] for c in expected["column"]]
    assert t.cell.lengths + t.cell.angles == pytest.approx([float(x) for x in expected["cell"][0].split()])
    assert t.space_group_number == 4
    rows = np.array([[float(x) for x in r.split()] for r in expected["row"]])
    for i, label in enumerate(t.labels):
        np.testing.assert_array_equal(t.column(label), rows[:, i])
    assert t.miller_indices.tolist() == rows[:, :3].astype(int).tolist()
    assert len(t.history) == int(expected["history"][0])
    # Written back from the file's own floats, it reads the same.
    again = crystal.read_mtz(t.to_mtz())
    assert again.labels == t.labels and again.history == t.history
    for label in t.labels:
        np.testing.assert_array_equal(again.column(label), t.column(label))


def test_density_map_members():
    m = crystal.DensityMap(np.zeros((2, 3, 4), np.float32), CELL)
    assert m.dimensions == (4, 3, 2) and m.sampling == (4, 3, 2)
    assert (m.starts, m.origin, m.space_group, m.labels) == ((0, 0, 0), (0.0, 0.0, 0.0), 0, [])
    assert m.cell == CELL
    assert repr(crystal.DensityMap(np.zeros((6, 5, 4), np.float32), CELL)) == "DensityMap(dimensions=(4, 5, 6))"
    values = m.values
    assert values.shape == (2, 3, 4) and values.dtype == np.float32 and not values.flags.writeable
    with pytest.raises(ValueError):
        values[0, 0, 0] = 1.0
    with pytest.raises(errors.KorvalinTypeError):
        crystal.DensityMap(np.zeros((2, 3, 4)), CELL)
    source = np.arange(24, dtype=np.float32).reshape(4, 3, 2)
    view = crystal.DensityMap(source.T, CELL)
    assert view.dimensions == (4, 3, 2) and np.array_equal(view.values, source.T)


def test_density_map_statistics_and_mask():
    values = np.array([1, 2, 3, 4] * 6, np.float32).reshape(2, 3, 4)
    stats = crystal.DensityMap(values, CELL).statistics()
    assert (stats.count, stats.mean, stats.minimum, stats.maximum) == (24, 2.5, 1.0, 4.0)
    assert stats.sigma == pytest.approx(math.sqrt(1.25), rel=1e-15)
    flat = crystal.DensityMap(np.full((2, 3, 4), 7.0, np.float32), CELL).statistics()
    assert flat.sigma == 0.0 and flat.minimum == flat.maximum == flat.mean == 7.0
    holed = values.copy()
    holed[1, 2, 3] = math.nan
    m = crystal.DensityMap(holed, CELL)
    with pytest.raises(errors.GeometryError, match="selected density-map voxel is non-finite"):
        m.statistics()
    mask = np.ones((2, 3, 4), bool)
    mask[1, 2, 3] = False
    assert m.masked_statistics(mask).count == 23
    # A mask of another shape with the same element count would pick other
    # voxels: it is refused.
    with pytest.raises(errors.GeometryError, match="density-map mask length does not match the grid") as info:
        m.masked_statistics(np.ones((4, 3, 2), bool))
    assert info.value.code == "KORVALIN-E5102"
    with pytest.raises(errors.GeometryError, match="density-map statistics require at least one selected voxel"):
        m.masked_statistics(np.zeros((2, 3, 4), bool))
    with pytest.raises(errors.KorvalinTypeError):
        m.masked_statistics(np.ones((2, 3, 4), np.uint8))


def test_density_map_histogram():
    values = np.array([0.0, 0.25, 0.5, 1.0, 2.0, 0.75], np.float32).reshape(1, 2, 3)
    m = crystal.DensityMap(values, CELL)
    counts = m.histogram(4, 0.0, 1.0)
    assert counts.dtype == np.uint64 and counts.tolist() == [1, 1, 1, 2]
    five = crystal.DensityMap(np.array([0.0, 0.25, 0.5, 1.0, 2.0], np.float32).reshape(1, 1, 5), CELL)
    assert five.histogram(4, 0, 1).tolist() == [1, 1, 1, 1]
    for bins, low, high in ((0, 0.0, 1.0), (4, 1.0, 1.0)):
        with pytest.raises(errors.GeometryError, match="density-map histogram range or bin count is invalid"):
            m.histogram(bins, low, high)


def test_density_map_sampling():
    values = np.arange(24, dtype=np.float32).reshape(2, 3, 4)
    m = crystal.DensityMap(values, crystal.UnitCell([4.0, 3.0, 2.0], [90.0, 90.0, 90.0]))
    grid_point = m.sample(np.array([[1.0, 1.0, 1.0]]))
    assert grid_point.dtype == np.float32 and grid_point.tolist() == [values[1, 1, 1]]
    assert m.sample(np.zeros((0, 3))).shape == (0,)
    far = np.array([[400.0, 1.0, 1.0], [math.nan, 0.0, 0.0]])
    assert np.isnan(m.sample(far)).all()
    wrapped = m.sample(far[:1], boundary="periodic")
    assert np.isfinite(wrapped).all()
    assert np.isfinite(m.sample(np.array([[1.5, 1.5, 0.5]]), method="cubic", boundary="periodic")).all()
    with pytest.raises(errors.KorvalinValueError, match='"Periodic" is not a boundary'):
        m.sample(far, method="Cubic", boundary="Periodic")
    with pytest.raises(errors.KorvalinValueError, match='"Cubic" is not a method'):
        m.sample(far, method="Cubic")
    with pytest.raises(errors.KorvalinValueError, match="positions must have three columns"):
        m.sample(np.zeros((2, 2)))


def test_density_map_sampling_on_workers_matches_one_thread():
    rng = np.random.default_rng(7)
    values = rng.standard_normal((8, 9, 10)).astype(np.float32)
    m = crystal.DensityMap(values, crystal.UnitCell([10.0, 9.0, 8.0], [90.0, 100.0, 90.0]))
    # Runs of points on several workers, some outside the grid, some not finite.
    points = rng.uniform(-2.0, 12.0, (100_000, 3))
    points[::997] = math.nan
    one = korvalin.ExecutionContext(workers=1)
    for method, boundary in (("linear", "missing"), ("cubic", "periodic")):
        alone = m.sample(points, method=method, boundary=boundary, context=one)
        shared = m.sample(points, method=method, boundary=boundary, context=korvalin.ExecutionContext(workers=4))
        np.testing.assert_array_equal(alone, shared)
        np.testing.assert_array_equal(alone, m.sample(points, method=method, boundary=boundary))
    with pytest.raises(TypeError, match="'context' must be an ExecutionContext or None"):
        m.sample(points[:1], context=4)
    cancelled = korvalin.ExecutionContext(workers=2)
    cancelled.cancel()
    with pytest.raises(errors.Cancelled, match="execution cancelled"):
        m.sample(points, context=cancelled)


def test_mrc_round_trip_and_failures():
    labels = [f"label {i}" for i in range(12)]
    values = np.arange(24, dtype=np.float32).reshape(2, 3, 4)
    m = crystal.DensityMap(values, CELL, sampling=(8, 6, 4), starts=(1, -2, 3), origin=(0.5, 0.0, 0.0),
                           space_group=19, labels=labels)
    data = m.to_mrc()
    back = crystal.read_mrc(data)
    assert back.labels == labels[:10]
    assert (back.dimensions, back.sampling, back.starts, back.space_group) == ((4, 3, 2), (8, 6, 4), (1, -2, 3), 19)
    assert np.array_equal(back.values, values) and back.cell == CELL and back.origin == (0.5, 0.0, 0.0)
    bad = values.copy()
    bad[0, 0, 0] = math.inf
    with pytest.raises(errors.GeometryError, match="MRC/CCP4 map contains a non-finite density"):
        crystal.DensityMap(bad, CELL).to_mrc()
    with pytest.raises(errors.ParseError, match="truncated MRC/CCP4 file"):
        crystal.read_mrc(data[:1000])
    complex_mode = bytearray(data)
    complex_mode[12:16] = (4).to_bytes(4, "little")
    with pytest.raises(errors.ConversionError, match="unsupported scalar-map mode 4"):
        crystal.read_mrc(bytes(complex_mode))
    with pytest.raises(errors.KorvalinTypeError, match="source must be a path or bytes"):
        crystal.read_mrc(42)


def test_peer_map_reads_with_its_recorded_values():
    expected = peer_file("peer_gemmi.ccp4")
    m = crystal.read_mrc(str(DATA / "peer_gemmi.ccp4"))
    assert m.dimensions == tuple(int(x) for x in expected["dimensions"][0].split())
    recorded = np.array([float(x) for x in expected["values"][0].split()], np.float32)
    assert np.array_equal(m.values.ravel(), recorded)


def test_rhombohedral_file_gives_the_setting_of_its_operations():
    # SYMINF says R 3; the operations are those of the rhombohedral axes.
    oracle = json.loads((DATA / "rhombohedral_r3.json").read_text())
    t = crystal.read_mtz(DATA / "rhombohedral_r3.mtz")
    assert t.space_group_name == "R 3" and t.space_group_number == 146
    group = t.space_group
    assert group.international_number == oracle["number"] and group.choice == "R"
    ops = {(op.rotation, tuple(round(x * 12) for x in op.translation)) for op in group.operations}
    assert ops == {(tuple(map(tuple, o["rotation"])), tuple(o["translation"])) for o in oracle["operations"]}
    absent = [group.reflection_symmetry(tuple(row)).systematically_absent for row in t.miller_indices.tolist()]
    assert absent == oracle["absent"] and not any(absent)
    # The name read alone names the hexagonal setting, which these indices do
    # not fit.
    hexagonal = crystal.SpaceGroup.from_hermann_mauguin(t.space_group_name)
    assert any(hexagonal.reflection_symmetry(tuple(row)).systematically_absent
               for row in t.miller_indices.tolist())
    assert crystal.read_mtz(t.to_mtz()).space_group.choice == "R"


def test_table_space_group_from_its_name_or_number():
    assert table().space_group is None
    named = table(space_group_name="P 21 21 21")
    assert named.space_group.international_number == 19 and len(named.space_group) == 4
    assert table(space_group_number=4).space_group.international_number == 4


@pytest.mark.parametrize(
    "kwargs, shown",
    [
        (dict(space_group_number=19), "= missing: space_group_name"),
        (dict(space_group_number=19, space_group_name="P 21 21 21", cell=None), "= missing: cell"),
        (dict(space_group_number=19, space_group_name="P 1"),
         "= disagree: space_group_number 19; space_group_name 'P 1' is group 1; symmetry_operations (1) are group 1"),
        (dict(space_group_number=1, space_group_name="P 21 21 21"),
         "= disagree: space_group_number 1; space_group_name 'P 21 21 21' is group 19; "
         "symmetry_operations (4) are group 19"),
    ],
)
def test_to_mtz_refuses_missing_or_contradictory_crystal_metadata(kwargs, shown):
    kwargs.setdefault("cell", CELL)
    with pytest.raises(errors.SchemaError) as info:
        table(**kwargs).to_mtz()
    text = str(info.value)
    assert text.startswith("reflection table has invalid crystal metadata\n")
    assert shown in text and "= help: " in text


def patched(data, keyword, record):
    """MTZ bytes with the header record of `keyword` replaced."""
    data = bytearray(data)
    header = (int.from_bytes(data[4:8], "little") - 1) * 4
    for at in range(header, len(data), 80):
        if data[at:at + 80].split(b" ", 1)[0] == keyword:
            data[at:at + 80] = record.ljust(80)
            return bytes(data)
    raise AssertionError(keyword)


@pytest.mark.parametrize(
    "record, cls, shown",
    [
        (b"NCOL 201 4 0", errors.ParseError, "= limit: korvalin reads at most 200 columns"),
        (b"NCOL -12 4 0", errors.ParseError, "= reason: the column count of NCOL is negative"),
        (b"NCOL 5 4 1", errors.ConversionError,
         "= rule: read_mtz reads merged MTZ files only; unmerged files with batch headers are not read"),
    ],
)
def test_read_mtz_names_its_limits(record, cls, shown):
    data = table(cell=CELL, space_group_number=19, space_group_name="P 21 21 21").to_mtz()
    with pytest.raises(cls) as info:
        crystal.read_mtz(patched(data, b"NCOL", record))
    assert shown in str(info.value) and "= help: " in str(info.value)


def test_structure_factor_cif_is_refused_as_such(tmp_path):
    path = tmp_path / "r1abcsf.cif"
    path.write_text("data_r1abcsf\n_cell.length_a 40.0\nloop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
                    "_refln.F_meas_au\n1 0 0 12.5\n0 1 0 8.25\n")
    with pytest.raises(errors.SchemaError) as info:
        korvalin.read(path)
    assert ("the block contains no coordinates: it holds reflections (refln), and structure-factor mmCIF "
            "files are not read") in str(info.value)
    assert "read_mtz" in info.value.remedy


def test_repeated_symm_records_count_once():
    data = table(cell=CELL, space_group_number=19, space_group_name="P 21 21 21").to_mtz()
    with pytest.warns(errors.CrystalWarning, match="of 5 symmetry operations listed, 1 repeats") as caught:
        t = crystal.read_mtz(patched(data, b"SORT", b"SYMM  -X+1/2, -Y, Z+3/2"))
    assert caught[0].message.code == "KORVALIN-W6005"
    assert len(t.space_group) == 4 and t.space_group.international_number == 19
    # The records are kept as read.
    assert b"SYMM -X+1/2, -Y, Z+3/2" in t.to_mtz()


def test_old_ccp4_settings_read_with_their_group():
    oracle = json.loads((DATA / "ccp4_settings.json").read_text())["files"]
    for name in ("ccp4_i1211.mtz", "ccp4_p21212a.mtz", "ccp4_c422.mtz"):
        expected = oracle[name]
        t = crystal.read_mtz(DATA / name)
        group = t.space_group
        assert (t.space_group_name, t.space_group_number) == (expected["name"], expected["ccp4"])
        assert repr(group) == f"SpaceGroup({expected['name']}, number={expected['number']})"
        ops = {(op.rotation, tuple(round(x * 12) % 12 for x in op.translation)) for op in group.operations}
        assert ops == {(tuple(map(tuple, o["rotation"])), tuple(o["translation"])) for o in expected["operations"]}
        absent = [group.reflection_symmetry(tuple(row)).systematically_absent for row in t.miller_indices.tolist()]
        assert absent == expected["absent"]
        assert repr(crystal.read_mtz(t.to_mtz()).space_group) == repr(group)


def test_an_unknown_syminf_name_gives_way_to_the_number():
    expected = json.loads((DATA / "ccp4_settings.json").read_text())["files"]["unknown_name_p212121.mtz"]
    with pytest.warns(errors.CrystalWarning, match='unknown space-group name "P 21 21 21 \\(x\\)" in SYMINF'):
        t = crystal.read_mtz(DATA / "unknown_name_p212121.mtz")
    group = t.space_group
    assert group.international_number == expected["number"] == 19
    absent = [group.reflection_symmetry(tuple(row)).systematically_absent for row in t.miller_indices.tolist()]
    assert absent == expected["absent"]
    # The operations it was read with are written back.
    assert len(crystal.read_mtz(t.to_mtz()).space_group) == 4


def test_a_group_without_a_symbol_shows_its_operations():
    data = table(cell=CELL, space_group_number=19, space_group_name="P 21 21 21").to_mtz()
    # Operations of no setting (a three-fold screw on an orthorhombic list).
    t = crystal.read_mtz(patched(data, b"SORT", b"SYMM -Y,X-Y,Z+1/3"))
    assert repr(t.space_group) == "SpaceGroup(operations=5, number=19)"


def small_map_bytes():
    values = np.arange(24, dtype=np.float32).reshape(2, 3, 4)
    return crystal.DensityMap(values, CELL, sampling=(8, 6, 4)).to_mrc()


@pytest.mark.parametrize("road", ["bytes", "path"])
def test_damaged_map_headers(road, tmp_path):
    def read(data):
        if road == "bytes":
            return crystal.read_mrc(bytes(data))
        path = tmp_path / "map.mrc"
        path.write_bytes(bytes(data))
        return crystal.read_mrc(path)

    for word, at in (("MX", 28), ("MY", 32), ("MZ", 36)):
        zero = bytearray(small_map_bytes())
        zero[at:at + 4] = bytes(4)
        with pytest.raises(errors.ParseError) as info:
            read(zero)
        assert str(info.value).splitlines()[0] == "invalid MRC/CCP4 header"
        assert f"= field: {word}\n" in str(info.value)
        assert "columns are counted in bytes" not in info.value.remedy
    # MODE 1 over float data: the values read are not the map's, and the
    # section is twice what the header's grid takes.
    mode1 = bytearray(small_map_bytes())
    mode1[12:16] = (1).to_bytes(4, "little")
    with pytest.warns(errors.CrystalWarning, match="the data section holds 96 bytes, but a grid of 4 x 3 x 2 "
                                                   "values in mode 1 takes 48") as caught:
        read(mode1)
    assert caught[0].message.code == "KORVALIN-W1210"


@pytest.mark.parametrize("name, content, message", [
    ("map.mrc.bz2", lambda: bz2.compress(small_map_bytes()),
     "not an MRC/CCP4 map: bzip2-compressed input is not supported; decompress it first"),
    ("map.png", lambda: b"\x89PNG\r\n\x1a\n" + bytes(400), 'not an MRC/CCP4 map: it has no "MAP " stamp at byte 208'),
    ("map.dx", lambda: (b"object 1 class gridpositions counts 2 2 2\norigin 0 0 0\n" * 40),
     'not an MRC/CCP4 map: it has no "MAP " stamp at byte 208'),
])
def test_files_that_are_no_map(name, content, message, tmp_path):
    path = tmp_path / name
    path.write_bytes(content())
    for source in (path, path.read_bytes()):
        with pytest.raises(errors.ParseError) as info:
            crystal.read_mrc(source)
        assert str(info.value).splitlines()[0] == message
        assert "columns are counted in bytes" not in info.value.remedy
