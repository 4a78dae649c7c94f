"""How much of a repeated read goes to the C library handing its heap back.

    python bench/bench_heap_trim.py [--pairs 40] FILE...

glibc returns the free top of a heap to the kernel once it passes its trim
threshold (128 KiB at start; raised to twice the largest block it has unmapped
so far). A read whose temporaries are freed at its end then finds its pages
gone on the next call and faults them in again. Which side of the threshold a
read falls on depends on what the process freed before: a gzip entry frees its
decompressed text (over a megabyte) and raises the threshold, a small BinaryCIF
file does not, so the same enrichment costs more after one than after the
other although the two structures are the same.

For each file this times `korvalin.read(path)` with default options at one
worker, with the trim threshold and the threshold above which a block gets
its own mapping (which otherwise follows the first) both set to glibc's start
value, 128 KiB, and both set to 32 MiB (`mallopt`), the two
taking turns --pairs times (each call after one untimed call under the same
setting), and prints the shortest time and the minor page faults of a timed
call under each setting. glibc on Linux only. Pin it with `taskset -c CORE`.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import resource
import sys
import time

M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
# (name, trim threshold, mmap threshold): glibc's start values, then both raised.
SETTINGS = (("128 KiB", 128 << 10, 128 << 10), ("32 MiB", 32 << 20, 32 << 20))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--pairs", type=int, default=40)
    args = parser.parse_args()
    try:
        libc = ctypes.CDLL("libc.so.6")
        libc.mallopt  # noqa: B018 - glibc only
    except (OSError, AttributeError):
        print("needs glibc", file=sys.stderr)
        return 2
    import korvalin

    context = korvalin.ExecutionContext(workers=1)
    for path in args.files:
        best = {name: float("inf") for name, _, _ in SETTINGS}
        faults = {name: [] for name, _, _ in SETTINGS}
        for _ in range(args.pairs):
            for name, trim, mapped in SETTINGS:
                libc.mallopt(M_TRIM_THRESHOLD, trim)
                libc.mallopt(M_MMAP_THRESHOLD, mapped)
                korvalin.read(path, context=context)
                before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                start = time.perf_counter()
                korvalin.read(path, context=context)
                took = time.perf_counter() - start
                faults[name].append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
                best[name] = min(best[name], took)
        cells = []
        for name, _, _ in SETTINGS:
            median = sorted(faults[name])[len(faults[name]) // 2]
            cells.append(f"{name}: {best[name] * 1e3:.2f} ms, {median} faults")
        low, high = (best[name] for name, _, _ in SETTINGS)
        print(f"{os.path.basename(path)}  " + "  ".join(cells) + f"  ratio {low / high:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
