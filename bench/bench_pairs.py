#!/usr/bin/env python3
"""Times korvalin's spatial backends beside scipy's cKDTree and MDAnalysis.

Each operation runs on the same saved point set on both sides in one run;
each side times itself in-process (korvalin inside the `pairs` program, the
peers here), best of --repeat runs, and the ratio peer / korvalin is printed
(above 1: korvalin is faster).

    python3 bench/generate_points.py --out build/bench-points
    python3 bench/bench_pairs.py [--points build/bench-points] [--pairs build/bench/pairs]
        [--sizes 1000000] [--cutoffs 2 5 8] [--repeat 3]

Rows:
  kd-build      KdTree build              vs cKDTree(points)
  pairs         cell list + unique search vs cKDTree(points).query_pairs(r, output_type="ndarray")
                (canonical and unsorted)  and self_capped_distance(points, r, method="nsgrid")
  pairs-ortho   the same, periodic cubic  vs cKDTree(wrapped, boxsize=L) and self_capped_distance(box=...)
  pairs-tric    the same, triclinic       vs self_capped_distance(box=...)
  knn           KdTree + 8 nearest        vs cKDTree(points).query(points, k=8, workers=1 / -1)
The peer times include building the peer's own index, as ours include ours.
"""

import argparse
import json
import os
import pathlib
import subprocess
import time

import numpy as np


def best(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def korvalin(binary, op, path, repeat, workers=1, cutoff=5.0, cell=None, unsorted=False, k=8):
    cmd = [binary, "--op", op, "--workers", str(workers), "--repeat", str(repeat), "--cutoff", str(cutoff),
           "--k", str(k)]
    if cell:
        cmd += ["--cell", *(str(v) for v in cell)]
    if unsorted:
        cmd.append("--unsorted")
    out = subprocess.run(cmd + [str(path)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def row(label, ours, peers):
    parts = [f"{label:<34} korvalin {ours:8.3f} s"]
    for name, seconds in peers:
        parts.append(f"{name} {seconds:8.3f} s (x{seconds / ours:5.2f})")
    print("  ".join(parts), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", default="build/bench-points")
    parser.add_argument("--pairs", default="build/bench/pairs")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000])
    parser.add_argument("--cutoffs", type=float, nargs="+", default=[2.0, 5.0, 8.0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-mdanalysis", action="store_true")
    parser.add_argument("--wide-cutoff-atoms", type=int, default=200_000,
                        help="above this many atoms, cutoffs over 5 A are skipped (the peers' pair lists outgrow memory)")
    args = parser.parse_args()

    from scipy.spatial import cKDTree

    capped = None
    if not args.skip_mdanalysis:
        from MDAnalysis.lib.distances import self_capped_distance as capped

    points_dir = pathlib.Path(args.points)
    print(f"cores: {os.cpu_count()}; repeat {args.repeat}; times are best of the repeats")
    for n in args.sizes:
        protein = points_dir / f"protein-{n}.npy"
        ortho = points_dir / f"water-ortho-{n}.npy"
        tric = points_dir / f"water-tric-{n}.npy"
        p = np.load(protein)
        print(f"\n== {n} atoms")

        r = korvalin(args.pairs, "kd-build", protein, args.repeat)
        t, _ = best(lambda: cKDTree(p), args.repeat)
        row("kd-build protein", r["total_s"], [("cKDTree", t)])

        cutoffs = [c for c in args.cutoffs if c <= 5.0 or n <= args.wide_cutoff_atoms]
        if len(cutoffs) < len(args.cutoffs):
            print(f"(cutoffs above 5 A skipped at {n} atoms: see --wide-cutoff-atoms)")
        for cutoff in cutoffs:
            sorted_ = korvalin(args.pairs, "cell-pairs", protein, args.repeat, cutoff=cutoff)
            unsorted = korvalin(args.pairs, "cell-pairs", protein, args.repeat, cutoff=cutoff, unsorted=True)
            peers = []
            t, found = best(lambda: cKDTree(p).query_pairs(cutoff, output_type="ndarray"), args.repeat)
            peers.append(("cKDTree", t))
            if capped:
                t, _ = best(lambda: capped(p, cutoff, method="nsgrid"), args.repeat)
                peers.append(("nsgrid", t))
            row(f"pairs protein r={cutoff:g} canonical", sorted_["total_s"], peers)
            row(f"pairs protein r={cutoff:g} unsorted", unsorted["total_s"], peers)
            print(f"{'':34} pairs: korvalin {sorted_['count']}, cKDTree {len(found)}")

        for label, path in (("ortho", ortho), ("tric", tric)):
            cell = json.loads(path.with_suffix(".json").read_text())["cell"]
            w = np.load(path)
            for cutoff in cutoffs:
                sorted_ = korvalin(args.pairs, "cell-pairs", path, args.repeat, cutoff=cutoff, cell=cell)
                unsorted = korvalin(args.pairs, "cell-pairs", path, args.repeat, cutoff=cutoff, cell=cell,
                                    unsorted=True)
                peers = []
                if label == "ortho":
                    edge = cell[0]
                    wrapped = np.mod(w, edge).astype(np.float64)
                    wrapped[wrapped >= edge] = 0.0
                    t, _ = best(lambda: cKDTree(wrapped, boxsize=edge).query_pairs(cutoff, output_type="ndarray"),
                                args.repeat)
                    peers.append(("cKDTree", t))
                if capped:
                    box = np.array(cell, dtype=np.float32)
                    t, _ = best(lambda: capped(w, cutoff, box=box, method="nsgrid"), args.repeat)
                    peers.append(("nsgrid", t))
                row(f"pairs-{label} r={cutoff:g} canonical", sorted_["total_s"], peers)
                row(f"pairs-{label} r={cutoff:g} unsorted", unsorted["total_s"], peers)

        cores = os.cpu_count()
        for workers, peer_workers in ((1, 1), (cores, -1)):
            r = korvalin(args.pairs, "knn", protein, args.repeat, workers=workers)
            t, _ = best(lambda: cKDTree(p).query(p, k=8, workers=peer_workers), args.repeat)
            row(f"knn k=8 workers={workers}", r["total_s"], [("cKDTree", t)])


if __name__ == "__main__":
    main()
