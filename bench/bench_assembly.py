"""Crystal-packing neighbours and assembly materialisation: korvalin beside gemmi.

    python bench/bench_assembly.py [--assembly-timing build/bench/assembly_timing]
                                   [--repeat 5] [--atoms 20000] [--cutoff 5]
                                   [--chain-atoms 5000] [--copies 60] [--keep DIR]

Writes two synthetic models as mmCIF: a P 21 21 21 crystal whose model of
--atoms random atoms (about one per 12.5 cubic angstrom) fills half of its
asymmetric unit, and one chain of --chain-atoms atoms in residues of ten.
Then, in the same run and on the same files, it times:

- crystal-packing neighbours within --cutoff of model 0, one thread:
  korvalin's `collect_crystal_neighbors` (every operation and lattice
  translation, each contact once) against gemmi's `NeighborSearch` (built
  and populated with the cell images) plus `ContactSearch.find_contacts`
  with nothing ignored;
- materialising --copies placements of the chain (copy k turned by 6k
  degrees about z and moved k angstrom along x): korvalin's
  `AssemblyView::materialize` against `gemmi.make_assembly`.

korvalin runs in the `assembly_timing` program (built with
-DKORVALIN_BUILD_BENCH=ON or by `--target bench_tools`), gemmi from Python; each side times itself in its
own process (best of --repeat runs). The script prints both times, the
result sizes and the ratio gemmi / korvalin (above 1: korvalin is faster).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

GEMMI_CHILD = r"""
import math, sys, time, gemmi
kind, repeat, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
st = gemmi.read_structure(path)
best = float("inf")
if kind == "packing":
    cutoff = float(sys.argv[4])
    st.setup_cell_images()
    for _ in range(repeat):
        start = time.perf_counter()
        ns = gemmi.NeighborSearch(st[0], st.cell, cutoff).populate()
        cs = gemmi.ContactSearch(cutoff)
        cs.ignore = gemmi.ContactSearch.Ignore.Nothing
        found = cs.find_contacts(ns)
        best = min(best, time.perf_counter() - start)
    print(best * 1000, len(found))
else:
    copies = int(sys.argv[4])
    assembly = gemmi.Assembly("1")
    gen = gemmi.Assembly.Gen()
    gen.chains = [st[0][0].name]
    for k in range(copies):
        a = math.radians(6.0 * k)
        op = gemmi.Assembly.Operator()
        op.name = str(k + 1)
        op.transform = gemmi.Transform(gemmi.Mat33([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0],
                                                    [0, 0, 1]]), gemmi.Vec3(k, 0, 0))
        gen.operators.append(op)
    assembly.generators.append(gen)
    for _ in range(repeat):
        start = time.perf_counter()
        model = gemmi.make_assembly(assembly, st[0], gemmi.HowToNameCopiedChain.AddNumber)
        best = min(best, time.perf_counter() - start)
    print(best * 1000, model.count_atom_sites())
"""

COLUMNS = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
           "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
           "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id",
           "pdbx_PDB_model_num"]


def write_model(path: str, xyz: np.ndarray, cell: tuple[float, float, float] | None, rng) -> None:
    lines = ["data_bench"]
    if cell:
        lines += [f"_cell.length_a {cell[0]}", f"_cell.length_b {cell[1]}", f"_cell.length_c {cell[2]}",
                  "_cell.angle_alpha 90", "_cell.angle_beta 90", "_cell.angle_gamma 90",
                  "_symmetry.space_group_name_H-M 'P 21 21 21'", "_symmetry.Int_Tables_number 19"]
    lines += ["loop_", "_entity.id", "_entity.type", "1 polymer", "loop_"] + [f"_atom_site.{c}" for c in COLUMNS]
    elements = rng.choice(["C", "N", "O", "S"], size=len(xyz), p=[0.6, 0.17, 0.2, 0.03])
    for i, (x, y, z) in enumerate(xyz):
        e, name, residue = elements[i], f"{elements[i]}{i % 10}", i // 10 + 1
        lines.append(f"ATOM {i + 1} {e} {name} . ALA A 1 {residue} ? {x:.3f} {y:.3f} {z:.3f} "
                     f"1.0 {rng.uniform(10, 40):.2f} ? {residue} ALA A {name} 1")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def run_korvalin(binary: str, args: list[str]) -> tuple[float, str]:
    proc = subprocess.run([binary] + args, check=True, capture_output=True, text=True)
    fields = proc.stdout.split()
    return float(fields[-1]), fields[1]


def run_gemmi(args: list[str]) -> tuple[float, str]:
    proc = subprocess.run([sys.executable, "-c", GEMMI_CHILD] + args, check=True, capture_output=True, text=True)
    fields = proc.stdout.split()
    return float(fields[0]), fields[1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--assembly-timing", default=os.path.join("build", "bench", "assembly_timing"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--atoms", type=int, default=20_000)
    parser.add_argument("--cutoff", type=float, default=5.0)
    parser.add_argument("--chain-atoms", type=int, default=5000)
    parser.add_argument("--copies", type=int, default=60)
    parser.add_argument("--keep", help="write the inputs here and keep them")
    args = parser.parse_args()

    rng = np.random.default_rng(34)
    with tempfile.TemporaryDirectory() as scratch:
        directory = args.keep or scratch
        os.makedirs(directory, exist_ok=True)
        # The model fills a box of half the asymmetric unit's volume.
        side = (args.atoms * 12.5) ** (1.0 / 3.0)
        box = np.array([0.95, 1.0, 1.05]) * side
        crystal = os.path.join(directory, "crystal.cif")
        write_model(crystal, rng.uniform(0, 1, size=(args.atoms, 3)) * box, tuple(2 * box), rng)
        chain = os.path.join(directory, "chain.cif")
        chain_side = (args.chain_atoms * 12.5) ** (1.0 / 3.0)
        write_model(chain, rng.uniform(0, chain_side, size=(args.chain_atoms, 3)), None, rng)

        cases = [
            (f"crystal-packing neighbours, {args.atoms} atoms in P 21 21 21 at {args.cutoff} A, 1 thread",
             ["packing", crystal, "19", str(args.cutoff), str(args.repeat)],
             ["packing", str(args.repeat), crystal, str(args.cutoff)]),
            (f"assembly of {args.copies} copies of a {args.chain_atoms}-atom chain",
             ["assembly", chain, str(args.copies), str(args.repeat)],
             ["assembly", str(args.repeat), chain, str(args.copies)]),
        ]
        print(f"cores: {os.cpu_count()}")
        for title, korvalin_args, gemmi_args in cases:
            ours, our_size = run_korvalin(args.assembly_timing, korvalin_args)
            theirs, their_size = run_gemmi(gemmi_args)
            print(f"{title}: korvalin {ours:.1f} ms ({our_size}), gemmi {theirs:.1f} ms ({their_size}), "
                  f"gemmi/korvalin {theirs / ours:.2f}")


if __name__ == "__main__":
    main()
