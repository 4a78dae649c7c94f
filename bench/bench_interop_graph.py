#!/usr/bin/env python3
"""Molecular graph edges: `korvalin.interop.graph` beside scipy's cKDTree.

    python3 bench/bench_interop_graph.py [--atoms 1000000] [--repeat 3] [--workdir DIR]

On a generated model of --atoms atoms (bench_select's protein, water and heme
lattice, written as mmCIF once and read without perception; loading is
untimed), in one process and one run:

- `interop.graph(nodes="atoms", edges="radius", cutoff=5, direction="undirected")`
  beside `cKDTree(x).query_pairs(5.0, output_type="ndarray")` plus the NumPy
  sort of the pairs into the same (source, target) order and the int64
  (2, edges) edge index;
- `interop.graph(edges="k_nearest", neighbors=16, direction="directed")`
  beside `cKDTree(x).query(x, k=17, workers=...)` (each point's own slot
  included, dropped by korvalin).

The tree build is timed on both sides. korvalin runs with one worker
(`ExecutionContext(workers=1)`) and with every core; scipy's query runs with
workers=1 and workers=-1 beside them (query_pairs has no worker setting).
Each figure is the best of --repeat calls; ratios are scipy / korvalin
(above 1: korvalin is faster).
"""

import argparse
import os
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_select import generated_files  # noqa: E402
from timing import best_of  # noqa: E402


def scipy_radius(x, cutoff):
    from scipy.spatial import cKDTree

    pairs = cKDTree(x).query_pairs(cutoff, output_type="ndarray")
    order = np.lexsort((pairs[:, 1], pairs[:, 0]))
    return np.ascontiguousarray(pairs[order].T.astype(np.int64))


def scipy_knn(x, k, workers):
    from scipy.spatial import cKDTree

    return cKDTree(x).query(x, k=k + 1, workers=workers)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()

    import korvalin
    from korvalin import interop

    cif, _ = generated_files(args.atoms, args.workdir, "bench_graph_")
    structure = korvalin.read(cif, options=korvalin.ReadOptions(perceive=False))
    x = np.asarray(structure.coordinates, dtype=np.float32)
    print(f"{structure.atom_count} atoms; {os.cpu_count()} cores")

    contexts = {"1 worker": korvalin.ExecutionContext(workers=1), "all cores": korvalin.ExecutionContext()}
    scipy_workers = {"1 worker": 1, "all cores": -1}

    radius = lambda ctx: interop.graph(structure, nodes="atoms", edges="radius", direction="undirected",
                                       cutoff=5.0, context=ctx)
    edges = radius(contexts["all cores"]).edge_index
    reference = scipy_radius(x, 5.0)
    print(f"radius 5 A: {edges.shape[1]} edges (scipy {reference.shape[1]}), "
          f"same pairs: {np.array_equal(edges, reference)}")
    peer = best_of(args.repeat, lambda: scipy_radius(x, 5.0))
    for label, ctx in contexts.items():
        ours = best_of(args.repeat, lambda: radius(ctx))
        print(f"  {label}: korvalin {ours * 1e3:.0f} ms, scipy query_pairs + sort {peer * 1e3:.0f} ms, "
              f"ratio {peer / ours:.2f}x")

    knn = lambda ctx: interop.graph(structure, nodes="atoms", edges="k_nearest", neighbors=16,
                                    direction="directed", context=ctx)
    print(f"k-nearest 16: {knn(contexts['all cores']).edge_count} edges")
    for label, ctx in contexts.items():
        ours = best_of(args.repeat, lambda: knn(ctx))
        peer = best_of(args.repeat, lambda: scipy_knn(x, 16, scipy_workers[label]))
        print(f"  {label}: korvalin {ours * 1e3:.0f} ms, scipy query(k=17, workers={scipy_workers[label]}) "
              f"{peer * 1e3:.0f} ms, ratio {peer / ours:.2f}x")


if __name__ == "__main__":
    main()
