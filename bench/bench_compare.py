"""Structure comparison beside tmtools, Biopython and biotite, on the same inputs.

    python bench/bench_compare.py [--repeat 3] [--binary build-bench/bench/korvalin_bench_compare]

Reads real files of the MDAnalysisTests data package and writes, for the
Google Benchmark program korvalin_bench_compare (configure with
-DKORVALIN_BUILD_BENCH=ON and build that target):

- the C-alpha atoms of every frame of the adenylate-kinase DCD (214 residues);
- the C-alpha atoms of adk_open.pdb and adk_closed.pdb;
- the first 150 C-alpha atoms of each dssp/ protein with at least 150 residues;
- 10^5 heavy atoms: adk_open tiled on a grid, and a perturbed copy as model.

Then times in the same run:

- tm_score (frame 0 against the others in turn) against tmtools tm_align,
  both mean scores printed;
- tm_score_all_pairs over all frames on 1 worker and all cores, against
  tmtools looped over a sample of the pairs (its rate);
- tm_screen_all_pairs at threshold 0.5 (without, then with the coarse test
  at ratio 0.5) against tm_score_all_pairs on the dssp proteins, 1 worker;
- ce_alignments (defaults) on adk open/closed against Biopython's
  CEAligner, aligned length and RMSD printed;
- distance_difference_with_options against biotite lddt (aggregation
  "all", the same atoms, no same-residue exclusion).
"""

from __future__ import annotations

import argparse
import gzip
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(path: str, structures: list[np.ndarray]) -> None:
    length = len(structures[0])
    assert all(len(s) == length for s in structures)
    with open(path, "wb") as out:
        out.write(np.array([len(structures), length], dtype="<u4").tobytes())
        for s in structures:
            out.write(np.ascontiguousarray(s, dtype="<f4").tobytes())


def inputs():
    import MDAnalysis as mda
    from MDAnalysisTests.datafiles import DCD, PSF

    data = os.path.join(os.path.dirname(__import__("MDAnalysisTests").__file__), "data")
    u = mda.Universe(PSF, DCD)
    ca = u.select_atoms("name CA")
    frames = [ca.positions.copy() for _ in u.trajectory]
    open_u = mda.Universe(os.path.join(data, "adk_open.pdb"))
    closed_u = mda.Universe(os.path.join(data, "adk_closed.pdb"))
    pair = [open_u.select_atoms("name CA").positions, closed_u.select_atoms("name CA").positions]
    proteins = []
    dssp = os.path.join(data, "dssp")
    for name in sorted(os.listdir(dssp)):
        if not name.endswith(".pdb.gz"):
            continue
        with gzip.open(os.path.join(dssp, name), "rt") as f:
            ca_lines = [l for l in f if l.startswith("ATOM") and l[12:16].strip() == "CA" and l[16] in " A"]
        if len(ca_lines) >= 150:
            proteins.append(np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])] for l in ca_lines[:150]]))
    heavy_atoms = open_u.select_atoms("not name H*").positions
    tiles = []
    k = 0
    while sum(len(t) for t in tiles) < 100_000:
        shift = np.array([k % 5, (k // 5) % 5, k // 25], dtype=np.float64) * 80.0
        tiles.append(heavy_atoms + shift)
        k += 1
    reference = np.concatenate(tiles)[:100_000].astype(np.float32)
    model = reference + np.random.default_rng(5).normal(scale=0.6, size=reference.shape).astype(np.float32)
    return {"frames": frames, "pair": pair, "proteins": proteins, "heavy": [reference, model]}


def korvalin_times(binary: str, folder: str, repeat: int) -> dict[str, dict]:
    env = dict(os.environ, KORVALIN_BENCH_COMPARE_DIR=folder)
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_repetitions={repeat}"], env=env,
                         check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    runs: dict[str, dict] = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["name"].removesuffix("/real_time")
        seconds = run["real_time"] * scale[run["time_unit"]]
        if name not in runs or seconds < runs[name]["seconds"]:
            runs[name] = dict(run, seconds=seconds)
    return runs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build-bench", "bench", "korvalin_bench_compare"))
    parser.add_argument("--tm-sample", type=int, default=60, help="pairs timed for the tmtools loop")
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                         "korvalin_bench_compare")

    import biotite.structure as struc
    import tmtools
    from Bio.PDB import PDBParser
    from Bio.PDB.cealign import CEAligner

    data = inputs()
    with tempfile.TemporaryDirectory() as tmp:
        for name, structures in data.items():
            write(os.path.join(tmp, f"{name}.bin"), structures)
        ours = korvalin_times(args.binary, tmp, args.repeat)

    frames = [f.astype(np.float64) for f in data["frames"]]
    seq = "A" * len(frames[0])
    cores = os.cpu_count() or 1
    # tmtools: frame 0 against the others, as the single-pair benchmark.
    tm_scores = []
    sample = [(1 + i % (len(frames) - 1), 0) for i in range(args.tm_sample)]

    def tm_loop():
        tm_scores.clear()
        for i, j in sample:
            tm_scores.append(tmtools.tm_align(frames[i], frames[j], seq, seq).tm_norm_chain2)

    tm_seconds = best_of(args.repeat, tm_loop) / len(sample)
    tm_mean = float(np.mean([tmtools.tm_align(f, frames[0], seq, seq).tm_norm_chain2 for f in frames[1:]]))

    parser_pdb = PDBParser(QUIET=True)
    data_dir = os.path.join(os.path.dirname(__import__("MDAnalysisTests").__file__), "data")
    s_open = parser_pdb.get_structure("open", os.path.join(data_dir, "adk_open.pdb"))
    s_closed = parser_pdb.get_structure("closed", os.path.join(data_dir, "adk_closed.pdb"))
    ce_result = {}

    def ce_call():
        aligner = CEAligner()
        aligner.set_reference(s_open)
        aligner.align(s_closed, transform=False)
        ce_result["rms"] = aligner.rms
    ce_seconds = best_of(args.repeat, ce_call)

    reference, model = data["heavy"]
    lddt_result = {}

    def lddt_call():
        lddt_result["score"] = float(struc.lddt(reference, model, aggregation="all", exclude_same_residue=False))
    lddt_seconds = best_of(args.repeat, lddt_call)

    def line(label, ours_s, peer, peer_s, target, extra=""):
        ratio = peer_s / ours_s
        verdict = "meets" if ratio >= target else "misses"
        print(f"{label:40s} {ours_s * 1e3:10.3f} ms  {peer:30s} {peer_s * 1e3:10.3f} ms  {ratio:6.2f}x "
              f"(target {target}x: {verdict}) {extra}")

    print(f"{cores} cores; {len(frames)} frames of {len(frames[0])} C-alpha atoms; "
          f"{len(data['proteins'])} dssp proteins; best of {args.repeat}")
    tm = ours["BM_TmScore"]
    line("tm_score, one pair", tm["seconds"], "tmtools tm_align", tm_seconds, 3.0,
         f"mean scores korvalin {tm['mean_score']:.4f} tmtools {tm_mean:.4f}")
    pairs = ours["BM_TmScoreAllPairs/1"]["pairs"]
    one = ours["BM_TmScoreAllPairs/1"]["seconds"]
    line(f"tm_score_all_pairs, {int(pairs)} pairs, 1 worker", one, "tmtools looped (rate)", tm_seconds * pairs, 3.0)
    every = ours["BM_TmScoreAllPairs/0"]
    speedup = one / every["seconds"]
    need = 0.6 * min(int(every["workers"]), 8)
    print(f"{'tm_score_all_pairs, all cores':40s} {every['seconds'] * 1e3:10.3f} ms  {speedup:.2f}x the 1-worker "
          f"rate on {int(every['workers'])} workers (target {need:.1f}x: {'meets' if speedup >= need else 'misses'})")
    full = ours["BM_ProteinsAllPairs/0"]["seconds"]
    screened = ours["BM_ProteinsAllPairs/1"]
    line("tm_screen_all_pairs 0.5, 1 worker", screened["seconds"], "tm_score_all_pairs", full, 3.0,
         f"({int(screened['evaluated'])} of 231 pairs evaluated)")
    coarse = ours["BM_ProteinsAllPairs/2"]
    line("  the same with coarse_ratio 0.5", coarse["seconds"], "tm_score_all_pairs", full, 3.0,
         f"({int(coarse['evaluated'])} of 231 pairs evaluated)")
    ce = ours["BM_CeAlignments"]
    line("ce_alignments, adk open/closed", ce["seconds"], "biopython CEAligner", ce_seconds, 2.0,
         f"aligned {int(ce['aligned'])} rmsd {ce['rmsd']:.3f}; biopython rmsd {ce_result['rms']:.3f}")
    for arg, label in (("1", "1 worker"), ("0", "all cores")):
        dd = ours[f"BM_DistanceDifference/{arg}"]
        line(f"distance_difference 10^5 atoms, {label}", dd["seconds"], "biotite lddt", lddt_seconds, 2.0,
             f"score {dd['score']:.4f}; biotite {lddt_result['score']:.4f}")


if __name__ == "__main__":
    main()
