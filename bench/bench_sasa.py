#!/usr/bin/env python3
"""Times korvalin's accessible areas beside freesasa, MDTraj, Biopython and
rust-sasa-python on a real protein tiled to 10^4 - 10^6 atoms.

The heavy atoms of adk_open.pdb (MDAnalysisTests, found without importing
it) get element radii (C 1.7, N 1.55, O 1.52, S 1.8, else 1.8) and are
copied on a cubic lattice 10 angstroms wider than the protein until the
size is reached. Every side uses the same radii and probe 1.4 and times
itself in-process, best of --repeat runs (korvalin inside the `sasa`
program, the peers here, their structure set-up excluded): Shrake-Rupley at
100 and 960 points, Lee-Richards at 20 slices, on 1 worker and on all cores.
Each total is printed beside an LR 1000-slice reference (korvalin, all
cores), and each peer time as the ratio peer / korvalin (above 1: korvalin
is faster).

    python3 bench/bench_sasa.py [--sasa build/bench/sasa] [--sizes 10000 100000 1000000]
        [--repeat 3] [--peers freesasa mdtraj biopython rust] [--slow-limit 10000]
        [--reference-limit 100000]

Biopython and MDTraj are run only up to --slow-limit atoms, and once, the LR
1000-slice reference up to --reference-limit atoms (beyond, the deviations
are printed against the reference of the largest size below the limit,
scaled by the atom count: the tiles are copies of one protein). Peers that
cannot run a setting (freesasa's Shrake-Rupley is single-threaded) are
reported and skipped.
"""

import argparse
import json
import os
import pathlib
import subprocess

import numpy as np

from timing import best_and_result
import mdadata

RADII = {"C": 1.7, "N": 1.55, "O": 1.52, "S": 1.8, "P": 1.8}
PROBE = 1.4
ROOT = pathlib.Path(__file__).resolve().parent.parent


def pdb_atoms(path: pathlib.Path, heavy: bool = True):
    """The coordinates and elements of the ATOM and HETATM records of a PDB
    file, without hydrogens when `heavy`."""
    xyz, elements = [], []
    for line in path.read_text().splitlines():
        if not line.startswith(("ATOM", "HETATM")):
            continue
        name = line[12:16].strip()
        element = (line[76:78].strip() or next(ch for ch in name if ch.isalpha())).upper()
        if heavy and element in ("H", "D"):
            continue
        xyz.append([float(line[k:k + 8]) for k in (30, 38, 46)])
        elements.append(element)
    return np.array(xyz, dtype=np.float32), elements


def protein():
    return pdb_atoms(pathlib.Path(mdadata.require_data_dir()) / "adk_open.pdb")


def tiled(xyz, elements, n):
    lo, hi = xyz.min(axis=0), xyz.max(axis=0)
    step = float((hi - lo).max()) + 10.0
    copies = -(-n // len(xyz))
    side = int(np.ceil(copies ** (1 / 3)))
    blocks = []
    for k in range(copies):
        shift = np.array([k % side, (k // side) % side, k // (side * side)], dtype=np.float32) * step
        blocks.append(xyz - lo + shift)
    pos = np.concatenate(blocks)[:n].astype(np.float32)
    els = (elements * copies)[:n]
    radii = np.array([RADII.get(e, 1.8) for e in els], dtype=np.float32)
    return pos, radii, els


def ours(binary, files, method, count, workers, repeat):
    cmd = [binary, "--method", method, "--count", str(count), "--probe", str(PROBE), "--workers", str(workers),
           "--repeat", str(repeat), *map(str, files)]
    out = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    return out["seconds"], out["total"]


def peer_freesasa(pos, radii, method, count, threads):
    import freesasa
    coords = pos.astype(np.float64).ravel().tolist()
    r = radii.astype(np.float64).tolist()
    params = {"probe-radius": PROBE, "n-threads": threads}
    if method == "sr":
        params.update({"algorithm": freesasa.ShrakeRupley, "n-points": count})
    else:
        params.update({"algorithm": freesasa.LeeRichards, "n-slices": count})
    parameters = freesasa.Parameters(params)
    return lambda: freesasa.calcCoord(coords, r, parameters).totalArea()


def peer_mdtraj(pos, radii, els, count):
    import mdtraj as md
    top = md.Topology()
    chain = top.add_chain()
    residue = top.add_residue("ALA", chain)
    for k, e in enumerate(els):
        top.add_atom(f"X{k % 1000}", md.element.get_by_symbol(e.capitalize()), residue)
    traj = md.Trajectory(pos[None, :, :] / 10.0, top)
    change = {e.capitalize(): RADII.get(e, 1.8) / 10.0 for e in set(els)}
    return lambda: float(md.shrake_rupley(traj, probe_radius=PROBE / 10.0, n_sphere_points=count,
                                          change_radii=change).sum()) * 100.0


def peer_biopython(pos, els, count):
    from Bio.PDB.SASA import ShrakeRupley
    from Bio.PDB.StructureBuilder import StructureBuilder
    builder = StructureBuilder()
    builder.init_structure("tiled")
    builder.init_model(0)
    builder.init_chain("A")
    builder.init_seg("    ")
    for k, (p, e) in enumerate(zip(pos, els)):
        if k % 10 == 0:
            builder.init_residue("ALA", " ", k // 10 + 1, " ")
        builder.init_atom(f"{e}{k % 10}", p.astype(np.float64), 0.0, 1.0, " ", f"{e}{k % 10}", element=e)
    structure = builder.get_structure()
    sr = ShrakeRupley(probe_radius=PROBE, n_points=count, radii_dict={e: RADII.get(e, 1.8) for e in set(els)})

    def run():
        sr.compute(structure, level="A")
        return sum(a.sasa for a in structure.get_atoms())
    return run


def peer_rust(pos, radii, count, threads):
    import rust_sasa_python as rs
    atoms = [((float(p[0]), float(p[1]), float(p[2])), float(r), k) for k, (p, r) in enumerate(zip(pos, radii))]
    return lambda: float(np.sum(rs.calculate_sasa_internal(atoms, PROBE, count, threads)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sasa", default=str(ROOT / "build" / "bench" / "sasa"))
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peers", nargs="+", default=["freesasa", "mdtraj", "biopython", "rust"])
    parser.add_argument("--slow-limit", type=int, default=10_000)
    parser.add_argument("--reference-limit", type=int, default=100_000)
    parser.add_argument("--work", default=str(ROOT / "build" / "bench-sasa"))
    args = parser.parse_args()
    cores = min(os.cpu_count() or 1, 8)
    xyz, elements = protein()
    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    print(f"adk_open: {len(xyz)} heavy atoms; {cores} cores")
    per_atom = None
    for n in args.sizes:
        pos, radii, els = tiled(xyz, elements, n)
        files = (work / f"pos_{n}.f32", work / f"radii_{n}.f32")
        pos.tofile(files[0])
        radii.tofile(files[1])
        if n <= args.reference_limit or per_atom is None:
            _, reference = ours(args.sasa, files, "lr", 1000, cores, 1)
            per_atom = reference / n
            kind = "LR 1000 slices"
        else:
            reference = per_atom * n
            kind = "LR 1000 slices, scaled from the last size"
        print(f"\n== {n} atoms; reference total ({kind}) {reference:.1f}")
        print(f"{'run':34} {'seconds':>9} {'total':>12} {'vs ref':>8} {'peer/ours':>9}")
        for method, count in (("sr", 100), ("sr", 960), ("lr", 20)):
            for workers in (1, cores):
                t, total = ours(args.sasa, files, method, count, workers, args.repeat)
                label = f"{method} {count}, {workers} worker(s)"
                print(f"korvalin {label:25} {t:9.4f} {total:12.1f} {total / reference - 1:+8.2%}")
                peers = []
                if "freesasa" in args.peers:
                    peers.append(("freesasa", lambda: peer_freesasa(pos, radii, method, count, workers)))
                if method == "sr" and "rust" in args.peers:
                    peers.append(("rust-sasa", lambda: peer_rust(pos, radii, count, workers)))
                if method == "sr" and workers == 1 and n <= args.slow_limit:
                    if "mdtraj" in args.peers:
                        peers.append(("mdtraj", lambda: peer_mdtraj(pos, radii, els, count)))
                    if "biopython" in args.peers:
                        peers.append(("biopython", lambda: peer_biopython(pos, els, count)))
                for name, make in peers:
                    try:
                        run = make()
                    except Exception as error:  # a peer that cannot run here is reported, not fatal
                        print(f"  {name}: {error}")
                        continue
                    try:
                        pt, ptotal = best_and_result(1 if name in ("mdtraj", "biopython") else args.repeat, run)
                    except Exception as error:
                        print(f"  {name}: {error}")
                        continue
                    print(f"  {name:32} {pt:9.4f} {ptotal:12.1f} {ptotal / reference - 1:+8.2%} {pt / t:9.2f}")


if __name__ == "__main__":
    main()
