"""Read time of real files: every PDB, PQR, PDBQT and mmCIF file of a folder, korvalin beside gemmi.

    python bench/bench_corpus.py [--data DIR] [--rounds 5] [--repeat 3] [--min-megabytes 0]
                                 [--read-files build/bench/read_files]

The folder defaults to the data folder of the MDAnalysisTests package
(pip install -r bench/requirements.txt), found without importing it. Every
file named *.pdb, *.ent, *.pqr, *.pdbqt, *.cif or *.mmcif, plain or .gz, is
read, in-process on both sides:

- korvalin: the `read_files` program (configure with -DKORVALIN_BUILD_BENCH=ON)
  running as a server (`read_files --serve`), which times each read inside its
  own process (open, format detection and reading into a structure), with 1
  worker and with every core;
- gemmi: `gemmi.read_structure` in this process (PQR and PDBQT files are read
  as PDB, which is what gemmi offers for them).

Each side reports the best of --repeat reads; for every file the three take
turns (1 worker, gemmi, every core), --rounds times, and the best of all
rounds is kept, so that both sides see the same machine load. Prints one line
per file (size after decompression, atoms, the times and gemmi's time divided
by korvalin's with 1 worker, or the failure of either side), then, over the
files both read, the median ratio, the files over 0.5 MB that are not 1.5
times faster than gemmi, and the files that are slower with every core than
with 1 worker (by more than 0.03 ms and 3%; those slower by less are listed
apart as timing noise).
"""

from __future__ import annotations

import argparse
import gzip
import importlib.util
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUFFIXES = (".pdb", ".ent", ".pqr", ".pdbqt", ".cif", ".mmcif")
TARGET_RATIO = 1.5
TARGET_BYTES = 500_000
# The margin within which a file read with every core counts as no slower
# than with 1 worker.
NOISE_MS = 0.03
NOISE_SHARE = 0.03


def default_data_dir() -> str | None:
    spec = importlib.util.find_spec("MDAnalysisTests")
    if spec is None or not spec.submodule_search_locations:
        return None
    return os.path.join(list(spec.submodule_search_locations)[0], "data")


def corpus(folder: str) -> list[str]:
    found = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            plain = name[:-3] if name.lower().endswith(".gz") else name
            if plain.lower().endswith(SUFFIXES):
                found.append(os.path.join(root, name))
    return sorted(found)


def plain_size(path: str) -> int:
    """The size after decompression (the content decides, as the readers do)."""
    with open(path, "rb") as f:
        compressed = f.read(2) == b"\x1f\x8b"
    if compressed:
        with gzip.open(path, "rb") as f:
            return len(f.read())
    return os.path.getsize(path)


class Korvalin:
    """A `read_files --serve` process: one request per file, answered at once."""

    def __init__(self, binary: str):
        self.proc = subprocess.Popen([binary, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)

    def best(self, path: str, repeat: int, workers: int) -> tuple[str, str, float]:
        """(format, atoms or the failure, best ms)."""
        self.proc.stdin.write(f"{workers} {repeat} {path}\n")
        self.proc.stdin.flush()
        fields = self.proc.stdout.readline().split()
        if len(fields) < 3:
            return ("-", "no result", float("nan"))
        ms = float(fields[-1]) if fields[-1] != "-" else float("nan")
        outcome = " ".join(fields[2:-1]) if fields[2] == "failed:" else fields[2]
        return (fields[1], outcome, ms)

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait()


def gemmi_best(gemmi, path: str, repeat: int) -> tuple[float, int | str]:
    plain = path[:-3] if path.lower().endswith(".gz") else path
    as_pdb = plain.lower().endswith((".pqr", ".pdbqt"))
    best = float("inf")
    atoms: int | str = 0
    for _ in range(repeat):
        try:
            start = time.perf_counter()
            if as_pdb:
                st = gemmi.read_structure(path, format=gemmi.CoorFormat.Pdb)
            else:
                st = gemmi.read_structure(path)
            best = min(best, time.perf_counter() - start)
            atoms = sum(len(r) for m in st for c in m for r in c)
            del st
        except Exception as exc:  # gemmi refuses some files; that is a result too
            return float("nan"), f"failed: {exc}"
    return best * 1000.0, atoms


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None, help="folder to read (default: MDAnalysisTests data)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--min-megabytes", type=float, default=0.0, help="skip smaller files")
    parser.add_argument("--read-files", default=os.path.join(HERE, "..", "build", "bench", "read_files"))
    args = parser.parse_args()

    folder = args.data or default_data_dir()
    if not folder or not os.path.isdir(folder):
        print("no data folder: pip install -r bench/requirements.txt, or pass --data DIR")
        return 2
    try:
        import gemmi
    except ImportError:
        print("gemmi is missing: pip install -r bench/requirements.txt")
        return 2
    paths = [p for p in corpus(folder) if plain_size(p) >= args.min_megabytes * 1e6]
    sizes = {p: plain_size(p) for p in paths}
    print(f"{len(paths)} files from {folder}; {os.cpu_count()} cores; gemmi {gemmi.__version__}; "
          f"best of {args.repeat} reads x {args.rounds} rounds")

    one: dict[str, tuple[str, str, float]] = {}
    every: dict[str, tuple[str, str, float]] = {}
    peer: dict[str, tuple[float, int | str]] = {}

    def keep_best(store, path, value, ms_index):
        old = store.get(path)
        if old is None or not (old[ms_index] <= value[ms_index]):
            store[path] = value

    korvalin = Korvalin(args.read_files)
    for _ in range(args.rounds):
        for path in paths:
            keep_best(one, path, korvalin.best(path, args.repeat, 1), 2)
            keep_best(peer, path, gemmi_best(gemmi, path, args.repeat), 0)
            keep_best(every, path, korvalin.best(path, args.repeat, 0), 2)
    korvalin.close()

    header = f"{'file':44} {'format':6} {'MB':>6} {'atoms':>8} {'1 worker':>9} {'all':>9} {'gemmi':>9} {'ratio':>6}"
    print(header)
    ratios = []
    short, slower, within = [], [], []
    for path in paths:
        name = os.path.relpath(path, folder)
        fmt, outcome, ms1 = one.get(path, ("-", "no result", float("nan")))
        msn = every.get(path, ("-", "", float("nan")))[2]
        g_ms, g_atoms = peer[path]
        ratio = g_ms / ms1 if ms1 == ms1 and g_ms == g_ms and ms1 > 0 else float("nan")
        note = ""
        if outcome.startswith("failed"):
            note = f"  korvalin {outcome}"
        elif isinstance(g_atoms, str):
            note = f"  gemmi {g_atoms[:60]}"
        print(f"{name[:44]:44} {fmt:6} {sizes[path] / 1e6:6.2f} {outcome if not note else '-':>8} "
              f"{ms1:9.2f} {msn:9.2f} {g_ms:9.2f} {ratio:6.2f}{note}")
        if note:
            continue  # a failed read on either side is no comparison
        if ratio == ratio:
            ratios.append(ratio)
            if sizes[path] > TARGET_BYTES and ratio < TARGET_RATIO:
                short.append(f"{name} ({ratio:.2f}x)")
        if ms1 == ms1 and msn == msn and msn > ms1:
            # Two best-of-many timings of the same code differ by a few
            # hundredths of a millisecond on a busy machine: beyond that margin
            # the file is slower, within it the difference is only noted.
            (slower if msn - ms1 > max(NOISE_MS, NOISE_SHARE * ms1) else within).append(
                f"{name} ({msn:.2f} ms with every core, {ms1:.2f} ms with 1 worker)")
    if ratios:
        print(f"median ratio over the {len(ratios)} files both read: korvalin (1 worker) is "
              f"{statistics.median(ratios):.2f}x gemmi")
    print(f"files over {TARGET_BYTES / 1e6:.1f} MB below {TARGET_RATIO}x: {', '.join(short) if short else 'none'}")
    print(f"files slower with every core: {', '.join(slower) if slower else 'none'}")
    if within:
        print(f"files slower with every core by at most {NOISE_MS} ms or {NOISE_SHARE:.0%}, the larger (timing noise): "
              f"{', '.join(within)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
