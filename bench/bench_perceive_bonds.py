"""Distance-based bond perception on a tiled real protein: korvalin beside MDAnalysis, biotite and RDKit.

    python bench/bench_perceive_bonds.py [--input FILE.pdb] [--sizes 100000,1000000,3000000]
                                         [--repeat 3] [--peer-repeat 1] [--rdkit-max 20000]
                                         [--perceive-bonds build/bench/perceive_bonds]

Takes a protein from a PDB file (by default adk_open.pdb, adenylate kinase
with hydrogens, from the MDAnalysisTests data package, found without importing
it), tiles copies of it on a cubic lattice (3 Å apart) until each requested
atom count is reached, writes the tiled structure as one PDB file, and times
on the same coordinates, in the same run:

- korvalin: `perceive_bonds_in` with the built-in bond reach table, in the
  `perceive_bonds` program (built with -DKORVALIN_BUILD_BENCH=ON), which reads
  the file untimed and times the perception in-process, with 1 worker and with
  every core;
- MDAnalysis: `DefaultGuesser.guess_bonds` (VMD's rule) on a Universe whose
  atom types are the elements;
- biotite: `connect_via_distances` on an AtomArray with elements, names and
  residues;
- RDKit: `rdDetermineBonds.DetermineConnectivity` on a molecule with one 3-D
  conformer, up to --rdkit-max atoms (its cost grows with the square of the
  atom count).

Peers are timed in this process around the one call. Prints the best wall time
of each, atoms per second, and korvalin's speed over the fastest peer.
"""

from __future__ import annotations

import argparse
import gc
import math
import os
import subprocess
import tempfile
import time

import numpy as np
import mdadata

HERE = os.path.dirname(os.path.abspath(__file__))


def default_input() -> str:
    return os.path.join(mdadata.require_data_dir("MDAnalysisTests is not installed; pass --input FILE.pdb"), "adk_open.pdb")


class Protein:
    """The ATOM and HETATM records of the first model of a PDB file."""

    def __init__(self, path: str) -> None:
        names, residues, numbers, elements, xyz = [], [], [], [], []
        with open(path) as f:
            for line in f:
                if line.startswith("ENDMDL"):
                    break
                if not line.startswith(("ATOM  ", "HETATM")):
                    continue
                name = line[12:16].strip()
                element = line[76:78].strip() if len(line) >= 78 else ""
                if not element:
                    element = next(c for c in name if c.isalpha())
                names.append(name)
                residues.append(line[17:20].strip())
                numbers.append(int(line[22:26]))
                elements.append(element.capitalize())
                xyz.append((float(line[30:38]), float(line[38:46]), float(line[46:54])))
        self.names = np.array(names)
        self.residues = np.array(residues)
        self.numbers = np.array(numbers)
        self.elements = np.array(elements)
        self.xyz = np.round(np.array(xyz), 3)


class Tiled:
    """Copies of a protein on a cubic lattice, one chain per copy."""

    def __init__(self, protein: Protein, atoms: int) -> None:
        n = len(protein.names)
        copies = max(1, round(atoms / n))
        side = math.ceil(copies ** (1.0 / 3.0))
        low, high = protein.xyz.min(axis=0), protein.xyz.max(axis=0)
        spacing = np.ceil(high - low) + 3.0
        offsets = np.array([(i, j, k) for i in range(side) for j in range(side) for k in range(side)][:copies])
        shift = offsets * spacing - low
        self.copies = copies
        self.xyz = np.round((protein.xyz[None, :, :] + shift[:, None, :]).reshape(-1, 3), 3)
        self.names = np.tile(protein.names, copies)
        self.residues = np.tile(protein.residues, copies)
        self.numbers = np.tile(protein.numbers, copies)
        self.elements = np.tile(protein.elements, copies)
        self.copy_of = np.repeat(np.arange(copies), n)
        self.size = len(self.names)

    def write_pdb(self, path: str) -> None:
        chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
        with open(path, "w") as out:
            previous = 0
            for i in range(self.size):
                copy = int(self.copy_of[i])
                if copy != previous:
                    out.write("TER\n")
                    previous = copy
                name = self.names[i]
                field = f" {name:<3}" if len(name) < 4 and len(self.elements[i]) == 1 else f"{name:<4}"
                x, y, z = self.xyz[i]
                out.write(
                    f"ATOM  {hybrid36(i + 1)} {field} {self.residues[i]:>3} {chains[copy % len(chains)]}"
                    f"{int(self.numbers[i]):>4}    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00          "
                    f"{self.elements[i].upper():>2}\n"
                )
            out.write("END\n")


def hybrid36(number: int) -> str:
    """A five-character atom serial: decimal below 100000, hybrid-36 above."""
    if number < 100000:
        return f"{number:5d}"
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    value = number - 100000 + 10 * 36**4
    text = ""
    while value:
        value, r = divmod(value, 36)
        text = digits[r] + text
    return text.rjust(5)


def best_of(repeat: int, run) -> float:
    best = math.inf
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def time_korvalin(binary: str, path: str, repeat: int, workers: int) -> tuple[float, int]:
    proc = subprocess.run([binary, "--workers", str(workers), "--repeat", str(repeat), path], check=True,
                          capture_output=True, text=True)
    fields = proc.stdout.split()
    values = dict(zip(fields[::2], fields[1::2]))
    return float(values["ms"]), int(values["bonds"])


def time_mdanalysis(tiled: Tiled, repeat: int) -> tuple[float, int]:
    import MDAnalysis as mda
    from MDAnalysis.guesser.default_guesser import DefaultGuesser

    universe = mda.Universe.empty(tiled.size, trajectory=True)
    universe.add_TopologyAttr("types", tiled.elements)
    coords = tiled.xyz.astype(np.float32)
    guesser = DefaultGuesser(universe)
    found = []
    ms = best_of(repeat, lambda: found.append(len(guesser.guess_bonds(universe.atoms, coords))))
    return ms, found[-1]


def time_biotite(tiled: Tiled, repeat: int) -> tuple[float, int]:
    import biotite.structure as struc

    atoms = struc.AtomArray(tiled.size)
    atoms.coord = tiled.xyz.astype(np.float32)
    atoms.element = tiled.elements
    atoms.atom_name = tiled.names
    atoms.res_name = tiled.residues
    atoms.res_id = tiled.numbers
    atoms.chain_id = np.array([str(c) for c in tiled.copy_of])
    found = []
    ms = best_of(repeat, lambda: found.append(struc.connect_via_distances(atoms).get_bond_count()))
    return ms, found[-1]


def time_rdkit(tiled: Tiled, repeat: int) -> tuple[float, int]:
    from rdkit import Chem
    from rdkit.Chem import rdDetermineBonds
    from rdkit.Geometry import Point3D

    molecule = Chem.RWMol()
    for element in tiled.elements:
        molecule.AddAtom(Chem.Atom(str(element)))
    conformer = Chem.Conformer(tiled.size)
    for i, (x, y, z) in enumerate(tiled.xyz.astype(np.float32).astype(float)):
        conformer.SetAtomPosition(i, Point3D(x, y, z))
    molecule.AddConformer(conformer, assignId=True)
    found = []

    def run() -> None:
        copy = Chem.Mol(molecule)
        rdDetermineBonds.DetermineConnectivity(copy)
        found.append(copy.GetNumBonds())

    ms = best_of(repeat, run)
    return ms, found[-1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--input", default=None)
    parser.add_argument("--sizes", default="100000,1000000,3000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peer-repeat", type=int, default=1)
    parser.add_argument("--rdkit-max", type=int, default=20000)
    parser.add_argument("--peers", default="mdanalysis,biotite,rdkit")
    parser.add_argument("--perceive-bonds", default=os.path.join(HERE, "..", "build", "bench", "perceive_bonds"))
    args = parser.parse_args()

    protein = Protein(args.input or default_input())
    cores = os.cpu_count() or 1
    peers = {"mdanalysis": time_mdanalysis, "biotite": time_biotite, "rdkit": time_rdkit}
    wanted = [p for p in args.peers.split(",") if p]
    print(f"protein: {len(protein.names)} atoms; {cores} cores")
    header = f"{'atoms':>9} {'copies':>6} {'tool':>22} {'bonds':>9} {'ms':>10} {'atoms/s':>12}"
    print(header)
    with tempfile.TemporaryDirectory() as tmp:
        for size in (int(s) for s in args.sizes.split(",")):
            tiled = Tiled(protein, size)
            path = os.path.join(tmp, f"tiled-{size}.pdb")
            tiled.write_pdb(path)
            rows = []
            for workers in (1, cores):
                ms, bonds = time_korvalin(args.perceive_bonds, path, args.repeat, workers)
                rows.append((f"korvalin {workers} worker{'s' if workers > 1 else ''}", bonds, ms))
            peer_ms = {}
            for name in wanted:
                if name == "rdkit" and tiled.size > args.rdkit_max:
                    continue
                ms, bonds = peers[name](tiled, args.peer_repeat)
                peer_ms[name] = ms
                rows.append((name, bonds, ms))
            for tool, bonds, ms in rows:
                print(f"{tiled.size:>9} {tiled.copies:>6} {tool:>22} {bonds:>9} {ms:>10.1f} "
                      f"{tiled.size / (ms / 1000.0):>12.3g}")
            if peer_ms:
                fastest = min(peer_ms, key=peer_ms.get)
                one, many = rows[0][2], rows[1][2]
                print(f"{'':>9} speed over the fastest peer ({fastest}): "
                      f"{peer_ms[fastest] / one:.1f}x at 1 worker, {peer_ms[fastest] / many:.1f}x at {cores}")
            os.remove(path)


if __name__ == "__main__":
    main()
