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
