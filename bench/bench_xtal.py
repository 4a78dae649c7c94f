"""Reflection files, density maps and structure factors: korvalin beside gemmi.

    python bench/bench_xtal.py [--xtal-timing build/bench/xtal_timing] [--repeat 5]
                               [--reflections 1000000] [--grid 256] [--atoms 2000]
                               [--rows 10000] [--keep DIR]

Writes synthetic inputs with gemmi (an MTZ file of N reflections x 10
columns, a CCP4 map of n^3 points, a P 21 21 21 model of random atoms as
mmCIF and a list of Miller indices), then, in the same run and on the same
files, times:

- korvalin: the `xtal_timing` program (built with -DKORVALIN_BUILD_BENCH=ON):
  file read and `read_mtz`; file read and `from_mrc_bytes`; `structure_factors`
  on one thread;
- gemmi: `gemmi.read_mtz_file`, `gemmi.read_ccp4_map` and
  `StructureFactorCalculatorX.calculate_sf_from_model` over the rows, from
  Python.

Each side times itself in its own process (best of --repeat runs) and the
script prints both times and the ratio gemmi / korvalin (above 1: korvalin
is faster).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

GEMMI_CHILD = r"""
import sys, time, gemmi
kind, repeat = sys.argv[1], int(sys.argv[2])
best = float("inf")
if kind == "mtz":
    for _ in range(repeat):
        start = time.perf_counter(); mtz = gemmi.read_mtz_file(sys.argv[3]); best = min(best, time.perf_counter() - start)
    print(best * 1000, mtz.nreflections)
elif kind == "mrc":
    for _ in range(repeat):
        start = time.perf_counter(); m = gemmi.read_ccp4_map(sys.argv[3]); best = min(best, time.perf_counter() - start)
    print(best * 1000, m.grid.point_count)
else:
    st = gemmi.read_structure(sys.argv[3])
    st.setup_cell_images()
    rows = [tuple(int(v) for v in line.split()) for line in open(sys.argv[4])]
    model = st[0]
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    for _ in range(repeat):
        start = time.perf_counter()
        last = None
        for hkl in rows:
            last = calc.calculate_sf_from_model(model, hkl)
        best = min(best, time.perf_counter() - start)
    print(best * 1000, abs(last))
"""


def write_inputs(directory: str, reflections: int, grid: int, atoms: int, rows: int) -> dict[str, str]:
    import gemmi

    rng = np.random.default_rng(35)
    paths = {}

    mtz = gemmi.Mtz(with_base=True)
    mtz.spacegroup = gemmi.SpaceGroup("P 21 21 21")
    mtz.set_cell_for_all(gemmi.UnitCell(80, 90, 100, 90, 90, 90))
    mtz.add_dataset("data")
    for label, kind in [("FP", "F"), ("SIGFP", "Q"), ("I", "J"), ("SIGI", "Q"), ("PHI", "P"), ("FOM", "W"),
                        ("FREE", "I")]:
        mtz.add_column(label, kind)
    hkl = rng.integers(-40, 41, size=(reflections, 3)).astype(np.float32)
    values = rng.uniform(0, 1000, size=(reflections, 7)).astype(np.float32)
    values[:, 6] = rng.integers(0, 20, size=reflections)
    mtz.set_data(np.hstack([hkl, values]))
    paths["mtz"] = os.path.join(directory, "bench.mtz")
    mtz.write_to_file(paths["mtz"])

    array = rng.normal(size=(grid, grid, grid)).astype(np.float32)
    ccp4 = gemmi.Ccp4Map()
    ccp4.grid = gemmi.FloatGrid(array, gemmi.UnitCell(100, 110, 120, 90, 95, 90), gemmi.SpaceGroup("P 1 21 1"))
    ccp4.update_ccp4_header(2)
    paths["mrc"] = os.path.join(directory, "bench.ccp4")
    ccp4.write_ccp4_map(paths["mrc"])

    cell = (60.0, 70.0, 80.0)
    lines = ["data_bench", "_cell.length_a 60", "_cell.length_b 70", "_cell.length_c 80", "_cell.angle_alpha 90",
             "_cell.angle_beta 90", "_cell.angle_gamma 90", "_symmetry.space_group_name_H-M 'P 21 21 21'",
             "_symmetry.Int_Tables_number 19", "loop_"]
    columns = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
               "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
               "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id",
               "pdbx_PDB_model_num"]
    lines += [f"_atom_site.{c}" for c in columns]
    elements = rng.choice(["C", "N", "O", "S"], size=atoms, p=[0.6, 0.17, 0.2, 0.03])
    xyz = rng.uniform(0, 1, size=(atoms, 3)) * cell
    for i in range(atoms):
        e, name, residue = elements[i], f"{elements[i]}{i % 5}", i // 5 + 1
        lines.append(f"HETATM {i + 1} {e} {name} . LIG A 1 . ? {xyz[i, 0]:.3f} {xyz[i, 1]:.3f} {xyz[i, 2]:.3f} "
                     f"1.0 {rng.uniform(10, 40):.2f} ? {residue} LIG A {name} 1")
    paths["cif"] = os.path.join(directory, "bench.cif")
    with open(paths["cif"], "w") as out:
        out.write("\n".join(lines) + "\n")
    paths["hkl"] = os.path.join(directory, "bench.hkl")
    with open(paths["hkl"], "w") as out:
        for h, k, l in rng.integers(-20, 21, size=(rows, 3)):
            out.write(f"{h} {k} {l}\n")
    return paths


def run_korvalin(binary: str, args: list[str]) -> float:
    proc = subprocess.run([binary] + args, check=True, capture_output=True, text=True)
    return float(proc.stdout.split()[-1])


def run_gemmi(args: list[str]) -> float:
    proc = subprocess.run([sys.executable, "-c", GEMMI_CHILD] + args, check=True, capture_output=True, text=True)
    return float(proc.stdout.split()[0])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--xtal-timing", default=os.path.join("build", "bench", "xtal_timing"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--reflections", type=int, default=1_000_000)
    parser.add_argument("--grid", type=int, default=256)
    parser.add_argument("--atoms", type=int, default=2000)
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--keep", help="write the inputs here and keep them")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        directory = args.keep or scratch
        os.makedirs(directory, exist_ok=True)
        paths = write_inputs(directory, args.reflections, args.grid, args.atoms, args.rows)
        sf_repeat = max(1, args.repeat // 2)
        cases = [
            (f"read_mtz, {args.reflections} reflections x 10 columns",
             ["mtz", paths["mtz"], str(args.repeat)], ["mtz", str(args.repeat), paths["mtz"]]),
            (f"from_mrc_bytes, {args.grid}^3 map",
             ["mrc", paths["mrc"], str(args.repeat)], ["mrc", str(args.repeat), paths["mrc"]]),
            (f"structure factors, {args.atoms} atoms in P 21 21 21 x {args.rows} rows, 1 thread",
             ["sf", paths["cif"], paths["hkl"], "19", str(sf_repeat)], ["sf", str(sf_repeat), paths["cif"], paths["hkl"]]),
        ]
        print(f"cores: {os.cpu_count()}")
        for title, korvalin_args, gemmi_args in cases:
            ours = run_korvalin(args.xtal_timing, korvalin_args)
            theirs = run_gemmi(gemmi_args)
            print(f"{title}: korvalin {ours:.1f} ms, gemmi {theirs:.1f} ms, gemmi/korvalin {theirs / ours:.2f}")


if __name__ == "__main__":
    main()
