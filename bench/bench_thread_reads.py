"""Many small PDB files read from Python threads: korvalin beside gemmi's loop.

    python bench/bench_thread_reads.py [--workdir DIR] [--threads 8] [--copies 5] [--rounds 15]
                                       [--builds DIR ...]

The files: every PDB file under 10 KB that bench_small_pdb.py reads (the
small files of the MDAnalysisTests data folder and the files that
bench/generate_small_pdb.py writes into --workdir), each listed --copies
times. Each round times, in a seeded order: a plain loop of
`korvalin.read(path)` over the list; the same list through a
`concurrent.futures.ThreadPoolExecutor` of --threads threads (made before the
timing), with the default context, with `ExecutionContext(workers=1)` shared
by every call, and with one such context per thread; --threads threads
started for the run, each a plain loop over its slice of the list (no pool
between the calls); and gemmi's plain loop
of `gemmi.read_structure(path)`. Beside them, as the bound the interpreter
lock sets on this machine, a stand-in call that does no Python work and
releases the lock for about as long as a read takes (ctypes' `memset` over a
buffer of each thread's own, sized at the start so that its loop takes about
as long as korvalin's loop), timed in three of the roads: its loop, its
--threads threads with a slice each, and the thread pool. Prints per road the best and the median
of the rounds in milliseconds, and the loop's time over the road's and
gemmi's loop over the road's, by bests and by medians (see bench/rounds.py
for --builds).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import ctypes
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_small_pdb  # noqa: E402
import rounds  # noqa: E402

MAX_BYTES = 10_000


def setup(args):
    import gemmi
    import korvalin

    paths = []
    for path in bench_small_pdb.small_files(None, args.workdir, None):
        if path.endswith(".gz") or not path.endswith(".pdb"):
            continue
        if os.path.getsize(path) > MAX_BYTES:
            continue
        try:
            korvalin.read(path)
            gemmi.read_structure(path)
        except Exception:  # a file either side refuses is not timed
            continue
        paths.append(path)
    paths = paths * args.copies
    pool = concurrent.futures.ThreadPoolExecutor(args.threads)
    shared = korvalin.ExecutionContext(workers=1)
    local = threading.local()

    def own(path):
        ctx = getattr(local, "ctx", None)
        if ctx is None:
            ctx = local.ctx = korvalin.ExecutionContext(workers=1)
        return korvalin.read(path, context=ctx)

    def loop():
        for p in paths:
            korvalin.read(p)

    def gemmi_loop():
        for p in paths:
            gemmi.read_structure(p)

    def threads(call):
        return lambda: list(pool.map(call, paths, chunksize=4))

    def slices():
        def run(part):
            for p in part:
                korvalin.read(p)

        workers = [threading.Thread(target=run, args=(paths[k::args.threads],)) for k in range(args.threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    stand_in = stand_in_roads(loop, len(paths), args.threads, pool)
    rows = {"loop": {"korvalin": loop},
            f"{args.threads} threads, default context": {"korvalin": threads(korvalin.read)},
            f"{args.threads} threads, one workers=1 context": {
                "korvalin": threads(lambda p: korvalin.read(p, context=shared))},
            f"{args.threads} threads, a workers=1 context each": {"korvalin": threads(own)},
            f"{args.threads} threads started per run, a slice each": {"korvalin": slices},
            "gemmi loop": {"peer": gemmi_loop},
            "stand-in call releasing the lock, loop": {"stand-in": stand_in[0]},
            f"stand-in call, {args.threads} threads, a slice each": {"stand-in": stand_in[1]},
            f"stand-in call, ThreadPoolExecutor of {args.threads}": {"stand-in": stand_in[2]}}
    return rows, {"files": len(paths), "distinct": len(paths) // args.copies}


def stand_in_roads(loop, calls, threads, pool):
    """A loop of `calls` ctypes memset calls, the same calls on `threads`
    threads with a slice each, and through `pool` as the reads go; each call, made without a Python frame of its
    own, releases the interpreter lock while it fills a buffer of its
    thread's own sized so that the loop takes about as long as `loop`."""
    memset = ctypes.memset
    local = threading.local()

    def buffer(size):
        own = getattr(local, "buffer", None)
        if own is None or len(own) != size:
            own = local.buffer = ctypes.create_string_buffer(size)
        return own

    def calls_of(size, count):
        own = buffer(size)
        for _ in range(count):
            memset(own, 0, size)

    def timed(call):
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            call()
            best = min(best, time.perf_counter() - start)
        return best

    target = timed(loop) / calls
    size = 1 << 16
    for _ in range(3):  # memset's time is close to linear in the size
        size = max(64, int(size * target / (timed(lambda: calls_of(size, 200)) / 200)))

    def stand_in_loop():
        calls_of(size, calls)

    def stand_in_threads():
        workers = [threading.Thread(target=calls_of, args=(size, len(range(k, calls, threads))))
                   for k in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    def stand_in_pool():
        list(pool.map(lambda _: calls_of(size, 1), range(calls), chunksize=4))

    return stand_in_loop, stand_in_threads, stand_in_pool


def report(build, times, facts) -> None:
    print(f"== {build}: {facts['files']} files ({facts['distinct']} distinct)")
    loop = rounds.best_median(times["loop"]["korvalin"])
    peer = rounds.best_median(times["gemmi loop"]["peer"])
    print(f"{'road':44} {'best ms':>8} {'med ms':>8} {'loop/x':>12} {'gemmi/x':>12}")
    for name, sides in times.items():
        best, med = rounds.best_median(next(iter(sides.values())))
        print(f"{name:44} {best * 1e3:8.2f} {med * 1e3:8.2f} {loop[0] / best:5.2f} {loop[1] / med:5.2f}  "
              f"{peer[0] / best:5.2f} {peer[1] / med:5.2f}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "korvalin-small-pdb"))
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--copies", type=int, default=5)
    rounds.add_arguments(parser)
    parser.set_defaults(sample_ms=50.0)
    return rounds.run(parser, setup, report)


if __name__ == "__main__":
    sys.exit(main())
