"""Small-molecule reads from Python: korvalin beside RDKit and MDAnalysis.

    python bench/bench_small_molecules.py [--sdf-files 2000] [--repeat 3] [--cpu]

Splits MDAnalysisTests' Molecules.mol2 into one file per molecule and writes
--sdf-files one-record SDF files made from its molecule.sdf, then times, in
one run with the sides taking turns (best of --repeat rounds, one worker):
- korvalin.read(path, options=ReadOptions(perceive=False)) with
  ExecutionContext(workers=1),
- RDKit Chem.MolFromMol2File / Chem.MolFromMolFile (sanitised, the default),
- MDAnalysis.Universe(path) (MOL2 only),
over every file, and prints the times per file and korvalin's speed-up over
each peer. With --cpu the process's CPU time (all threads) is measured in
place of wall time, which is steadier on a busy machine.

Then, in the same run (one worker, best of --repeat):
- chemistry.read_sdf + Molecule.to_structure over one SDF of --records
  copies of molecule.sdf, beside RDKit ForwardSDMolSupplier (sanitised);
- chemistry.smarts with the SMARTS oracle panel on --smarts-records copies
  of molecule.sdf (read from one file of that many records, as RDKit's), each
  pattern given as text and as a SmartsPattern, beside RDKit
  GetSubstructMatches(uniquify=False) with its patterns compiled once; every
  result is kept until the round ends, as a caller collecting matches does;
- Structure.select("smarts c1ccccc1") on the 200 Molecules.mol2 molecules,
  read once, one per file, beside MDAnalysis select_atoms("smarts c1ccccc1").
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402


def data_folder() -> str:
    return mdadata.require_data_dir("bench_small_molecules: the MDAnalysisTests data package is not installed")


def split_mol2(source: str, folder: str) -> list[str]:
    text = open(source, encoding="utf-8").read()
    header = "@<TRIPOS>MOLECULE"
    starts = [i for i in range(len(text)) if text.startswith(header, i)]
    paths = []
    for k, start in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(text)
        path = os.path.join(folder, f"molecule_{k:04d}.mol2")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text[start:end])
        paths.append(path)
    return paths


def copy_sdf(source: str, folder: str, count: int) -> list[str]:
    data = open(source, "rb").read()
    paths = []
    for k in range(count):
        path = os.path.join(folder, f"record_{k:05d}.sdf")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sdf-files", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cpu", action="store_true", help="measure process CPU time, not wall time")
    parser.add_argument("--records", type=int, default=20000)
    parser.add_argument("--smarts-records", type=int, default=500)
    args = parser.parse_args()

    from rdkit import Chem, RDLogger
    import MDAnalysis

    RDLogger.DisableLog("rdApp.*")
    warnings.filterwarnings("ignore")
    data = data_folder()
    one = korvalin.ExecutionContext(workers=1)
    plain = korvalin.ReadOptions(perceive=False)

    with tempfile.TemporaryDirectory() as folder:
        mol2 = split_mol2(os.path.join(data, "mol2", "Molecules.mol2"), folder)
        sdf = copy_sdf(os.path.join(data, "molecule.sdf"), folder, args.sdf_files)
        sides = {
            "MOL2": (
                mol2,
                {
                    "korvalin": lambda p: korvalin.read(p, options=plain, context=one),
                    "RDKit MolFromMol2File": lambda p: Chem.MolFromMol2File(p),
                    "MDAnalysis Universe": lambda p: MDAnalysis.Universe(p),
                },
            ),
            "SDF": (
                sdf,
                {
                    "korvalin": lambda p: korvalin.read(p, options=plain, context=one),
                    "RDKit MolFromMolFile": lambda p: Chem.MolFromMolFile(p),
                },
            ),
        }
        for label, (paths, readers) in sides.items():
            best = {name: float("inf") for name in readers}
            for _ in range(args.repeat):
                for name, read in readers.items():
                    if args.cpu:
                        start = time.process_time()
                        for p in paths:
                            read(p)
                        best[name] = min(best[name], time.process_time() - start)
                    else:
                        best[name] = min(best[name], best_of(1, lambda: [read(p) for p in paths]))
            print(f"{label}: {len(paths)} files, 1 worker, {'CPU' if args.cpu else 'wall'} time")
            ours = best["korvalin"]
            for name, seconds in best.items():
                ratio = "" if name == "korvalin" else f"  korvalin {seconds / ours:.2f}x faster"
                print(f"  {name:24s} {seconds * 1e3:9.1f} ms  {seconds / len(paths) * 1e6:8.1f} us/file{ratio}")
        chemistry_rows(args, data, folder, mol2)


def race(label: str, count: int, unit: str, repeat: int, sides: dict) -> None:
    import gc

    best = {name: float("inf") for name in sides}
    for _ in range(repeat):
        for name, run in sides.items():
            # Each side starts with no garbage of the one before.
            gc.collect()
            best[name] = min(best[name], best_of(1, run))
    print(f"{label}: {count} {unit}s, 1 worker, wall time")
    ours = {name: seconds for name, seconds in best.items() if name.startswith("korvalin")}
    for name, seconds in best.items():
        ratio = "" if name in ours else "  " + ", ".join(
            f"{side} {seconds / mine:.2f}x faster" for side, mine in ours.items())
        print(f"  {name:28s} {seconds * 1e3:9.1f} ms  {seconds / count * 1e6:8.1f} us/{unit}{ratio}")


def chemistry_rows(args, data: str, folder: str, mol2: list[str]) -> None:
    import json

    import MDAnalysis
    from rdkit import Chem

    chem = korvalin.chemistry
    record = open(os.path.join(data, "molecule.sdf"), encoding="utf-8").read()
    if not record.rstrip().endswith("$$$$"):
        record = record.rstrip("\n") + "\n$$$$\n"
    big = os.path.join(folder, "many.sdf")
    with open(big, "w", encoding="utf-8") as f:
        f.write(record * args.records)

    def ours_read():
        return [m.to_structure() for m in chem.read_sdf(big)]

    def rdkit_read():
        with open(big, "rb") as f:
            return [m for m in Chem.ForwardSDMolSupplier(f, removeHs=False)]

    race("read_sdf + to_structure", args.records, "record", args.repeat,
         {"korvalin": ours_read, "RDKit ForwardSDMolSupplier": rdkit_read})

    oracle = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "chem", "smarts_oracle.json")
    panel = list(json.load(open(oracle))["molecule.sdf"])
    few = os.path.join(folder, "few.sdf")
    with open(few, "w", encoding="utf-8") as f:
        f.write(record * args.smarts_records)
    structures = [m.to_structure() for m in chem.read_sdf(few)]
    with open(few, "rb") as f:
        mols = list(Chem.ForwardSDMolSupplier(f, removeHs=False))
    queries = [Chem.MolFromSmarts(p) for p in panel]
    patterns = [chem.SmartsPattern(p) for p in panel]
    race("smarts panel", len(structures) * len(panel), "match call", args.repeat, {
        "korvalin": lambda: [chem.smarts(s, p) for s in structures for p in panel],
        "korvalin SmartsPattern": lambda: [chem.smarts(s, p) for s in structures for p in patterns],
        "RDKit GetSubstructMatches": lambda: [m.GetSubstructMatches(q, uniquify=False, maxMatches=1_000_000)
                                              for m in mols for q in queries],
    })

    plain = korvalin.ReadOptions(perceive=False)
    ring = [korvalin.read(p, options=plain) for p in mol2]
    universes = [MDAnalysis.Universe(p) for p in mol2]
    race("select smarts c1ccccc1", len(mol2), "molecule", args.repeat, {
        "korvalin": lambda: [s.select("smarts c1ccccc1") for s in ring],
        "MDAnalysis select_atoms": lambda: [u.select_atoms("smarts c1ccccc1") for u in universes],
    })


if __name__ == "__main__":
    main()
