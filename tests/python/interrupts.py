"""What the interrupt tests share: an action run once a call body has begun
on a worker, never after a time."""

import threading

from korvalin import _testing


def when_started(action):
    """Runs `action` on a thread once a call body has begun on a worker;
    gives the thread's stop event and the thread, for the caller to end."""
    before = _testing.calls_started()
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            if _testing.calls_started() != before:
                action()
                return
            stop.wait(0.001)

    thread = threading.Thread(target=watch)
    thread.start()
    return stop, thread
