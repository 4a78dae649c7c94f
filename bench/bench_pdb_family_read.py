"""The PDB-family reader alone, from Python, on real files: korvalin beside gemmi.

    python bench/bench_pdb_family_read.py [--data DIR] [--pairs 150] [--min-kilobytes 100]
                                          [--scratch DIR] [FILE ...]

Times `korvalin.read(path, options=ReadOptions(perceive=False),
context=ExecutionContext(workers=1))` (the reader and the Python call, no
enrichment) beside `gemmi.read_structure(path)` on every PDB, PQR and PDBQT
file (plain or .gz) of the MDAnalysisTests data folder (or DIR, or the FILEs
given) whose text is at least --min-kilobytes. Compressed files are
decompressed once into a scratch folder and both sides read the plain copy;
gemmi refuses the .pqr and .pdbqt names, so it reads a copy named .pdb.

The two calls alternate, one after the other, --pairs times per file, and
the minimum of each side is kept: on a busy machine the same call swings by
up to 2x between phases of a few seconds, which alternation lets both sides
see alike. Pin the process (taskset -c N) for steadier figures. Prints per
file the atoms, both minima and gemmi's time over korvalin's, then the
files below 2.5x.
"""

from __future__ import annotations

import argparse
import gzip
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_corpus  # noqa: E402
from bench_corpus import default_data_dir  # noqa: E402

SUFFIXES = (".pdb", ".ent", ".pqr", ".pdbqt")
TARGET = 2.5


def corpus(folder: str) -> list[str]:
    return bench_corpus.corpus(folder, SUFFIXES)


def plain_copies(path: str, scratch: str) -> tuple[str, str] | None:
    """The file korvalin reads and the one gemmi reads (a .pdb name), or None
    when a compressed file does not decompress."""
    name = os.path.basename(path)
    if name.endswith(".gz"):
        name = name[:-3]
        target = os.path.join(scratch, name)
        if not os.path.exists(target):
            try:
                data = gzip.open(path).read()
            except (OSError, EOFError):
                return None
            with open(target, "wb") as out:
                out.write(data)
        path = target
    if path.lower().endswith((".pdb", ".ent")):
        return path, path
    as_pdb = os.path.join(scratch, name + ".pdb")
    if not os.path.exists(as_pdb):
        shutil.copyfile(path, as_pdb)
    return path, as_pdb


def interleaved_minima(pairs: int, first, second) -> tuple[float, float]:
    best = [float("inf"), float("inf")]
    for _ in range(pairs):
        for side, fn in enumerate((first, second)):
            start = time.perf_counter()
            fn()
            best[side] = min(best[side], time.perf_counter() - start)
    return best[0], best[1]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--data", default=None)
    parser.add_argument("--pairs", type=int, default=150)
    parser.add_argument("--min-kilobytes", type=float, default=100.0)
    parser.add_argument("--scratch", default=None)
    args = parser.parse_args()

    import gemmi
    import korvalin

    files = args.files
    if not files:
        folder = args.data or default_data_dir()
        if folder is None:
            print("no data folder: pass --data or install MDAnalysisTests", file=sys.stderr)
            return 2
        files = corpus(folder)
    scratch = args.scratch or tempfile.mkdtemp(prefix="korvalin_pdb_bench_")
    os.makedirs(scratch, exist_ok=True)

    options = korvalin.ReadOptions(perceive=False)
    context = korvalin.ExecutionContext(workers=1)
    below = []
    print(f"{'file':40s} {'atoms':>7s} {'korvalin ms':>12s} {'gemmi ms':>9s} {'gemmi/korvalin':>15s}")
    for path in files:
        copies = plain_copies(path, scratch)
        if copies is None:
            continue
        mine, theirs = copies
        if os.path.getsize(mine) < args.min_kilobytes * 1000:
            continue
        try:
            atoms = korvalin.read(mine, options=options, context=context).atom_count
            gemmi.read_structure(theirs)
        except Exception as error:  # a side that refuses the file is reported, not timed
            print(f"{os.path.basename(path):40s} refused: {type(error).__name__}: {error}")
            continue
        k, g = interleaved_minima(args.pairs, lambda: korvalin.read(mine, options=options, context=context),
                                  lambda: gemmi.read_structure(theirs))
        ratio = g / k
        if ratio < TARGET:
            below.append((os.path.basename(path), ratio))
        print(f"{os.path.basename(path):40s} {atoms:7d} {k * 1e3:12.3f} {g * 1e3:9.3f} {ratio:15.2f}", flush=True)
    print(f"files below {TARGET}x gemmi: {len(below)}")
    for name, ratio in below:
        print(f"  {name}: {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
