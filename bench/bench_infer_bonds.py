"""Bond inference from covalent radii on generated protein-like atoms: korvalin beside scipy.

    python bench/bench_infer_bonds.py [--sizes 100000,1000000] [--repeat 3] [--peer-repeat 3]
                                      [--infer-bonds build/bench/infer_bonds]

Generates protein-like atoms (the "protein" point sets of generate_points.py:
chains of residues 3.8 A apart, 7 or 8 atoms per residue in 1.5 A steps, 0.1
atoms per cubic angstrom; each residue's atoms are N, C, C, O, then carbons,
with a sulfur as the last atom of every tenth residue), writes positions,
atomic numbers and residues as raw files, and on the same coordinates, in
the same run:

- korvalin: `infer_bonds` with the built-in covalent radius table (scale
  1.15, lower bound 0.4, bonds across chains), in the `infer_bonds` program
  (built with -DKORVALIN_BUILD_BENCH=ON), which builds the structure untimed
  and times the inference in-process, with 1 worker and with every core;
- scipy: `cKDTree(xyz).query_pairs(cutoff, output_type="ndarray")` at the
  same cutoff (1.15 x twice the largest radius present) on float64 copies of
  the float32 positions, then a numpy filter by the same rule in float32:
  lower_bound^2 <= d^2 <= (scale * scale) * ((r_i + r_j) * (r_i + r_j)),
  with d^2 = (dx*dx + dy*dy) + dz*dz from the float32 positions. The tree
  build is timed with the query (both are serial in scipy).

The two bond sets must agree; the script exits with an error otherwise.
Prints the best wall time of each and korvalin's speed over scipy.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from generate_points import SEED, protein  # noqa: E402
from timing import best_of  # noqa: E402

SCALE = np.float32(1.15)
LOWER = np.float32(0.4)


def generated(n: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Positions (float32), atomic numbers and residue of each atom."""
    rng = np.random.default_rng(SEED + n)
    xyz, _ = protein(n, rng)
    # The generator's residue sizes are its first draw from the same seed.
    sizes = np.random.default_rng(SEED + n).integers(7, 9, size=n // 7 + 1)
    ends = np.cumsum(sizes)
    owner = np.repeat(np.arange(len(sizes)), sizes)[:n]
    rank = np.arange(n) - (ends - sizes)[owner]
    elements = np.full(n, 6, dtype=np.uint8)
    elements[rank == 0] = 7
    elements[rank == 3] = 8
    last = (rank == sizes[owner] - 1) & (owner % 10 == 9)
    elements[last] = 16
    return np.ascontiguousarray(xyz, dtype=np.float32), elements, owner.astype(np.uint32)


def run_korvalin(binary: str, files: list[str], repeat: int, workers: int, pairs: str, radii: str) -> float:
    proc = subprocess.run([binary, "--workers", str(workers), "--repeat", str(repeat), "--pairs-out", pairs,
                           "--radii-out", radii, *files], check=True, capture_output=True, text=True)
    fields = proc.stdout.split()
    values = dict(zip(fields[::2], fields[1::2]))
    return float(values["ms"])


def scipy_bonds(xyz: np.ndarray, radius: np.ndarray) -> np.ndarray:
    from scipy.spatial import cKDTree  # imported untimed in main

    present = radius[~np.isnan(radius)]
    cutoff = float(SCALE * (np.float32(2.0) * present.max()))
    tree = cKDTree(xyz.astype(np.float64))
    pairs = tree.query_pairs(cutoff, output_type="ndarray")
    i, j = pairs[:, 0], pairs[:, 1]
    d = xyz[j] - xyz[i]
    d2 = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
    s = radius[i] + radius[j]
    keep = (LOWER * LOWER <= d2) & (d2 <= (SCALE * SCALE) * (s * s))
    return pairs[keep]


def as_keys(pairs: np.ndarray) -> np.ndarray:
    lo = np.minimum(pairs[:, 0], pairs[:, 1]).astype(np.uint64)
    hi = np.maximum(pairs[:, 0], pairs[:, 1]).astype(np.uint64)
    return np.unique((lo << np.uint64(32)) | hi)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer-repeat", type=int, default=3)
    parser.add_argument("--infer-bonds", default=os.path.join(HERE, "..", "build", "bench", "infer_bonds"))
    args = parser.parse_args()

    import scipy.spatial  # noqa: F401  (the import stays out of the timed calls)

    cores = os.cpu_count() or 1
    print(f"{cores} cores")
    print(f"{'atoms':>9} {'tool':>22} {'bonds':>9} {'ms':>10} {'atoms/s':>12}")
    with tempfile.TemporaryDirectory() as tmp:
        for size in (int(s) for s in args.sizes.split(",")):
            xyz, elements, residues = generated(size)
            files = [os.path.join(tmp, name) for name in ("points.f32", "elements.u8", "residues.u32")]
            xyz.tofile(files[0])
            elements.tofile(files[1])
            residues.tofile(files[2])
            pairs_path = os.path.join(tmp, "pairs.u32")
            radii_path = os.path.join(tmp, "radii.f32")
            rows = []
            for workers in (1, cores):
                ms = run_korvalin(args.infer_bonds, files, args.repeat, workers, pairs_path, radii_path)
                ours = np.fromfile(pairs_path, dtype=np.uint32).reshape(-1, 2)
                rows.append((f"korvalin {workers} worker{'s' if workers > 1 else ''}", len(ours), ms))
            table = np.fromfile(radii_path, dtype=np.float32)
            radius = table[elements]
            found = []
            peer = 1000.0 * best_of(args.peer_repeat, lambda: found.append(scipy_bonds(xyz, radius)))
            rows.append(("scipy cKDTree + numpy", len(found[-1]), peer))
            mine, theirs = as_keys(ours), as_keys(found[-1])
            if not np.array_equal(mine, theirs):
                only_ours = np.setdiff1d(mine, theirs).size
                only_theirs = np.setdiff1d(theirs, mine).size
                sys.exit(f"bond sets differ at {size} atoms: {only_ours} only in korvalin, {only_theirs} only in scipy")
            for tool, bonds, ms in rows:
                print(f"{size:>9} {tool:>22} {bonds:>9} {ms:>10.1f} {size / (ms / 1000.0):>12.3g}")
            one, many = rows[0][2], rows[1][2]
            print(f"{'':>9} bond sets agree; speed over scipy: {peer / one:.1f}x at 1 worker, "
                  f"{peer / many:.1f}x at {cores}")


if __name__ == "__main__":
    main()
