"""korvalin.read beside gemmi, biotite and MDAnalysis, from Python, coordinates
taken as a NumPy array.

    python bench/bench_python_read.py [--cif-megabytes 200] [--pdb-megabytes 100]
                                      [--repeat 3] [--tiny 1000]

Reads, in one run and on the same files, with
- korvalin.read(path).coordinates, with every worker and with one worker
  (ExecutionContext(workers=1)),
- gemmi.read_structure(path), then the positions of model 0 as an array,
- biotite.structure.io.load_structure(path).coord,
- MDAnalysis.Universe(path).atoms.positions,
a generated mmCIF file (bench/generate_mmcif.py), a generated PDB file
(bench/generate_pdb.py) and typical entries from the MDAnalysisTests data
(0.5-5 MB where the package has them), and prints the best time of each and
korvalin's speed-up over each peer. It also times --tiny reads of a small
in-memory file, to show that a short read does not wait out the 50 ms poll of
the calling thread.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_mmcif import write as write_mmcif  # noqa: E402
from generate_pdb import generate as write_pdb  # noqa: E402
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402


def data_files() -> list[str]:
    root = mdadata.data_dir()
    if root is None:
        return []
    chosen = []
    for name in ("mmcif/1YJP.cif", "mmcif/1YJP.cif.gz", "1ZVK.cif", "4ake_A.pdb", "adk_open.pdb", "2jjm.pdb"):
        path = os.path.join(root, name)
        if os.path.exists(path) and path.endswith((".cif", ".pdb", ".cif.gz")):
            chosen.append(path)
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith((".cif", ".pdb")) and 500_000 <= os.path.getsize(path) <= 5_000_000:
                if path not in chosen and len(chosen) < 8:
                    chosen.append(path)
    return chosen


def readers():
    import gemmi
    import biotite.structure.io as bio
    import MDAnalysis

    one = korvalin.ExecutionContext(workers=1)

    def gemmi_positions(st):
        model = st[0]
        n = model.count_atom_sites()
        out = np.empty((n, 3), dtype=np.float64)
        i = 0
        for chain in model:
            for res in chain:
                for atom in res:
                    p = atom.pos
                    out[i] = (p.x, p.y, p.z)
                    i += 1
        return out

    def universe(path):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return MDAnalysis.Universe(path).atoms.positions

    return {
        "korvalin": lambda p: korvalin.read(p).coordinates,
        "korvalin 1 worker": lambda p: korvalin.read(p, context=one).coordinates,
        "gemmi": lambda p: gemmi_positions(gemmi.read_structure(p)),
        "biotite": lambda p: bio.load_structure(p).coord,
        "MDAnalysis": universe,
    }


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cif-megabytes", type=int, default=200)
    parser.add_argument("--pdb-megabytes", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tiny", type=int, default=1000)
    parser.add_argument("--skip", default="", help="comma-separated readers to leave out")
    args = parser.parse_args()
    skip = {s for s in args.skip.split(",") if s}

    with tempfile.TemporaryDirectory() as tmp:
        files = []
        if args.cif_megabytes:
            path = os.path.join(tmp, "generated.cif")
            write_mmcif(path, args.cif_megabytes, 1)
            files.append(path)
        if args.pdb_megabytes:
            path = os.path.join(tmp, "generated.pdb")
            write_pdb(path, args.pdb_megabytes)
            files.append(path)
        files += data_files()

        table = readers()
        print(f"{'file':<28} {'MB':>7} " + " ".join(f"{name:>18}" for name in table if name not in skip))
        for path in files:
            row = {}
            for name, fn in table.items():
                if name in skip:
                    continue
                try:
                    row[name] = best_of(args.repeat, lambda: fn(path))
                except Exception as e:  # a peer that cannot read the file
                    row[name] = None
                    print(f"  {name} failed on {os.path.basename(path)}: {type(e).__name__}: {e}"[:160])
            mb = os.path.getsize(path) / 1e6
            cells = " ".join(f"{(t * 1e3):16.1f}ms" if t is not None else f"{'-':>18}" for t in row.values())
            print(f"{os.path.basename(path):<28} {mb:7.2f} {cells}")
            base = row.get("korvalin")
            if base:
                ratios = ", ".join(f"{name} {t / base:.2f}x" for name, t in row.items()
                                   if t is not None and not name.startswith("korvalin"))
                print(f"{'':<28} {'':>7} korvalin faster than: {ratios}")

        small = open(data_files()[0], "rb").read() if data_files() else b""
        if small and args.tiny:
            start = time.perf_counter()
            for _ in range(args.tiny):
                korvalin.read(small)
            each = (time.perf_counter() - start) / args.tiny
            print(f"{args.tiny} tiny reads ({len(small)} bytes): {each * 1e3:.2f} ms each (the poll period is 50 ms)")


if __name__ == "__main__":
    main()
