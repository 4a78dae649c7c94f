#!/usr/bin/env python3
"""Times korvalin's spatial searches beside scipy, MDAnalysis, gemmi and freud.

Each operation runs on the same saved point set on both sides in one run;
each side times itself in-process (korvalin inside the `pairs` program, the
peers here), best of --repeat runs, and the ratio peer / korvalin is printed
(above 1: korvalin is faster).

    python3 bench/generate_points.py --out build/bench-points
    python3 bench/bench_pairs.py [--points build/bench-points] [--pairs build/bench/pairs]
        [--sizes 1000000] [--cutoffs 3.5 5 8] [--repeat 3] [--rows ...]

Rows (--rows picks some; all by default):
  build       KdTree build                          vs cKDTree(points)
  cell        cell list + sequential unique search  vs cKDTree.query_pairs(r, output_type="ndarray") and
              (canonical and unsorted)                 self_capped_distance(points, r, method="nsgrid")
  search      pairs_with_order, backend "auto" and  vs cKDTree.query_pairs, self_capped_distance (nsgrid),
              "cell-list", 1 worker and all cores      gemmi NeighborSearch + ContactSearch (at most
                                                       --gemmi-atoms atoms); on all cores freud AABBQuery
                                                       (exclude_ii, all threads)
  visit       the pair-visit engine counting pairs  vs pairs_with_order (same backend)
  query       10^4 query points against every point vs cKDTree.query_ball_point(workers=1 / -1) and
                                                       capped_distance(q, points, r, method="nsgrid")
  count       count_pairs_within                    vs cKDTree.count_neighbors(itself, r)
  periodic    cell search and pairs_with_order in   vs cKDTree(wrapped, boxsize=L).query_pairs and
              cubic and triclinic water boxes, and     self_capped_distance(box=...)
              the contact list in the cubic one
              (the pair-reduce engine's serial road)
  knn         KdTree + 8 nearest                    vs cKDTree.query(points, k=8, workers=1 / -1)
  contacts    the sorted contact list (pair-reduce  vs cKDTree.query_pairs, self_capped_distance (nsgrid),
              engine), and the rows as the engine      gemmi ContactSearch (up to --gemmi-atoms); on all
              hands them over, 1 worker, all cores
                                                       cores freud AABBQuery (exclude_ii, all threads)
  solvated    contacts of 10^5 protein atoms with   vs capped_distance(protein, water, r, nsgrid),
              9 x 10^5 water atoms, 3.5 A, all cores   cKDTree(water).query_ball_point(protein, workers=-1),
                                                       freud AABBQuery(water).query(protein), all threads
  covalent    the covalent-contact pass, 1.9 A      vs self_capped_distance(points, 1.9, nsgrid)
The peer times include building the peer's own index, as ours include ours.
"""

import argparse
import json
import os
import pathlib
import subprocess

import numpy as np
from timing import best_and_result

ROWS = ("build", "cell", "search", "visit", "query", "count", "periodic", "knn", "contacts", "solvated", "covalent")


def korvalin(binary, op, path, repeat, workers=1, cutoff=5.0, cell=None, unsorted=False, k=8, backend="auto",
             queries=None):
    cmd = [binary, "--op", op, "--workers", str(workers), "--repeat", str(repeat), "--cutoff", str(cutoff),
           "--k", str(k), "--backend", backend]
    if queries is not None:
        cmd += ["--queries", str(queries)]
    if cell:
        cmd += ["--cell", *(str(v) for v in cell)]
    if unsorted:
        cmd.append("--unsorted")
    out = subprocess.run(cmd + [str(path)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def row(label, ours, peers):
    parts = [f"{label:<40} korvalin {ours:8.3f} s"]
    for name, seconds in peers:
        parts.append(f"{name} {seconds:8.3f} s (x{seconds / ours:5.2f})")
    print("  ".join(parts), flush=True)


def gemmi_contacts(points, cutoff):
    """NeighborSearch + ContactSearch over one model holding the points."""
    import gemmi

    structure = gemmi.Structure()
    model = gemmi.Model("1")
    chain = gemmi.Chain("A")
    for start in range(0, len(points), 8):
        residue = gemmi.Residue()
        residue.name = "GLY"
        residue.seqid = gemmi.SeqId(start // 8 + 1, " ")
        for x, y, z in points[start:start + 8]:
            atom = gemmi.Atom()
            atom.name = "C"
            atom.element = gemmi.Element("C")
            atom.pos = gemmi.Position(float(x), float(y), float(z))
            residue.add_atom(atom)
        chain.add_residue(residue)
    model.add_chain(chain)
    structure.add_model(model)
    model = structure[0]

    def run():
        ns = gemmi.NeighborSearch(model, structure.cell, cutoff).populate()
        search = gemmi.ContactSearch(cutoff)
        search.ignore = gemmi.ContactSearch.Ignore.Nothing
        return search.find_contacts(ns)

    return run


def solvated_points(points_dir, n):
    """The protein set of n / 10 atoms moved to the centre of the cubic water
    box of n atoms, followed by the first 9 n / 10 water atoms (overlaid, not
    carved out: the densities add up where they meet)."""
    protein = np.load(points_dir / f"protein-{n // 10}.npy")
    water_path = points_dir / f"water-ortho-{n}.npy"
    edge = json.loads(water_path.with_suffix(".json").read_text())["cell"][0]
    water = np.mod(np.load(water_path)[: n - len(protein)], edge)
    protein = protein - protein.mean(axis=0) + edge / 2
    path = points_dir / f"solvated-{n}.npy"
    both = np.concatenate([protein, water]).astype(np.float32)
    np.save(path, both)
    return path, both, len(protein)


def freud_cross(targets, queries, cutoff, threads):
    import freud

    freud.parallel.set_num_threads(threads)
    low = np.minimum(targets.min(axis=0), queries.min(axis=0))
    edge = float((np.maximum(targets.max(axis=0), queries.max(axis=0)) - low).max()) + 4 * cutoff
    shift = -low - edge / 2 + 2 * cutoff
    box = freud.box.Box.cube(edge)
    t = (targets + shift).astype(np.float32)
    q = (queries + shift).astype(np.float32)

    def run():
        return freud.locality.AABBQuery(box, t).query(q, dict(r_max=cutoff)).toNeighborList()

    return run


def freud_pairs(points, cutoff, threads):
    import freud

    freud.parallel.set_num_threads(threads)
    low = points.min(axis=0)
    edge = float((points.max(axis=0) - low).max()) + 4 * cutoff
    centred = (points - low - edge / 2 + 2 * cutoff).astype(np.float32)
    # freud queries periodic boxes only: one wide enough that no image of
    # an atom comes within the cutoff of another.
    box = freud.box.Box.cube(edge)

    def run():
        query = freud.locality.AABBQuery(box, centred)
        return query.query(centred, dict(r_max=cutoff, exclude_ii=True)).toNeighborList()

    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", default="build/bench-points")
    parser.add_argument("--pairs", default="build/bench/pairs")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000])
    parser.add_argument("--cutoffs", type=float, nargs="+", default=[3.5, 5.0, 8.0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rows", nargs="+", choices=ROWS, default=list(ROWS))
    parser.add_argument("--skip-mdanalysis", action="store_true")
    parser.add_argument("--gemmi-atoms", type=int, default=100_000,
                        help="gemmi runs only up to this many atoms (its contact list is Python objects)")
    parser.add_argument("--wide-cutoff-atoms", type=int, default=200_000,
                        help="above this many atoms, cutoffs over 5 A are skipped (the peers' pair lists outgrow memory)")
    args = parser.parse_args()

    from scipy.spatial import cKDTree

    capped = self_capped = None
    if not args.skip_mdanalysis:
        from MDAnalysis.lib.distances import capped_distance as capped
        from MDAnalysis.lib.distances import self_capped_distance as self_capped

    cores = os.cpu_count()
    points_dir = pathlib.Path(args.points)
    print(f"cores: {cores}; repeat {args.repeat}; times are best of the repeats")
    for n in args.sizes:
        protein = points_dir / f"protein-{n}.npy"
        p = np.load(protein)
        print(f"\n== {n} atoms")
        cutoffs = [c for c in args.cutoffs if c <= 5.0 or n <= args.wide_cutoff_atoms]
        if len(cutoffs) < len(args.cutoffs):
            print(f"(cutoffs above 5 A skipped at {n} atoms: see --wide-cutoff-atoms)")

        if "build" in args.rows:
            r = korvalin(args.pairs, "kd-build", protein, args.repeat)
            t, _ = best_and_result(args.repeat, lambda: cKDTree(p))
            row("kd-build protein", r["total_s"], [("cKDTree", t)])

        for cutoff in cutoffs:
            peers = []
            found = None
            if {"cell", "search"} & set(args.rows):
                t, found = best_and_result(args.repeat, lambda: cKDTree(p).query_pairs(cutoff, output_type="ndarray"))
                peers.append(("cKDTree", t))
                if self_capped:
                    t, _ = best_and_result(args.repeat, lambda: self_capped(p, cutoff, method="nsgrid"))
                    peers.append(("nsgrid", t))
            if "cell" in args.rows:
                for unsorted in (False, True):
                    r = korvalin(args.pairs, "cell-pairs", protein, args.repeat, cutoff=cutoff, unsorted=unsorted)
                    row(f"cell protein r={cutoff:g} {'unsorted' if unsorted else 'canonical'}", r["total_s"], peers)
            if "search" in args.rows:
                one_peers = list(peers)
                if n <= args.gemmi_atoms:
                    t, _ = best_and_result(args.repeat, gemmi_contacts(p, cutoff))
                    one_peers.append(("gemmi", t))
                t_all, _ = best_and_result(args.repeat, freud_pairs(p, cutoff, cores))
                for backend in ("auto", "cell-list"):
                    one = korvalin(args.pairs, "search", protein, args.repeat, cutoff=cutoff, backend=backend)
                    row(f"search protein r={cutoff:g} {backend} 1 worker", one["total_s"], one_peers)
                    many = korvalin(args.pairs, "search", protein, args.repeat, workers=cores, cutoff=cutoff,
                                    backend=backend)
                    row(f"search protein r={cutoff:g} {backend} {cores} workers", many["total_s"],
                        [("freud", t_all), ("korvalin-1", one["total_s"])])
                    print(f"{'':40} pairs: korvalin {one['count']}, cKDTree {len(found)}; "
                          f"speed-up on {cores} workers x{one['total_s'] / many['total_s']:.2f}")
            if "visit" in args.rows:
                for backend in ("auto", "cell-list"):
                    visit = korvalin(args.pairs, "visit-count", protein, args.repeat, cutoff=cutoff, backend=backend)
                    search = korvalin(args.pairs, "search", protein, args.repeat, cutoff=cutoff, backend=backend)
                    row(f"visit-count protein r={cutoff:g} {backend}", visit["total_s"],
                        [("pairs_with_order", search["total_s"])])
            if "query" in args.rows:
                stride = max(1, n // 10_000)
                q = p[::stride][:10_000]
                for workers, peer_workers in ((1, 1), (cores, -1)):
                    r = korvalin(args.pairs, "query", protein, args.repeat, workers=workers, cutoff=cutoff)
                    peers_q = []
                    t, _ = best_and_result(args.repeat, lambda: cKDTree(p).query_ball_point(q, cutoff, workers=peer_workers))
                    peers_q.append(("query_ball_point", t))
                    if capped and workers == 1:
                        t, _ = best_and_result(args.repeat, lambda: capped(q, p, cutoff, method="nsgrid"))
                        peers_q.append(("nsgrid", t))
                    row(f"query 10^4 r={cutoff:g} workers={workers}", r["total_s"], peers_q)
            if "count" in args.rows:
                for workers in (1, cores):
                    r = korvalin(args.pairs, "count", protein, args.repeat, workers=workers, cutoff=cutoff)
                    t, _ = best_and_result(args.repeat, lambda: cKDTree(p).count_neighbors(cKDTree(p), cutoff))
                    row(f"count protein r={cutoff:g} workers={workers}", r["total_s"], [("count_neighbors", t)])

        if "periodic" in args.rows:
            for label in ("ortho", "tric"):
                path = points_dir / f"water-{label}-{n}.npy"
                cell = json.loads(path.with_suffix(".json").read_text())["cell"]
                w = np.load(path)
                for cutoff in cutoffs:
                    peers = []
                    if label == "ortho":
                        edge = cell[0]
                        wrapped = np.mod(w, edge).astype(np.float64)
                        wrapped[wrapped >= edge] = 0.0
                        t, _ = best_and_result(
                            args.repeat, lambda: cKDTree(wrapped, boxsize=edge).query_pairs(cutoff, output_type="ndarray"))
                        peers.append(("cKDTree", t))
                    if self_capped:
                        box = np.array(cell, dtype=np.float32)
                        t, _ = best_and_result(args.repeat, lambda: self_capped(w, cutoff, box=box, method="nsgrid"))
                        peers.append(("nsgrid", t))
                    for unsorted in (False, True):
                        r = korvalin(args.pairs, "cell-pairs", path, args.repeat, cutoff=cutoff, cell=cell,
                                     unsorted=unsorted)
                        row(f"cell {label} r={cutoff:g} {'unsorted' if unsorted else 'canonical'}", r["total_s"], peers)
                    for backend in ("auto", "cell-list"):
                        r = korvalin(args.pairs, "search", path, args.repeat, cutoff=cutoff, cell=cell, backend=backend)
                        row(f"search {label} r={cutoff:g} {backend}", r["total_s"], peers)
                    if label == "ortho":
                        r = korvalin(args.pairs, "contacts", path, args.repeat, cutoff=cutoff, cell=cell)
                        row(f"contacts {label} r={cutoff:g} (serial road)", r["total_s"], peers)

        if "contacts" in args.rows:
            cutoff = 5.0
            peers = []
            t, found = best_and_result(args.repeat, lambda: cKDTree(p).query_pairs(cutoff, output_type="ndarray"))
            peers.append(("query_pairs", t))
            del found
            if self_capped:
                t, _ = best_and_result(args.repeat, lambda: self_capped(p, cutoff, method="nsgrid"))
                peers.append(("nsgrid", t))
            if n <= args.gemmi_atoms:
                t, _ = best_and_result(args.repeat, gemmi_contacts(p, cutoff))
                peers.append(("gemmi", t))
            one = korvalin(args.pairs, "contacts", protein, args.repeat, cutoff=cutoff)
            row(f"contacts protein r={cutoff:g} 1 worker", one["total_s"], peers)
            raw = korvalin(args.pairs, "contacts-unsorted", protein, args.repeat, cutoff=cutoff)
            row(f"contacts protein r={cutoff:g} unsorted 1 worker", raw["total_s"], peers)
            t_all, _ = best_and_result(args.repeat, freud_pairs(p, cutoff, cores))
            many = korvalin(args.pairs, "contacts", protein, args.repeat, workers=cores, cutoff=cutoff)
            row(f"contacts protein r={cutoff:g} {cores} workers", many["total_s"],
                [("freud", t_all), ("korvalin-1", one["total_s"])])
            raw_many = korvalin(args.pairs, "contacts-unsorted", protein, args.repeat, workers=cores, cutoff=cutoff)
            row(f"contacts protein r={cutoff:g} unsorted {cores} workers", raw_many["total_s"],
                [("freud", t_all), ("korvalin-1", raw["total_s"])])
            print(f"{'':40} contacts {one['count']}; speed-up on {cores} workers "
                  f"x{one['total_s'] / many['total_s']:.2f} (target {0.6 * min(cores, 8):.1f})")

        if "solvated" in args.rows and n >= 10:
            cutoff = 3.5
            path, both, split = solvated_points(points_dir, n)
            prot, water = both[:split], both[split:]
            peers = []
            if capped:
                t, _ = best_and_result(args.repeat, lambda: capped(prot, water, cutoff, method="nsgrid"))
                peers.append(("capped_distance", t))
            t, _ = best_and_result(args.repeat, lambda: cKDTree(water).query_ball_point(prot, cutoff, workers=-1))
            peers.append(("query_ball_point", t))
            t, _ = best_and_result(args.repeat, freud_cross(water, prot, cutoff, cores))
            peers.append(("freud", t))
            r = korvalin(args.pairs, "contacts-cross", path, args.repeat, workers=cores, cutoff=cutoff, queries=split)
            row(f"solvated {split}x{n - split} r={cutoff:g} {cores} workers", r["total_s"], peers)

        if "covalent" in args.rows:
            peers = []
            if self_capped:
                t, _ = best_and_result(args.repeat, lambda: self_capped(p, 1.9, method="nsgrid"))
                peers.append(("self_capped_distance", t))
            for workers in (1, cores):
                r = korvalin(args.pairs, "covalent", protein, args.repeat, workers=workers, cutoff=1.9)
                row(f"covalent r=1.9 workers={workers}", r["total_s"], peers)

        if "knn" in args.rows:
            for workers, peer_workers in ((1, 1), (cores, -1)):
                r = korvalin(args.pairs, "knn", protein, args.repeat, workers=workers)
                t, _ = best_and_result(args.repeat, lambda: cKDTree(p).query(p, k=8, workers=peer_workers))
                row(f"knn k=8 workers={workers}", r["total_s"], [("cKDTree", t)])


if __name__ == "__main__":
    main()
