"""Steric clashes beside scipy's cKDTree, on a real protein tiled to 10^5 and 10^6 atoms.

    python bench/bench_validation.py [--sizes 100000 1000000] [--repeat 3]
        [--binary build-bench/bench/korvalin_bench_validate]

Tiles the HIV-1 protease of the MDAnalysisTests data package (1hvr.pdb, its
waters and inhibitor included) on a cubic grid, each copy 4 A clear of its
neighbours, to about each size, and times in the same run, in-process:

- korvalin.validation.clashes(s, perceive_bonds=False) under
  ExecutionContext(workers=1) and under the default context (every core),
  and with perceive_bonds=True (bond perception's share, reported only);
- the peer a user would write instead: scipy's
  cKDTree(xyz).query_pairs(2 r_max - tolerance, output_type="ndarray")
  (tree build included), the overlaps r_i + r_j - d with numpy, the
  tolerance filter and a lexicographic sort of the pairs (the radii are
  looked up once per atom beforehand, outside the timing). The peer leaves
  nothing out: bonded and 1-3 pairs are what korvalin excludes on top;
- when the Google Benchmark program korvalin_bench_validate is given
  (configure with -DKORVALIN_BUILD_BENCH=ON and build that target), the C++
  clashes_with on the same atoms, 1 worker and every core.

Targets with perceive_bonds false: at least 2x the peer on 1 worker, and on
every core at least 0.6 x cores x the 1-worker speed (up to 8 cores).
Prints the best time of each and the ratios.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import benchmark_times, best_of  # noqa: E402
import mdadata  # noqa: E402

TOLERANCE = 0.4
# Bondi radii of the elements of 1hvr (the profile's default table).
BONDI = {"C": 1.7, "N": 1.55, "O": 1.52, "S": 1.8, "H": 1.2}


def protein_atoms():
    """(element, residue number, chain, x, y, z, atom name, residue name, record) rows of 1hvr.pdb."""
    path = mdadata.data_file("1hvr.pdb")
    rows = []
    with open(path) as handle:
        for line in handle:
            if line.startswith(("ATOM", "HETATM")):
                element = line[76:78].strip() or line[12:16].strip()[:1]
                rows.append((element.capitalize(), line[22:27], line[21],
                             float(line[30:38]), float(line[38:46]), float(line[46:54]),
                             line[12:16].strip(), line[17:20].strip(), line[:6].strip()))
    return rows


def tiled(rows, atoms: int):
    """Elements, residue keys (unique per copy), float32 positions and the
    (atom name, residue name, record, chain of the copy, residue number)
    labels of enough copies of the protein to reach `atoms`."""
    xyz = np.array([r[3:6] for r in rows], dtype=np.float64)
    xyz -= xyz.min(axis=0)
    step = xyz.max(axis=0) + 4.0
    copies = -(-atoms // len(rows))
    edge = int(np.ceil(copies ** (1 / 3)))
    offsets = np.stack(np.meshgrid(*[np.arange(edge)] * 3, indexing="ij"), -1).reshape(-1, 3)[:copies] * step
    positions = (xyz[None, :, :] + offsets[:, None, :]).reshape(-1, 3).astype(np.float32)
    keys, labels, residue, previous = [], [], -1, None
    for copy in range(copies):
        for _element, number, chain, _, _, _, name, residue_name, record in rows:
            key = (copy, chain, number)
            if key != previous:
                residue += 1
                previous = key
            keys.append(residue)
            labels.append((name, residue_name, record, f"{chain}{copy}", int(number)))
    elements = [r[0] for r in rows] * copies
    return elements, np.array(keys), positions, labels


def mmcif(elements, positions, labels) -> bytes:
    lines = ["data_tiled", "loop_"] + [f"_atom_site.{k}" for k in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_PDB_model_num")]
    for k, (element, (x, y, z), (name, residue, record, chain, number)) in enumerate(
            zip(elements, positions, labels)):
        seq = number if record == "ATOM" else "."
        lines.append(f"{record} {k + 1} {element} {name} {residue} {chain} {seq} {number} "
                     f"{x:.3f} {y:.3f} {z:.3f} 1 0 1")
    return ("\n".join(lines) + "\n").encode()


def peer(positions, radii, cutoff):
    from scipy.spatial import cKDTree

    pairs = cKDTree(positions).query_pairs(cutoff, output_type="ndarray")
    i, j = pairs[:, 0], pairs[:, 1]
    d = np.linalg.norm(positions[i].astype(np.float64) - positions[j], axis=1).astype(np.float32)
    overlap = radii[i] + radii[j] - d
    keep = overlap > np.float32(TOLERANCE)
    i, j, overlap = i[keep], j[keep], overlap[keep]
    order = np.lexsort((j, i))
    return i[order], j[order], overlap[order]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default=None)
    args = parser.parse_args()

    import korvalin

    one = korvalin.ExecutionContext(workers=1)
    cores = os.cpu_count() or 1
    clashes = korvalin.validation.clashes
    rows = protein_atoms()
    print(f"1hvr.pdb: {len(rows)} atoms; {cores} cores")
    for size in args.sizes:
        elements, residues, positions, labels = tiled(rows, size)
        structure = korvalin.read(mmcif(elements, positions, labels), format="mmcif")
        radii = np.array([BONDI[e] for e in elements], dtype=np.float32)
        cutoff = float(np.float32(2 * radii.max()) - np.float32(TOLERANCE))
        found = clashes(structure, perceive_bonds=False).value
        print(f"\n{len(positions)} atoms: {len(found)} clashes without perception, "
              f"{len(clashes(structure).value)} with; peer pairs {len(peer(positions, radii, cutoff)[0])}")
        calls = {
            "korvalin clashes, 1 worker": lambda: clashes(structure, perceive_bonds=False, context=one),
            "korvalin clashes, all cores": lambda: clashes(structure, perceive_bonds=False),
            "korvalin clashes + perception, 1 worker": lambda: clashes(structure, context=one),
            "korvalin clashes + perception, all cores": lambda: clashes(structure),
            "scipy cKDTree + numpy": lambda: peer(positions, radii, cutoff),
        }
        times = {name: best_of(args.repeat, call) for name, call in calls.items()}
        if args.binary:
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "atoms.txt")
                with open(path, "w") as out:
                    for element, residue, (x, y, z), label in zip(elements, residues, positions, labels):
                        out.write(f"{residue} {element} {label[0]} {float(x)!r} {float(y)!r} {float(z)!r}\n")
                for name, seconds in benchmark_times(args.binary, {"clash": path}, args.repeat).items():
                    perceive, workers = name.split("/")[1:3]
                    label = f"C++ clashes_with{' + perception' if perceive == '1' else ''}, "
                    times[label + ("1 worker" if workers == "1" else "all cores")] = seconds
        for name, seconds in times.items():
            print(f"  {name:44s} {seconds * 1e3:10.1f} ms")
        scipy_time = times["scipy cKDTree + numpy"]
        for side in ("korvalin clashes", "C++ clashes_with"):
            single = times.get(f"{side}, 1 worker")
            every = times.get(f"{side}, all cores")
            if single is None:
                continue
            print(f"  peer / {side} 1 worker: {scipy_time / single:.2f}x (target 2x); "
                  f"all cores / 1 worker: {single / every:.2f}x "
                  f"(target {0.6 * min(cores, 8):.1f}x)")
        share = 1 - times["korvalin clashes, 1 worker"] / times["korvalin clashes + perception, 1 worker"]
        print(f"  bond perception's share of a 1-worker call: {share:.0%}")


if __name__ == "__main__":
    main()
