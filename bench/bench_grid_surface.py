#!/usr/bin/env python3
"""Times korvalin's grid solvent-excluded surface and cavity search beside
scipy and scikit-image on a real protein tiled to 10^3 - 10^5 atoms.

The heavy atoms of adk_open.pdb (MDAnalysisTests, found without importing
it) get element radii and are tiled as in bench_sasa.py. korvalin is timed
inside the `grid_surface` program (one thread; the whole call: painting,
exterior flood, distance transform and marching tetrahedra, or painting,
flood and cavity collection). The peers start from korvalin's own grid,
written once by `grid_surface --labels`, and are timed here in-process on
one thread:
  ses       scipy.ndimage.distance_transform_edt of the non-exterior cells,
            then skimage.measure.marching_cubes at the probe radius
  cavities  scipy.ndimage.binary_fill_holes of the painted cells, then
            scipy.ndimage.label of the filled holes
so the peers are not charged for painting or flooding. Ratios are peer /
korvalin (above 1: korvalin is faster). Grids above --cell-limit cells are
skipped.

    python3 bench/bench_grid_surface.py [--driver build/bench/grid_surface]
        [--sizes 1000 10000 100000] [--resolutions 0.5 0.25] [--repeat 3]
        [--cell-limit 150000000]
"""

import argparse
import json
import os
import pathlib
import subprocess
import tempfile

import numpy as np

from bench_sasa import protein, tiled
from timing import best_of

PROBE = 1.4
ROOT = pathlib.Path(__file__).resolve().parent.parent


def driver(program, *args):
    out = subprocess.run([str(program), *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", default=ROOT / "build" / "bench" / "grid_surface")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--resolutions", type=float, nargs="+", default=[0.5, 0.25])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cell-limit", type=int, default=150_000_000)
    args = parser.parse_args()
    for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[var] = "1"
    from scipy import ndimage
    from skimage import measure

    xyz, elements = protein()
    print(f"{'atoms':>7} {'res':>5} {'cells':>11}  {'op':<8} {'korvalin s':>10} {'peer s':>9} {'ratio':>6}  result")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for n in args.sizes:
            pos, radii, _ = tiled(xyz, elements, n)
            pos.tofile(tmp / "pos.f32")
            radii.tofile(tmp / "radii.f32")
            for h in args.resolutions:
                files = [tmp / "pos.f32", tmp / "radii.f32"]
                for op in ("ses", "cavities"):
                    grid = driver(args.driver, "--op", op, "--resolution", h, "--labels", tmp / "labels", *files)
                    cells = grid["nx"] * grid["ny"] * grid["nz"]
                    if cells > args.cell_limit:
                        print(f"{n:>7} {h:>5} {cells:>11}  {op:<8} skipped: over --cell-limit")
                        continue
                    ours = driver(args.driver, "--op", op, "--resolution", h, "--repeat", args.repeat, *files)
                    labels = np.fromfile(tmp / "labels", dtype=np.uint8).reshape(grid["nz"], grid["ny"], grid["nx"])
                    kept = {}
                    if op == "ses":
                        def peer():
                            field = ndimage.distance_transform_edt(labels != 2, sampling=h)
                            kept["mesh"] = measure.marching_cubes(field, level=PROBE, spacing=(h, h, h))
                        seconds = best_of(args.repeat, peer)
                        verts, faces = kept["mesh"][0], kept["mesh"][1]
                        peer_area = measure.mesh_surface_area(verts, faces)
                        result = f"area {ours['area']:.0f} vs {peer_area:.0f} A^2"
                    else:
                        occupied = labels == 1

                        def peer():
                            holes = ndimage.binary_fill_holes(occupied) & ~occupied
                            kept["labels"] = ndimage.label(holes)
                        seconds = best_of(args.repeat, peer)
                        count = kept["labels"][1]
                        cells_in = int((kept["labels"][0] > 0).sum())
                        result = (f"cavities {ours['cavities']} vs {count}, "
                                  f"cells {ours['cavity_cells']} vs {cells_in}")
                    ratio = seconds / ours["seconds"]
                    print(f"{n:>7} {h:>5} {cells:>11}  {op:<8} {ours['seconds']:>10.4f} {seconds:>9.4f} "
                          f"{ratio:>6.2f}  {result}", flush=True)


if __name__ == "__main__":
    main()
