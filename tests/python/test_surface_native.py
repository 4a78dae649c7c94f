import os
import pathlib
import shutil
import signal
import threading
import time

import numpy as np
import pytest

import korvalin
from korvalin import errors


s = korvalin.surface
STUB = pathlib.Path(__file__).resolve().parent.parent / "data" / "surface" / "msms_stub"
F32 = np.float32


def atoms():
    return np.array([[0, 0, 0], [9, 9, 9]], F32), np.array([1.5, 1.0], F32), np.array([0], np.uint32)


def context(directory, capacity=2_000_000_000):
    return korvalin.ExecutionContext(temp_directory=str(directory), temp_bytes=capacity)


def stub(tmp_path, name):
    path = tmp_path / name
    shutil.copy(STUB, path)
    path.chmod(0o755)
    return path


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("x", "MSMS"), {}, "method must be surf or msms"),
        (("x", "Surf"), {}, "method must be surf or msms"),
        (("x", "MSMS"), dict(probe=0), "method must be surf or msms"),  # the method is tested first
        (("x", "msms"), dict(probe=0), "probe and density must be finite and positive"),
        (("x", "msms"), dict(probe=-1), "probe and density must be finite and positive"),
        (("x", "msms"), dict(density=float("nan")), "probe and density must be finite and positive"),
        (("x", "surf"), dict(density=1e300), "probe and density must be finite and positive"),
    ],
)
def test_provider_checks(args, kwargs, message):
    with pytest.raises(errors.KorvalinValueError) as caught:
        s.NativeSurfaceProvider(*args, **kwargs)
    assert str(caught.value) == message


def test_provider_arguments():
    s.NativeSurfaceProvider("/no/such/program", "msms")  # not checked before a run
    s.NativeSurfaceProvider(pathlib.Path("x"), "surf", probe=2, density=1, all_components=False)
    with pytest.raises(TypeError):
        s.NativeSurfaceProvider(3, "msms")
    with pytest.raises(TypeError):
        s.NativeSurfaceProvider("x", "msms", all_components=1)


def test_stub_surface(tmp_path):
    coordinates, radii, rows = atoms()
    workspace = tmp_path / "temp"
    workspace.mkdir()
    result = s.native_surface(coordinates, radii, rows, s.NativeSurfaceProvider(STUB, "msms"),
                              context=context(workspace))
    assert (result.method, result.probe_radius, result.density, result.all_components) == ("msms", 1.399999976158142,
                                                                                           3.0, True)
    assert result.discarded_degenerate_faces == 0
    assert result.vertices.shape == (6, 3) and result.faces.shape == (8, 3) and result.normals.shape == (6, 3)
    assert np.allclose(np.linalg.norm(result.vertices, axis=1), 1.5)
    assert result.atom_rows.tolist() == [0] * 6
    for name in ("vertices", "faces", "normals", "atom_rows"):
        array = getattr(result, name)
        assert array is not getattr(result, name)
        with pytest.raises(ValueError):
            array[0] = 0
    assert list(workspace.iterdir()) == []  # the workspace is gone


def test_call_errors(tmp_path):
    coordinates, radii, rows = atoms()
    provider = s.NativeSurfaceProvider(STUB, "msms")
    with pytest.raises(errors.ResourceError, match="^temporary disk storage is disabled(?:\n|$)") as caught:
        s.native_surface(coordinates, radii, rows, provider)
    assert caught.value.code == "KORVALIN-E1903"
    with pytest.raises(errors.ResourceError, match="1000000000"):
        s.native_surface(coordinates, radii, rows, provider, context=context(tmp_path, capacity=1000))
    cases = [
        ((coordinates, radii, np.zeros(0, np.uint32)), "invalid native surface input: empty selection or unmatched columns"),
        ((coordinates, radii[:1], rows), "invalid native surface input: empty selection or unmatched columns"),
        ((coordinates, radii, np.array([2], np.uint32)), "invalid native surface input: selected atom exceeds columns"),
        ((coordinates, np.array([0, 1], F32), rows), "invalid native surface input: atom coordinates or radii are invalid"),
    ]
    for args, message in cases:
        with pytest.raises(errors.KorvalinValueError) as caught:
            s.native_surface(*args, provider)  # invalid input is reported before storage
        assert str(caught.value) == message
    # A selected atom without a finite position is refused as by every surface;
    # an atom left out of the selection is not looked at.
    broken = coordinates.copy()
    broken[1, 2] = np.inf
    with pytest.raises(errors.GeometryError, match="^atom 1 has a non-finite coordinate(?:\n|$)") as caught:
        s.native_surface(broken, radii, np.array([0, 1], np.uint32), provider)
    assert caught.value.code == "KORVALIN-E5101"
    with pytest.raises(errors.ResourceError, match="^temporary disk storage is disabled(?:\n|$)"):
        s.native_surface(broken, radii, rows, provider)
    with pytest.raises(errors.KorvalinValueError, match="^radii must be C-contiguous$"):
        s.native_surface(coordinates, np.ones(4, F32)[::2], rows, provider)
    with pytest.raises(errors.KorvalinTypeError):
        s.native_surface(coordinates, radii.astype(np.float64), rows, provider)
    with pytest.raises(TypeError):
        s.native_surface(coordinates, radii, rows, "msms")


def test_program_failures(tmp_path):
    coordinates, radii, rows = atoms()
    with pytest.raises(errors.KorvalinIOError) as caught:
        s.native_surface(coordinates, radii, rows, s.NativeSurfaceProvider(tmp_path / "absent", "msms"),
                         context=context(tmp_path))
    assert caught.value.code == "KORVALIN-E7901"
    failing = s.NativeSurfaceProvider(stub(tmp_path, "msms_fail"), "msms")
    with pytest.raises(errors.KorvalinIOError) as caught:
        s.native_surface(coordinates, radii, rows, failing, context=context(tmp_path))
    assert str(caught.value).startswith("native surface provider failed with status exit status: 3: ")
    assert "stub failure" in str(caught.value)


def running(pid):
    """Whether the process runs (a zombie waiting to be reaped does not)."""
    try:
        state = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in ("Z", "X")


def gone(pid):
    # Killed with its group before the call returned; the kernel may still be
    # taking a killed grandchild down.
    deadline = time.monotonic() + 10
    while running(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    return not running(pid)


def stopped_when_started(tmp_path, program, stop, expected, match=None):
    """Runs `program` (a stub copy) and calls `stop(context)` once the program
    it waits on has recorded its process id; the call must raise `expected`,
    and neither that program nor the workspace may be left."""
    coordinates, radii, rows = atoms()
    temp = tmp_path / "temp"
    temp.mkdir()
    provider = s.NativeSurfaceProvider(stub(tmp_path, program), "msms")
    ctx = context(temp)
    pid_file = temp / "stub.pid"

    def watch():
        while not (pid_file.exists() and pid_file.read_text().strip()):
            time.sleep(0.01)
        stop(ctx)

    thread = threading.Thread(target=watch)
    thread.start()
    try:
        with pytest.raises(expected, match=match):
            s.native_surface(coordinates, radii, rows, provider, context=ctx)
    finally:
        thread.join()
    assert gone(int(pid_file.read_text()))
    assert [p.name for p in temp.iterdir()] == ["stub.pid"]


# "msms_wrap" is a wrapper script whose own child is the program that waits:
# the whole process group is ended, not only the direct child.
@pytest.mark.parametrize("program", ["msms_sleep", "msms_wrap"])
def test_ctrl_c_leaves_no_child_and_no_workspace(tmp_path, program):
    stopped_when_started(tmp_path, program, lambda ctx: os.kill(os.getpid(), signal.SIGINT), KeyboardInterrupt)


def test_a_program_left_running_by_a_finished_child_is_ended(tmp_path):
    coordinates, radii, rows = atoms()
    temp = tmp_path / "temp"
    temp.mkdir()
    provider = s.NativeSurfaceProvider(stub(tmp_path, "msms_leave"), "msms")
    result = s.native_surface(coordinates, radii, rows, provider, context=context(temp))
    assert result.vertices.shape == (6, 3)
    assert gone(int((temp / "stub.pid").read_text()))


@pytest.mark.parametrize("program", ["msms_sleep", "msms_wrap"])
def test_cancel_stops_the_child(tmp_path, program):
    stopped_when_started(tmp_path, program, lambda ctx: ctx.cancel(), errors.Cancelled, "^execution cancelled(?:\n|$)")
