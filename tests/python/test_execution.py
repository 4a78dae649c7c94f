import _thread
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import pytest

from forked import forked_exit_code
from korvalin import errors, _native, _testing

import printed

ExecutionContext = _native.ExecutionContext
REMEDY = "raise the memory budget: ExecutionContext(memory_budget=...), or set environment variable KORVALIN_MEMORY_BUDGET"


def test_defaults_and_text_form():
    c = ExecutionContext()
    assert (c.workers, c.memory_budget, c.image_limit, c.temp_directory) == (None, None, None, None)
    assert (c.scratch_bytes, c.temp_bytes, c.is_cancelled) == (0, 0, False)
    assert c.effective_memory_budget >= 1
    assert repr(c) == ("ExecutionContext(workers=None, memory_budget=None, scratch_bytes=0, temp_bytes=0, "
                       "cancelled=False)")
    assert ExecutionContext.__module__ == "korvalin"
    assert ExecutionContext.__text_signature__ == (
        "(*, workers=None, memory_budget=None, scratch_bytes=0, temp_directory=None, temp_bytes=0, image_limit=None)")


def test_values_cancel_and_text_form():
    c = ExecutionContext(workers=4, memory_budget=10**9, scratch_bytes=1000, image_limit=7)
    assert (c.workers, c.memory_budget, c.scratch_bytes, c.image_limit) == (4, 10**9, 1000, 7)
    assert c.effective_memory_budget == 10**9
    assert repr(c) == ("ExecutionContext(workers=4, memory_budget=1000000000, scratch_bytes=1000, "
                       "temp_bytes=0, cancelled=False)")
    assert repr(ExecutionContext()).startswith("ExecutionContext(workers=None, memory_budget=None, ")
    c.cancel()
    c.cancel()
    assert c.is_cancelled and repr(c).endswith("cancelled=True)")


def test_temporary_storage(tmp_path):
    with pytest.raises(errors.PolicyError) as info:
        ExecutionContext(temp_directory=tmp_path)
    assert printed.message(info.value) == "enabled temporary storage must have non-zero capacity"
    c = ExecutionContext(temp_directory=str(tmp_path), temp_bytes=1)
    assert isinstance(c.temp_directory, pathlib.Path) and c.temp_directory == tmp_path
    assert ExecutionContext(temp_bytes=5).temp_bytes == 5  # stored, no effect without a directory


@pytest.mark.parametrize(
    "kwargs, cls, message",
    [
        (dict(workers=0), errors.PolicyError, "execution worker budget must be non-zero"),
        (dict(memory_budget=1000, scratch_bytes=1001), errors.PolicyError,
         "scratch policy retains 1001 bytes but memory budget is 1000"),
        (dict(memory_budget=0), errors.MemoryBudgetError, "execution memory budget must be non-zero; " + REMEDY),
        # zero workers is checked before the scratch
        (dict(workers=0, memory_budget=1, scratch_bytes=2), errors.PolicyError,
         "execution worker budget must be non-zero"),
    ],
)
def test_refused_contexts(kwargs, cls, message):
    with pytest.raises(cls) as info:
        ExecutionContext(**kwargs)
    assert type(info.value) is cls
    assert printed.message(info.value) == message
    assert info.value.code == ("KORVALIN-E7001" if cls is errors.MemoryBudgetError else "KORVALIN-E6102")
    assert len(info.value.findings) == 1 and info.value.remedy


def test_scratch_equal_to_budget_is_fine():
    ExecutionContext(memory_budget=1000, scratch_bytes=1000)


@pytest.mark.parametrize(
    "kwargs", [dict(workers=-1), dict(scratch_bytes=None), dict(temp_bytes=None), dict(memory_budget=2**64),
               dict(workers="4")])
def test_argument_conversion_errors(kwargs):
    with pytest.raises(TypeError):
        ExecutionContext(**kwargs)


def test_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        ExecutionContext(4)


# --- worker-thread runner ---------------------------------------------------------------


def test_short_operation_returns_without_polling_delay():
    start = time.monotonic()
    for _ in range(5):
        assert _testing.run_probe("sleep", 1) is False
    assert (time.monotonic() - start) / 5 < 0.03


def test_context_cancelled_before_the_call_starts_with_token_set():
    c = ExecutionContext()
    c.cancel()
    assert _testing.run_probe("sleep", 1, c) is True
    with pytest.raises(errors.Cancelled):
        _testing.run_probe("watch", 5000, c)


def test_cancel_from_another_thread_ends_the_call():
    c = ExecutionContext()
    cancelled_at = []

    def cancel():
        cancelled_at.append(time.monotonic())
        c.cancel()

    timer = threading.Timer(0.05, cancel)
    timer.start()
    with pytest.raises(errors.Cancelled) as info:
        _testing.run_probe("watch", 10_000, c)
    ended = time.monotonic()
    timer.join()
    assert info.value.code == "KORVALIN-E1904"
    assert ended - cancelled_at[0] < 0.2


def test_cancel_reaches_a_call_made_from_another_python_thread():
    c = ExecutionContext()
    outcome = []

    def call():
        try:
            _testing.run_probe("watch", 10_000, c)
        except errors.Cancelled:
            outcome.append("cancelled")

    worker = threading.Thread(target=call)
    worker.start()
    time.sleep(0.05)
    assert worker.is_alive()  # the interpreter lock is free while the call waits
    c.cancel()
    worker.join(2)
    assert outcome == ["cancelled"]


@pytest.mark.parametrize("interrupt", [_thread.interrupt_main, lambda: signal.raise_signal(signal.SIGINT)])
def test_interrupt_stops_the_operation(interrupt):
    # Either way the handler runs on the main thread, at the runner's signal check.
    timer = threading.Timer(0.05, interrupt)
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        _testing.run_probe("watch", 10_000)
    timer.join()
    assert time.monotonic() - start < 1.0


def test_interrupt_is_raised_only_after_the_worker_has_ended():
    timer = threading.Timer(0.03, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        _testing.run_probe("sleep", 300)  # ignores its token
    timer.join()
    assert time.monotonic() - start >= 0.3


def test_worker_failure_wins_over_a_pending_interrupt():
    with pytest.raises(errors.InternalError) as info:
        _testing.run_probe("throw", 1)
    assert str(info.value) == "a worker thread panicked"
    timer = threading.Timer(0.02, _thread.interrupt_main)
    timer.start()
    with pytest.raises(errors.InternalError) as info:
        _testing.run_probe("throw", 200)
    timer.join()
    assert str(info.value) == "a worker thread panicked"


def test_interrupt_tests_pass_when_started_with_sigint_ignored(request):
    # As from a background shell, nohup or a CI runner: every test that
    # delivers an interrupt (the `interrupt` marker, see conftest.py) runs in a
    # child that starts with SIGINT ignored, and must pass there too.
    import korvalin

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(korvalin.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [package_root, os.environ.get("PYTHONPATH")])))
    rootdir = str(request.config.rootpath)
    pytest_args = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-m", "interrupt",
                   "--deselect", request.node.nodeid, os.path.dirname(os.path.abspath(__file__))]
    # The ignored disposition is set before exec and survives it; no code runs
    # between fork and exec in this (threaded) process.
    start_ignoring = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_IGN); "
                      "os.execv(sys.argv[1], sys.argv[1:])")
    out = subprocess.run([sys.executable, "-c", start_ignoring, *pytest_args],
                         capture_output=True, text=True, env=env, cwd=rootdir, timeout=600)
    # Status 5 (nothing selected) fails too: the marker must find the tests.
    assert out.returncode == 0, out.stdout + out.stderr


def test_calls_from_several_threads_at_once_each_finish():
    # Workers are kept between calls; calls made at once each get their own.
    results = []
    errors_seen = []

    def calls():
        try:
            for _ in range(20):
                results.append(_testing.run_probe("sleep", 1))
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors_seen.append(exc)

    threads = [threading.Thread(target=calls) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors_seen == []
    assert results == [False] * 120
    with pytest.raises(errors.InternalError):
        _testing.run_probe("throw", 1)
    assert _testing.run_probe("sleep", 1) is False  # the worker that saw the failure serves again


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity")
def test_calls_on_a_single_processor():
    # The caller and its worker share the one processor, where neither looks
    # for the other before sleeping: every hand-over goes through a wake-up.
    code = (
        "import os, threading\n"
        "os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
        "from korvalin import _testing, errors, ExecutionContext\n"
        "assert [_testing.run_probe('sleep', ms) for ms in (0, 1, 0, 2)] == [False] * 4\n"
        "c = ExecutionContext()\n"
        "threading.Timer(0.05, c.cancel).start()\n"
        "try:\n"
        "    _testing.run_probe('watch', 10_000, c)\n"
        "except errors.Cancelled:\n"
        "    print('cancelled')\n"
        "try:\n"
        "    _testing.run_probe('throw', 0)\n"
        "except errors.InternalError as e:\n"
        "    print(e)\n"
        "print(_testing.run_probe('sleep', 0))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=120)
    assert out.stdout.split("\n") == ["cancelled", "a worker thread panicked", "False", ""]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_runs_calls_of_its_own():
    _testing.run_probe("sleep", 1)  # the parent now has an idle worker, which a child does not inherit
    assert forked_exit_code(lambda: 0 if _testing.run_probe("sleep", 1) is False else 1) == 0


# A small read builds its context without the interpreter lock: its
# refusal is raised once the lock is back, as a worker's call raises it.
@pytest.mark.parametrize("call", ["_testing.run_probe('sleep', 1)", "korvalin.read(PATH)",
                                  "korvalin.read(open(PATH, 'rb').read(), name='a.pdb')"])
def test_small_automatic_budget_refuses_calls_without_a_context(tmp_path, call):
    path = tmp_path / "one.pdb"
    path.write_text("ATOM      1  CA  GLY A   1       1.000   2.000   3.000  1.00  0.00           C\n")
    code = (
        "import korvalin\n"
        "from korvalin import _testing, errors\n"
        f"PATH = {str(path)!r}\n"
        "try:\n"
        f"    {call}\n"
        "except errors.PolicyError as e:\n"
        "    print(e.code, e.message)\n"
    )
    env = dict(os.environ, KORVALIN_MEMORY_BUDGET="1MiB")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert out.stdout.strip() == (
        "KORVALIN-E6102 scratch policy retains 8000000 bytes but memory budget is 1048576")


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs processor affinity")
@pytest.mark.parametrize("count", [1, 2])
def test_the_worker_pool_has_one_worker_per_processor_the_process_may_use(count):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < count:
        pytest.skip("fewer processors than the case narrows to")
    # The child narrows its own affinity before the pool exists, as taskset does.
    code = (
        "import os, sys\n"
        f"os.sched_setaffinity(0, {set(allowed[:count])!r})\n"
        "from korvalin import _testing\n"
        "print(_testing.pool_threads())\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=120)
    assert out.stdout.strip() == str(count)
