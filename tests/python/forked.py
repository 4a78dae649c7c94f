"""Runs a step in a forked child and gives its exit code (tests that need fork)."""

import os
import signal
import time

import pytest


def forked_exit_code(step, timeout=60.0):
    """Forks; the child exits with step()'s code (2 when it raised). Waits for it,
    killing it and failing the test when it has not ended after `timeout` seconds."""
    pid = os.fork()
    if pid == 0:
        try:
            code = step()
        except BaseException:  # noqa: BLE001 - the exit status tells
            code = 2
        os._exit(code)
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child never ended")
        time.sleep(0.01)
