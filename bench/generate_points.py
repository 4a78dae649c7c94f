#!/usr/bin/env python3
"""Writes the point sets of the spatial benchmarks (fixed seed).

protein-N: protein-like atoms: chains of 3.8 A steps between residue
centres, 7 or 8 atoms per residue at 1.5 A from one another, folded into a
cube at 0.1 atoms per cubic angstrom.

water-ortho-N, water-tric-N: water-like boxes of the same density, three
atoms per molecule (O-H 0.96 A, H-O-H 104.5 degrees), in a cubic cell or a
triclinic cell with angles 70, 80 and 85 degrees; the oxygens fill the cell
uniformly.

Each set is NAME.npy (float32, shape (N, 3)) and NAME.json ({"cell": [a, b,
c, alpha, beta, gamma]} or {"cell": null}).

    python3 bench/generate_points.py [--out DIR] [--sizes 10000 100000 1000000]
"""

import argparse
import json
import math
import pathlib

import numpy as np

DENSITY = 0.1  # atoms per cubic angstrom
SEED = 20240607


def fold(x, edge):
    """Reflects coordinates into [0, edge] (a triangle wave)."""
    x = np.mod(x, 2.0 * edge)
    return edge - np.abs(x - edge)


def unit_vectors(rng, n):
    v = rng.normal(size=(n, 3))
    return v / np.linalg.norm(v, axis=1, keepdims=True)


def protein(n, rng):
    edge = (n / DENSITY) ** (1.0 / 3.0)
    sizes = rng.integers(7, 9, size=n // 7 + 1)
    ends = np.cumsum(sizes)
    sizes = sizes[: np.searchsorted(ends, n) + 1]
    residues = len(sizes)
    chain = 300
    starts = rng.uniform(0.0, edge, size=((residues + chain - 1) // chain, 3))
    steps = unit_vectors(rng, residues) * 3.8
    steps[::chain] = 0.0
    centres = np.cumsum(steps, axis=0)
    chain_index = np.arange(residues) // chain
    # Each chain walks from its own start.
    centres -= centres[chain_index * chain]
    centres += starts[chain_index]
    # Side atoms: a walk of 1.5 A steps from the residue centre.
    owner = np.repeat(np.arange(residues), sizes)
    first = np.repeat(np.cumsum(sizes) - sizes, sizes)
    rank = np.arange(len(owner)) - first
    walk = unit_vectors(rng, len(owner)) * 1.5
    walk[rank == 0] = 0.0
    offsets = np.cumsum(walk, axis=0)
    offsets -= offsets[first]
    points = centres[owner] + offsets
    return fold(points[:n], edge).astype(np.float32), None


def cell_matrix(a, b, c, alpha, beta, gamma):
    al, be, ga = (math.radians(v) for v in (alpha, beta, gamma))
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    cz = math.sqrt(c * c - cx * cx - cy * cy)
    return np.array([[a, b * math.cos(ga), cx], [0.0, b * math.sin(ga), cy], [0.0, 0.0, cz]])


def water(n, rng, angles):
    molecules = n // 3
    volume = n / DENSITY
    # Unit lengths with these angles, scaled to the volume.
    unit = cell_matrix(1.0, 1.0, 1.0, *angles)
    scale = (volume / abs(np.linalg.det(unit))) ** (1.0 / 3.0)
    cell = [float(scale)] * 3 + [float(v) for v in angles]
    matrix = cell_matrix(*cell)
    oxygen = rng.uniform(0.0, 1.0, size=(molecules, 3)) @ matrix.T
    first = unit_vectors(rng, molecules)
    helper = unit_vectors(rng, molecules)
    normal = np.cross(first, helper)
    normal /= np.linalg.norm(normal, axis=1, keepdims=True)
    theta = math.radians(104.5)
    second = math.cos(theta) * first + math.sin(theta) * np.cross(normal, first)
    atoms = np.empty((molecules, 3, 3))
    atoms[:, 0] = oxygen
    atoms[:, 1] = oxygen + 0.96 * first
    atoms[:, 2] = oxygen + 0.96 * second
    points = atoms.reshape(-1, 3)
    extra = n - len(points)
    if extra:
        points = np.vstack([points, rng.uniform(0.0, 1.0, size=(extra, 3)) @ matrix.T])
    return points.astype(np.float32), cell


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default="build/bench-points")
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for n in args.sizes:
        rng = np.random.default_rng(SEED + n)
        sets = {
            f"protein-{n}": protein(n, rng),
            f"water-ortho-{n}": water(n, rng, (90.0, 90.0, 90.0)),
            f"water-tric-{n}": water(n, rng, (70.0, 80.0, 85.0)),
        }
        for name, (points, cell) in sets.items():
            np.save(out / f"{name}.npy", points)
            (out / f"{name}.json").write_text(json.dumps({"cell": cell}) + "\n")
            print(f"{name}: {len(points)} atoms, cell {cell}")


if __name__ == "__main__":
    main()
