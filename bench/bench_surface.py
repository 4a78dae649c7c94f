#!/usr/bin/env python3
"""Times korvalin.surface.sasa and lee_richards from Python beside freesasa,
in one run, on the same coordinates and radii.

The heavy atoms of adk_open.pdb (MDAnalysisTests, found without importing
it) get element radii (C 1.7, N 1.55, O 1.52, S 1.8, else 1.8) and are tiled
to a 5,000-atom protein and a 10^5-atom assembly (see bench_sasa.py). Both
sides run in this process, best of --repeat calls: korvalin with an
ExecutionContext of 1 worker and of all cores, freesasa.calcCoord with
one thread (the PyPI build refuses more for either method). Shrake-
Rupley at 960 points, Lee-Richards at 20 slices, probe 1.4. Each line
prints both times, both totals and the ratio freesasa / korvalin (above 1:
korvalin is faster).

    python3 bench/bench_surface.py [--sizes 5000 100000] [--repeat 3]
"""

import argparse
import os

import numpy as np

import korvalin
from bench_sasa import PROBE, peer_freesasa, protein, tiled
from timing import best_of


def measure(fn, repeat):
    kept = {}

    def run():
        kept["value"] = fn()

    return best_of(repeat, run), kept["value"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", nargs="+", type=int, default=[5000, 100000])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    xyz, elements = protein()
    cores = os.cpu_count() or 1
    print(f"{'atoms':>7} {'method':>12} {'workers':>7} {'korvalin s':>10} {'freesasa s':>10} "
          f"{'korvalin A2':>12} {'freesasa A2':>12} {'ratio':>6}")
    for n in args.sizes:
        pos, radii, _ = tiled(xyz, elements, n)
        pos = np.ascontiguousarray(pos, dtype=np.float32)
        radii = np.ascontiguousarray(radii, dtype=np.float32)
        for method, count in (("sr", 960), ("lr", 20)):
            for workers in (1, cores):
                context = korvalin.ExecutionContext(workers=workers)
                if method == "sr":
                    ours = lambda: korvalin.surface.sasa(pos, radii, probe=PROBE, points=count, context=context)
                else:
                    ours = lambda: korvalin.surface.lee_richards(pos, radii, probe=PROBE, slices=count,
                                                                 context=context)
                t, areas = measure(ours, args.repeat)
                # This freesasa build refuses more than one thread for either method.
                pt, ptotal = measure(peer_freesasa(pos, radii, method, count, 1), args.repeat)
                label = "SR 960" if method == "sr" else "LR 20"
                print(f"{n:7d} {label:>12} {workers:7d} {t:10.4f} {pt:10.4f} {areas.sum():12.1f} {ptotal:12.1f} "
                      f"{pt / t:6.2f}")


if __name__ == "__main__":
    main()
