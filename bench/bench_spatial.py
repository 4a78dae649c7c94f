#!/usr/bin/env python3
"""Times korvalin.spatial and korvalin.geometry from Python beside the peers
a user would call instead, in one process and one run.

- `spatial.neighbor_pairs` (5 angstrom) beside scipy `cKDTree(x).query_pairs`
  (ndarray output) plus the pair distances, and gemmi
  `NeighborSearch(...).populate()` plus `ContactSearch.find_contacts` (nothing
  ignored), on every atom of adk_open.pdb (MDAnalysisTests, found without
  importing it) copied on a cubic lattice 3 angstroms wider than the protein
  up to 10^5 and 10^6 atoms;
- `spatial.knn` (k = 16, each point's own slot included) beside
  `cKDTree(x).query(x, k=16, workers=-1)`, tree build included on both sides;
- `geometry.distance_matrix(condensed=True)` of 2 x 10^4 positions beside
  scipy `pdist`;
- `geometry.superpose` and `rmsd_after_fit` over 10^4 pairs of 1,000 atoms
  and one pair of 10^6 atoms beside MDAnalysis `align.rotation_matrix`
  (given centred float64 copies, the centring timed with it).

- `spatial.neighbor_pairs` at 4.5 and 8 angstroms beside `cKDTree(x)` plus
  `query_pairs(r, output_type="ndarray")` on a solvated MD system as it is
  (--solvated, default adk_oplsaa.pdb of MDAnalysisTests: 47,681 atoms,
  protein in water), checking that both find the same pairs: the pairs only
  one side finds must lie within float32 rounding of the cutoff (korvalin sums
  the squared distance in single precision, cKDTree in double).

korvalin runs with one worker (`ExecutionContext(workers=1)`) and with all
cores; the peers run as they do by default. Each figure is the best of
--repeat calls, the two sides taking turns; ratios are peer / korvalin (above
1: korvalin is faster).

    python3 bench/bench_spatial.py [--sizes 100000 1000000] [--repeat 3]
        [--matrix 20000] [--skip-gemmi] [--solvated FILE] [--solvated-cutoffs 4.5 8]
        [--only-solvated]
"""

import argparse
import os
import pathlib

import numpy as np

import korvalin
from timing import best_of
import mdadata


def data_file(name: str) -> pathlib.Path:
    return pathlib.Path(mdadata.require_data_dir()) / name


def protein(name: str = "adk_open.pdb") -> np.ndarray:
    path = data_file(name)
    rows = [[float(line[k:k + 8]) for k in (30, 38, 46)]
            for line in path.read_text().splitlines() if line.startswith(("ATOM", "HETATM"))]
    return np.array(rows, dtype=np.float32)


def tiled(xyz: np.ndarray, n: int) -> np.ndarray:
    lo, hi = xyz.min(axis=0), xyz.max(axis=0)
    step = float((hi - lo).max()) + 3.0
    copies = -(-n // len(xyz))
    side = int(np.ceil(copies ** (1 / 3)))
    blocks = [xyz - lo + np.array([k % side, (k // side) % side, k // (side * side)], np.float32) * step
              for k in range(copies)]
    return np.ascontiguousarray(np.concatenate(blocks)[:n], dtype=np.float32)


def gemmi_model(xyz: np.ndarray):
    import gemmi

    structure = gemmi.Structure()
    model = gemmi.Model("1")
    per_chain = 9999 * 10
    for start in range(0, len(xyz), per_chain):
        chain = gemmi.Chain(f"C{start // per_chain}")
        rows = xyz[start:start + per_chain]
        for r0 in range(0, len(rows), 10):
            residue = gemmi.Residue()
            residue.name = "ALA"
            residue.seqid = gemmi.SeqId(r0 // 10 + 1, " ")
            for p in rows[r0:r0 + 10]:
                atom = gemmi.Atom()
                atom.name = "C"
                atom.element = gemmi.Element("C")
                atom.pos = gemmi.Position(float(p[0]), float(p[1]), float(p[2]))
                residue.add_atom(atom)
            chain.add_residue(residue)
        model.add_chain(chain)
    structure.add_model(model)
    structure.setup_entities()
    return gemmi, structure


def line(title: str, ours: dict, peers: dict) -> None:
    ours_text = ", ".join(f"{k} {v * 1e3:.1f} ms" for k, v in ours.items())
    peer_text = ", ".join(f"{k} {v * 1e3:.1f} ms ({v / min(ours.values()):.2f}x of best, "
                          f"{v / ours['1 worker']:.2f}x of 1 worker)" for k, v in peers.items())
    print(f"{title}: korvalin {ours_text}; {peer_text}", flush=True)


def solvated(path: str, cutoffs: list[float], repeat: int, one) -> None:
    """neighbor_pairs at one worker beside cKDTree build + query_pairs on one MD system."""
    from scipy.spatial import cKDTree

    path = path if os.path.exists(path) else str(data_file(path))
    xyz = np.ascontiguousarray(korvalin.read(path, options=korvalin.ReadOptions(perceive=False)).coordinates)
    load = os.getloadavg()
    print(f"solvated system {os.path.basename(path)}: {len(xyz)} atoms; load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}", flush=True)
    for r in cutoffs:
        ours = theirs = float("inf")
        for _ in range(repeat):
            ours = min(ours, best_of(1, lambda: korvalin.spatial.neighbor_pairs(xyz, r, context=one)))
            theirs = min(theirs, best_of(1, lambda: cKDTree(xyz).query_pairs(r, output_type="ndarray")))
        first, second, _ = korvalin.spatial.neighbor_pairs(xyz, r, context=one)
        peer = cKDTree(xyz).query_pairs(r, output_type="ndarray")
        mine = set(zip(first.tolist(), second.tolist()))
        only = mine.symmetric_difference(map(tuple, np.sort(peer, axis=1).tolist()))
        d64 = [float(np.linalg.norm(xyz[i].astype(np.float64) - xyz[j].astype(np.float64))) for i, j in only]
        rounding = all(abs(d - r) <= 1e-6 * r for d in d64)
        print(f"neighbor_pairs {r} A, 1 worker: {len(mine)} pairs, korvalin {ours * 1e3:.1f} ms, cKDTree build + "
              f"query_pairs {theirs * 1e3:.1f} ms ({len(peer)} pairs): {theirs / ours:.2f}x; pairs on one side only: "
              f"{len(only)}{' (all within float32 rounding of the cutoff)' if rounding else ' (NOT ROUNDING)'}",
              flush=True)
    load = os.getloadavg()
    print(f"load average after: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--matrix", type=int, default=20_000)
    parser.add_argument("--skip-gemmi", action="store_true")
    parser.add_argument("--solvated", default="adk_oplsaa.pdb",
                        help="an MD system (a path, or a name in the MDAnalysisTests data)")
    parser.add_argument("--solvated-cutoffs", type=float, nargs="+", default=[4.5, 8.0])
    parser.add_argument("--only-solvated", action="store_true", help="time the solvated system alone")
    args = parser.parse_args()
    if args.only_solvated:
        solvated(args.solvated, args.solvated_cutoffs, args.repeat, korvalin.ExecutionContext(workers=1))
        return

    from scipy.spatial import cKDTree
    from scipy.spatial.distance import pdist
    from MDAnalysis.analysis import align

    one = korvalin.ExecutionContext(workers=1)
    every = korvalin.ExecutionContext()
    contexts = {"1 worker": one, f"{os.cpu_count()} cores": every}
    sp, g = korvalin.spatial, korvalin.geometry
    base = protein()
    print(f"{os.cpu_count()} cores; adk_open.pdb has {len(base)} atoms", flush=True)

    for n in args.sizes:
        xyz = tiled(base, n)
        count = len(sp.neighbor_pairs(xyz, 5.0)[0])

        def scipy_pairs():
            pairs = cKDTree(xyz).query_pairs(5.0, output_type="ndarray")
            return np.linalg.norm(xyz[pairs[:, 0]] - xyz[pairs[:, 1]], axis=1)

        ours, peers = {}, {"cKDTree query_pairs + distances": float("inf")}
        gemmi_setup = None if args.skip_gemmi else gemmi_model(xyz)
        if gemmi_setup:
            gemmi, structure = gemmi_setup
            peers["gemmi find_contacts"] = float("inf")

            def gemmi_pairs():
                ns = gemmi.NeighborSearch(structure[0], structure.cell, 5.0).populate()
                search = gemmi.ContactSearch(5.0)
                search.ignore = gemmi.ContactSearch.Ignore.Nothing
                return search.find_contacts(ns)
        for _ in range(args.repeat):
            for name, context in contexts.items():
                ours[name] = min(ours.get(name, float("inf")),
                                 best_of(1, lambda: sp.neighbor_pairs(xyz, 5.0, context=context)))
            peers["cKDTree query_pairs + distances"] = min(peers["cKDTree query_pairs + distances"],
                                                           best_of(1, scipy_pairs))
            if gemmi_setup:
                peers["gemmi find_contacts"] = min(peers["gemmi find_contacts"], best_of(1, gemmi_pairs))
        line(f"neighbor_pairs 5 A, {n} atoms, {count} pairs", ours, peers)

        ours, peers = {}, {"cKDTree query(workers=-1)": float("inf")}
        for _ in range(args.repeat):
            for name, context in contexts.items():
                ours[name] = min(ours.get(name, float("inf")),
                                 best_of(1, lambda: sp.knn(xyz, 16, exclude_self=False, context=context)))
            peers["cKDTree query(workers=-1)"] = min(
                peers["cKDTree query(workers=-1)"], best_of(1, lambda: cKDTree(xyz).query(xyz, k=16, workers=-1)))
        line(f"knn k=16, {n} atoms", ours, peers)

    xyz = tiled(base, args.matrix)
    ours, peers = {}, {"pdist": float("inf")}
    for _ in range(2):
        for name, context in contexts.items():
            ours[name] = min(ours.get(name, float("inf")),
                             best_of(1, lambda: g.distance_matrix(xyz, condensed=True, context=context)))
        peers["pdist"] = min(peers["pdist"], best_of(1, lambda: pdist(xyz)))
    line(f"condensed distance_matrix, {args.matrix} positions", ours, peers)

    rng = np.random.default_rng(7)
    pairs = [(rng.normal(size=(1000, 3)).astype(np.float32) * 10, rng.normal(size=(1000, 3)).astype(np.float32) * 10)
             for _ in range(10_000)]

    def mda_rotation(a, b):
        a64 = a.astype(np.float64)
        b64 = b.astype(np.float64)
        return align.rotation_matrix(a64 - a64.mean(axis=0), b64 - b64.mean(axis=0))

    for title, work in [("10^4 pairs of 1,000 atoms", pairs),
                        ("one pair of 10^6 atoms", [(tiled(base, 1_000_000), tiled(base[::-1].copy(), 1_000_000))])]:
        times = {"superpose": float("inf"), "rmsd_after_fit": float("inf"), "MDAnalysis rotation_matrix": float("inf")}
        for _ in range(args.repeat):
            times["superpose"] = min(times["superpose"], best_of(1, lambda: [g.superpose(a, b) for a, b in work]))
            times["rmsd_after_fit"] = min(times["rmsd_after_fit"],
                                          best_of(1, lambda: [g.rmsd_after_fit(a, b) for a, b in work]))
            times["MDAnalysis rotation_matrix"] = min(times["MDAnalysis rotation_matrix"],
                                                      best_of(1, lambda: [mda_rotation(a, b) for a, b in work]))
        peer = times["MDAnalysis rotation_matrix"]
        print(f"superposition, {title}: superpose {times['superpose'] * 1e3:.1f} ms "
              f"({peer / times['superpose']:.2f}x), rmsd_after_fit {times['rmsd_after_fit'] * 1e3:.1f} ms "
              f"({peer / times['rmsd_after_fit']:.2f}x), MDAnalysis rotation_matrix {peer * 1e3:.1f} ms", flush=True)
    solvated(args.solvated, args.solvated_cutoffs, args.repeat, one)


if __name__ == "__main__":
    main()
