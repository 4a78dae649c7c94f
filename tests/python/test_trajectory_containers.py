"""Container trajectories a file can make endless to read: DMS files, which are
SQLite databases free to define their tables as views over any query, and HDF5
images that send the library into a loop in its reading process. A DMS read
has a budget; cancel() and Ctrl-C stop both at once."""

import _thread
import pathlib
import sqlite3
import threading
import time

import pytest

import korvalin
from korvalin import errors

T = korvalin.trajectory
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data/traj/container"
ENDLESS = "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n) "
ENDLESS_PARTICLES = "CREATE VIEW particle AS " + ENDLESS + "SELECT k AS id, 0.0 AS x, 0.0 AS y, 0.0 AS z FROM n;"


def dms(path, particle_sql, padding=0):
    """A DMS file whose particle table `particle_sql` makes, beside a table
    `atoms` of two particles and a bond; `padding` bytes make the file (and
    with it the read's budget) larger."""
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE atoms (id INTEGER PRIMARY KEY, anum INTEGER, x FLOAT, y FLOAT, z FLOAT, name TEXT);"
        "INSERT INTO atoms VALUES (0, 6, 0, 0, 0, 'C1'), (1, 8, 1.5, 0, 0, 'O1');"
        "CREATE TABLE bond (p0 INTEGER, p1 INTEGER, 'order' INTEGER);"
        "INSERT INTO bond VALUES (0, 1, 2);" + particle_sql)
    if padding:
        db.execute("CREATE TABLE padding (b BLOB)")
        db.execute("INSERT INTO padding VALUES (zeroblob(?))", (padding,))
    db.commit()
    db.close()
    return str(path)


def children():
    """The processes this one has started and not yet reaped."""
    found = []
    for task in pathlib.Path("/proc/self/task").iterdir():
        found += (task / "children").read_text().split()
    return found


def test_a_particle_table_that_is_a_view_is_read(tmp_path):
    path = dms(tmp_path / "view.dms", "CREATE VIEW particle AS SELECT id, anum, x, y, z, name FROM atoms;")
    trajectory = T.read(path)
    assert trajectory.positions.tolist() == [[[0.0, 0.0, 0.0], [1.5, 0.0, 0.0]]]


def test_an_endless_view_is_refused_once_the_budget_is_spent(tmp_path):
    path = dms(tmp_path / "endless.dms", ENDLESS_PARTICLES)
    with pytest.raises(errors.ResourceError) as info:
        T.read(path)
    assert info.value.code == "KORVALIN-E1901"
    assert "DMS query of table particle ran past the read's budget of " in str(info.value)


@pytest.fixture(scope="module")
def endless(tmp_path_factory):
    """Reads that run far longer than a test waits: a DMS view that never ends
    in a file large enough for a budget of about a billion instructions, and
    an HDF5 image the library loops on until the 30-second limit."""
    path = dms(tmp_path_factory.mktemp("dms") / "endless.dms", ENDLESS_PARTICLES, padding=50_000_000)
    return {"dms": (path, {}), "h5md": (str(FIXTURES / "heap_endless.h5md"), {"group": "other"})}


@pytest.mark.skipif(not pathlib.Path("/proc/self/task").exists(), reason="needs /proc to list child processes")
@pytest.mark.parametrize("file", ["dms", "h5md"])
@pytest.mark.parametrize("stop", ["cancel", "interrupt"])
def test_cancel_and_ctrl_c_stop_an_endless_read(endless, file, stop):
    path, options = endless[file]
    context = korvalin.ExecutionContext()
    timer = threading.Timer(0.2, context.cancel if stop == "cancel" else _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    with pytest.raises(errors.Cancelled if stop == "cancel" else KeyboardInterrupt):
        T.read(path, context=context, **options)
    timer.join()
    # Generous: left alone, the read would take well over half a minute.
    assert time.monotonic() - start < 10.0
    assert children() == []  # the H5MD reading process was killed and reaped


DAMAGED = "the binary data is truncated or corrupt"


def not_a_dms(path):
    db = sqlite3.connect(path)
    db.executescript("CREATE TABLE readings (t FLOAT);")
    db.close()
    return path


def lammps_data(path):
    path = path.with_suffix(".data")
    path.write_text("LAMMPS data file\n\n2 atoms\n")
    return path


def charmm_psf(path):
    path = path.with_suffix(".psf")
    path.write_text("PSF\n\n       1 !NTITLE\n REMARKS topology only\n")
    return path


# (file or a maker of it, read options, texts the message shows, texts the help shows). An intact file
# that is not what korvalin reads says what it is; only a damaged one is sent for a fresh copy.
HELP_OF_REFUSED_FILES = [
    ("plain.h5md", {}, ["not H5MD"], ["MDTraj HDF5 file is read by MDTraj"]),
    ("two_groups_nm.h5md", {}, ["'protein', 'solvent'"], ["group="]),
    ("good.h5md", {"group": "nope"}, ["'particles/nope/position/value' is absent"], ["group="]),
    ("version_1_0.h5md", {}, ["invalid H5MD metadata"], ["H5MD 1.1"]),
    ("units_nm.nc", {}, ["unsupported units 'nm'"], ["the file is intact", "angstrom/femtosecond"]),
    ("conventions_missing.nc", {}, ["convention"], ["not of the AMBER convention"]),
    ("netcdf4.nc", {}, ["not a classic NetCDF file"], ["nccopy -k cdf5"]),
    ("tng_codec.tng", {}, ["codec 2 (TNG compression)"], ["gmx trjconv"]),
    ("xtc_codec.tng", {}, ["codec 1 (XTC compression)"], ["gmx trjconv"]),
    ("not_hoomd.gsd", {"length_unit": "nm"}, ["HOOMD"], ["not of the HOOMD schema"]),
    (not_a_dms, {"format": "dms"}, ["missing required table particle"], ["not a DMS system"]),
    (lammps_data, {}, ["LAMMPS data files", "not read as trajectories"], ["LAMMPS dump"]),
    (charmm_psf, {}, ["topology files (PSF", "hold no coordinates"], ["XTC, TRR, DCD", "format="]),
    # Damage keeps its help.
    ("heap_corrupt.h5md", {}, ["HDF5 error"], [DAMAGED]),
    ("bad_hash.tng", {}, ["MD5"], [DAMAGED]),
    ("value_1e39.nc", {}, ["invalid numeric value"], [DAMAGED]),
    ("shape_10_5.h5md", {}, ["has shape [10, 5]"], [DAMAGED]),
]


@pytest.mark.parametrize("file, options, shown, remedy", HELP_OF_REFUSED_FILES,
                         ids=[f if isinstance(f, str) else f.__name__ for f, *_ in HELP_OF_REFUSED_FILES])
def test_a_refused_file_is_told_what_it_is_and_damage_alone_is_sent_for_a_fresh_copy(tmp_path, file, options,
                                                                                    shown, remedy):
    path = FIXTURES / file if isinstance(file, str) else file(tmp_path / "made.db")
    with pytest.raises(errors.KorvalinError) as caught:
        T.read(path, **options)
    for part in shown:
        assert part in caught.value.message, caught.value.message
    for part in remedy:
        assert part in caught.value.remedy, caught.value.remedy
    assert (DAMAGED in caught.value.remedy) == (DAMAGED in remedy), caught.value.remedy
