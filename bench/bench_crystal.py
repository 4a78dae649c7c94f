#!/usr/bin/env python3
"""Times korvalin.crystal from Python beside gemmi, in one process and one
run, on one core (korvalin's crystal calls run on the calling thread; gemmi's
are single-threaded too).

Rows, each on the same input for both sides:

- 10^6 `UnitCell.to_fractional` and `d_spacing` calls beside gemmi
  `UnitCell.fractionalize` and `calculate_d`;
- `SpaceGroup.reflection_symmetry` of 10^6 hkl (one call per reflection, as
  a Python user loops) beside gemmi `GroupOps.epsilon_factor`,
  `is_reflection_centric` and `is_systematically_absent` per reflection;
  gemmi's whole-array forms are timed too;
- `structure_factors` of --sf-rows hkl on --sf-atoms random P 21 21 21 atoms
  beside gemmi `StructureFactorCalculatorX.calculate_sf_from_model` per row;
- `ResolutionBins` (20 equal-count shells) and `normalizers` of 10^6
  reflections beside gemmi `Binner.setup` + `get_bins` and
  `calculate_amplitude_normalizers`;
- `read_mtz` and `to_mtz` of an MTZ of about 50 MB (10 float columns) beside
  gemmi `read_mtz_file` and `Mtz.write_to_bytes`;
- `read_mrc` of a map of about 200 MB beside gemmi `read_ccp4_map`;
- `reduce_cell` of 10^5 cells beside gemmi `GruberVector.niggli_reduce`.

Each figure is the best of --repeat calls; ratios are gemmi / korvalin
(above 1: korvalin is faster). Inputs are written by gemmi into a temporary
directory.

    python3 bench/bench_crystal.py [--repeat 3] [--calls 1000000]
        [--sf-rows 100000] [--sf-atoms 5000] [--reflections 1000000]
        [--mtz-rows 1250000] [--grid 368] [--cells 100000]
"""

import argparse
import math
import os
import pathlib
import tempfile

import numpy as np

os.environ.setdefault("OMP_NUM_THREADS", "1")

import gemmi  # noqa: E402

from korvalin import crystal  # noqa: E402
import korvalin  # noqa: E402
from timing import best_of  # noqa: E402

CELL = (52.3, 61.7, 78.9, 90.0, 90.0, 90.0)


def row(name, ours, peer):
    print(f"{name:48s} korvalin {ours * 1e3:10.1f} ms   gemmi {peer * 1e3:10.1f} ms   ratio {peer / ours:6.2f}")


def paired(args, name, ours, theirs):
    row(name, best_of(args.repeat, ours), best_of(args.repeat, theirs))


def random_hkl(n, rng, limit=30):
    return rng.integers(-limit, limit + 1, size=(n, 3), dtype=np.int32)


def cell_calls(args, rng):
    ours = crystal.UnitCell(CELL[:3], CELL[3:])
    theirs = gemmi.UnitCell(*CELL)
    points = rng.uniform(0, 50, size=(args.calls, 3)).tolist()
    positions = [gemmi.Position(*p) for p in points]
    rows = random_hkl(args.calls, rng).tolist()
    rows = [r if any(r) else [1, 0, 0] for r in rows]
    tuples = [tuple(r) for r in rows]
    k = best_of(args.repeat, lambda: [ours.to_fractional(p) for p in points])
    g = best_of(args.repeat, lambda: [theirs.fractionalize(p) for p in positions])
    row(f"to_fractional x {args.calls}", k, g)
    k = best_of(args.repeat, lambda: [ours.d_spacing(r) for r in tuples])
    g = best_of(args.repeat, lambda: [theirs.calculate_d(r) for r in rows])
    row(f"d_spacing x {args.calls}", k, g)


def symmetry_calls(args, rng):
    group = crystal.SpaceGroup.from_hermann_mauguin("P 21 21 21")
    ops = gemmi.SpaceGroup("P 21 21 21").operations()
    hkl = random_hkl(args.calls, rng)
    tuples = [tuple(r) for r in hkl.tolist()]
    lists = hkl.tolist()

    def theirs():
        for r in lists:
            ops.epsilon_factor(r)
            ops.is_reflection_centric(r)
            ops.is_systematically_absent(r)

    k = best_of(args.repeat, lambda: [group.reflection_symmetry(r) for r in tuples])
    g = best_of(args.repeat, theirs)
    row(f"reflection_symmetry x {args.calls} (per call)", k, g)
    g_array = best_of(args.repeat, lambda: (ops.epsilon_factor_array(hkl), ops.centric_flag_array(hkl),
                                            ops.systematic_absences(hkl)))
    row("  beside gemmi's array forms", k, g_array)


def structure_factor_calls(args, rng, folder):
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*CELL)
    st.spacegroup_hm = "P 21 21 21"
    model = gemmi.Model("1")
    chain = gemmi.Chain("A")
    elements = ["C", "N", "O", "S"]
    for i in range(args.sf_atoms):
        residue = gemmi.Residue()
        residue.name = "UNK"
        residue.seqid = gemmi.SeqId(i + 1, " ")
        atom = gemmi.Atom()
        atom.name = "X"
        atom.element = gemmi.Element(elements[i % 4])
        atom.pos = gemmi.Position(*(rng.uniform(0, 1, 3) * np.array(CELL[:3])))
        atom.occ = 1.0
        atom.b_iso = float(rng.uniform(10, 40))
        residue.add_atom(atom)
        chain.add_residue(residue)
    model.add_chain(chain)
    st.add_model(model)
    st.setup_entities()
    path = folder / "sf.cif"
    st.make_mmcif_document().write_file(str(path))
    ours = korvalin.read(path)
    theirs = gemmi.read_structure(str(path))
    calc = gemmi.StructureFactorCalculatorX(theirs.cell)
    hkl = random_hkl(args.sf_rows, rng, 15)
    rows = hkl.tolist()
    k = best_of(1, lambda: crystal.structure_factors(ours, hkl))
    g = best_of(1, lambda: [calc.calculate_sf_from_model(theirs[0], r) for r in rows])
    row(f"structure_factors {args.sf_rows} hkl x {args.sf_atoms} atoms", k, g)


def binning_calls(args, rng):
    cell = crystal.UnitCell(CELL[:3], CELL[3:])
    group = crystal.SpaceGroup.from_hermann_mauguin("P 21 21 21")
    hkl = random_hkl(args.reflections, rng, 40)
    hkl[~hkl.any(axis=1)] = (1, 0, 0)
    amplitudes = rng.uniform(1, 100, args.reflections)
    k_bins = best_of(args.repeat, lambda: crystal.ResolutionBins(cell, hkl, bins=20))
    bins = crystal.ResolutionBins(cell, hkl, bins=20)
    mtz = gemmi.Mtz(with_base=True)
    mtz.spacegroup = gemmi.SpaceGroup("P 21 21 21")
    mtz.set_cell_for_all(gemmi.UnitCell(*CELL))
    mtz.add_dataset("d")
    mtz.add_column("F", "F")
    mtz.set_data(np.column_stack([hkl.astype(np.float32), amplitudes.astype(np.float32)]))
    binner = gemmi.Binner()

    def gemmi_bins():
        binner.setup(20, gemmi.Binner.Method.EqualCount, mtz)
        binner.get_bins(mtz)

    g_bins = best_of(args.repeat, gemmi_bins)
    row(f"resolution bins of {args.reflections}", k_bins, g_bins)
    binner.setup(20, gemmi.Binner.Method.EqualCount, mtz)
    k = best_of(args.repeat, lambda: crystal.normalizers(cell, group, hkl, amplitudes, bins))
    g = best_of(args.repeat, lambda: gemmi.calculate_amplitude_normalizers(mtz, "F", binner))
    row(f"normalizers of {args.reflections}", k, g)


def mtz_calls(args, rng, folder):
    n = args.mtz_rows
    mtz = gemmi.Mtz(with_base=True)
    mtz.spacegroup = gemmi.SpaceGroup("P 21 21 21")
    mtz.set_cell_for_all(gemmi.UnitCell(*CELL))
    mtz.add_dataset("d")
    labels = ["FP", "SIGFP", "I", "SIGI", "PHI", "FOM", "FREE", "F2", "SIGF2", "X"]
    for label, kind in zip(labels, "FQJQPWIFQR"):
        mtz.add_column(label, kind)
    data = np.column_stack([random_hkl(n, rng, 60).astype(np.float32),
                            rng.uniform(0, 100, (n, len(labels))).astype(np.float32)])
    mtz.set_data(data)
    path = folder / "big.mtz"
    mtz.write_to_file(str(path))
    size = path.stat().st_size / 1e6
    paired(args, f"read_mtz of {size:.0f} MB", lambda: crystal.read_mtz(path),
           lambda: gemmi.read_mtz_file(str(path)))
    paired(args, f"to_mtz of {size:.0f} MB", crystal.read_mtz(path).to_mtz,
           gemmi.read_mtz_file(str(path)).write_to_bytes)


def mrc_calls(args, rng, folder):
    n = args.grid
    grid = gemmi.FloatGrid(rng.standard_normal((n, n, n), dtype=np.float32), gemmi.UnitCell(*CELL),
                           gemmi.SpaceGroup("P 21 21 21"))
    ccp4 = gemmi.Ccp4Map()
    ccp4.grid = grid
    ccp4.update_ccp4_header()
    path = folder / "big.ccp4"
    ccp4.write_ccp4_map(str(path))
    size = path.stat().st_size / 1e6
    paired(args, f"read_mrc of {size:.0f} MB", lambda: crystal.read_mrc(path),
           lambda: gemmi.read_ccp4_map(str(path)))


def reduction_calls(args, rng):
    cells = []
    while len(cells) < args.cells:
        basis = rng.uniform(-10, 10, (3, 3))
        if abs(np.linalg.det(basis)) < 50:
            continue
        lengths = np.linalg.norm(basis, axis=1)
        angles = [math.degrees(math.acos(basis[i] @ basis[j] / (lengths[i] * lengths[j])))
                  for i, j in ((1, 2), (0, 2), (0, 1))]
        cells.append((lengths.tolist(), angles))

    def theirs():
        for lengths, angles in cells:
            gemmi.GruberVector(gemmi.UnitCell(*lengths, *angles), "P", True).niggli_reduce(
                epsilon=1e-9, iteration_limit=100)

    k = best_of(args.repeat, lambda: [crystal.reduce_cell(lengths, angles) for lengths, angles in cells])
    g = best_of(args.repeat, theirs)
    row(f"reduce_cell x {args.cells}", k, g)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--calls", type=int, default=1_000_000)
    parser.add_argument("--sf-rows", type=int, default=100_000)
    parser.add_argument("--sf-atoms", type=int, default=5_000)
    parser.add_argument("--reflections", type=int, default=1_000_000)
    parser.add_argument("--mtz-rows", type=int, default=1_000_000)
    parser.add_argument("--grid", type=int, default=368)
    parser.add_argument("--cells", type=int, default=100_000)
    parser.add_argument("--only", nargs="*", default=None,
                        help="cell, symmetry, sf, bins, mtz, mrc, reduce")
    args = parser.parse_args()
    rng = np.random.default_rng(7)
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        steps = {
            "cell": lambda: cell_calls(args, rng),
            "symmetry": lambda: symmetry_calls(args, rng),
            "sf": lambda: structure_factor_calls(args, rng, folder),
            "bins": lambda: binning_calls(args, rng),
            "mtz": lambda: mtz_calls(args, rng, folder),
            "mrc": lambda: mrc_calls(args, rng, folder),
            "reduce": lambda: reduction_calls(args, rng),
        }
        for word, step in steps.items():
            if args.only is None or word in args.only:
                step()


if __name__ == "__main__":
    main()
