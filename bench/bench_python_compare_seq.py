"""Batched TM-scores and pairwise alignment from Python, beside their peers.

    python bench/bench_python_compare_seq.py [--structures 100] [--points 200] [--length 5000] [--repeat 3]

In one run, on the same inputs:

- `korvalin.compare.tm_scores` over every pair of --structures generated
  C-alpha-like traces of --points points (seeded; each a bent, noisy copy of
  one helix), with 1 worker and with every core, beside `tmtools.tm_align`
  looped over the same pairs (one thread). The scores differ in kind
  (tm_align searches a sequence-independent alignment, tm_scores fits the
  given correspondence) but both do one TM-score search per pair.
- `korvalin.sequence.align` (BLOSUM62, gap open -11, extend -1, global) on
  two seeded protein sequences of --length residues, beside Biopython's
  `PairwiseAligner` with the same scores (score and one alignment). The
  scores must agree.

Prints the best wall time of each and the peer's time over korvalin's.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402

AMINO = "ACDEFGHIKLMNPQRSTVWY"


def traces(count: int, points: int, seed: int = 7) -> list[np.ndarray]:
    rng = np.random.default_rng(seed)
    t = np.arange(points, dtype=np.float64)
    base = np.stack([2.3 * np.cos(1.75 * t), 2.3 * np.sin(1.75 * t), 1.5 * t], axis=1)
    out = []
    for _ in range(count):
        bent = base + rng.normal(scale=rng.uniform(0.2, 3.0), size=base.shape)
        out.append(np.ascontiguousarray(bent, dtype=np.float32))
    return out


def bench_tm(args) -> None:
    import tmtools

    sets = traces(args.structures, args.points)
    pairs = [(i, j) for i in range(len(sets)) for j in range(i + 1, len(sets))]
    seq = "A" * args.points
    wide = [s.astype(np.float64) for s in sets]

    def peer():
        for i, j in pairs:
            tmtools.tm_align(wide[i], wide[j], seq, seq)

    one = korvalin.ExecutionContext(workers=1)
    t_one = best_of(args.repeat, lambda: korvalin.compare.tm_scores(sets, context=one))
    t_all = best_of(args.repeat, lambda: korvalin.compare.tm_scores(sets))
    t_peer = best_of(1, peer)
    print(f"tm_scores, {len(pairs)} pairs of {args.points} points")
    print(f"  korvalin 1 worker   {t_one:8.3f} s")
    print(f"  korvalin all cores  {t_all:8.3f} s  ({os.cpu_count()} cores, {t_one / t_all:.2f}x over 1 worker)")
    print(f"  tmtools.tm_align    {t_peer:8.3f} s  (peer / korvalin 1 worker = {t_peer / t_one:.2f})")


def blosum62_table(path: str) -> None:
    from Bio.Align import substitution_matrices

    m = substitution_matrices.load("BLOSUM62")
    letters = [c for c in m.alphabet]
    lines = ["format: 1", "name: blosum62", "version: bench", "source: Biopython's BLOSUM62",
             "licence: public domain", "   " + " ".join(letters)]
    for a in letters:
        lines.append(a + " " + " ".join(str(int(m[a][b])) for b in letters))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def bench_align(args) -> None:
    from Bio import Align
    from Bio.Align import substitution_matrices

    rng = random.Random(11)
    left = "".join(rng.choice(AMINO) for _ in range(args.length))
    right = list(left)
    for k in range(0, len(right), 7):
        right[k] = rng.choice(AMINO)
    right = "".join(right[: args.length // 2] + right[args.length // 2 + 40:]) + "".join(
        rng.choice(AMINO) for _ in range(40))

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "blosum62.matrix")
        blosum62_table(path)
        matrix = korvalin.sequence.SubstitutionMatrix.load(path)

    aligner = Align.PairwiseAligner()
    aligner.substitution_matrix = substitution_matrices.load("BLOSUM62")
    aligner.open_gap_score = -11
    aligner.extend_gap_score = -1
    aligner.mode = "global"

    ours = korvalin.sequence.align(left, right, matrix=matrix, gap_open=-11, gap_extend=-1)
    theirs = aligner.align(left, right)
    assert ours.score == theirs.score, (ours.score, theirs.score)

    def peer():
        found = aligner.align(left, right)
        return found.score, found[0]

    t_ours = best_of(args.repeat, lambda: korvalin.sequence.align(left, right, matrix=matrix, gap_open=-11,
                                                                  gap_extend=-1).aligned)
    t_peer = best_of(args.repeat, peer)
    print(f"align, BLOSUM62 -11/-1 global, {len(left)} x {len(right)} (score {ours.score})")
    print(f"  korvalin            {t_ours:8.3f} s")
    print(f"  Biopython           {t_peer:8.3f} s  (peer / korvalin = {t_peer / t_ours:.2f})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--structures", type=int, default=100)
    parser.add_argument("--points", type=int, default=200)
    parser.add_argument("--length", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    bench_align(args)
    bench_tm(args)


if __name__ == "__main__":
    main()
