#!/usr/bin/env python3
"""Times a selection's first call on a freshly read structure, and distance
selections on large systems: korvalin `Structure.select` beside MDAnalysis
`select_atoms`, in one process, the sides taking turns.

    python3 bench/bench_first_select.py [--copies 1 3 21] [--rounds 3] [--workdir DIR]

Input: adk_oplsaa.pdb of the MDAnalysisTests data (adenylate kinase in
water, 47,681 atoms) and copies of it side by side on a lattice, written
here as PDB files of 143,043 and 1,001,301 atoms (one chain letter per
copy; atom serial numbers wrap past 99,999). For each file, each round reads
one new structure with `korvalin.read(path)` (default options) and one new
`MDAnalysis.Universe(path)`, untimed, then times on each:

- "protein and name CA" on the new structure (the first selection it sees),
  then once more (a later call);
- "within 5 of resname SOL" on a second new structure (first call), then
  once more; MDAnalysis selects "(around 5 resname SOL) or resname SOL"
  with periodic=False (korvalin's "within" does not wrap the cell).

Prints per file the atom counts of each selection (they must be equal), the
best time of each call over --rounds and MDAnalysis's time over korvalin's,
then the load average. Pin it with taskset.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import tempfile
import time

import korvalin
import mdadata

# korvalin's query and MDAnalysis's equivalent ("around" leaves the
# reference atoms out, "within" keeps them).
SELECTIONS = {
    "protein and name CA": "protein and name CA",
    "within 5 of resname SOL": "(around 5 resname SOL) or resname SOL",
}


def data_file(name: str) -> str:
    return os.path.join(mdadata.require_data_dir(), name)


def tiled_pdb(source: str, copies: int, out: str) -> str:
    """`copies` copies of a PDB file's atoms side by side, 81 angstroms apart
    (the box of adk_oplsaa.pdb is 80 angstroms wide)."""
    atoms = [line for line in pathlib.Path(source).read_text().splitlines() if line.startswith(("ATOM  ", "HETATM"))]
    side = 1
    while side**3 < copies:
        side += 1
    rows = []
    serial = 0
    for c in range(copies):
        i, j, k = c % side, (c // side) % side, c // (side * side)
        dx, dy, dz = i * 81.0, j * 81.0, k * 81.0
        chain = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[c % 26]
        for line in atoms:
            serial += 1
            x, y, z = float(line[30:38]) + dx, float(line[38:46]) + dy, float(line[46:54]) + dz
            rows.append(f"{line[:6]}{serial % 100000:5d}{line[11:21]}{chain}{line[22:30]}{x:8.3f}{y:8.3f}{z:8.3f}{line[54:]}")
        rows.append("TER")
    pathlib.Path(out).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(out).write_text("\n".join(rows) + "\nEND\n")
    return out


def seconds(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--copies", type=int, nargs="+", default=[1, 3, 21])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()

    import warnings

    import MDAnalysis as mda

    warnings.filterwarnings("ignore")
    source = data_file("adk_oplsaa.pdb")
    workdir = args.workdir or tempfile.mkdtemp(prefix="korvalin-first-select-")
    print(f"{len(os.sched_getaffinity(0))} processors; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print(f"{'atoms':>9s} {'selection':28s} {'call':6s} {'korvalin ms':>12s} {'MDAnalysis ms':>14s} {'ratio':>7s}  atoms")
    for copies in args.copies:
        path = source if copies == 1 else tiled_pdb(source, copies, os.path.join(workdir, f"adk_x{copies}.pdb"))
        best: dict[tuple[str, str, str], float] = {}
        counts: dict[tuple[str, str], int] = {}
        atoms = 0
        for _ in range(args.rounds):
            for text in SELECTIONS:
                for side in ("korvalin", "mdanalysis"):
                    if side == "korvalin":
                        s = korvalin.read(path)
                        atoms = s.atom_count
                        call = lambda: s.select(text)  # noqa: E731
                    else:
                        u = mda.Universe(path)
                        call = lambda: u.select_atoms(SELECTIONS[text], periodic=False)  # noqa: E731
                    for which in ("first", "later"):
                        result = []
                        t = seconds(lambda: result.append(call()))
                        key = (text, which, side)
                        best[key] = min(best.get(key, float("inf")), t)
                        counts[(text, side)] = len(result[0])
        for text in SELECTIONS:
            if counts[(text, "korvalin")] != counts[(text, "mdanalysis")]:
                print(f"  counts differ for {text!r}: {counts[(text, 'korvalin')]} and {counts[(text, 'mdanalysis')]}")
            for which in ("first", "later"):
                ours, theirs = best[(text, which, "korvalin")], best[(text, which, "mdanalysis")]
                print(f"{atoms:9d} {text:28s} {which:6s} {ours * 1e3:12.3f} {theirs * 1e3:14.3f} {theirs / ours:6.2f}x"
                      f"  {counts[(text, 'korvalin')]}")
    print(f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
