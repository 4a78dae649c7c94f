#!/usr/bin/env python3
"""Times korvalin's contact map, native contacts, half-sphere exposure, pore profile and contact potential
beside MDAnalysis, MDTraj, scipy and Biopython.

The systems are those of bench_interactions.py: the solvated adenylate kinase of the MDAnalysisTests data
(adk_oplsaa.tpr and .gro, 47,681 atoms) tiled along its box vectors (--solvated 1 27: 27 copies are
1.29 x 10^6 atoms) and its protein alone on the same lattice (--protein 1 30: 3,341 and 100,230 atoms),
written as mmCIF with the same side files. The `interactions` program times one analysis in-process at 1
worker and all cores; the peers run here, in-process, on the same coordinates. Best of --repeat runs; the
ratio is peer time over korvalin time (above 1: korvalin is faster).

    python3 bench/bench_residue_analyses.py [--interactions build/bench/interactions] [--out build/bench-interactions]
        [--solvated 1 27] [--protein 1 30] [--repeat 3] [--slow-max 60000] [--biopython-max 110000]

Rows:
  contact-map      4.5 A, every residue pair   vs MDAnalysis contact_matrix(returntype="sparse") reduced to
                                                  residue pairs with numpy; mdtraj compute_contacts(scheme=
                                                  "closest") thresholded, on the protein
  native-contacts  4.5 A, the structure against itself
                                               vs cKDTree.query_pairs(ndarray) + a numpy kept test; MDAnalysis
                                                  contacts.Contacts (hard cut) on the protein
  half-sphere      radius 13 (protein)         vs Biopython HSExposureCB
  pore-profile     radii 1.5, 100 slices along z, search radius 10, spacing 0.25 (protein)
                                               vs cKDTree.query of the same grid points, best per slice
  contact-potential  64^3 grid of 1 A, cutoff 10 (solvated; compare the all-core column)
                                               vs cKDTree.query_ball_point(workers=-1) + a numpy sum
MDAnalysis contact_matrix compares every atom pair (a quadratic loop) and mdtraj compute_contacts every
residue pair, Biopython HSExposureCB every residue pair in Python: above --slow-max atoms (contact
matrix, compute_contacts) and --biopython-max atoms they are skipped and say so.
"""

import argparse
import os
import pathlib
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_interactions import System, best, data_dir, korvalin, report  # noqa: E402

COULOMB = 560.7414325445884


def residue_index(system):
    starts = np.r_[True, (system.resids[1:] != system.resids[:-1]) | (system.chains[1:] != system.chains[:-1])]
    return np.cumsum(starts) - 1


def residue_pairs(pairs, residues):
    a, b = residues[pairs[:, 0]], residues[pairs[:, 1]]
    keep = a != b
    lo, hi = np.minimum(a[keep], b[keep]), np.maximum(a[keep], b[keep])
    return np.unique(lo.astype(np.int64) * (1 << 32) + hi)


def pore_points(xyz):
    """The grid points of the pore profile the `interactions` program runs, slice by slice."""
    lower, upper = xyz.min(0), xyz.max(0)
    centre = (lower + upper) / np.float32(2)
    start, end = (lower[2] - upper[2]) / np.float32(2), (upper[2] - lower[2]) / np.float32(2)
    radius, spacing, samples = np.float32(10), np.float32(0.25), 100
    n = int(np.ceil((radius + radius) / spacing))
    steps = (np.arange(n + 1, dtype=np.float32) * (radius + radius)) / np.float32(n) - radius
    a, b = np.meshgrid(steps, steps, indexing="ij")
    inside = a * a + b * b <= radius * radius
    disc = np.stack([a[inside], b[inside]], axis=1)
    s = (end - start) * (np.arange(samples, dtype=np.float32) / np.float32(samples - 1)) + start
    points = np.empty((samples, len(disc), 3), dtype=np.float32)
    points[:, :, 0] = centre[0] + disc[None, :, 0]
    points[:, :, 1] = centre[1] + disc[None, :, 1]
    points[:, :, 2] = (centre[2] + s)[:, None]
    return points.reshape(-1, 3), samples


def potential_grid(xyz):
    lower, upper = xyz.min(0), xyz.max(0)
    origin = np.floor((lower + upper) / np.float32(2)).astype(np.float64) - 32.0
    axis = np.arange(64, dtype=np.float64)
    k, j, i = np.meshgrid(axis, axis, axis, indexing="ij")
    return np.stack([i.ravel(), j.ravel(), k.ravel()], axis=1) + origin


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--interactions", default="build/bench/interactions")
    parser.add_argument("--out", default="build/bench-interactions")
    parser.add_argument("--solvated", type=int, nargs="*", default=[1, 27], help="copies of the solvated system")
    parser.add_argument("--protein", type=int, nargs="*", default=[1, 30], help="copies of the protein")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--slow-max", type=int, default=60000)
    parser.add_argument("--biopython-max", type=int, default=110000)
    args = parser.parse_args()

    import MDAnalysis as mda
    from MDAnalysis.lib.mdamath import triclinic_vectors
    from scipy.spatial import cKDTree

    u = mda.Universe(os.path.join(data_dir(), "adk_oplsaa.tpr"), os.path.join(data_dir(), "adk_oplsaa.gro"))
    vectors = triclinic_vectors(u.dimensions)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    cores = os.cpu_count()
    print(f"machine: {cores} cores", flush=True)

    def systems(group, copies_list, prefix):
        for copies in copies_list:
            system = System(group, vectors, copies)
            stem = out / f"{prefix}-{copies}"
            system.write(stem)
            yield system, stem

    def ours(stem, op):
        return [korvalin(args.interactions, stem, op, args.repeat, w) for w in (1, cores)]

    def contact_map_peers(system, with_mdtraj):
        from MDAnalysis.analysis.distances import contact_matrix
        residues = residue_index(system)
        peers = []
        if system.size <= args.slow_max:
            def mda_map():
                coo = contact_matrix(system.xyz, cutoff=4.5, returntype="sparse").tocoo()
                return len(residue_pairs(np.stack([coo.row, coo.col], axis=1), residues))
            peers.append(("MDAnalysis contact_matrix(sparse) + residues", best(mda_map, args.repeat)))
        else:
            peers.append(("MDAnalysis contact_matrix", f"skipped above --slow-max {args.slow_max} atoms"))
        if with_mdtraj and system.size <= args.slow_max:
            import mdtraj as md
            traj = system.mdtraj()

            def closest():
                distances, pairs = md.compute_contacts(traj, contacts="all", scheme="closest")
                return int((distances[0] <= 0.45).sum())
            peers.append(("mdtraj compute_contacts(closest)", best(closest, args.repeat)))
        return peers

    def native_peers(system, with_contacts):
        xyz = system.xyz
        threshold = (4.5 * 4.5) * 1.000001

        def kdtree():
            pairs = cKDTree(xyz).query_pairs(4.5, output_type="ndarray")
            d = xyz[pairs[:, 0]].astype(np.float64) - xyz[pairs[:, 1]].astype(np.float64)
            int(((d * d).sum(axis=1) <= threshold).sum())
            return len(pairs)
        peers = [("cKDTree.query_pairs + kept test", best(kdtree, args.repeat))]
        if with_contacts:
            from MDAnalysis.analysis.contacts import Contacts
            mu = system.universe()

            def contacts():
                c = Contacts(mu, select=("all", "all"), refgroup=(mu.atoms, mu.atoms), radius=4.5,
                             method="hard_cut")
                c.run()
                return len(c.results.timeseries)
            peers.append(("MDAnalysis contacts.Contacts", best(contacts, args.repeat)))
        return peers

    for system, stem in systems(u.atoms, args.solvated, "solvated"):
        n = system.size
        report("contact-map", n, ours(stem, "contact-map"), contact_map_peers(system, False))
        report("native-contacts", n, ours(stem, "native-contacts"), native_peers(system, False))
        if n <= 100000:
            xyz = system.xyz
            charges = ((7919 * np.arange(n, dtype=np.int64)) % 2001 - 1000) / 1000.0
            grid = potential_grid(xyz)

            def potential():
                tree = cKDTree(xyz)
                values = np.zeros(len(grid))
                for begin in range(0, len(grid), 16384):
                    points = grid[begin:begin + 16384]
                    lists = tree.query_ball_point(points, 10.0, workers=-1, return_sorted=False)
                    lengths = np.fromiter((len(x) for x in lists), dtype=np.int64, count=len(lists))
                    atoms = np.concatenate([np.asarray(x, dtype=np.int64) for x in lists])
                    owner = np.repeat(np.arange(len(points)), lengths)
                    d = points[owner] - xyz[atoms].astype(np.float64)
                    d2 = np.maximum((d * d).sum(axis=1), 1.0)
                    values[begin:begin + len(points)] = np.bincount(
                        owner, weights=charges[atoms] * COULOMB / (d2 * 4.0), minlength=len(points))
                return len(values)
            report("contact-potential", n, ours(stem, "contact-potential"),
                   [("cKDTree.query_ball_point(workers=-1) + sum", best(potential, args.repeat))])

    for system, stem in systems(u.select_atoms("protein"), args.protein, "protein"):
        n = system.size
        report("contact-map", n, ours(stem, "contact-map"), contact_map_peers(system, True))
        report("native-contacts", n, ours(stem, "native-contacts"), native_peers(system, n <= args.slow_max))

        if n <= args.biopython_max:
            from Bio.PDB.HSExposure import HSExposureCB
            from Bio.PDB.StructureBuilder import StructureBuilder
            builder = StructureBuilder()
            builder.init_structure("tiled")
            builder.init_model(0)
            chain = resid = None
            for i in range(n):
                if system.chains[i] != chain:
                    chain = system.chains[i]
                    builder.init_chain(chain)
                    builder.init_seg("    ")
                    resid = None
                if system.resids[i] != resid:
                    resid = system.resids[i]
                    builder.init_residue(system.resnames[i], " ", int(resid), " ")
                name = system.names[i]
                builder.init_atom(name, system.xyz[i].astype(np.float64), 0.0, 1.0, " ", f"{name:^4}",
                                  element=system.elements[i])
            model = builder.get_structure()[0]
            hse = best(lambda: len(HSExposureCB(model, radius=13.0)), 1)
            peers = [("Biopython HSExposureCB (best of 1)", hse)]
        else:
            peers = [("Biopython HSExposureCB", f"skipped above --biopython-max {args.biopython_max} atoms")]
        report("half-sphere", n, ours(stem, "half-sphere"), peers)

        points, samples = pore_points(system.xyz)

        def pore():
            clearance = cKDTree(system.xyz).query(points)[0] - 1.5
            return len(np.maximum(clearance.reshape(samples, -1).max(axis=1), 0.0))
        report("pore-profile", n, ours(stem, "pore-profile"),
               [(f"cKDTree.query of {len(points)} points", best(pore, args.repeat))])


if __name__ == "__main__":
    main()
