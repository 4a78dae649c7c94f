"""Two kinds of PDB file that read near gemmi's speed: korvalin beside gemmi.

    python bench/bench_pdb_kinds.py [--workdir DIR] [--pairs 150] [--rounds 3]

Writes, once, from adk_open.pdb (MDAnalysisTests, 3,341 atoms without
elements) two files no test reads:

- nmr_ragged.pdb: an NMR-style entry of 3 models (0.3 MB, elements given)
  of the first 1,290 atoms, the later models leaving out every ninth
  hydrogen at a shifted offset, so that the models differ and the read is a
  ragged ensemble; positions jittered per model;
- md_noelem.pdb: a frame of an implicit-solvent simulation, no element
  column, segment identifiers in columns 73-76 (the whole of adk_open,
  positions jittered).

Then times, the calls taking turns --pairs times per round, the default
`korvalin.read(path)` with `ExecutionContext(workers=1)` and with the default
context, `korvalin.read` with `ReadOptions(perceive=False)` at one worker,
and `gemmi.read_structure(path)`. Prints per file and round the minima and
gemmi's time over korvalin's; the target is 1.5x. Pin it with taskset.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_corpus import default_data_dir  # noqa: E402
from timing import best_of_each  # noqa: E402


def jittered(line: str, rng: random.Random, scale: float) -> str:
    xyz = [float(line[30 + 8 * i : 38 + 8 * i]) + rng.uniform(-scale, scale) for i in range(3)]
    return line[:30] + "%8.3f%8.3f%8.3f" % tuple(xyz) + line[54:]


def write_files(source: str, folder: str) -> list[str]:
    with open(source) as handle:
        atoms = [line for line in handle if line.startswith("ATOM")]
    rng = random.Random(7)
    md = os.path.join(folder, "md_noelem.pdb")
    with open(md, "w") as out:
        out.write("REMARK   implicit-solvent frame\n")
        out.write("CRYST1    0.000    0.000    0.000  90.00  90.00  90.00 P 1           1\n")
        for line in atoms:
            out.write(jittered(line, rng, 0.2).rstrip("\n")[:66].ljust(66) + "      4AKE\n")
        out.write("END\n")
    nmr = os.path.join(folder, "nmr_ragged.pdb")
    with open(nmr, "w") as out:
        out.write("HEADER    DE NOVO PROTEIN                         01-JAN-00   9XYZ\n")
        out.write("EXPDTA    SOLUTION NMR\n")
        for model in range(1, 4):
            out.write("MODEL     %4d\n" % model)
            serial = 0
            for i, line in enumerate(atoms[:1290]):
                name = line[12:16].strip()
                if model > 1 and name.startswith("H") and (i + model) % 9 == 0:
                    continue
                serial += 1
                moved = jittered(line, rng, 0.5)
                out.write("ATOM  %5d" % serial + moved[11:21] + "A" + moved[22:66] + "          %2s\n" % name[0])
            out.write("TER\nENDMDL\n")
        out.write("END\n")
    return [nmr, md]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--pairs", type=int, default=150)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    import gemmi

    import korvalin
    from korvalin import ExecutionContext, ReadOptions

    workdir = args.workdir or tempfile.mkdtemp(prefix="korvalin-pdb-kinds-")
    os.makedirs(workdir, exist_ok=True)
    files = write_files(os.path.join(default_data_dir(), "adk_open.pdb"), workdir)
    one = ExecutionContext(workers=1)
    bare = ReadOptions(perceive=False)
    calls = {
        "default 1 worker": lambda p: korvalin.read(p, context=one),
        "default context": lambda p: korvalin.read(p),
        "perceive=False 1 worker": lambda p: korvalin.read(p, options=bare, context=one),
        "gemmi": lambda p: gemmi.read_structure(p),
    }
    print(f"load before: {os.getloadavg()}")
    for path in files:
        for call in calls.values():
            call(path)
        for round_ in range(args.rounds):
            best = best_of_each(args.pairs, calls, path)
            peer = best["gemmi"]
            rows = ", ".join(
                f"{name} {best[name] * 1e3:.3f} ms ({peer / best[name]:.2f}x)" for name in calls if name != "gemmi"
            )
            print(f"{os.path.basename(path)} round {round_ + 1}: gemmi {peer * 1e3:.3f} ms; {rows}")
    print(f"load after: {os.getloadavg()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
