"""Small PDB files read from Python: korvalin beside gemmi, file by file.

    python bench/bench_small_pdb.py [--data DIR] [--workdir DIR] [--rounds 15] [--sample-ms 2]
                                    [--builds DIR ...] [--only WORD]

The files: every PDB, PQR, PDBQT and ENT file of the MDAnalysisTests data
folder (plain or .gz) of at most 0.1 MB once decompressed, and the templates,
ligands and fragments (1 to 500 atoms) that bench/generate_small_pdb.py
writes into --workdir (made on the first run); a file that either side
refuses is left out. Each row times
`korvalin.read(path)` with default options and the default context beside
`gemmi.read_structure(path)` (PQR and PDBQT read as PDB), the two taking
turns sample by sample (see bench/rounds.py: --builds times several builds
of korvalin in turn, each beside gemmi in its own child process). One more
row reads a one-atom PDB text from bytes with `ReadOptions(perceive=False)`
and `ExecutionContext(workers=1)` beside `gemmi.read_pdb_string`.

Prints per file its atoms, both times (best and median of the rounds, in
microseconds) and gemmi's over korvalin's; then, by bests and by medians,
the files below 1.0x gemmi, those of 60 atoms or more below 1.5x, and the
median ratio per band of atom counts. --only keeps the files whose name
holds WORD.
"""

from __future__ import annotations

import argparse
import gzip
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import rounds  # noqa: E402

SUFFIXES = (".pdb", ".ent", ".pqr", ".pdbqt")
MAX_BYTES = 100_000
ONE_ATOM = b"ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\nEND\n"
BANDS = ((1, 10), (10, 60), (60, 200), (200, 501), (501, 10**9))


def plain_bytes(path: str) -> bytes:
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def small_files(data: str | None, workdir: str, only: str | None) -> list[str]:
    import generate_small_pdb

    folder = data or generate_small_pdb.default_data_dir()
    found: list[str] = []
    if folder:
        for root, _dirs, names in os.walk(folder):
            for name in names:
                plain = name[:-3] if name.lower().endswith(".gz") else name
                if plain.lower().endswith(SUFFIXES):
                    found.append(os.path.join(root, name))
    marker = os.path.join(workdir, ".complete")
    if not os.path.exists(marker):
        generate_small_pdb.generate(workdir, folder)
        open(marker, "w").close()
    found += [os.path.join(workdir, n) for n in os.listdir(workdir) if n.endswith(".pdb") and
              not n.startswith("ragged_")]
    found = [p for p in sorted(found) if len(plain_bytes(p)) <= MAX_BYTES]
    return [p for p in found if only is None or only in os.path.basename(p)]


def setup(args):
    import gemmi
    import korvalin

    rows: dict[str, rounds.Row] = {}
    facts: dict[str, dict] = {}
    for path in small_files(args.data, args.workdir, args.only):
        plain = path[:-3] if path.endswith(".gz") else path
        fmt = gemmi.CoorFormat.Pdb if plain.endswith((".pqr", ".pdbqt")) else gemmi.CoorFormat.Unknown
        try:
            s = korvalin.read(path)
            gemmi.read_structure(path, format=fmt)
        except Exception:  # a file either side refuses is not timed
            continue
        atoms = sum(m.atom_count for m in s.ragged_models) if s.is_ragged_ensemble else s.atom_count
        rows[path] = {"korvalin": (lambda p=path: korvalin.read(p)),
                      "peer": (lambda p=path, f=fmt: gemmi.read_structure(p, format=f))}
        facts[path] = {"atoms": atoms}
    options = korvalin.ReadOptions(perceive=False)
    one = korvalin.ExecutionContext(workers=1)
    text = ONE_ATOM.decode()
    rows["one atom from bytes, perceive=False, 1 worker"] = {
        "korvalin": lambda: korvalin.read(ONE_ATOM, options=options, context=one),
        "peer": lambda: gemmi.read_pdb_string(text)}
    facts["one atom from bytes, perceive=False, 1 worker"] = {"atoms": 1, "bytes": True}
    return rows, facts


def report(build: str, times, facts) -> None:
    print(f"== {build}")
    print(f"{'file':52} {'atoms':>6} {'k best':>8} {'k med':>8} {'g best':>8} {'g med':>8} {'x best':>7} "
          f"{'x med':>7}")
    by_best: dict[str, float] = {}
    by_median: dict[str, float] = {}
    for name in sorted(times, key=lambda n: (facts[n]["atoms"], n)):
        k_best, k_med = rounds.best_median(times[name]["korvalin"])
        g_best, g_med = rounds.best_median(times[name]["peer"])
        xb, xm = g_best / k_best, g_med / k_med
        label = name if facts[name].get("bytes") else os.path.basename(name)
        print(f"{label[:52]:52} {facts[name]['atoms']:6d} {k_best * 1e6:8.1f} {k_med * 1e6:8.1f} "
              f"{g_best * 1e6:8.1f} {g_med * 1e6:8.1f} {xb:7.2f} {xm:7.2f}")
        if not facts[name].get("bytes"):
            by_best[name] = xb
            by_median[name] = xm
    for word, ratio in (("bests", by_best), ("medians", by_median)):
        below_one = [n for n, x in ratio.items() if x < 1.0]
        big = [n for n in ratio if facts[n]["atoms"] >= 60]
        below_big = [n for n in big if ratio[n] < 1.5]
        bands = []
        for lo, hi in BANDS:
            inside = [x for n, x in ratio.items() if lo <= facts[n]["atoms"] < hi]
            if inside:
                bands.append(f"{lo}-{hi - 1 if hi < 10**9 else 'more'} atoms {statistics.median(inside):.2f}x "
                             f"({len(inside)})")
        print(f"by {word}: {len(ratio)} files, {len(below_one)} below 1.0x gemmi; {len(below_big)} of the "
              f"{len(big)} of 60 atoms or more below 1.5x; median {statistics.median(ratio.values()):.2f}x; "
              + "; ".join(bands))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None, help="MDAnalysisTests data folder (default: found by import spec)")
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "korvalin-small-pdb"))
    parser.add_argument("--only", default=None)
    rounds.add_arguments(parser)
    return rounds.run(parser, setup, report)


if __name__ == "__main__":
    sys.exit(main())
