"""Multiple alignment, neighbour joining and Newick text beside pyfamsa and
scikit-bio, on the same inputs.

    python bench/bench_msa_tree.py [--repeat 3] [--binary build-bench/bench/korvalin_bench_seq]

Writes seeded inputs once into a temporary folder: 200 related protein
sequences of about 300 residues (point changes, insertions and deletions of
one root), a 1,000-taxon distance matrix (Euclidean distances between random
points in 8 dimensions) and the Newick text of a 100,000-leaf tree (random
joins, lengths in thousandths). Runs the Google Benchmark program
korvalin_bench_seq (configure with -DKORVALIN_BUILD_BENCH=ON and build that
target) on them: progressive_msa without refinement (1/-1/-2/-1),
neighbor_joining, Newick reading (the tree freed) and writing.

In the same run, on one thread each:
- pyfamsa Aligner(threads=1, refine=False) with the single-linkage guide,
  its Sequence records made beforehand;
- scikit-bio skbio.tree.nj (negative lengths kept, as ours) on a
  DistanceMatrix made beforehand, TreeNode.read from and TreeNode.write to
  an in-memory text stream.
"""

from __future__ import annotations

import argparse
import io
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, benchmark_times  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AMINO = "ARNDCQEGHILKMFPSTWYV"


def family(rng: random.Random, count: int, length: int) -> list[str]:
    root = "".join(rng.choice(AMINO) for _ in range(length))
    out = []
    for _ in range(count):
        s = []
        for ch in root:
            roll = rng.random()
            if roll < 0.03:
                continue
            s.append(rng.choice(AMINO) if roll < 0.15 else ch)
            if roll >= 0.98:
                s.append(rng.choice(AMINO))
        out.append("".join(s))
    return out


def matrix(rng: random.Random, n: int) -> list[list[float]]:
    points = [[rng.random() for _ in range(8)] for _ in range(n)]
    return [[sum((a - b) ** 2 for a, b in zip(p, q)) ** 0.5 for q in points] for p in points]


def newick(rng: random.Random, leaves: int) -> str:
    pool = [f"taxon{k}" for k in range(leaves)]
    while len(pool) > 1:
        a = pool.pop(rng.randrange(len(pool)))
        b = rng.randrange(len(pool))
        pool[b] = f"({a}:{rng.randrange(1000) / 1000},{pool[b]}:{rng.randrange(1000) / 1000})"
    return pool[0] + ";"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build-bench", "bench", "korvalin_bench_seq"))
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                         "korvalin_bench_seq")
    import numpy as np
    import pyfamsa
    from skbio import DistanceMatrix, TreeNode
    from skbio.tree import nj

    rng = random.Random(64)
    sequences = family(rng, 200, 300)
    distances = matrix(rng, 1000)
    text = newick(rng, 100_000)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "msa.txt"), "w") as out:
            out.write("\n".join(sequences) + "\n")
        with open(os.path.join(folder, "nj.txt"), "w") as out:
            out.write(f"{len(distances)}\n")
            out.writelines(" ".join(repr(x) for x in row) + "\n" for row in distances)
        with open(os.path.join(folder, "tree.nwk"), "w") as out:
            out.write(text + "\n")
        os.environ["KORVALIN_BENCH_MSA_DIR"] = folder

        def ours():
            times = benchmark_times(args.binary, {}, 1, "msa|neighbor_joining|newick")
            return {name.removeprefix("BM_"): t for name, t in times.items()}

        records = [pyfamsa.Sequence(f"s{k}".encode(), s.encode()) for k, s in enumerate(sequences)]
        aligner = pyfamsa.Aligner(threads=1, refine=False, guide_tree="sl")
        dm = DistanceMatrix(np.array(distances), [f"t{k}" for k in range(len(distances))])
        tree = TreeNode.read(io.StringIO(text))

        def write_tree():
            tree.write(io.StringIO())

        peer_calls = {
            "progressive_msa": (lambda: aligner.align(records), 1),
            "neighbor_joining": (lambda: nj(dm, neg_as_zero=False), 1),
            "newick_read": (lambda: TreeNode.read(io.StringIO(text)), 1),
            "newick_write": (write_tree, 1),
        }
        mine, peers = alternating_rounds(args.repeat, ours, peer_calls)

    print(f"{'operation':<18} {'korvalin s':>11} {'peer':<22} {'peer s':>9} {'ratio':>7}")
    names = {"progressive_msa": "pyfamsa", "neighbor_joining": "skbio nj", "newick_read": "skbio TreeNode.read",
             "newick_write": "skbio TreeNode.write"}
    for name, peer in names.items():
        ours_s = mine.get(name, float("nan"))
        print(f"{name:<18} {ours_s:>11.4f} {peer:<22} {peers[name]:>9.4f} {peers[name] / ours_s:>7.2f}")
    print("ratio = peer time / korvalin time (above 1: korvalin ahead); one thread each")


if __name__ == "__main__":
    main()
