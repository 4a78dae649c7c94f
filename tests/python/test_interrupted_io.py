"""Ctrl-C while a read waits for its input, and while a write replaces a file.

A read of a FIFO without a writer waits in slices that look at the call's
token, so SIGINT ends it. A write tells the truth about an interrupt: it
raises only when the old file was kept; once the new file has replaced it,
the call returns and the interrupt follows. The tests wait for the call's
body to begin on its worker, never for a time.
"""

import os
import signal
import stat
import threading
import time

import pytest

import korvalin
from korvalin import _testing, chemistry, errors, formats
from korvalin import trajectory as T
from interrupts import when_started as _when_started

ATOM = "ATOM  {:5d}  CA  ALA A{:4d}    {:8.3f}{:8.3f}{:8.3f}  1.00  0.00           C\n"


def _interrupted(call, action=lambda: os.kill(os.getpid(), signal.SIGINT)):
    """Calls `call` while `action` runs once its body has begun."""
    stop, thread = _when_started(action)
    try:
        return call()
    finally:
        stop.set()
        thread.join()


@pytest.fixture
def sigint_raises():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def sigint_counted():
    """A SIGINT handler that only counts, so a call shows how it ended."""
    seen = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
    yield seen
    signal.signal(signal.SIGINT, previous)


def _fifo(tmp_path, name):
    path = tmp_path / name
    os.mkfifo(path)
    return path


def _storage(tmp_path):
    return korvalin.ExecutionContext(temp_directory=tmp_path / "storage", temp_bytes=1 << 30)


READERS = {
    "read": ("waiting.pdb", lambda path, tmp: korvalin.read(path)),
    "trajectory.read gro": ("waiting.gro", lambda path, tmp: T.read(path)),
    "trajectory.read pdb": ("waiting.pdb", lambda path, tmp: T.read(path)),
    "read_sdf": ("waiting.sdf", lambda path, tmp: chemistry.read_sdf(path)),
    "open_structure_batches": ("waiting.pdb",
                               lambda path, tmp: korvalin.open_structure_batches(path, context=_storage(tmp))),
}


@pytest.mark.parametrize("name", sorted(READERS))
def test_sigint_while_waiting_on_a_fifo_without_writer(name, tmp_path, sigint_raises):
    file_name, call = READERS[name]
    fifo = _fifo(tmp_path, file_name)
    with pytest.raises(KeyboardInterrupt):
        _interrupted(lambda: call(fifo, tmp_path))


def test_cancel_while_waiting_on_a_fifo_without_writer(tmp_path):
    fifo = _fifo(tmp_path, "waiting.pdb")
    context = korvalin.ExecutionContext()
    with pytest.raises(errors.Cancelled):
        _interrupted(lambda: korvalin.read(fifo, context=context), context.cancel)


def test_batches_of_a_stream_need_temporary_storage(tmp_path):
    # Refused before the read, which would wait for a writer.
    with pytest.raises(errors.MemoryBudgetError) as info:
        korvalin.open_structure_batches(_fifo(tmp_path, "waiting.pdb"))
    assert info.value.code == "KORVALIN-E1902"
    assert str(info.value).startswith(
        "a structure read from a stream requires bounded spill: temporary disk storage is disabled")


def test_batches_of_a_fifo_are_spooled_into_storage(tmp_path):
    fifo = _fifo(tmp_path, "streamed.pdb")
    text = "".join(ATOM.format(i + 1, i + 1, i, 0.0, 0.0) for i in range(500))

    def feed():
        with open(fifo, "w") as writer:
            writer.write(text)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        batches = korvalin.open_structure_batches(fifo, rows=128, context=_storage(tmp_path))
        assert sum(len(batch.models) for batch in batches) == 500
    finally:
        feeder.join()


def _old_file(tmp_path):
    path = tmp_path / "kept.cif"
    path.write_text("old\n")
    path.chmod(0o640)
    return path


def _only(tmp_path, path):
    """Nothing but `path` (and folders) is left in its folder."""
    return sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == [path.name]


@pytest.mark.parametrize("handler", ["raises", "counts"])
def test_sigint_before_the_replacement_keeps_the_old_file(tmp_path, handler, request):
    seen = request.getfixturevalue("sigint_counted") if handler == "counts" else None
    if handler == "raises":
        request.getfixturevalue("sigint_raises")
    path = _old_file(tmp_path)
    # A handler that raises makes the call raise KeyboardInterrupt; one that
    # does not leaves the cancelled write's own error.
    with pytest.raises(KeyboardInterrupt if handler == "raises" else errors.Cancelled):
        _interrupted(lambda: _testing.replace_probe(str(path), "new\n", "before"))
    assert path.read_text() == "old\n"
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert _only(tmp_path, path)
    if seen is not None:
        assert seen == [signal.SIGINT]


def _once_replaced(path):
    """SIGINT once the new text has replaced the file: the probe's body then
    waits for its token, so the interrupt falls after the replacement however
    slowly the body got there."""

    def action():
        deadline = time.monotonic() + 60.0  # the probe itself gives up after a minute
        while path.read_text() != "new\n" and time.monotonic() < deadline:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    return action


def test_sigint_after_the_replacement_lets_the_call_return(tmp_path, sigint_counted):
    path = _old_file(tmp_path)
    _interrupted(lambda: _testing.replace_probe(str(path), "new\n", "after"), _once_replaced(path))
    # The call returned; its interrupt reaches the handler once, right after.
    for _ in range(1000):
        if sigint_counted:
            break
    assert sigint_counted == [signal.SIGINT]
    assert path.read_text() == "new\n"
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert _only(tmp_path, path)


def test_sigint_after_the_replacement_arrives_as_keyboard_interrupt(tmp_path, sigint_raises):
    path = _old_file(tmp_path)
    with pytest.raises(KeyboardInterrupt):
        _interrupted(lambda: _testing.replace_probe(str(path), "new\n", "after"), _once_replaced(path))
        for _ in range(1000):
            pass
    assert path.read_text() == "new\n"


def test_sigint_during_a_write_tells_the_truth(tmp_path, sigint_counted):
    # A large compressed write: the interrupt comes while it runs. Whichever
    # side of the replacement it falls on, the call says which.
    text = "".join(ATOM.format(i % 99999 + 1, i % 9999 + 1, i % 60 * 3.8, i // 60 % 60 * 3.8, i // 3600 * 3.8)
                   for i in range(200_000))
    structure = korvalin.read(text.encode(), format="pdb")
    path = tmp_path / "model.cif.gz"
    path.write_bytes(b"old")
    try:
        _interrupted(lambda: formats.write(structure, path))
        returned = True
    except errors.Cancelled:
        returned = False
    for _ in range(1000):
        if sigint_counted:
            break
    assert sigint_counted == [signal.SIGINT]
    if returned:
        assert korvalin.read(path).atom_count == 200_000
    else:
        assert path.read_bytes() == b"old"
    assert _only(tmp_path, path)
