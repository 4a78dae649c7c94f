"""Pairwise sequence alignment beside parasail and Biopython, on the same pairs.

    python bench/bench_seq.py [--repeat 3] [--binary build-bench/bench/korvalin_bench_seq]

Writes seeded pairs once into a temporary folder (10,000 protein pairs of
300 x 300 from the 20 amino acids, 10 DNA pairs of 10,000 x 10,000; about
half of each set related by substitutions and small insertions and
deletions) with parasail's BLOSUM62 in the reference-table text format, and
runs the Google Benchmark program korvalin_bench_seq (configure with
-DKORVALIN_BUILD_BENCH=ON and build that target) on them: global, local and
semi_global on the DNA pairs (1/-1/-2/-1), and their _matrix forms on the
protein pairs (BLOSUM62, open -11, extend -1).

In the same run, on one thread each, alignment included:
- parasail nw_trace_striped_32, sw_trace_striped_32 and sg_trace_striped_32,
  the CIGAR string taken from every result;
- Biopython PairwiseAligner in global, local and global mode with end gaps
  scored 0, the first alignment taken.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, benchmark_times  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AMINO = "ARNDCQEGHILKMFPSTWYV"
ALPHABET = "ARNDCQEGHILKMFPSTWYVBZX*"


def related(rng: random.Random, seq: str, alphabet: str) -> str:
    out = []
    for ch in seq:
        roll = rng.random()
        if roll < 0.1:
            out.append(rng.choice(alphabet))
        elif roll < 0.12:
            continue
        elif roll < 0.14:
            out.append(ch + rng.choice(alphabet))
        else:
            out.append(ch)
    return "".join(out)[: len(seq)].ljust(len(seq), alphabet[0])


def make_pairs(rng: random.Random, count: int, length: int, alphabet: str) -> list[tuple[str, str]]:
    pairs = []
    for k in range(count):
        a = "".join(rng.choice(alphabet) for _ in range(length))
        b = related(rng, a, alphabet) if k % 2 == 0 else "".join(rng.choice(alphabet) for _ in range(length))
        pairs.append((a, b))
    return pairs


def write_inputs(folder: str, proteins, dna) -> None:
    import parasail

    m = parasail.blosum62.matrix
    lines = ["name: blosum62", "version: 1992", "source: parasail", "licence: public-domain", " ".join(ALPHABET)]
    for r, row_symbol in enumerate(ALPHABET):
        lines.append(row_symbol + " " + " ".join(str(int(m[r][c])) for c in range(len(ALPHABET))))
    with open(os.path.join(folder, "blosum62.matrix"), "w") as out:
        out.write("\n".join(lines) + "\n")
    for name, pairs in (("protein.txt", proteins), ("dna.txt", dna)):
        with open(os.path.join(folder, name), "w") as out:
            out.writelines(f"{a} {b}\n" for a, b in pairs)


def parasail_calls(proteins, dna):
    import parasail

    dna_matrix = parasail.matrix_create("ACGT", 1, -1)

    def run(fn, pairs, gap_open, gap_extend, matrix):
        def call():
            for a, b in pairs:
                _ = fn(a, b, gap_open, gap_extend, matrix).cigar

        return call

    return {
        "protein_global": run(parasail.nw_trace_striped_32, proteins, 11, 1, parasail.blosum62),
        "protein_local": run(parasail.sw_trace_striped_32, proteins, 11, 1, parasail.blosum62),
        "protein_semi_global": run(parasail.sg_trace_striped_32, proteins, 11, 1, parasail.blosum62),
        "dna_global": run(parasail.nw_trace_striped_32, dna, 2, 1, dna_matrix),
        "dna_local": run(parasail.sw_trace_striped_32, dna, 2, 1, dna_matrix),
        "dna_semi_global": run(parasail.sg_trace_striped_32, dna, 2, 1, dna_matrix),
    }


def biopython_calls(proteins, dna):
    from Bio.Align import PairwiseAligner, substitution_matrices

    blosum = substitution_matrices.load("BLOSUM62")

    def aligner(mode, protein, free_ends):
        a = PairwiseAligner()
        a.mode = mode
        if protein:
            a.substitution_matrix = blosum
            a.open_gap_score, a.extend_gap_score = -11, -1
        else:
            a.match_score, a.mismatch_score = 1, -1
            a.open_gap_score, a.extend_gap_score = -2, -1
        if free_ends:
            a.end_open_gap_score = a.end_extend_gap_score = 0
        return a

    def run(al, pairs):
        def call():
            for a, b in pairs:
                next(iter(al.align(a, b)))

        return call

    calls = {}
    for kind, pairs, protein in (("protein", proteins, True), ("dna", dna, False)):
        calls[f"{kind}_global"] = run(aligner("global", protein, False), pairs)
        calls[f"{kind}_local"] = run(aligner("local", protein, False), pairs)
        calls[f"{kind}_semi_global"] = run(aligner("global", protein, True), pairs)
    return calls


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build-bench", "bench", "korvalin_bench_seq"))
    parser.add_argument("--proteins", type=int, default=10000, help="protein pairs (default 10,000)")
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                         "korvalin_bench_seq")
    rng = random.Random(63)
    proteins = make_pairs(rng, args.proteins, 300, AMINO)
    dna = make_pairs(rng, 10, 10000, "ACGT")
    with tempfile.TemporaryDirectory() as folder:
        write_inputs(folder, proteins, dna)
        os.environ["KORVALIN_BENCH_SEQ_DIR"] = folder

        def ours():
            times = benchmark_times(args.binary, {}, 1, "protein|dna")
            return {name.removeprefix("BM_"): t for name, t in times.items()}

        peer_calls = {}
        for name, call in parasail_calls(proteins, dna).items():
            peer_calls["parasail " + name] = (call, 1)
        for name, call in biopython_calls(proteins, dna).items():
            peer_calls["Biopython " + name] = (call, 1)
        mine, peers = alternating_rounds(args.repeat, ours, peer_calls)

    print(f"{'operation':<22} {'korvalin s':>11} {'parasail s':>11} {'ratio':>7} {'Biopython s':>12} {'ratio':>7}")
    for name in ("protein_global", "protein_local", "protein_semi_global", "dna_global", "dna_local",
                 "dna_semi_global"):
        ours_s = mine.get(name, float("nan"))
        ps = peers["parasail " + name]
        bs = peers["Biopython " + name]
        print(f"{name:<22} {ours_s:>11.3f} {ps:>11.3f} {ps / ours_s:>7.2f} {bs:>12.3f} {bs / ours_s:>7.2f}")
    print("ratio = peer time / korvalin time (above 1: korvalin ahead); one thread each")


if __name__ == "__main__":
    main()
