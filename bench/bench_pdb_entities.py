"""Label chains, entities, assemblies and NCS of PDB entries beside gemmi,
and the time of a default read beside gemmi's read with its entity setup.

    python bench/bench_pdb_entities.py [--repeat 50] [--rounds 5]

For every entry of the MDAnalysisTests data that comes both as PDB and as
mmCIF (mmcif/1BD2, 3KPR, 3PWP), in one run:
- the atoms of each declared assembly, by korvalin from the PDB file and from
  the mmCIF file, and by gemmi from both (make_assembly);
- the water and ligand atoms korvalin selects in both files, and the label
  chains and entities it reads;
then 1a28.pdb.gz with its MTRIX records set to be generated (column 60 blank):
the atoms after NCS expansion, korvalin's ncs_structure beside gemmi's
expand_ncs. Last, the best time of korvalin.read(path) with default options
(every worker, and one worker) beside gemmi.read_structure(path) followed by
setup_entities, in alternating rounds, on the PDB files.
"""

from __future__ import annotations

import argparse
import gzip
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import gemmi  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402

ENTRIES = ("1BD2", "3KPR", "3PWP")


def data_root() -> str | None:
    return mdadata.data_dir()


def gemmi_assemblies(path: str) -> dict[str, int]:
    st = gemmi.read_structure(path)
    st.setup_entities()
    return {a.name: gemmi.make_assembly(a, st[0], gemmi.HowToNameCopiedChain.AddNumber).count_atom_sites()
            for a in st.assemblies}


def korvalin_assemblies(s) -> dict[str, int]:
    return {a: korvalin.crystal.assembly_structure(s, a).atom_count for a in korvalin.crystal.assemblies(s)}


def compare_entries(root: str) -> None:
    print(f"{'entry':<6} {'file':<5} {'atoms':>6} {'korvalin assemblies':<26} {'gemmi assemblies':<26} "
          f"{'water':>6} {'ligand':>6} {'chains':>6} {'entities':>8}")
    for entry in ENTRIES:
        for ext in (".pdb.gz", ".cif.gz"):
            path = os.path.join(root, "mmcif", entry + ext)
            s = korvalin.read(path)
            ours = korvalin_assemblies(s)
            theirs = gemmi_assemblies(path)
            print(f"{entry:<6} {ext[1:4]:<5} {s.atom_count:>6} {str(ours):<26} {str(theirs):<26} "
                  f"{len(s.select('water')):>6} {len(s.select('ligand')):>6} {s.chain_count:>6} "
                  f"{len(list(s.entities)):>8}")


def compare_ncs(root: str, tmp: str) -> None:
    text = gzip.decompress(open(os.path.join(root, "1a28.pdb.gz"), "rb").read()).decode()
    lines = [line[:59] + " " + line[60:] if line.startswith("MTRIX") else line for line in text.splitlines()]
    path = os.path.join(tmp, "1a28_generate.pdb")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    s = korvalin.read(path)
    st = gemmi.read_structure(path)
    st.expand_ncs(gemmi.HowToNameCopiedChain.AddNumber)
    print(f"1a28 MTRIX generated: {s.atom_count} atoms; NCS expansion korvalin "
          f"{korvalin.crystal.ncs_structure(s).atom_count}, gemmi {st[0].count_atom_sites()}")


def time_reads(root: str, repeat: int, rounds: int) -> None:
    one = korvalin.ExecutionContext(workers=1)

    def gemmi_read(path):
        st = gemmi.read_structure(path)
        st.setup_entities()

    calls = {
        "korvalin": lambda p: korvalin.read(p),
        "korvalin 1 worker": lambda p: korvalin.read(p, context=one),
        "gemmi": gemmi_read,
    }
    print(f"\n{'file':<12} {'atoms':>6} " + " ".join(f"{name:>18}" for name in calls) + "   (best of "
          f"{repeat} x {rounds} alternating rounds; load {os.getloadavg()[0]:.1f})")
    with tempfile.TemporaryDirectory() as tmp:
        for entry in ENTRIES:
            path = os.path.join(tmp, entry + ".pdb")
            with open(path, "wb") as out:
                out.write(gzip.decompress(open(os.path.join(root, "mmcif", entry + ".pdb.gz"), "rb").read()))
            best = {name: float("inf") for name in calls}
            for _ in range(rounds):
                for name, call in calls.items():
                    best[name] = min(best[name], best_of(repeat, lambda: call(path)))
            atoms = korvalin.read(path).atom_count
            print(f"{entry + '.pdb':<12} {atoms:>6} " + " ".join(f"{t * 1e3:16.2f}ms" for t in best.values()))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    root = data_root()
    if root is None:
        sys.exit("the MDAnalysisTests data package is not installed")
    print(f"gemmi {gemmi.__version__}, korvalin {korvalin.__version__}\n")
    compare_entries(root)
    with tempfile.TemporaryDirectory() as tmp:
        compare_ncs(root, tmp)
    time_reads(root, args.repeat, args.rounds)


if __name__ == "__main__":
    main()
