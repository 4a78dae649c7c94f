"""Runs a step on a thread of its own with a small stack."""

import threading


def on_small_stack(step, stack_bytes=256 * 1024):
    """What step() returned, or the exception it raised, on a new thread whose
    stack is `stack_bytes` long."""
    outcome = []

    def run():
        try:
            outcome.append(step())
        except BaseException as exc:  # noqa: BLE001 - handed to the test
            outcome.append(exc)

    previous = threading.stack_size(stack_bytes)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    return outcome[0]
