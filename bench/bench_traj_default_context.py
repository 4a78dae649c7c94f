#!/usr/bin/env python3
"""The default context beside one worker for whole trajectory reads:
`korvalin.trajectory.read(path)` and `read(path, context=ExecutionContext(workers=1))`
on the DCD, XTC and TRR files of the MDAnalysisTests data, in one process.

    python3 bench/bench_traj_default_context.py [--rounds 3] [--repeat 30] [--data DIR]

For each file (smallest first) the two calls take turns, best of --repeat
calls in each of --rounds rounds; prints the file size, both best times and
the default context's speed over one worker (at least 0.95x is the aim on
every file, more where the file holds enough frames to share), then the load
average. Pin it with taskset: the default context uses every core it is given.
"""

from __future__ import annotations

import argparse
import glob
import os

import korvalin
from timing import best_of
import mdadata


def data_folder() -> str:
    return mdadata.require_data_dir("MDAnalysisTests is not installed; pass --data DIR")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=30)
    parser.add_argument("--data", default=None)
    args = parser.parse_args()
    folder = args.data or data_folder()
    files = sorted({p for ext in ("dcd", "xtc", "trr") for p in glob.glob(os.path.join(folder, f"*.{ext}"))},
                   key=os.path.getsize)
    one = korvalin.ExecutionContext(workers=1)
    print(f"{len(os.sched_getaffinity(0))} processors; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print(f"{'file':40s} {'MB':>8s} {'1 worker ms':>12s} {'default ms':>11s} {'default/1':>10s}")
    for path in files:
        try:
            korvalin.trajectory.read(path)
        except Exception as exc:  # a file the reader refuses is listed, not timed
            print(f"{os.path.basename(path):40s} refused: {type(exc).__name__}")
            continue
        alone = shared = float("inf")
        for _ in range(args.rounds):
            alone = min(alone, (best_of(args.repeat, lambda: korvalin.trajectory.read(path, context=one)) * 1e3))
            shared = min(shared, (best_of(args.repeat, lambda: korvalin.trajectory.read(path)) * 1e3))
        print(f"{os.path.basename(path):40s} {os.path.getsize(path) / 1e6:8.3f} {alone:12.3f} {shared:11.3f} "
              f"{alone / shared:9.2f}x")
    print(f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
