"""What every Python test may rely on, however the run was started."""

import inspect
import pathlib
import re
import signal

import pytest

# Tests that deliver an interrupt to the process: the source of the test
# function expects KeyboardInterrupt, calls _thread.interrupt_main() or sends
# SIGINT. They get the `interrupt` marker, so that they can be run again in a
# process started with SIGINT ignored (test_execution.py does).
_DELIVERS_INTERRUPT = re.compile(
    r"KeyboardInterrupt|interrupt_main|raise_signal\(\s*signal\.SIGINT|kill\(.*signal\.SIGINT")


def pytest_configure(config):
    config.addinivalue_line("markers", "interrupt: the test delivers an interrupt (marked from its source)")


def pytest_collection_modifyitems(items):
    files = {}
    functions = {}
    for item in items:
        function = getattr(item, "function", None)
        if function is None:
            continue
        path = pathlib.Path(str(item.fspath))
        if path not in files:
            try:
                files[path] = bool(_DELIVERS_INTERRUPT.search(path.read_text(encoding="utf-8")))
            except OSError:
                files[path] = False
        if not files[path]:
            continue
        if function not in functions:
            try:
                functions[function] = bool(_DELIVERS_INTERRUPT.search(inspect.getsource(function)))
            except (OSError, TypeError):
                functions[function] = False
        if functions[function]:
            item.add_marker(pytest.mark.interrupt)


@pytest.fixture(scope="session", autouse=True)
def sigint_raises_keyboard_interrupt():
    """Python's own SIGINT handler for the whole run, the previous one put back after.

    A process started from a background shell, by nohup or by some CI runners
    inherits SIGINT as ignored, and Python then installs no handler: Ctrl-C,
    os.kill(pid, SIGINT) and _thread.interrupt_main() do nothing, and a test
    waiting for KeyboardInterrupt waits for its operation to end instead.
    """
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    # None: the handler was not installed from Python; nothing to put back.
    if previous is not None:
        signal.signal(signal.SIGINT, previous)
