#!/usr/bin/env python3
"""The default context beside one worker, on every file and a few analyses.

    taskset -c 8-11 python3 bench/bench_default_floor.py [--rounds 15] [--burst-ms 3]
        [--data DIR] [--sections traj structures analyses] [--floor 0.95]
        [--max-megabytes M]

Times each call with the default context (`context` left out) and with
`ExecutionContext(workers=1)` in one process:

- traj: `korvalin.trajectory.read(path)` on every trajectory file of the
  MDAnalysisTests data that it reads (DCD, XTC, TRR, NetCDF, H5MD, GSD,
  LAMMPS, TRZ, XYZ, multi-frame GRO and the other formats it knows);
- structures: `korvalin.read(path)` on every structure file of that folder
  (PDB, PQR, PDBQT, mmCIF, GRO, MMTF, mol2, SDF, plain or gzip);
- analyses: SASA (`analysis.sasa`), atom contacts, neighbour pairs,
  `Structure.select` (a macro and a distance query) and `trajectory.rmsd`
  on a small structure (adk_open.pdb, 3,341 atoms) and a large one (39
  copies side by side, 130,299 atoms).

The two sides take turns, the first side changing every round, so that a
change in the machine's load meets both; each turn is a burst of calls of
about --burst-ms milliseconds (at least one call), and each side keeps its
best call of every round, over --rounds rounds (fewer, at least three, where
they would take more than --case-seconds). Prints one line per case: the
best times, the default context's speed over one worker's from them, and the
median over the rounds of the same ratio within each round (which a burst of
load in one side's turn moves less). A case where either figure is under
--floor is measured again, three times longer, and listed at the end when
both figures stay under it. The load average is printed before and after.
DSSP takes no context (it runs on the calling thread).
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import korvalin  # noqa: E402
from bench_corpus import corpus, default_data_dir  # noqa: E402

TRAJ_SUFFIXES = (".dcd", ".xtc", ".trr", ".nc", ".ncdf", ".h5md", ".gsd", ".lammpstrj", ".dump", ".trz",
                 ".trj", ".mdcrd", ".crd", ".xyz", ".tng", ".gro", ".inpcrd", ".rst7", ".ncrst", ".arc")
STRUCTURE_SUFFIXES = (".pdb", ".ent", ".pqr", ".pdbqt", ".cif", ".mmcif", ".pdbx", ".gro", ".mmtf", ".mol2",
                      ".sdf")


def load() -> str:
    return " ".join(f"{v:.1f}" for v in os.getloadavg())


def data_folder() -> str:
    folder = default_data_dir()
    if folder is None:
        raise SystemExit("MDAnalysisTests is not installed; pass --data DIR")
    return folder


def files_with(folder: str, suffixes: tuple[str, ...]) -> list[str]:
    """The files of the folder with these suffixes (also under .gz), smallest first."""
    return sorted(corpus(folder, suffixes), key=os.path.getsize)


def taking_turns(rounds: int, burst_seconds: float, sides: dict, budget_seconds: float) -> tuple[dict, list]:
    """The best time, in seconds, of each side's call, and each round's best
    of each: the sides take turns in bursts of about `burst_seconds`, the
    first side changing every round; fewer rounds (at least three) where they
    would take over `budget_seconds`."""
    names = list(sides)
    first = {}
    for name in names:  # one untimed call each, which also sizes the bursts
        start = time.perf_counter()
        sides[name]()
        first[name] = time.perf_counter() - start
    burst = {name: max(1, int(burst_seconds / max(first[name], 1e-7))) for name in names}
    per_round = sum(first[name] * burst[name] for name in names)
    rounds = max(3, min(rounds, int(budget_seconds / max(per_round, 1e-9))))
    each = []
    for r in range(rounds):
        this = {name: float("inf") for name in names}
        for name in names[r % len(names):] + names[: r % len(names)]:
            call = sides[name]
            for _ in range(burst[name]):
                start = time.perf_counter()
                call()
                this[name] = min(this[name], time.perf_counter() - start)
        each.append(this)
    best = {name: min(r[name] for r in each) for name in names}
    return best, each


class Cases:
    """Collects the cases: a name, a size and the call with a given context."""

    def __init__(self) -> None:
        self.cases: list[tuple[str, str, object]] = []

    def add(self, section: str, name: str, call) -> None:
        self.cases.append((section, name, call))


def quietly(read, path: str, **options):
    """read(path, **options) with its warnings silenced."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return read(path, **options)


def file_cases(cases: Cases, section: str, paths, read, accepts, label) -> None:
    """A case for every file `read` reads and `accepts` (a refused file is not a case)."""
    for path in paths:
        try:
            if not accepts(quietly(read, path)):
                continue
        except Exception:  # noqa: BLE001 - a file it does not read (or a topology) is not a case
            continue
        cases.add(section, f"{label(path)} {os.path.getsize(path) / 1e6:.3f} MB",
                  lambda context, path=path: quietly(read, path, context=context))


def trajectory_cases(cases: Cases, folder: str, max_bytes: float) -> None:
    paths = [p for p in files_with(folder, TRAJ_SUFFIXES) if os.path.getsize(p) <= max_bytes]
    file_cases(cases, "traj", paths, korvalin.trajectory.read, lambda t: t.n_frames >= 2, os.path.basename)


def structure_cases(cases: Cases, folder: str, max_bytes: float) -> None:
    paths = [p for p in files_with(folder, STRUCTURE_SUFFIXES) if os.path.getsize(p) <= max_bytes]
    file_cases(cases, "structures", paths, korvalin.read, lambda s: True, lambda p: os.path.relpath(p, folder))


def analysis_cases(cases: Cases, folder: str, workdir: str) -> None:
    from bench_first_select import tiled_pdb

    source = os.path.join(folder, "adk_open.pdb")
    large = tiled_pdb(source, 39, os.path.join(workdir, "adk_x39.pdb"))
    dcd = os.path.join(folder, "adk_dims.dcd")
    positions = korvalin.trajectory.read(dcd).positions if os.path.exists(dcd) else None
    for label, path in (("small", source), ("large", large)):
        structure = korvalin.read(path)
        n = structure.atom_count
        xyz = np.ascontiguousarray(structure.coordinates, dtype=np.float32)
        tag = f"{label} ({n} atoms)"
        cases.add("analyses", f"sasa {tag}", lambda c, s=structure: korvalin.analysis.sasa(s, context=c))
        cases.add("analyses", f"atom_contacts 4 A {tag}",
                  lambda c, s=structure: korvalin.analysis.atom_contacts(s, 4.0, context=c))
        cases.add("analyses", f"neighbor_pairs 6 A {tag}",
                  lambda c, x=xyz: korvalin.spatial.neighbor_pairs(x, 6.0, context=c))
        for query in ("protein and name CA", "within 5 of resname LYS"):
            cases.add("analyses", f"select '{query}' {tag}",
                      lambda c, s=structure, q=query: s.select(q, context=c))
        if positions is not None:  # adk_dims' frames, over the 39 copies for the large case
            frames = positions if label == "small" else np.ascontiguousarray(np.tile(positions, (1, 39, 1)))
            cases.add("analyses", f"trajectory.rmsd {frames.shape[0]} frames x {frames.shape[1]} atoms",
                      lambda c, f=frames: korvalin.trajectory.rmsd(f, context=c))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--burst-ms", type=float, default=3.0)
    parser.add_argument("--data", default=None)
    parser.add_argument("--sections", nargs="+", choices=("traj", "structures", "analyses"),
                        default=["traj", "structures", "analyses"])
    parser.add_argument("--floor", type=float, default=0.95)
    parser.add_argument("--max-megabytes", type=float, default=float("inf"))
    parser.add_argument("--case-seconds", type=float, default=10.0, help="time budget of one measurement")
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()
    folder = args.data or data_folder()
    import tempfile

    workdir = args.workdir or tempfile.mkdtemp(prefix="korvalin-floor-")
    max_bytes = args.max_megabytes * 1e6
    cases = Cases()
    if "traj" in args.sections:
        trajectory_cases(cases, folder, max_bytes)
    if "structures" in args.sections:
        structure_cases(cases, folder, max_bytes)
    if "analyses" in args.sections:
        analysis_cases(cases, folder, workdir)

    one = korvalin.ExecutionContext(workers=1)
    print(f"processors {len(os.sched_getaffinity(0))}; load average {load()}; {len(cases.cases)} cases")
    print(f"{'section':10s} {'case':60s} {'1 worker ms':>12s} {'default ms':>11s} {'default/1w':>11s}"
          f" {'median':>9s}")
    under = []

    def measure(call, scale):
        best, each = taking_turns(scale * args.rounds, args.burst_ms / 1e3,
                                  {"one": lambda: call(one), "default": lambda: call(None)}, scale * args.case_seconds)
        paired = statistics.median(r["one"] / r["default"] for r in each)
        return best["one"], best["default"], paired

    ratios = {}
    for section, name, call in cases.cases:
        alone, shared, paired = measure(call, 1)
        mark = ""
        if min(alone / shared, paired) < args.floor:
            mark = f"  (first measurement {alone / shared:.2f}x, {paired:.2f}x)"
            alone, shared, paired = measure(call, 3)
            if max(alone / shared, paired) < args.floor:
                under.append((section, name, alone / shared, paired))
        ratio = alone / shared
        ratios.setdefault(section, []).append(max(ratio, paired))
        print(f"{section:10s} {name[:60]:60s} {alone * 1e3:12.3f} {shared * 1e3:11.3f} {ratio:10.2f}x"
              f" {paired:8.2f}x{mark}", flush=True)
    for section, values in ratios.items():
        values = sorted(values)
        print(f"{section}: {len(values)} cases, lowest {values[0]:.2f}x, median {values[len(values) // 2]:.2f}x")
    print(f"under {args.floor:.2f}x after a second measurement: {len(under)}")
    for section, name, ratio, paired in under:
        print(f"  {section} {name} {ratio:.2f}x (median of the rounds {paired:.2f}x)")
    print(f"load average {load()}")
    if args.workdir is None:
        import shutil

        shutil.rmtree(workdir)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
