#!/usr/bin/env python3
"""Times korvalin.analysis.residue_sasa beside MDTraj shrake_rupley(mode="residue")
and freesasa's Shrake-Rupley (summed per residue) on one ~10^5-atom structure.

The heavy atoms of adk_open.pdb (MDAnalysisTests, found without importing it)
are copied on a cubic lattice, one chain per copy, until --atoms is reached.
Every side measures 960 points per sphere with a 1.4 angstrom probe and times
itself in-process, best of --repeat calls, structure set-up excluded; the
peers' per-residue totals include their own per-residue summation. korvalin
and freesasa run on 1 worker and on all cores (freesasa's Shrake-Rupley is
single-threaded: it runs once); MDTraj runs as it is built. The radii differ
by side (korvalin: the policy's bondi set; MDTraj: its own table; freesasa:
the same bondi-like element radii korvalin uses), so the totals are printed
for comparison, not asserted.

    python3 bench/bench_residue_sasa.py [--atoms 100000] [--repeat 3]
"""

import argparse
import os
import pathlib

import numpy as np

import korvalin
from timing import best_of
import mdadata

RADII = {"C": 1.7, "N": 1.55, "O": 1.52, "S": 1.8}


def protein():
    path = pathlib.Path(mdadata.require_data_dir()) / "adk_open.pdb"
    atoms = []
    for line in path.read_text().splitlines():
        if not line.startswith("ATOM"):
            continue
        name = line[12:16].strip()
        element = (line[76:78].strip() or next(ch for ch in name if ch.isalpha())).upper()
        if element in ("H", "D"):
            continue
        xyz = np.array([float(line[k:k + 8]) for k in (30, 38, 46)])
        atoms.append((name, line[17:20], int(line[22:26]), xyz, element))
    return atoms


def tiled(atoms, n):
    xyz = np.array([a[3] for a in atoms])
    lo, step = xyz.min(axis=0), float((xyz.max(axis=0) - xyz.min(axis=0)).max()) + 10.0
    copies = -(-n // len(atoms))
    side = int(np.ceil(copies ** (1 / 3)))
    chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    lines, out = [], []
    for k in range(copies):
        shift = np.array([k % side, (k // side) % side, k // (side * side)]) * step - lo
        for name, resname, resseq, p, element in atoms:
            if len(out) == n:
                break
            x, y, z = p + shift
            serial = len(out) % 100000
            padded = f" {name:<3}" if len(name) < 4 else name
            lines.append(f"ATOM  {serial:>5} {padded:<4} {resname:>3} {chains[k % len(chains)]}{resseq:>4}    "
                         f"{x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00          {element:>2}")
            out.append((k, resname, resseq, np.array([x, y, z]), element))
    return ("\n".join(lines) + "\nEND\n").encode(), out


def residue_ids(atoms):
    keys, ids = {}, []
    for chain, _, resseq, _, _ in atoms:
        ids.append(keys.setdefault((chain, resseq), len(keys)))
    return np.array(ids), len(keys)


def peer_freesasa(atoms):
    import freesasa
    coords = np.array([a[3] for a in atoms]).ravel().tolist()
    radii = [RADII.get(a[4], 1.8) for a in atoms]
    ids, count = residue_ids(atoms)
    params = freesasa.Parameters({"algorithm": freesasa.ShrakeRupley, "n-points": 960, "probe-radius": 1.4,
                                  "n-threads": 1})

    def run():
        result = freesasa.calcCoord(coords, radii, params)
        per_atom = np.fromiter((result.atomArea(i) for i in range(len(radii))), float, len(radii))
        return np.bincount(ids, per_atom, count)
    return run


def peer_mdtraj(atoms):
    import mdtraj as md
    top = md.Topology()
    residue, current = None, None
    chain = None
    for k, (c, resname, resseq, _, element) in enumerate(atoms):
        if chain is None or c != current[0]:
            chain = top.add_chain()
        if current != (c, resseq):
            residue = top.add_residue(resname, chain, resseq)
            current = (c, resseq)
        top.add_atom(f"X{k % 1000}", md.element.get_by_symbol(element.capitalize()), residue)
    traj = md.Trajectory(np.array([a[3] for a in atoms])[None, :, :] / 10.0, top)
    return lambda: md.shrake_rupley(traj, probe_radius=0.14, n_sphere_points=960, mode="residue")[0] * 100.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--atoms", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    text, atoms = tiled(protein(), args.atoms)
    structure = korvalin.read(text, format="pdb")
    cores = os.cpu_count() or 1
    print(f"{structure.atom_count if hasattr(structure, 'atom_count') else len(atoms)} atoms, 960 points, probe 1.4")
    times = {}
    for workers in (1, cores):
        context = korvalin.ExecutionContext(workers=workers)
        kept = {}

        def ours():
            kept["v"] = korvalin.analysis.residue_sasa(structure, context=context).value
        times[("korvalin", workers)] = best_of(args.repeat, ours)
        print(f"korvalin residue_sasa  workers={workers:<3} {times[('korvalin', workers)]:8.3f} s  "
              f"total {kept['v'].area.sum():12.1f} A^2  {len(kept['v'])} residues")
    for name, make in (("freesasa", peer_freesasa), ("mdtraj", peer_mdtraj)):
        try:
            run = make(atoms)
        except ImportError as missing:
            print(f"{name}: not installed ({missing})")
            continue
        kept = {}

        def peer():
            kept["v"] = run()
        seconds = best_of(1 if name == "mdtraj" else args.repeat, peer)
        ratios = "  ".join(f"x{seconds / times[('korvalin', w)]:.1f} vs korvalin@{w}" for w in (1, cores))
        print(f"{name:<22} {seconds:8.3f} s  total {float(np.sum(kept['v'])):12.1f} A^2  {ratios}")


if __name__ == "__main__":
    main()
