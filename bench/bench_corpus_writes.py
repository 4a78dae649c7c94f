"""Writing the real files of the corpus from Python: korvalin beside gemmi.

    python bench/bench_corpus_writes.py [--data DIR] [--rounds 7] [--min-megabytes 0.1] [--out DIR] [--workers N]

Takes the files bench_corpus.py reads (every PDB, PQR, PDBQT and mmCIF file,
plain or .gz, of the MDAnalysisTests data folder, or DIR) whose text is at
least --min-megabytes, reads each once with korvalin (default options) and
with gemmi (PQR and PDBQT as PDB), then times, the two sides taking turns call
by call, best of --rounds:

- `korvalin.formats.write(s, "k.cif")` beside gemmi's
  `make_mmcif_document().write_file("g.cif")`;
- `korvalin.formats.write(s, "k.pdb")` beside `write_pdb("g.pdb")`;
- `korvalin.formats.to_pdb(s)` beside `make_pdb_string()`.

Prints per file the times (ms) and gemmi's time over korvalin's (above 1:
korvalin is faster), then per row the median, the smallest ratio and the files
below 1.5x (2x for mmCIF), and the load average before and after. With
--workers N, korvalin's calls take `context=ExecutionContext(workers=N)`
(the PDB-family writers format large structures on the context's workers);
without it, the default context. Pin it with taskset; the files go to --out
(a temporary folder by default).
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_corpus import corpus, default_data_dir, kind_of, raw_bytes  # noqa: E402
from timing import best_pair  # noqa: E402

TARGETS = {"write .cif": 2.0, "write .pdb": 1.5, "to_pdb": 1.5}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None, help="folder to read (default: MDAnalysisTests data)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--min-megabytes", type=float, default=0.1)
    parser.add_argument("--out", default=None, help="folder for the written files")
    parser.add_argument("--workers", type=int, default=None, help="workers of korvalin's context (default: all)")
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
    import korvalin

    out = args.out or tempfile.mkdtemp(prefix="korvalin-writes-")
    os.makedirs(out, exist_ok=True)
    kw = {} if args.workers is None else {"context": korvalin.ExecutionContext(workers=args.workers)}
    paths = [p for p in corpus(folder) if len(raw_bytes(p)) >= args.min_megabytes * 1e6]
    load = os.getloadavg()
    print(f"{len(paths)} files of at least {args.min_megabytes} MB from {folder}; {os.cpu_count()} cores; "
          f"best of {args.rounds}; korvalin workers {args.workers or 'default'}; "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    ratios: dict[str, list[tuple[float, str]]] = {name: [] for name in TARGETS}
    for path in paths:
        fmt = gemmi.CoorFormat.Pdb if kind_of(path) in ("pqr", "pdbqt") else gemmi.CoorFormat.Unknown
        s = korvalin.read(path)
        st = gemmi.read_structure(path, format=fmt)
        calls = {
            "write .cif": (lambda: korvalin.formats.write(s, os.path.join(out, "k.cif")),
                           lambda: st.make_mmcif_document().write_file(os.path.join(out, "g.cif"))),
            "write .pdb": (lambda: korvalin.formats.write(s, os.path.join(out, "k.pdb"), **kw),
                           lambda: st.write_pdb(os.path.join(out, "g.pdb"))),
            "to_pdb": (lambda: korvalin.formats.to_pdb(s, **kw), lambda: st.make_pdb_string()),
        }
        name = os.path.relpath(path, folder)
        cells = []
        for row, (ours, theirs) in calls.items():
            try:
                a, b = best_pair(args.rounds, ours, theirs)
            except Exception as exc:  # a structure a format cannot hold
                cells.append(f"{row}: {type(exc).__name__}")
                continue
            ratios[row].append((b / a, name))
            cells.append(f"{row} {a * 1e3:7.2f} {b * 1e3:7.2f} {b / a:5.2f}x")
        print(f"{name[:36]:36} " + "  ".join(cells), flush=True)
    for row, target in TARGETS.items():
        found = ratios[row]
        if not found:
            continue
        below = [f"{n} ({r:.2f}x)" for r, n in found if r < target]
        print(f"{row}: median {statistics.median(r for r, _ in found):.2f}x, smallest {min(found)[0]:.2f}x over "
              f"{len(found)} files; below {target}x: {', '.join(below) if below else 'none'}")
    load = os.getloadavg()
    print(f"load average after: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
