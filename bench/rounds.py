"""Rounds of interleaved timings, in this process or in one child per build.

A bench built on this module times, in each round, every row's korvalin call
beside its peer's call, in a new seeded order every round, and keeps every
round's time per call. Run alone it takes --rounds rounds in this process
with the korvalin on the path. With `--builds DIR ...` (each a folder that
holds the `korvalin` package, as PYTHONPATH would name it) it takes each
round in a child process per build, the builds taking turns round by round,
so that every build and its peer see the same machine load; the peer is
timed in every child, beside that build.

Each row prints the best and the median over the rounds of korvalin's time
and the peer's, and the peer's time over korvalin's by bests and by medians.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import random
import statistics
import subprocess
import sys
import time
from typing import Callable

Row = dict[str, Callable[[], object]]  # side name ("korvalin", "peer") -> call


def sample(call: Callable[[], object], calls: int) -> float:
    """Seconds per call over `calls` calls, results dropped as a loop drops them."""
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - start) / calls


def calls_for(call: Callable[[], object], target_seconds: float) -> int:
    """About as many calls as take `target_seconds`, at least one."""
    call()
    start = time.perf_counter()
    call()
    once = max(time.perf_counter() - start, 1e-7)
    return max(1, min(100_000, int(target_seconds / once)))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--rounds", type=int, default=15, help="rounds (default 15)")
    parser.add_argument("--sample-ms", type=float, default=2.0,
                        help="length of one timing sample per side, in ms (default 2)")
    parser.add_argument("--builds", nargs="+", default=None, metavar="DIR",
                        help="folders holding a korvalin package, taking turns in child processes")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--child-round", type=int, default=None, help=argparse.SUPPRESS)


def time_rounds(rows: dict[str, Row], rounds: int, sample_ms: float, seed: int,
                first_round: int = 0) -> dict[str, dict[str, list[float]]]:
    """Every row's sides timed in `rounds` rounds, rows in a seeded order per
    round, each korvalin sample right before its peer's."""
    counts = {name: {side: calls_for(call, sample_ms / 1000.0) for side, call in row.items()}
              for name, row in rows.items()}
    times: dict[str, dict[str, list[float]]] = {name: {side: [] for side in row} for name, row in rows.items()}
    names = list(rows)
    gc.collect()
    gc.freeze()
    try:
        for r in range(first_round, first_round + rounds):
            random.Random(seed * 1_000_003 + r).shuffle(names)
            for name in names:
                for side, call in rows[name].items():
                    times[name][side].append(sample(call, counts[name][side]))
    finally:
        gc.unfreeze()
    return times


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"{one:.1f} {five:.1f} {fifteen:.1f}"


def run(parser: argparse.ArgumentParser, setup: Callable[[argparse.Namespace], tuple[dict[str, Row], dict]],
        report: Callable[[str, dict[str, dict[str, list[float]]], dict], None]) -> int:
    """Parses the arguments and times the rows that `setup` gives (name ->
    sides), here or per build; `report` prints one build's figures, given its
    label, its times and the row facts `setup` returned beside the rows."""
    args = parser.parse_args()
    if args.child_round is not None:
        rows, facts = setup(args)
        times = time_rounds(rows, 1, args.sample_ms, args.seed, args.child_round)
        json.dump({"times": times, "facts": facts}, sys.stdout)
        return 0
    if not args.builds:
        rows, facts = setup(args)
        print(f"{os.cpu_count()} cores, affinity {sorted(os.sched_getaffinity(0))}; load before {load()}")
        times = time_rounds(rows, args.rounds, args.sample_ms, args.seed)
        report("this build", times, facts)
        print(f"load after {load()}")
        return 0
    argv = [a for a in sys.argv[1:]]
    i = argv.index("--builds")
    j = i + 1
    while j < len(argv) and not argv[j].startswith("--"):
        j += 1
    child_argv = argv[:i] + argv[j:]
    print(f"{os.cpu_count()} cores, affinity {sorted(os.sched_getaffinity(0))}; builds {args.builds}; "
          f"load before {load()}")
    merged: dict[str, dict[str, dict[str, list[float]]]] = {b: {} for b in args.builds}
    facts_of: dict[str, dict] = {}
    loads = []
    for r in range(args.rounds):
        for build in args.builds:
            env = dict(os.environ, PYTHONPATH=build)
            out = subprocess.run([sys.executable, sys.argv[0], *child_argv, "--child-round", str(r)], env=env,
                                 check=True, capture_output=True, text=True).stdout
            got = json.loads(out)
            facts_of[build] = got["facts"]
            for name, sides in got["times"].items():
                for side, values in sides.items():
                    merged[build].setdefault(name, {}).setdefault(side, []).extend(values)
        loads.append(os.getloadavg()[0])
    for build in args.builds:
        report(build, merged[build], facts_of[build])
    print(f"load during the rounds {min(loads):.1f}-{max(loads):.1f}; after {load()}")
    return 0


def best_median(values: list[float]) -> tuple[float, float]:
    return min(values), statistics.median(values)


def ratios(times: dict[str, list[float]], ours: str = "korvalin", peer: str = "peer") -> tuple[float, float]:
    """The peer's time over ours, by bests and by medians."""
    a_best, a_median = best_median(times[ours])
    b_best, b_median = best_median(times[peer])
    return b_best / a_best, b_median / a_median
