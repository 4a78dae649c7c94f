"""Governed leaflets, radial distribution and density map from Python beside their peers.

    python bench/bench_python_physical.py [--atoms 100000] [--mdtraj-atoms 15000] [--repeat 3]

Times in the same run, in-process, on 1 worker and on all cores (korvalin
under ExecutionContext(workers=1) and under the default context; the peers
have no worker setting):

- korvalin.analysis.leaflets(s, "name PO4", connection_distance=15.0) beside
  MDAnalysis's LeafletFinder(u, "name PO4", cutoff=15.0) on the Martini
  DPPC/cholesterol bilayer of MDAnalysisTests (read by MDAnalysis from GRO,
  written once as PDB for korvalin): target 2x;
- korvalin.analysis.radial_distribution (O-O, 75 bins, 0-15 A) beside
  MDAnalysis's InterRDF(O, O, nbins=75, range=(0, 15)).run() on a water box of
  --atoms atoms, one frame, and beside MDTraj's compute_rdf on the O-O pairs
  of a box of --mdtraj-atoms atoms (MDTraj lists every pair up front): target
  2x both;
- korvalin.analysis.density_map (1 A voxels over the box) beside
  MDAnalysis's DensityAnalysis(O, delta=1.0).run() on the water box, one
  frame: target 2x.

The water box carries a unit cell for the peers that want one (MDAnalysis
applies the minimum image with it); korvalin runs without periodicity.
Prints the best time of each and the ratios (peer time / korvalin time).
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python_interactions import mmcif, water_box  # noqa: E402
from timing import best_of  # noqa: E402


def mda_water(xyz: np.ndarray, edge: float):
    import MDAnalysis as mda

    waters = len(xyz)
    u = mda.Universe.empty(waters * 3, n_residues=waters, atom_resindex=np.repeat(np.arange(waters), 3),
                           trajectory=True)
    u.add_TopologyAttr("name", ["O", "H1", "H2"] * waters)
    u.add_TopologyAttr("resname", ["HOH"] * waters)
    u.atoms.positions = xyz.reshape(-1, 3)
    u.dimensions = [edge, edge, edge, 90, 90, 90]
    return u


def mdtraj_oxygens(xyz: np.ndarray, edge: float):
    import mdtraj as md

    top = md.Topology()
    chain = top.add_chain()
    for _ in range(len(xyz)):
        residue = top.add_residue("HOH", chain)
        top.add_atom("O", md.element.oxygen, residue)
    traj = md.Trajectory(xyz[:, 0, :].reshape(1, -1, 3) / 10.0, top)
    traj.unitcell_lengths = np.array([[edge, edge, edge]]) / 10.0
    traj.unitcell_angles = np.array([[90.0, 90.0, 90.0]])
    return traj


def report(name: str, peer: str, peer_time: float, one: float, every: float) -> None:
    print(f"{name:<22} {peer:<26} {peer_time * 1e3:10.1f} ms | korvalin 1 worker {one * 1e3:9.1f} ms "
          f"({peer_time / one:6.1f}x) | all cores {every * 1e3:9.1f} ms ({peer_time / every:6.1f}x)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=100_000)
    parser.add_argument("--mdtraj-atoms", type=int, default=15_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    import MDAnalysis as mda
    import mdtraj as md
    from MDAnalysis.analysis.density import DensityAnalysis
    from MDAnalysis.analysis.leaflet import LeafletFinder
    from MDAnalysis.analysis.rdf import InterRDF
    from MDAnalysisTests.datafiles import Martini_membrane_gro

    import korvalin

    A = korvalin.analysis
    one = korvalin.ExecutionContext(workers=1)
    every = korvalin.ExecutionContext()
    times = lambda fn: [best_of(args.repeat, lambda: fn(c)) for c in (one, every)]

    with tempfile.TemporaryDirectory() as folder:
        membrane = mda.Universe(Martini_membrane_gro)
        path = pathlib.Path(folder) / "bilayer.pdb"
        membrane.atoms.write(str(path))
        bilayer = korvalin.read(path)
        peer = best_of(args.repeat, lambda: LeafletFinder(membrane, "name PO4", cutoff=15.0))
        ours = times(lambda c: A.leaflets(bilayer, "name PO4", connection_distance=15.0, context=c))
        report("leaflets", "MDAnalysis LeafletFinder", peer, *ours)

    xyz = water_box(args.atoms)
    edge = float(xyz.reshape(-1, 3).max() + 1.0)
    box = korvalin.read(mmcif(xyz), format="mmcif")
    u = mda_water(xyz, edge)
    oxygens = u.select_atoms("name O")
    volume = edge ** 3
    rdf = lambda s, c: A.radial_distribution(s, "name O", "name O", minimum_distance=0.0, maximum_distance=15.0,
                                            bins=75, volume=volume, context=c)
    peer = best_of(args.repeat, lambda: InterRDF(oxygens, oxygens, nbins=75, range=(0.0, 15.0)).run())
    report("radial_distribution", "MDAnalysis InterRDF", peer, *times(lambda c: rdf(box, c)))

    small = water_box(args.mdtraj_atoms)
    small_edge = float(small.reshape(-1, 3).max() + 1.0)
    small_box = korvalin.read(mmcif(small), format="mmcif")
    traj = mdtraj_oxygens(small, small_edge)
    pairs = traj.topology.select_pairs("name O", "name O")
    peer = best_of(args.repeat, lambda: md.compute_rdf(traj, pairs, r_range=(0.0, 1.5), n_bins=75, periodic=False))
    report(f"rdf ({args.mdtraj_atoms} atoms)", "MDTraj compute_rdf", peer, *times(lambda c: rdf(small_box, c)))

    low = xyz.reshape(-1, 3).min(axis=0) - 1.0
    shape = [int(np.ceil(edge - low[k])) + 1 for k in range(3)]
    peer = best_of(args.repeat, lambda: DensityAnalysis(oxygens, delta=1.0).run())
    ours = times(lambda c: A.density_map(box, origin=low.tolist(), spacing=[1.0, 1.0, 1.0], shape=shape,
                                         context=c))
    report("density_map", "MDAnalysis DensityAnalysis", peer, *ours)


if __name__ == "__main__":
    main()
