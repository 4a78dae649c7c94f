"""korvalin.trajectory.read on files as simulation tools and their converters
write them: AMBER restarts (text and NetCDF), GRO of any precision, DMS,
Tinker XYZ under the plain name.

Expected values come from tests/data/traj/md_files_oracle.txt, what
MDAnalysis or MDTraj read from the files beside it (both written by
tools/generate_md_file_fixtures.py).
"""

import pathlib
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors

import printed

T = korvalin.trajectory
DATA = pathlib.Path(__file__).resolve().parents[1] / "data/traj"
FILES = DATA / "md_files"


def oracle():
    records, current = {}, None
    for line in (DATA / "md_files_oracle.txt").read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#") or words[0] in ("rdf", "nptrdf"):
            continue
        if words[0] == "file":
            current = records.setdefault(words[1], {"frames": int(words[4]), "atoms": int(words[3])})
            continue
        if words[0] == "end":
            continue
        kind, k, values = words[0], int(words[1]), words[2:]
        current.setdefault(kind, {})[k] = None if values == ["none"] else np.array(values, dtype=float)
    return records


ORACLE = oracle()
FORMATS = {"min_box.rst7": "amber_restart", "parmed.ncrst": "amber_netcdf", "mdtraj_netcdf.rst7": "amber_netcdf",
           "formal_charge.dms": "dms", "ethanol_tinker.xyz": "txyz", "water_box.pdb": "pdb",
           "lammps_units.nc": "amber_netcdf", "fill_time.nc": "amber_netcdf", "untimed_velocities.rst7": "amber_restart",
           "untimed_box.rst7": "amber_restart", "lammps_time_units.dump": "lammps_dump", "cut_frames.xyz": "xyz",
           "cut_frames.arc": "txyz", "cut_frames.lammpstrj": "lammps_dump", "cut_HISTORY": "dl_poly_history"}
READ_AS = {"cut_HISTORY": "dl-poly-history"}
# The .crd files of both families, told by their content.
FORMATS.update({"amber_frames.crd": "amber_ascii", "amber_restart.crd": "amber_restart",
                "amber_netcdf.crd": "amber_netcdf", "charmm_short_weight.crd": "charmm_card"})
READ_OPTIONS = {"amber_frames.crd": {"n_atoms": 4}}
FORMATS["npt_water.xtc"] = "xtc"
# MDTraj gives the times as written; these files write femtoseconds.
TIME_SCALE = {"lammps_units.nc": 1e-3}
# MDAnalysis gives a HISTORY's frame numbers as times; the step times the
# time step is the frame's time (1 x 0.005 ps, 11 x 0.005 ps).
TIMES = {"cut_HISTORY": [0.005, 0.055]}


@pytest.mark.parametrize("name", sorted(ORACLE))
def test_files_match_what_mdanalysis_and_mdtraj_read(name):
    expected = ORACLE[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", errors.TrajectoryWarning)
        t = T.read(FILES / name, format=READ_AS.get(name), **READ_OPTIONS.get(name, {}))
    assert t.format == FORMATS.get(name, "gro")
    assert (t.n_frames, t.n_atoms) == (expected["frames"], expected["atoms"])
    for k in range(t.n_frames):
        np.testing.assert_allclose(t.positions[k].ravel(), expected["positions"][k], atol=1e-5, rtol=0)
        cell = expected["cell"][k]
        if cell is None:
            assert t.cells is None or np.isnan(t.cells[k]).all()
        else:
            np.testing.assert_allclose(t.cells[k], cell, atol=1e-4, rtol=0)
        if name in TIMES:
            assert t.times[k] == pytest.approx(TIMES[name][k])
        elif k in expected.get("time", {}) and not np.isnan(expected["time"][k][0]):
            assert t.times[k] == pytest.approx(expected["time"][k][0] * TIME_SCALE.get(name, 1.0))
        else:
            assert np.isnan(t.times[k])


def restart_text(atoms, values, time=None):
    count = f"{atoms:6d}" + ("" if time is None else f"{time:15.7e}")
    fields = "".join(f"{v:12.7f}" + ("\n" if k % 6 == 5 else "") for k, v in enumerate(np.arange(values) + 0.5))
    return f"two atoms\n{count}\n{fields}\n"


def test_a_restart_the_count_leaves_open_names_the_option_that_settles_it(tmp_path):
    # Two atoms, a time and twelve values: velocities, or a box of six.
    path = tmp_path / "two.rst7"
    path.write_text(restart_text(2, 12, time=4.0))
    with pytest.raises(errors.ParseError) as caught:
        T.read(path)
    assert printed.message(caught.value) == (
        f"{path}: AMBER restart layout is ambiguous; select it explicitly with box=True when the values after the "
        "coordinates end with a box, box=False when they do not")
    boxed = T.read(path, box=True)
    np.testing.assert_array_equal(boxed.cells[0], [6.5, 7.5, 8.5, 9.5, 10.5, 11.5])
    assert T.read(path, box=False).cells is None
    assert T.read(path, box=True).times.tolist() == [4.0]
    # Five atoms, a time and 3N + 6 values: only positions and a box fit.
    path.write_text(restart_text(5, 21, time=1.0))
    np.testing.assert_array_equal(T.read(path).cells[0], np.arange(15, 21) + 0.5)


def test_netcdf_coordinates_without_units_are_read_as_angstrom_with_a_finding():
    with pytest.warns(errors.TrajectoryWarning, match="no units attribute: they are read as angstrom"):
        T.read(FILES / "lammps_units.nc")


LAMMPS_FRAME = ("ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS xy xz yz pp pp pp\n"
                "0.0 10.0 0.5\n0.0 10.0\n0.0 10.0 0.0\nITEM: ATOMS id x y z\n1 1.0 2.0 3.0\n")


def test_a_triclinic_dump_bound_without_its_tilt_is_refused_naming_frame_and_line(tmp_path):
    path = tmp_path / "short_tilt.lammpstrj"
    path.write_text(LAMMPS_FRAME.replace("0.0 10.0 0.5", "0.0 10.0 0.5 ").replace("10.0 0.0\n", "10.0 0.0\n", 1)
                    + LAMMPS_FRAME.replace("ITEM: TIMESTEP\n0", "ITEM: TIMESTEP\n1"))
    # The second bound of both frames lacks its tilt: frame 0, line 7.
    with pytest.raises(errors.ParseError, match="lacks its tilt factor in frame 0 at line 7"):
        T.read(path)
    path.write_text(LAMMPS_FRAME.replace("0.0 10.0\n", "0.0 10.0 0.0\n"))
    assert T.read(path).n_frames == 1


@pytest.mark.parametrize("atoms, values, cell", [
    (3, 18, None),  # 6N: positions and velocities, as cpptraj writes them
    (3, 21, [18.5, 19.5, 20.5, 90.0, 90.0, 90.0]),  # 6N + 3
    (3, 24, [18.5, 19.5, 20.5, 21.5, 22.5, 23.5]),  # 6N + 6
    (3, 15, [9.5, 10.5, 11.5, 12.5, 13.5, 14.5]),  # 3N + 6
    (1, 12, [6.5, 7.5, 8.5, 9.5, 10.5, 11.5]),  # one atom: only 6N + 6 fits twelve values
])
def test_a_restart_without_a_time_is_laid_out_by_its_value_count(tmp_path, atoms, values, cell):
    path = tmp_path / "untimed.rst7"
    path.write_text(restart_text(atoms, values))
    t = T.read(path)
    np.testing.assert_array_equal(t.positions[0].ravel(), np.arange(3 * atoms) + 0.5)
    assert np.isnan(t.times[0])
    if cell is None:
        assert t.cells is None
    else:
        np.testing.assert_array_equal(t.cells[0], cell)


@pytest.mark.parametrize("atoms, values", [(1, 6), (1, 9), (2, 12)])
def test_an_untimed_restart_two_layouts_fit_stays_ambiguous(tmp_path, atoms, values):
    path = tmp_path / "open.rst7"
    path.write_text(restart_text(atoms, values))
    with pytest.raises(errors.ParseError, match="select it explicitly with box=True"):
        T.read(path)


def dcd_bytes(order, frames, cell=None):
    """A small CHARMM DCD in byte order `order` ("<" or ">"): frames of
    (n, 3) float32 positions, a cell record in each when `cell` is given."""
    import struct

    def record(payload):
        return struct.pack(order + "i", len(payload)) + payload + struct.pack(order + "i", len(payload))

    n = frames[0].shape[0]
    head = bytearray(84)
    head[0:4] = b"CORD"
    struct.pack_into(order + "iii", head, 4, len(frames), 0, 1)
    struct.pack_into(order + "f", head, 40, 0.02)
    struct.pack_into(order + "i", head, 44, 1 if cell is not None else 0)
    struct.pack_into(order + "i", head, 80, 24)
    out = record(bytes(head)) + record(struct.pack(order + "i", 1) + b"a small dcd".ljust(80))
    out += record(struct.pack(order + "i", n))
    for xyz in frames:
        if cell is not None:
            out += record(struct.pack(order + "6d", *cell))
        for axis in range(3):
            out += record(xyz[:, axis].astype(order + "f4").tobytes())
    return out


def widen_dcd_markers(data, order):
    """The same DCD with every Fortran record framed by 8-byte markers."""
    import struct

    out, at = bytearray(), 0
    while at + 4 <= len(data):
        (length,) = struct.unpack_from(order + "i", data, at)
        if at + 8 + length > len(data):
            break
        marker = struct.pack(order + "q", length)
        out += marker + data[at + 4:at + 4 + length] + marker
        at += length + 8
    return bytes(out + data[at:])


DCD_FRAMES = [np.arange(12, dtype=np.float32).reshape(4, 3) * (k + 1) / 3 for k in range(3)]
# a, gamma-cosine, b, beta-cosine, alpha-cosine, c as CHARMM writes the cell
DCD_CELL = (20.0, 0.0, 21.0, 0.0, 0.0, 22.0)


@pytest.mark.parametrize("order", ["<", ">"])
@pytest.mark.parametrize("cell", [None, DCD_CELL])
def test_a_dcd_with_8_byte_record_markers_reads_as_its_4_byte_copy(tmp_path, order, cell):
    narrow = dcd_bytes(order, DCD_FRAMES, cell)
    (tmp_path / "narrow.dcd").write_bytes(narrow)
    (tmp_path / "wide.dcd").write_bytes(widen_dcd_markers(narrow, order))
    a, b = T.read(tmp_path / "narrow.dcd"), T.read(tmp_path / "wide.dcd")
    assert (b.n_frames, b.n_atoms) == (3, 4)
    np.testing.assert_array_equal(b.positions, np.stack(DCD_FRAMES))
    np.testing.assert_array_equal(b.positions, a.positions)
    np.testing.assert_array_equal(b.times, a.times)
    if cell is None:
        assert b.cells is None or np.isnan(b.cells).all()
    else:
        np.testing.assert_array_equal(b.cells, a.cells)


def test_a_dcd_with_8_byte_markers_cut_in_its_last_frame_gives_the_frames_before(tmp_path):
    wide = widen_dcd_markers(dcd_bytes("<", DCD_FRAMES), "<")
    (tmp_path / "cut.dcd").write_bytes(wide[:-10])
    with pytest.warns(errors.TrajectoryWarning):
        t = T.read(tmp_path / "cut.dcd")
    np.testing.assert_array_equal(t.positions, np.stack(DCD_FRAMES[:2]))


@pytest.mark.parametrize("name", ["tip125_tric_C36.dcd", "SiN_tric_namd.dcd", "adk_dims.dcd"])
def test_real_dcd_files_read_the_same_with_8_byte_markers(tmp_path, name):
    from structure_text import mda_file

    path = mda_file(name)
    if path is None:
        pytest.skip("the MDAnalysisTests data package is absent")
    (tmp_path / name).write_bytes(widen_dcd_markers(path.read_bytes(), "<"))
    a, b = T.read(path), T.read(tmp_path / name)
    assert b.n_frames == a.n_frames > 0
    np.testing.assert_array_equal(b.positions, a.positions)
    if a.cells is not None:
        np.testing.assert_array_equal(b.cells, a.cells)


def test_a_dcd_with_neither_marker_says_what_it_found(tmp_path):
    data = bytearray(dcd_bytes("<", DCD_FRAMES))
    data[0:4] = (80).to_bytes(4, "little")
    (tmp_path / "bad.dcd").write_bytes(bytes(data))
    with pytest.raises(errors.KorvalinError, match=r"found the bytes 50 00 00 00 43 4f 52 44"):
        T.read(tmp_path / "bad.dcd")


CUT = ["cut_frames.gro", "cut_frames.xyz", "cut_frames.arc", "cut_frames.lammpstrj", "cut_HISTORY"]


@pytest.mark.parametrize("name", CUT)
def test_a_text_trajectory_cut_inside_its_last_frame_gives_its_complete_frames(name):
    # The frames themselves are checked against the oracle above.
    complete = ORACLE[name]["frames"]
    last_line = len((FILES / name).read_text().splitlines())
    with pytest.warns(errors.TrajectoryWarning) as caught:
        t = T.read(FILES / name, format=READ_AS.get(name))
    assert t.n_frames == complete
    assert [str(w.message) for w in caught] == [
        f"{FILES / name}: the file ends early, inside frame {complete} at line {last_line}: the {complete} complete "
        + ("frame is read" if complete == 1 else "frames are read")]


# (file, damaged line, message, whether the format is laid out in fixed columns)
@pytest.mark.parametrize("name, line, message, fixed", [
    ("cut_frames.gro", 4, "malformed GRO record in frame 0 at line 4", True),
    ("cut_frames.xyz", 10, "malformed XYZ record in frame 1 at line 10", False),
    ("cut_frames.arc", 4, "malformed Tinker XYZ/ARC record in frame 0 at line 4", False),
    ("cut_frames.lammpstrj", 41, "invalid LAMMPS numeric field coordinates in frame 1 at line 41", False),
    ("cut_HISTORY", 12, "invalid DL_POLY numeric record on line 12 in frame 1", False),
])
def test_a_frame_damaged_before_the_end_stays_an_error_naming_it(tmp_path, name, line, message, fixed):
    lines = (FILES / name).read_text().splitlines(keepends=True)
    words = lines[line - 1].split()
    lines[line - 1] = lines[line - 1].replace(words[-1], "x" * len(words[-1]))
    path = tmp_path / name
    path.write_text("".join(lines))
    with pytest.raises(errors.ParseError) as caught:
        T.read(path, format=READ_AS.get(name))
    assert printed.message(caught.value) == f"{path}: {message}"
    # Columns counted in bytes are the help of fixed-column formats alone.
    assert ("fixed column" in caught.value.remedy) == fixed, caught.value.remedy
    assert ("separated by white space" in caught.value.remedy) != fixed, caught.value.remedy


def test_a_last_frame_read_to_its_end_but_inconsistent_stays_an_error(tmp_path):
    # Its rows are all there; two share an id: no cut, a damaged frame.
    frame = LAMMPS_FRAME.replace("ITEM: NUMBER OF ATOMS\n1", "ITEM: NUMBER OF ATOMS\n2").replace(
        "0.0 10.0 0.5\n0.0 10.0\n", "0.0 10.0 0.5\n0.0 10.0 0.0\n")
    path = tmp_path / "repeat.lammpstrj"
    path.write_text(frame + "2 4.0 5.0 6.0\n" + frame.replace("TIMESTEP\n0", "TIMESTEP\n1") + "1 4.0 5.0 6.0\n")
    with pytest.raises(errors.ParseError, match="duplicate LAMMPS atom id 1 in frame 1 at line 22(?:\n|$)"):
        T.read(path)


def test_a_stated_atom_count_is_never_ignored_without_a_word(tmp_path):
    # An AMBER trajectory named .crd needs its count like any other...
    with pytest.raises(errors.KorvalinValueError, match="do not record their atom count: pass n_atoms="):
        T.read(FILES / "amber_frames.crd")
    # ...and a file that records its own count is not read against another.
    for name in ("charmm_short_weight.crd", "amber_restart.crd", "amber_netcdf.crd", "titled.gro"):
        assert T.read(FILES / name, n_atoms=ORACLE[name]["atoms"]).n_atoms == ORACLE[name]["atoms"]
        with pytest.raises(errors.KorvalinValueError, match=f"^n_atoms is 3 but the file's frames hold "
                                                            f"{ORACLE[name]['atoms']} atoms$"):
            T.read(FILES / name, n_atoms=3)
    from structure_text import mda_file

    xtc = mda_file("adk_oplsaa.xtc")
    if xtc is not None:
        with pytest.raises(errors.KorvalinValueError, match="^n_atoms is 3 but the file's frames hold 47681 atoms$"):
            T.read(xtc, n_atoms=3)


STAR_RESTART = ("*****\n    2  10.0000000\n"
                "   1.2345678   2.3456789   3.4567890   4.5678901   5.6789012   6.7890123\n")
CHARMM_CARD = ("* two atoms\n*\n    2\n"
               "    1    1 ALA  N      1.00000   2.00000   3.00000 PROT 1      0.00000\n"
               "    2    1 ALA  CA     4.00000   5.00000   6.00000 PROT 1      0.00000\n")


def test_an_amber_restart_titled_with_asterisks_is_told_from_a_charmm_card(tmp_path):
    # Tools write AMBER titles of asterisks; the lines after the title tell.
    restart = tmp_path / "min.crd"
    restart.write_text(STAR_RESTART)
    t = T.read(restart)
    assert (t.format, t.n_atoms) == ("amber_restart", 2)
    np.testing.assert_allclose(t.positions[0], [[1.2345678, 2.3456789, 3.456789], [4.5678901, 5.6789012, 6.7890123]],
                               rtol=1e-6)
    np.testing.assert_allclose(t.times, [10.0])
    assert T.read(restart, format="amber_restart").n_atoms == 2
    card = tmp_path / "card.crd"
    card.write_text(CHARMM_CARD)
    assert T.read(card).format == "charmm_card"
    # A CHARMM card's failure names its line.
    card.write_text(CHARMM_CARD.replace("5.00000", "5.0x000"))
    with pytest.raises(errors.ParseError, match=f"^{card}: invalid CHARMM atom-card field at line 5(?:\n|$)"):
        T.read(card)


def test_h5md_as_mdanalysis_writes_a_charmm_trajectory():
    # Times in AKMA units, and a box of no periodic dimension without edges.
    path = pathlib.Path(__file__).resolve().parents[1] / "data/traj/container/times_akma.h5md"
    t = T.read(path)
    np.testing.assert_allclose(t.times, [0.0, 1.0, 2.0], rtol=1e-6)
    assert t.cells is None
    np.testing.assert_array_equal(T.rmsd_stream(path, 0, align=False).times, t.times)


def test_dump_times_without_a_unit_style_are_unknown_and_said_so(tmp_path):
    frame = LAMMPS_FRAME.replace("0.0 10.0\n", "0.0 10.0 0.0\n")
    timed = frame.replace("ITEM: TIMESTEP", "ITEM: TIME\n250.0\nITEM: TIMESTEP")
    path = tmp_path / "timed.lammpstrj"
    path.write_text(timed)
    with pytest.warns(errors.TrajectoryWarning, match=r"ITEM: TIME\) but no unit style whose time unit is known") as w:
        t = T.read(path)
    assert np.isnan(t.times).all()
    assert "dump_modify" in [x.message for x in w][0].remedy
    for units in ("lj", "nonsense"):
        path.write_text(f"ITEM: UNITS\n{units}\n" + timed)
        with pytest.warns(errors.TrajectoryWarning, match="no unit style whose time unit is known"):
            T.read(path)
    path.write_text("ITEM: UNITS\nreal\n" + timed)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_allclose(T.read(path).times, [0.25])


def test_a_crd_file_named_by_its_format_is_read_as_told(tmp_path):
    # The content settles a format the name alone tells, not one the caller gives.
    with pytest.raises(errors.ParseError, match="CHARMM CARD atom count is absent or invalid"):
        T.read(FILES / "amber_frames.crd", format="charmm_card")


def test_streamed_sasa_measures_through_each_frames_cell_when_the_policy_is_periodic(tmp_path):
    topology = korvalin.read(FILES / "water_box.pdb")
    xyz = np.asarray(topology.coordinates, dtype=np.float32)
    # The same waters in their own 15.7 A box, then in a box of 100 A.
    path = tmp_path / "boxes.dcd"
    path.write_bytes(dcd_bytes("<", [xyz, xyz], cell=None))
    plain = T.sasa_stream(path, topology, hetero="waters").value.values
    cells = [(15.7, 0.0, 15.7, 0.0, 0.0, 15.7), (100.0, 0.0, 100.0, 0.0, 0.0, 100.0)]
    head, frame = dcd_bytes("<", [xyz], cells[0]), dcd_bytes("<", [xyz, xyz], cells[0])
    second = dcd_bytes("<", [xyz, xyz], cells[1])
    # Frame 1 of the second file, with its own cell record.
    path.write_bytes(frame[:len(head)] + second[len(head):])
    periodic = T.sasa_stream(path, topology, hetero="waters", policy=korvalin.AnalysisPolicy(periodic="minimum-image"))
    assert periodic.warnings == []
    areas = periodic.value.values
    assert areas[0] < 0.95 * plain[0]  # neighbours through the faces of the small box cover surface
    assert areas[1] == pytest.approx(plain[1], rel=1e-9)
    with pytest.warns(errors.AnalysisWarning, match='^2 frames carry a unit cell that periodic "none" leaves unused'):
        ignored = T.sasa_stream(path, topology, hetero="waters")
    np.testing.assert_array_equal(ignored.value.values, plain)
    assert ignored.assumptions[-1].startswith("Periodic = periodic images not applied")
