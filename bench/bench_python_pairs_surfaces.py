#!/usr/bin/env python3
"""Pair search, Lee-Richards areas, AMBER NetCDF reading, the descriptor
analyses and hydrogen bonds from Python, beside the peers a user would call
instead, in one process, the sides taking turns, best of --repeat rounds.

    python3 bench/bench_python_pairs_surfaces.py [--rows lr pairs contacts netcdf descriptors hbonds]
        [--repeat 5] [--points 1000000] [--lr-sizes 20000 60000 120000] [--descriptor-atoms 100000]

Inputs are real files of the MDAnalysisTests data (found without importing
it), or copies of them:

  lr           `surface.lee_richards` (20 slices, probe 1.4, 1 worker) beside
               freesasa `calcCoord` with LeeRichards (20 slices, one thread),
               on the heavy atoms of adk_open.pdb with element radii tiled to
               --lr-sizes atoms, and on every atom of adk_oplsaa.pdb (47,681
               atoms, solvated, hydrogens included)
  pairs        `spatial.neighbor_pairs` at 5 and 3.5 A on adk_open.pdb tiled
               to --points atoms, 1 worker and all cores, beside scipy
               `cKDTree(x).query_pairs(r, output_type="ndarray")` plus the
               distances
  contacts     `analysis.atom_contacts` (the sorted contact list) on the same
               atoms read as a structure, 1 worker and all cores, beside
               cKDTree query_pairs plus the distances and a lexsort into
               (first, second) order
  netcdf       `trajectory.read` of every AMBER NetCDF file of the data
               (Amber/*.nc, *.ncdf) beside iterating MDAnalysis's NCDFReader
  descriptors  `analysis.radial_distribution` (O-O, 0-15 A, 75 bins),
               `coordination_numbers` (O-O, 0-3.5 A) on a water box of
               --descriptor-atoms atoms, and `leaflets` (PO4 beads, 15 A) on
               martini_dppc_chol_bilayer.gro copied side by side to about
               --descriptor-atoms beads, at 1 and 4 workers (wall and
               process CPU time, and whether the two results are equal),
               beside MDAnalysis InterRDF and LeafletFinder
  hbonds       `analysis.hydrogen_bonds` (3.5 A, 120 degrees) on a water box
               of --hbond-atoms atoms, 1 worker, beside MDAnalysis
               HydrogenBondAnalysis with the same cutoffs

Ratios are peer time / korvalin time (above 1: korvalin is faster). Pin the
run to quiet cores (taskset) and note the load average printed at the start.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import tempfile
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python_interactions import korvalin_structure, water_box  # noqa: E402
from bench_sasa import pdb_atoms  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402

ROWS = ("lr", "pairs", "contacts", "netcdf", "descriptors", "hbonds")
RADII = {"C": 1.7, "N": 1.55, "O": 1.52, "S": 1.8, "H": 1.1}
PROBE = 1.4


def data_dir() -> pathlib.Path:
    return pathlib.Path(mdadata.require_data_dir())


def tiled(xyz: np.ndarray, n: int, gap: float) -> np.ndarray:
    """Copies of `xyz` on a cubic lattice `gap` angstroms wider than it, the first n atoms."""
    lo, hi = xyz.min(axis=0), xyz.max(axis=0)
    step = float((hi - lo).max()) + gap
    copies = -(-n // len(xyz))
    side = int(np.ceil(copies ** (1 / 3)))
    blocks = [xyz - lo + np.array([k % side, (k // side) % side, k // (side * side)], np.float32) * step
              for k in range(copies)]
    return np.ascontiguousarray(np.concatenate(blocks)[:n], dtype=np.float32)


def interleaved(calls: dict, repeat: int, cpu: bool = False) -> dict:
    """Best wall time (and the process CPU time of that call) of each call,
    the calls taking turns, `repeat` rounds."""
    best = {name: (float("inf"), 0.0) for name in calls}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(repeat):
            for name, call in calls.items():
                c0, t0 = time.process_time(), time.perf_counter()
                call()
                wall, used = time.perf_counter() - t0, time.process_time() - c0
                if wall < best[name][0]:
                    best[name] = (wall, used)
    return best if cpu else {name: wall for name, (wall, _) in best.items()}


def report(title: str, times: dict, ours: str, peers: list[str]) -> None:
    print(f"{title}")
    for name, seconds in times.items():
        print(f"  {name:46s} {seconds * 1e3:11.2f} ms")
    for peer in peers:
        print(f"  {peer} / {ours}: {times[peer] / times[ours]:.2f}x")


def lr_rows(args) -> None:
    import freesasa

    base, elements = pdb_atoms(data_dir() / "adk_open.pdb", heavy=True)
    solvated, solvated_elements = pdb_atoms(data_dir() / "adk_oplsaa.pdb", heavy=False)
    inputs = []
    for n in args.lr_sizes:
        pos = tiled(base, n, 10.0)
        els = (elements * (-(-n // len(base))))[:n]
        inputs.append((f"adk_open heavy atoms x{n / len(base):.1f} ({n} atoms)", pos, els))
    inputs.append((f"adk_oplsaa.pdb ({len(solvated)} atoms)", solvated, solvated_elements))
    one = korvalin.ExecutionContext(workers=1)
    for title, pos, els in inputs:
        radii = np.array([RADII.get(e, 1.8) for e in els], dtype=np.float32)
        coords = pos.astype(np.float64).ravel().tolist()
        r = radii.astype(np.float64).tolist()
        parameters = freesasa.Parameters({"algorithm": freesasa.LeeRichards, "n-slices": 20,
                                          "probe-radius": PROBE, "n-threads": 1})
        ours = korvalin.surface.lee_richards(pos, radii, probe=PROBE, slices=20, context=one)
        theirs = freesasa.calcCoord(coords, r, parameters)
        peer_total = sum(theirs.atomArea(k) for k in range(len(pos)))
        times = interleaved({
            "korvalin lee_richards, 1 worker": lambda: korvalin.surface.lee_richards(
                pos, radii, probe=PROBE, slices=20, context=one),
            "freesasa LeeRichards, 1 thread": lambda: freesasa.calcCoord(coords, r, parameters),
        }, args.repeat)
        report(f"Lee-Richards, {title}: totals {ours.sum():.1f} / {peer_total:.1f} A2", times,
               "korvalin lee_richards, 1 worker", ["freesasa LeeRichards, 1 thread"])


def tiled_protein(n: int) -> np.ndarray:
    xyz, _ = pdb_atoms(data_dir() / "adk_open.pdb", heavy=False)
    return tiled(xyz, n, 3.0)


def pair_rows(args, xyz: np.ndarray) -> None:
    from scipy.spatial import cKDTree

    for cutoff in (5.0, 3.5):
        def peer():
            pairs = cKDTree(xyz).query_pairs(cutoff, output_type="ndarray")
            return np.linalg.norm(xyz[pairs[:, 0]] - xyz[pairs[:, 1]], axis=1)

        count = len(korvalin.spatial.neighbor_pairs(xyz, cutoff)[0])
        search_row(args, f"neighbor_pairs at {cutoff} A, {len(xyz)} points, {count} pairs", "neighbor_pairs",
                   lambda context: korvalin.spatial.neighbor_pairs(xyz, cutoff, context=context),
                   "cKDTree query_pairs + distances", peer)


def search_row(args, title: str, name: str, ours, peer_name: str, peer) -> None:
    """ours(context) on 1 worker and on all cores beside peer(), interleaved."""
    one, every = korvalin.ExecutionContext(workers=1), korvalin.ExecutionContext()
    times = interleaved({
        f"korvalin {name}, 1 worker": lambda: ours(one),
        f"korvalin {name}, {os.cpu_count()} cores": lambda: ours(every),
        peer_name: peer,
    }, args.repeat)
    report(title, times, f"korvalin {name}, 1 worker", [peer_name])


def protein_cif(xyz: np.ndarray) -> bytes:
    lines = ["data_tiled", "loop_"] + [f"_atom_site.{k}" for k in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_PDB_model_num")]
    lines += [f"ATOM {k + 1} C C{k % 10} ALA A {k // 10 + 1} {k // 10 + 1} {x:.3f} {y:.3f} {z:.3f} 1 0 1"
              for k, (x, y, z) in enumerate(xyz.tolist())]
    return ("\n".join(lines) + "\n").encode()


def contact_rows(args, xyz: np.ndarray) -> None:
    from scipy.spatial import cKDTree

    structure = korvalin.read(protein_cif(xyz), format="mmcif")
    flat = np.ascontiguousarray(structure.coordinates, dtype=np.float32)
    for cutoff in (5.0, 3.5):
        def peer():
            pairs = cKDTree(flat).query_pairs(cutoff, output_type="ndarray")
            distance = np.linalg.norm(flat[pairs[:, 0]] - flat[pairs[:, 1]], axis=1)
            order = np.lexsort((pairs[:, 1], pairs[:, 0]))
            return pairs[order], distance[order]

        count = len(korvalin.analysis.atom_contacts(structure, cutoff))
        search_row(args, f"sorted contact list at {cutoff} A, {len(flat)} atoms, {count} contacts", "atom_contacts",
                   lambda context: korvalin.analysis.atom_contacts(structure, cutoff, context=context),
                   "cKDTree query_pairs + distances + lexsort", peer)


def netcdf_rows(args) -> None:
    from MDAnalysis.coordinates.TRJ import NCDFReader

    def peer(path):
        reader = NCDFReader(str(path))
        positions = [ts.positions for ts in reader]
        reader.close()
        return positions

    for path in sorted((data_dir() / "Amber").glob("*.nc*")):
        trajectory = korvalin.trajectory.read(str(path))
        times = interleaved({
            "korvalin trajectory.read": lambda: korvalin.trajectory.read(str(path)),
            "MDAnalysis NCDFReader iteration": lambda: peer(path),
        }, args.repeat * 20)
        report(f"AMBER NetCDF {path.name} ({path.stat().st_size / 1e3:.0f} kB, {trajectory.n_frames} frames x "
               f"{trajectory.n_atoms} atoms)", times, "korvalin trajectory.read", ["MDAnalysis NCDFReader iteration"])


def bilayer(target: int):
    """martini_dppc_chol_bilayer.gro copied side by side (x, y) to about `target` beads, as PDB text."""
    lines = (data_dir() / "martini_dppc_chol_bilayer.gro").read_text().splitlines()
    count = int(lines[1])
    atoms = lines[2:2 + count]
    box = [float(v) * 10.0 for v in lines[2 + count].split()[:3]]
    names = [a[10:15].strip() for a in atoms]
    resnames = [a[5:10].strip() for a in atoms]
    resids = [int(a[0:5]) for a in atoms]
    xyz = np.array([[float(a[20 + 8 * k:28 + 8 * k]) * 10.0 for k in range(3)] for a in atoms], dtype=np.float32)
    copies = max(1, round(target / count))
    nx = int(np.ceil(np.sqrt(copies)))
    ny = -(-copies // nx)
    blocks, out_names, out_res, out_ids = [], [], [], []
    residues = max(resids)
    for k in range(copies):
        shift = np.array([(k % nx) * box[0], (k // nx) * box[1], 0.0], np.float32)
        blocks.append(xyz + shift)
        out_names += names
        out_res += resnames
        out_ids += [r + k * residues for r in resids]
    pos = np.concatenate(blocks)
    cell = (box[0] * nx, box[1] * ny, box[2])
    return pos, out_names, out_res, out_ids, cell


def bilayer_cif(pos, names, resnames, resids) -> bytes:
    lines = ["data_bilayer", "loop_"] + [f"_atom_site.{k}" for k in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_PDB_model_num")]
    lines += [f"HETATM {k + 1} C {n} {r} A . {i} {x:.3f} {y:.3f} {z:.3f} 1 0 1"
              for k, (n, r, i, (x, y, z)) in enumerate(zip(names, resnames, resids, pos.tolist()))]
    return ("\n".join(lines) + "\n").encode()


def descriptor_rows(args) -> None:
    import MDAnalysis as mda
    from MDAnalysis.analysis.leaflet import LeafletFinder
    from MDAnalysis.analysis.rdf import InterRDF

    a = korvalin.analysis
    contexts = {f"{w} worker{'s' if w > 1 else ''}": korvalin.ExecutionContext(workers=w) for w in (1, 4)}
    with tempfile.TemporaryDirectory() as folder:
        waters = water_box(args.descriptor_atoms)
        box = korvalin_structure(waters, pathlib.Path(folder))
    flat = waters.reshape(-1, 3)
    edge = float(flat.max() - flat.min()) + 3.1
    volume = edge ** 3
    u = mda.Universe.empty(len(flat), n_residues=len(waters), atom_resindex=np.repeat(np.arange(len(waters)), 3),
                           trajectory=True)
    u.add_TopologyAttr("name", ["O", "H1", "H2"] * len(waters))
    u.atoms.positions = flat
    u.dimensions = [edge * 4, edge * 4, edge * 4, 90, 90, 90]  # no image within 15 A: plain distances
    oxygens = u.select_atoms("name O")

    def rdf(context):
        return a.radial_distribution(box, "name O", "name O", minimum_distance=0.0, maximum_distance=15.0, bins=75,
                                     volume=volume, context=context).value

    def coordination(context):
        return a.coordination_numbers(box, "name O", "name O", minimum_distance=0.0, maximum_distance=3.5,
                                      context=context).value

    pos, names, resnames, resids, cell = bilayer(args.descriptor_atoms)
    membrane = korvalin.read(bilayer_cif(pos, names, resnames, resids), format="mmcif")
    lu = mda.Universe.empty(len(pos), trajectory=True)
    lu.add_TopologyAttr("name", names)
    lu.atoms.positions = pos
    lu.dimensions = [cell[0] * 4, cell[1] * 4, cell[2] * 4, 90, 90, 90]

    def leaflets(context):
        return a.leaflets(membrane, "name PO4", connection_distance=15.0, context=context).value

    rows = [
        (f"radial_distribution O-O 0-15 A 75 bins, {len(flat)} atoms", rdf,
         ("MDAnalysis InterRDF", lambda: InterRDF(oxygens, oxygens, nbins=75, range=(0.0, 15.0)).run())),
        (f"coordination_numbers O-O 0-3.5 A, {len(flat)} atoms", coordination, None),
        (f"leaflets PO4 15 A, {len(pos)} beads", leaflets,
         ("MDAnalysis LeafletFinder", lambda: LeafletFinder(lu, "name PO4", cutoff=15.0))),
    ]
    for title, run, peer in rows:
        results = {name: run(context) for name, context in contexts.items()}
        first, *others = results.values()
        same = all(all(np.array_equal(first[c], other[c]) for c in first.names) for other in others)
        calls = {f"korvalin, {name}": (lambda context=context: run(context)) for name, context in contexts.items()}
        if peer:
            calls[peer[0]] = peer[1]
        times = interleaved(calls, args.repeat, cpu=True)
        print(f"{title} (results at 1 and 4 workers identical: {same})")
        for name, (wall, used) in times.items():
            print(f"  {name:46s} {wall * 1e3:11.2f} ms wall {used * 1e3:11.2f} ms CPU")
        print(f"  4 workers over 1: {times['korvalin, 1 worker'][0] / times['korvalin, 4 workers'][0]:.2f}x")
        if peer:
            print(f"  {peer[0]} / korvalin, 1 worker: {times[peer[0]][0] / times['korvalin, 1 worker'][0]:.2f}x")


def hbond_rows(args) -> None:
    import MDAnalysis as mda
    from MDAnalysis.analysis.hydrogenbonds import HydrogenBondAnalysis

    with tempfile.TemporaryDirectory() as folder:
        waters = water_box(args.hbond_atoms)
        box = korvalin_structure(waters, pathlib.Path(folder))
    flat = waters.reshape(-1, 3)
    edge = float(flat.max() - flat.min()) + 3.1
    u = mda.Universe.empty(len(flat), n_residues=len(waters), atom_resindex=np.repeat(np.arange(len(waters)), 3),
                           trajectory=True)
    u.add_TopologyAttr("name", ["O", "H1", "H2"] * len(waters))
    u.add_TopologyAttr("type", ["O", "H", "H"] * len(waters))
    u.add_TopologyAttr("resname", ["HOH"] * len(waters))
    u.add_TopologyAttr("charges", [-0.834, 0.417, 0.417] * len(waters))
    u.add_TopologyAttr("bonds", [(3 * k, 3 * k + h) for k in range(len(waters)) for h in (1, 2)])
    u.atoms.positions = flat
    u.dimensions = [edge * 4, edge * 4, edge * 4, 90, 90, 90]
    one = korvalin.ExecutionContext(workers=1)

    def peer():
        h = HydrogenBondAnalysis(u, donors_sel="name O", hydrogens_sel="name H1 H2", acceptors_sel="name O",
                                 d_a_cutoff=3.5, d_h_a_angle_cutoff=120.0)
        return h.run().results.hbonds

    count = len(a_hbonds(box, one))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = len(peer())
    times = interleaved({
        "korvalin hydrogen_bonds, 1 worker": lambda: a_hbonds(box, one),
        "MDAnalysis HydrogenBondAnalysis": peer,
    }, args.repeat)
    report(f"hydrogen bonds, water box of {len(flat)} atoms ({count} / {theirs} bonds)", times,
           "korvalin hydrogen_bonds, 1 worker", ["MDAnalysis HydrogenBondAnalysis"])


def a_hbonds(structure, context):
    return korvalin.analysis.hydrogen_bonds(structure, context=context).value


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", nargs="+", choices=ROWS, default=list(ROWS))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--lr-sizes", type=int, nargs="+", default=[20_000, 60_000, 120_000])
    parser.add_argument("--descriptor-atoms", type=int, default=100_000)
    parser.add_argument("--hbond-atoms", type=int, default=30_000)
    args = parser.parse_args()
    load = os.getloadavg()
    print(f"{os.cpu_count()} cores, {len(os.sched_getaffinity(0))} usable; load average "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}", flush=True)
    if "lr" in args.rows:
        lr_rows(args)
    if "pairs" in args.rows or "contacts" in args.rows:
        xyz = tiled_protein(args.points)
        if "pairs" in args.rows:
            pair_rows(args, xyz)
        if "contacts" in args.rows:
            contact_rows(args, xyz)
    if "netcdf" in args.rows:
        netcdf_rows(args)
    if "descriptors" in args.rows:
        descriptor_rows(args)
    if "hbonds" in args.rows:
        hbond_rows(args)
    load = os.getloadavg()
    print(f"load average at the end {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")


if __name__ == "__main__":
    main()
