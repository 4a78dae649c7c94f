#!/usr/bin/env python3
"""Times korvalin's Python Structure.select and Structure.infer_bonds beside
MDAnalysis select_atoms / guess_bonds, mdtraj Topology.select and biotite
connect_via_distances, on one generated structure of --atoms atoms.

    python3 bench/bench_python_select_bonds.py [--atoms 1000000] [--repeat 3] [--workdir DIR]
        [--skip-bond-peers]

The structure is the one bench_select.py generates (protein chains of eight
atom residues, waters with hydrogens and one heme on a 4 angstrom lattice),
written as mmCIF for korvalin and as PDB for the peers. Loading is untimed on
every side; every timing is in-process, best of --repeat. korvalin runs
select with its default context and infer_bonds with 1 worker and with
every core. The peers' bond rules differ from korvalin's (biotite uses
fixed element-pair distance ranges, MDAnalysis van der Waals radii with a
fudge factor), so the bond counts are printed but not compared. Each line
prints the times and the ratio peer / korvalin (above 1: korvalin is faster).
"""

import argparse
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_select import generated_files, residue_numbers  # noqa: E402
from timing import best_of  # noqa: E402

QUERY = "protein and name CA"


def report(label, korvalin_seconds, count, peers):
    print(f"{label}: korvalin {korvalin_seconds * 1e3:.1f} ms ({count})")
    for name, seconds, peer_count in peers:
        print(f"  {name}: {seconds * 1e3:.1f} ms ({peer_count}), ratio {seconds / korvalin_seconds:.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--skip-bond-peers", action="store_true")
    args = parser.parse_args()

    import korvalin

    cif, pdb = generated_files(args.atoms, args.workdir, "bench_py_select_")

    # Read without bond perception, so that infer_bonds finds every bond as the peers do.
    structure = korvalin.read(cif, options=korvalin.ReadOptions(perceive=False))
    print(f"{structure.atom_count} atoms, {structure.bond_count} bonds read")

    # Selection.
    count = len(structure.select(QUERY))
    seconds = best_of(args.repeat, lambda: structure.select(QUERY))
    peers = []
    import MDAnalysis as mda
    universe = mda.Universe(str(pdb))
    universe.residues.resids = residue_numbers(pdb)
    peers.append(("MDAnalysis select_atoms", best_of(args.repeat, lambda: universe.select_atoms(QUERY)),
                  len(universe.select_atoms(QUERY))))
    import mdtraj as md
    topology = md.load_pdb(str(pdb)).topology
    peers.append(("mdtraj Topology.select", best_of(args.repeat, lambda: topology.select(QUERY)),
                  len(topology.select(QUERY))))
    report(f"select {QUERY!r}", seconds, count, peers)

    # Bond inference.
    for workers in (1, os.cpu_count() or 1):
        context = korvalin.ExecutionContext(workers=workers)
        bonded = structure.infer_bonds(context=context)
        seconds = best_of(args.repeat, lambda: structure.infer_bonds(context=context))
        peers = []
        if not args.skip_bond_peers and workers == 1:
            import biotite.structure as bs
            import biotite.structure.io.pdb as bpdb
            atoms = bpdb.PDBFile.read(str(pdb)).get_structure(model=1)
            bonds = bs.connect_via_distances(atoms)
            peers.append(("biotite connect_via_distances",
                          best_of(args.repeat, lambda: bs.connect_via_distances(atoms)), bonds.get_bond_count()))
            try:
                from MDAnalysis.guesser.default_guesser import DefaultGuesser
                guesser = DefaultGuesser(universe, vdwradii={"FE": 2.0, "Fe": 2.0})
                guess = lambda: guesser.guess_bonds(universe.atoms, universe.atoms.positions)  # noqa: E731
            except ImportError:
                from MDAnalysis.topology.guessers import guess_bonds
                guess = lambda: guess_bonds(universe.atoms, universe.atoms.positions, vdwradii={"FE": 2.0})  # noqa: E731
            peers.append(("MDAnalysis guess_bonds", best_of(args.repeat, guess), len(guess())))
        report(f"infer_bonds, {workers} worker(s)", seconds, bonded.bond_count - structure.bond_count, peers)


if __name__ == "__main__":
    main()
