"""The fixed cost of a Python call into korvalin, beside gemmi's call.

    python bench/bench_call_cost.py [--pairs 300] [--data DIR] [--only WORD ...]

Times, in one process, calls whose own work is small, so that what a call
costs between Python and the library shows: the hand-over to the worker
thread and back, building the call's execution context, converting the
arguments and wrapping the result. The rows, each beside the peer call a
user would make instead:

- `korvalin.read` of a one-atom PDB file, by path and from bytes, with
  `ExecutionContext(workers=1)` and without a context, beside
  `gemmi.read_structure` of the same file; from bytes also beside
  `gemmi.read_pdb_string` of its text, with `perceive=False`, and through
  the native function that `korvalin.read` wraps (what the Python wrapper
  and perception each cost);
- `korvalin.read(path, options=ReadOptions(perceive=False))` of 4E43.pdb
  and dssp/4dkcA.pdb.gz (MDAnalysisTests data), with one worker and without a
  context, beside `gemmi.read_structure`;
- the default `korvalin.read(path, context=ExecutionContext(workers=1))`
  (bonds, component chemistry and secondary structure included) of the small
  real entries adk_open_10res.pdb (157 atoms without element columns, as
  simulation programs write them), dssp/2qdlA.pdb.gz, 4E43.pdb and
  19hc.pdb.gz (1,200 to 6,100 atoms; the compressed ones decompressed once into the scratch folder, so that
  both sides read the same plain file), beside `gemmi.read_structure`;
- `Structure.select("protein and name CA")` on dssp/4dkcA.pdb.gz, beside
  MDAnalysis `select_atoms` when MDAnalysis is installed;
- the runner alone: `_testing.run_probe("sleep", 0)`, an operation that
  returns at once, with and without a context.

The calls of a round take turns (every row once per round, each korvalin
call right before its peer's, the rows in a new seeded order every round)
for --pairs rounds, so that every row sees the same machine load and the
same mix of preceding calls; results are dropped inside the timing, as a
loop over files drops them. Prints, per row, the
minimum, the first quartile and the median in microseconds, and for rows
with a peer the peer's minimum over korvalin's. Run it pinned
(`taskset -c 2,3 ...`) on a quiet machine; the minimum is the figure to
compare between builds.
"""

from __future__ import annotations

import argparse
import gc
import gzip
import os
import random
import sys
import tempfile
import time

import korvalin
from korvalin import _testing
import mdadata

TINY_PDB = b"ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\nEND\n"


def default_data_dir() -> str | None:
    return mdadata.data_dir()


SMALL_ENTRIES = ("adk_open_10res.pdb", "dssp/2qdlA.pdb.gz", "4E43.pdb", "19hc.pdb.gz")


def plain_copy(path: str, folder: str) -> str:
    """`path` itself, or for a .gz file its text written once into `folder`."""
    if not path.endswith(".gz"):
        return path
    target = os.path.join(folder, os.path.basename(path)[:-3])
    with gzip.open(path, "rb") as source, open(target, "wb") as out:
        out.write(source.read())
    return target


def rows(data: str | None, tiny: str) -> list[tuple[str, object, object]]:
    """(name, korvalin call, peer call or None)."""
    try:
        import gemmi
    except ImportError:
        gemmi = None
    one = korvalin.ExecutionContext(workers=1)
    bare = korvalin.ReadOptions(perceive=False)
    tiny_bytes = open(tiny, "rb").read()
    tiny_text = tiny_bytes.decode()
    native_read = korvalin.read.__wrapped__
    gemmi_tiny = (lambda: gemmi.read_structure(tiny)) if gemmi else None
    out = [
        ("runner, 1 worker", lambda: _testing.run_probe("sleep", 0, one), None),
        ("runner, no context", lambda: _testing.run_probe("sleep", 0), None),
        ("tiny path, 1 worker", lambda: korvalin.read(tiny, context=one), gemmi_tiny),
        ("tiny path, no context", lambda: korvalin.read(tiny), gemmi_tiny),
        ("tiny bytes, 1 worker", lambda: korvalin.read(tiny_bytes, context=one), gemmi_tiny),
        ("tiny bytes, no context", lambda: korvalin.read(tiny_bytes), gemmi_tiny),
        ("tiny bytes beside gemmi from text", lambda: korvalin.read(tiny_bytes),
         (lambda: gemmi.read_pdb_string(tiny_text)) if gemmi else None),
        ("tiny bytes, native function", lambda: native_read(tiny_bytes), None),
        ("tiny bytes, perceive=False", lambda: native_read(tiny_bytes, options=bare), None),
    ]
    if data is None:
        return out
    for name in ("4E43.pdb", "dssp/4dkcA.pdb.gz"):
        path = os.path.join(data, name)
        if not os.path.exists(path):
            continue
        peer = (lambda p=path: gemmi.read_structure(p)) if gemmi else None
        out.append((f"{name} perceive=False, 1 worker",
                    lambda p=path: korvalin.read(p, options=bare, context=one), peer))
        out.append((f"{name} perceive=False, no context", lambda p=path: korvalin.read(p, options=bare), peer))
    for name in SMALL_ENTRIES:
        path = os.path.join(data, name)
        if not os.path.exists(path):
            continue
        path = plain_copy(path, os.path.dirname(tiny))
        peer = (lambda p=path: gemmi.read_structure(p)) if gemmi else None
        out.append((f"{name} default, 1 worker", lambda p=path: korvalin.read(p, context=one), peer))
    path = os.path.join(data, "dssp/4dkcA.pdb.gz")
    if os.path.exists(path):
        structure = korvalin.read(path)
        structure.select("protein and name CA")  # enrichment and first-use work done untimed
        peer = None
        try:
            import warnings

            import MDAnalysis

            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                universe = MDAnalysis.Universe(path)
            peer = lambda: universe.select_atoms("protein and name CA")  # noqa: E731
        except Exception:  # noqa: BLE001 - the peer is optional
            peer = None
        out.append(("select 'protein and name CA' (4dkcA)",
                    lambda: structure.select("protein and name CA"), peer))
    return out


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=300, help="rounds; every row is called once per round")
    parser.add_argument("--data", default=None, help="MDAnalysisTests data folder (default: found without import)")
    parser.add_argument("--only", nargs="*", default=None, help="rows whose name holds one of these words")
    args = parser.parse_args()
    data = args.data or default_data_dir()
    with tempfile.TemporaryDirectory() as folder:
        tiny = os.path.join(folder, "tiny.pdb")
        with open(tiny, "wb") as out:
            out.write(TINY_PDB)
        table = rows(data, tiny)
        if args.only:
            table = [row for row in table if any(word in row[0] for word in args.only)]
        for _, call, peer in table:  # first calls (imports, workers, caches) untimed
            call()
            if peer:
                peer()
        own = {name: [] for name, _, _ in table}
        theirs = {name: [] for name, _, peer in table if peer}
        order = random.Random(0)
        gc.collect()
        gc.disable()
        try:
            for _ in range(args.pairs):
                order.shuffle(table)
                for name, call, peer in table:
                    start = time.perf_counter()
                    call()
                    own[name].append(time.perf_counter() - start)
                    if peer:
                        start = time.perf_counter()
                        peer()
                        theirs[name].append(time.perf_counter() - start)
        finally:
            gc.enable()
    print(f"{os.cpu_count()} processors; load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print(f"{'call':44s} {'min':>9s} {'p25':>9s} {'median':>9s} {'peer min':>9s} {'peer/min':>8s}  (us)")
    for name, times in own.items():
        times.sort()
        line = f"{name:44s} {times[0] * 1e6:9.1f} {times[len(times) // 4] * 1e6:9.1f} {times[len(times) // 2] * 1e6:9.1f}"
        if name in theirs:
            peer_min = min(theirs[name])
            line += f" {peer_min * 1e6:9.1f} {peer_min / times[0]:8.2f}x"
        print(line)


if __name__ == "__main__":
    sys.exit(main())
