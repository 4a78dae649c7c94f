#!/usr/bin/env python3
"""Times a functional-motif search beside the same search in scipy and NumPy.

The motif is a catalytic-triad pattern: SER OG within --window of HIS NE2, and
the same HIS's ND1 within --window of ASP OD1 (HIS under the names HIS,
HSD, HSE and HSP), three distinct residues. The
structure is every atom of adk_open.pdb (MDAnalysisTests, found without
importing it) copied on a cubic lattice 3 angstroms wider than the protein up
to --atoms atoms (10^6 by default).

korvalin (the `motif_timing` program, timing itself in-process): the plan
(candidate selection over every residue and the distance links on cell
grids), the count of the mappings, and the stream of every mapping.

scipy and NumPy (timed here, in-process): the atoms of each site picked from
the name columns with NumPy, cKDTree over HIS NE2 and over ASP OD1,
query_ball_point from SER OG and from HIS ND1 (workers=1 and workers=-1),
the distances filtered to the window, and the triples joined per HIS residue:
counted (bincount products) and materialised as rows (repeat and gather).
The two sides must agree on the number of triples.

Each figure is the best of --repeat runs; ratios are peer / korvalin (above 1:
korvalin is faster).

    cmake --build build --target motif_timing
    python3 bench/bench_motif.py [--atoms 1000000] [--window 2.5 6.0] [--repeat 3]
        [--binary build/bench/motif_timing] [--out build/bench-motif]
"""

import argparse
import json
import pathlib
import subprocess

import numpy as np
from scipy.spatial import cKDTree

from timing import best_of
import mdadata


def protein():
    path = pathlib.Path(mdadata.require_data_dir()) / "adk_open.pdb"
    residue, resname, name, xyz = [], [], [], []
    for line in path.read_text().splitlines():
        if not line.startswith(("ATOM", "HETATM")):
            continue
        residue.append((line[21], int(line[22:26]), line[26]))
        resname.append(line[17:21].strip())
        name.append(line[12:16].strip())
        xyz.append([float(line[k:k + 8]) for k in (30, 38, 46)])
    keys = {key: i for i, key in enumerate(dict.fromkeys(residue))}
    return (np.array([keys[r] for r in residue]), np.array(resname), np.array(name),
            np.array(xyz, dtype=np.float32))


def tiled(columns, n):
    residue, resname, name, xyz = columns
    lo, hi = xyz.min(axis=0), xyz.max(axis=0)
    step = float((hi - lo).max()) + 3.0
    copies = -(-n // len(xyz))
    side = int(np.ceil(copies ** (1 / 3)))
    shifts = np.array([(i, j, k) for i in range(side) for j in range(side) for k in range(side)][:copies],
                      dtype=np.float32) * step
    per = residue.max() + 1
    return (np.concatenate([residue + c * per for c in range(copies)]), np.tile(resname, copies),
            np.tile(name, copies), np.concatenate([xyz + s for s in shifts]))


def write_atoms(path, columns):
    residue, resname, name, xyz = columns
    with open(path, "w") as out:
        # Each float32 written as its exact double, which reads back as itself.
        for r, rn, an, (x, y, z) in zip(residue.tolist(), resname.tolist(), name.tolist(), xyz.tolist()):
            out.write(f"{r} {rn} {an} {x!r} {y!r} {z!r}\n")


# Histidine under its PDB name and the CHARMM names of its protonation states
# (adk_open.pdb writes HSD).
HISTIDINES = ["HIS", "HSD", "HSE", "HSP"]

MOTIF = """
[components.ser]
role = "residue"
component_ids = ["SER"]
[components.his]
role = "residue"
component_ids = ["HIS", "HSD", "HSE", "HSP"]
[components.asp]
role = "residue"
component_ids = ["ASP"]
[[constraints]]
kind = "distance"
name = "og_ne2"
first = "ser.OG"
second = "his.NE2"
target = {target}
tolerance = {tolerance}
[[constraints]]
kind = "distance"
name = "nd1_od1"
first = "his.ND1"
second = "asp.OD1"
target = {target}
tolerance = {tolerance}
[profile]
id = "triad"
missing = "fail"
[[profile.rules]]
metric = "og_ne2"
comparison = "at-most"
values = [{hi}]
"""


def scipy_search(columns, lo, hi, workers, rows):
    residue, resname, name, xyz = columns
    ser = xyz[(resname == "SER") & (name == "OG")]
    his = np.isin(resname, HISTIDINES)
    ne2_mask, nd1_mask = his & (name == "NE2"), his & (name == "ND1")
    ne2, nd1 = xyz[ne2_mask], xyz[nd1_mask]
    ne2_res, nd1_res = residue[ne2_mask], residue[nd1_mask]
    asp_mask = (resname == "ASP") & (name == "OD1")
    od1, od1_res = xyz[asp_mask], residue[asp_mask]

    def pairs(tree, targets, queries):
        hits = tree.query_ball_point(queries, r=hi, workers=workers)
        lengths = np.fromiter((len(h) for h in hits), dtype=np.int64, count=len(hits))
        left = np.repeat(np.arange(len(queries)), lengths)
        right = np.fromiter((j for h in hits for j in h), dtype=np.int64, count=int(lengths.sum()))
        d = np.linalg.norm(targets[right].astype(np.float64) - queries[left].astype(np.float64), axis=1)
        keep = d >= lo
        return left[keep], right[keep]

    ser_i, ne2_i = pairs(cKDTree(ne2), ne2, ser)
    nd1_i, od1_i = pairs(cKDTree(od1), od1, nd1)
    his_of_ser = ne2_res[ne2_i]
    his_of_asp = nd1_res[nd1_i]
    size = int(residue.max()) + 1
    per_ser = np.bincount(his_of_ser, minlength=size)
    per_asp = np.bincount(his_of_asp, minlength=size)
    total = int((per_ser * per_asp).sum())
    if not rows or total == 0:
        return total
    # Every (SER, HIS) pair with each ASP partner of its HIS: the ASP pairs
    # sorted by HIS, and for each SER pair the run of its HIS.
    order = np.argsort(his_of_asp, kind="stable")
    starts = np.searchsorted(his_of_asp[order], his_of_ser, side="left")
    counts = per_asp[his_of_ser]
    offsets = np.cumsum(counts) - counts
    take = np.repeat(starts - offsets, counts) + np.arange(total)
    ser_res = residue[(resname == "SER") & (name == "OG")]
    triples = np.stack([np.repeat(ser_res[ser_i], counts), np.repeat(his_of_ser, counts),
                        od1_res[od1_i][order][take]], axis=1)
    return len(triples)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--window", type=float, nargs=2, default=(2.5, 6.0))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default="build/bench/motif_timing")
    parser.add_argument("--out", default="build/bench-motif")
    args = parser.parse_args()
    lo, hi = args.window
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    columns = tiled(protein(), args.atoms)
    atoms_path, motif_path = out / "atoms.txt", out / "triad.toml"
    write_atoms(atoms_path, columns)
    motif_path.write_text(MOTIF.format(target=(lo + hi) / 2, tolerance=(hi - lo) / 2, hi=hi))

    ours = json.loads(subprocess.run([args.binary, "--repeat", str(args.repeat), str(atoms_path), str(motif_path)],
                                     check=True, capture_output=True, text=True).stdout)
    print(f"{ours['atoms']} atoms, window {lo}-{hi} A, {ours['counted']} triad mappings")
    plan_count = ours["plan"] + ours["count"]
    plan_stream = ours["plan"] + ours["stream"]
    print(f"korvalin plan {ours['plan']:.4f} s, count {ours['count']:.4f} s, stream {ours['stream']:.4f} s "
          f"({ours['streamed']} rows)")
    for workers in (1, -1):
        found = scipy_search(columns, lo, hi, workers, rows=False)
        made = scipy_search(columns, lo, hi, workers, rows=True)
        assert found == ours["counted"] == made == ours["streamed"], (found, made, ours)
        counted = best_of(args.repeat, lambda: scipy_search(columns, lo, hi, workers, rows=False))
        listed = best_of(args.repeat, lambda: scipy_search(columns, lo, hi, workers, rows=True))
        label = "1 worker" if workers == 1 else "all cores"
        print(f"scipy ({label}): count {counted:.4f} s (x{counted / plan_count:.2f} vs plan+count), "
              f"rows {listed:.4f} s (x{listed / plan_stream:.2f} vs plan+stream)")


if __name__ == "__main__":
    main()
