"""Timing helpers shared by the benchmark scripts."""

from __future__ import annotations

import json
import os
import subprocess
import time


def best_of(repeat: int, fn) -> float:
    """The shortest wall time, in seconds, of `repeat` calls of fn()."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def benchmark_times(binary: str, files: dict[str, str], repeat: int, pattern: str | None = None) -> dict[str, float]:
    """The best real time, in seconds, of each benchmark of a Google Benchmark
    program (name without "/real_time"), run `repeat` times with each input
    file named by KORVALIN_BENCH_<NAME>_FILE and, when given, a filter."""
    env = dict(os.environ)
    for name, path in files.items():
        env[f"KORVALIN_BENCH_{name.upper()}_FILE"] = path
    command = [binary, "--benchmark_format=json", f"--benchmark_repetitions={repeat}"]
    if pattern:
        command.append(f"--benchmark_filter={pattern}")
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    times: dict[str, float] = {}
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["name"].removesuffix("/real_time")
        times[name] = min(times.get(name, float("inf")), run["real_time"] * scale[run["time_unit"]])
    return times


def alternating_rounds(rounds: int, ours, peer_calls: dict) -> tuple[dict[str, float], dict[str, float]]:
    """Best times over `rounds` rounds that alternate between ours() (a dict
    of name to seconds) and every peer call (name to (fn, repeat)), so that a
    change in the machine's load during the run hits both sides alike."""
    mine: dict[str, float] = {}
    peers = {name: float("inf") for name in peer_calls}
    for _ in range(rounds):
        for name, seconds in ours().items():
            mine[name] = min(mine.get(name, float("inf")), seconds)
        for name, (call, repeat) in peer_calls.items():
            peers[name] = min(peers[name], best_of(repeat, call))
    return mine, peers


def best_and_result(repeat: int, fn) -> tuple[float, object]:
    """The shortest wall time, in seconds, of `repeat` calls of fn() and the
    last call's value."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def best_pair(rounds: int, ours, theirs) -> tuple[float, float]:
    """The shortest time of each side, in seconds, the two taking turns."""
    a = b = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        ours()
        a = min(a, time.perf_counter() - start)
        start = time.perf_counter()
        theirs()
        b = min(b, time.perf_counter() - start)
    return a, b


def best_of_each(rounds: int, calls: dict, *args) -> dict[str, float]:
    """The shortest wall time, in seconds, of each named call over `rounds`
    rounds in which the calls take turns, each called with `args`."""
    best = {name: float("inf") for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            start = time.perf_counter()
            call(*args)
            best[name] = min(best[name], time.perf_counter() - start)
    return best
