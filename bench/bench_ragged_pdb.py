"""Ragged PDB ensembles read from Python: korvalin beside gemmi, and the cost per model.

    python bench/bench_ragged_pdb.py [--workdir DIR] [--rounds 15] [--sample-ms 5] [--builds DIR ...]

The files: the ragged ensembles that bench/generate_small_pdb.py writes into
--workdir (10, 30 and 100 models, each a window of 1 to 4 residues cut from
4E43.pdb or adk_oplsaa.pdb, so that the models hold different atoms), and
for each a dense twin written beside it: its model of median size repeated
as many times. Each row times `korvalin.read(path)` with default options
beside `gemmi.read_structure(path)` (see bench/rounds.py for the rounds and
--builds). Prints per file the models, the atoms, both times in
microseconds (best and median), gemmi's over korvalin's, and korvalin's
time per model; then, per ragged file, its time per model over its dense
twin's.
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import rounds  # noqa: E402

MODEL = re.compile(r"MODEL.*?\n(.*?)ENDMDL\n", re.S)


def files(workdir: str) -> list[tuple[str, str]]:
    import generate_small_pdb

    marker = os.path.join(workdir, ".complete")
    if not os.path.exists(marker):
        generate_small_pdb.generate(workdir)
        open(marker, "w").close()
    pairs = []
    for name in sorted(os.listdir(workdir)):
        if not (name.startswith("ragged_") and name.endswith(".pdb")):
            continue
        path = os.path.join(workdir, name)
        with open(path) as f:
            models = MODEL.findall(f.read())
        middle = sorted(models, key=lambda m: m.count("\n"))[len(models) // 2]
        dense = os.path.join(workdir, "dense_" + name[len("ragged_"):])
        with open(dense, "w") as f:
            f.write("".join(f"MODEL     {k + 1:4d}\n{middle}ENDMDL\n" for k in range(len(models))) + "END\n")
        pairs.append((path, dense))
    return pairs


def setup(args):
    import gemmi
    import korvalin

    rows: dict[str, rounds.Row] = {}
    facts: dict[str, dict] = {}
    for ragged, dense in files(args.workdir):
        for path in (ragged, dense):
            s = korvalin.read(path)
            models = len(s.ragged_models) if s.is_ragged_ensemble else len(s.models)
            atoms = sum(m.atom_count for m in s.ragged_models) if s.is_ragged_ensemble else s.atom_count * models
            rows[path] = {"korvalin": (lambda p=path: korvalin.read(p)), "peer": (lambda p=path: gemmi.read_structure(p))}
            facts[path] = {"models": models, "atoms": atoms, "twin": dense if path == ragged else None}
    return rows, facts


def report(build: str, times, facts) -> None:
    print(f"== {build}")
    print(f"{'file':28} {'models':>6} {'atoms':>6} {'k best':>8} {'k med':>8} {'g best':>8} {'g med':>8} "
          f"{'x best':>6} {'x med':>6} {'us/model':>8}")
    for name in sorted(times):
        kb, km = rounds.best_median(times[name]["korvalin"])
        gb, gm = rounds.best_median(times[name]["peer"])
        f = facts[name]
        print(f"{os.path.basename(name):28} {f['models']:6d} {f['atoms']:6d} {kb * 1e6:8.1f} {km * 1e6:8.1f} "
              f"{gb * 1e6:8.1f} {gm * 1e6:8.1f} {gb / kb:6.2f} {gm / km:6.2f} {kb * 1e6 / f['models']:8.2f}")
    ratios = []
    for name, f in facts.items():
        if f["twin"] and f["twin"] in times:
            per = min(times[name]["korvalin"]) / f["models"]
            twin = min(times[f["twin"]]["korvalin"]) / facts[f["twin"]]["models"]
            ratios.append(per / twin)
            print(f"{os.path.basename(name):28} a ragged model costs {per / twin:5.2f}x a dense model")
    below = [n for n, f in facts.items() if f["twin"] and min(times[n]["peer"]) / min(times[n]["korvalin"]) < 1.5]
    print(f"ragged files below 1.5x gemmi by bests: {len(below)} of {len(ratios)}; median ragged/dense per model "
          f"{statistics.median(ratios):.2f}x")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "korvalin-small-pdb"))
    rounds.add_arguments(parser)
    parser.set_defaults(sample_ms=5.0)
    return rounds.run(parser, setup, report)


if __name__ == "__main__":
    sys.exit(main())
