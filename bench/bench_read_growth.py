"""Time per atom of a PDB (and mmCIF) read as the file grows, beside gemmi.

    taskset -c 8-11 python bench/bench_read_growth.py [--megabytes 1 10 100] [--rounds 20]
                                                     [--burst-ms 30] [--formats pdb cif]
                                                     [--workdir DIR] [--strace]

Tiles MDAnalysisTests' adk_open.pdb into files of about 1, 10 and 100 MB
(bench_first_select.tiled_pdb: copies side by side, 81 angstroms apart), then
reads each with korvalin.read(path) with the default context and with one
worker, and with gemmi.read_structure(path), in interleaved rounds in one
process, beside the floor of a bare `read()` of the file and a count of its
lines, and prints the best nanoseconds per atom of each, the spread of
korvalin's figure across the sizes, the ratio to gemmi, the default
context's speed over one worker's and korvalin's times over the floor's. With --formats cif (or pdb cif) each tiled
structure is also written once as mmCIF by korvalin and read the same way.

Each round takes the files in another order and the sides in another order
(every order within six rounds), and each side reads a file in a burst of
calls of about --burst-ms milliseconds (at least one). The first read after
a read of another file (or another side's) runs on caches the other read has
filled, and at 1 MB that alone costs up to twice the time of the read that
follows it, so a figure made of single reads between reads of other sizes
swings with the order; the burst's later calls are the read as it runs when
repeated. Beside each best figure the median over the rounds of each round's
best is printed, and the spread across sizes from both: where the two
disagree, the machine's load changed during the run. With --strace it also
counts, with strace -f -c, the system calls of one read of the largest file
in a child process (writes show a scratch copy). The machine's load is
printed before and after.
"""

from __future__ import annotations

import argparse
import itertools
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_first_select import data_file, tiled_pdb  # noqa: E402

import korvalin  # noqa: E402


def load() -> str:
    return " ".join(f"{v:.1f}" for v in os.getloadavg())


def seconds(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def syscalls(path: str) -> str:
    """The write, read and mmap counts of one read in a child process."""
    if shutil.which("strace") is None:
        return "strace not found"
    code = f"import korvalin; korvalin.read({path!r}, context=korvalin.ExecutionContext(workers=1))"
    out = subprocess.run(["strace", "-f", "-c", "-e", "trace=read,write,pwrite64,mmap,munmap,openat",
                          sys.executable, "-c", code], capture_output=True, text=True).stderr
    return out.strip()


def floor(path: str) -> int:
    """The physical limit a read is held against: the bytes read and their lines counted."""
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, nargs="+", default=[1, 10, 100])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--burst-ms", type=float, default=30.0)
    parser.add_argument("--formats", nargs="+", choices=("pdb", "cif"), default=["pdb"])
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--strace", action="store_true")
    args = parser.parse_args()

    import gemmi

    source = data_file("adk_open.pdb")
    per_copy = os.path.getsize(source)
    workdir = args.workdir or tempfile.mkdtemp(prefix="korvalin-read-growth-")
    files = []
    for mb in args.megabytes:
        copies = max(1, round(mb * 1e6 / per_copy))
        path = os.path.join(workdir, f"adk_x{copies}.pdb")
        if not os.path.exists(path):
            tiled_pdb(source, copies, path)
        if "pdb" in args.formats:
            files.append(path)
        if "cif" in args.formats:
            cif_path = path[: -len(".pdb")] + ".cif"
            if not os.path.exists(cif_path):
                korvalin.formats.write(korvalin.read(path), cif_path)
            files.append(cif_path)

    one = korvalin.ExecutionContext(workers=1)
    sides = {
        "floor": floor,
        "korvalin": lambda p: korvalin.read(p),
        "korvalin 1 worker": lambda p: korvalin.read(p, context=one),
        "gemmi": lambda p: gemmi.read_structure(p),
    }
    print(f"processors {len(os.sched_getaffinity(0))}; load average {load()}")
    atoms = {p: korvalin.read(p).atom_count for p in files}
    burst = {}
    for p in files:  # one untimed call of each side sizes its bursts
        for s in sides:
            burst[(p, s)] = max(1, int(args.burst_ms / 1e3 / seconds(lambda: sides[s](p))))
    rounds = []
    orders = list(itertools.permutations(sides))
    for round_index in range(args.rounds):
        this = {}
        shift = round_index % len(files)
        for p in files[shift:] + files[:shift]:
            for s in orders[round_index % len(orders)]:
                this[(p, s)] = min(seconds(lambda: sides[s](p)) for _ in range(burst[(p, s)]))
        rounds.append(this)
    best = {key: min(r[key] for r in rounds) for key in rounds[0]}
    typical = {key: statistics.median(r[key] for r in rounds) for key in rounds[0]}

    print(f"{'file':>6s} {'MB':>7s} {'atoms':>9s} " + " ".join(f"{s + ' ns/atom':>26s}" for s in sides)
          + f" {'ratio':>7s} {'ratio 1w':>9s} {'default/1w':>11s} {'/floor':>7s} {'1w/floor':>9s}"
          + "   median of rounds: " + " ".join(f"{s:>17s}" for s in sides) + f" {'/floor':>7s} {'1w/floor':>9s}")
    for p in files:
        ns = {s: best[(p, s)] * 1e9 / atoms[p] for s in sides}
        mid = {s: typical[(p, s)] * 1e9 / atoms[p] for s in sides}
        print(f"{os.path.splitext(p)[1][1:]:>6s} {os.path.getsize(p) / 1e6:7.1f} {atoms[p]:9d} "
              + " ".join(f"{ns[s]:26.1f}" for s in sides)
              + f" {ns['gemmi'] / ns['korvalin']:6.2f}x {ns['gemmi'] / ns['korvalin 1 worker']:8.2f}x"
              + f" {ns['korvalin 1 worker'] / ns['korvalin']:10.2f}x"
              + f" {ns['korvalin'] / ns['floor']:6.2f}x {ns['korvalin 1 worker'] / ns['floor']:8.2f}x                     "
              + " ".join(f"{mid[s]:17.1f}" for s in sides)
              + f" {mid['korvalin'] / mid['floor']:6.2f}x {mid['korvalin 1 worker'] / mid['floor']:8.2f}x")
    for kind in sorted({os.path.splitext(p)[1] for p in files}):
        for s in ("korvalin", "korvalin 1 worker"):
            spreads = []
            for figures in (best, typical):
                per_atom = [figures[(p, s)] / atoms[p] for p in files if p.endswith(kind)]
                spreads.append(max(per_atom) / min(per_atom))
            print(f"{kind[1:]} {s}: largest over smallest time per atom {spreads[0]:.3f}"
                  f" (medians of rounds {spreads[1]:.3f})")
    if args.strace:
        print(syscalls(files[-1]))
    print(f"load average {load()}")
    if args.workdir is None:
        shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
