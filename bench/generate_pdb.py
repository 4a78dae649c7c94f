"""Writes a large generated PDB, PQR or PDBQT file for the read benchmarks.

    python bench/generate_pdb.py OUT.pdb [--megabytes 100] [--dialect pdb|pqr|pdbqt]

The PDB file has the archive's header records (HEADER, TITLE, CRYST1, REMARK 2,
HELIX, SHEET, SSBOND), chains of up to 5000 residues with eight atoms each,
hybrid-36 atom serials past 99999, a TER after every chain, waters, ANISOU
records on every fiftieth atom and a few CONECT records at the end.
"""

from __future__ import annotations

import argparse
import os
import random

ATOMS = [" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD1", " OE1"]
ELEMENTS = ["N", "C", "C", "O", "C", "C", "C", "O"]
RESIDUES = ["ALA", "GLY", "LEU", "GLU", "SER", "THR"]
CHAINS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
DIGITS_UPPER = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS_LOWER = "0123456789abcdefghijklmnopqrstuvwxyz"

HEADER = """\
HEADER    HYDROLASE                               01-JAN-00   9BEN              
TITLE     A GENERATED STRUCTURE FOR READ BENCHMARKS                             
EXPDTA    X-RAY DIFFRACTION                                                     
REMARK   2                                                                      
REMARK   2 RESOLUTION.    1.80 ANGSTROMS.                                       
HELIX    1   1 ALA A   10  GLY A   20  1                                  11    
SHEET    1   A 2 LEU A  30  THR A  35  0                                        
SSBOND   1 CYS A    5    CYS A   50                          1555   1555  2.04  
CRYST1   61.000   72.500   88.125  90.00  90.00  90.00 P 21 21 21    8          
"""


def serial_text(value: int) -> str:
    """Hybrid-36 text of an atom serial, five columns."""
    if value < 100000:
        return f"{value:5d}"
    rest = value - 100000
    span = 26 * 36**4
    alphabet = DIGITS_UPPER
    if rest >= span:
        rest -= span
        alphabet = DIGITS_LOWER
    number = rest + 10 * 36**4
    text = ""
    for _ in range(5):
        text = alphabet[number % 36] + text
        number //= 36
    return text


def atom_line(record, serial, name, resname, chain, resseq, x, y, z, b, element, dialect, rng):
    head = f"{record:<6s}{serial_text(serial)} {name} {resname} {chain}{resseq:4d}    {x:8.3f}{y:8.3f}{z:8.3f}"
    if dialect == "pqr":
        return f"{head} {rng.uniform(-1, 1):7.4f} {rng.uniform(1, 2):6.4f}\n"
    if dialect == "pdbqt":
        return f"{head}  1.00{b:6.2f}    {rng.uniform(-1, 1):+6.3f} {element:<2s}\n"
    return f"{head}  1.00{b:6.2f}          {element:>2s}  \n"


def generate(path: str, megabytes: int, dialect: str = "pdb") -> int:
    rng = random.Random(12345)
    target = megabytes * 1_000_000
    written = 0
    serial = 1
    residue = 0
    chain = 0
    with open(path, "w", encoding="ascii") as out:
        if dialect == "pdb":
            out.write(HEADER)
            written += len(HEADER)
        lines = []
        while written < target:
            residue += 1
            if residue > 5000:
                lines.append(f"TER   {serial_text(serial)}\n")
                serial += 1
                residue = 1
                chain += 1
            resname = RESIDUES[residue % 6]
            chain_id = CHAINS[chain % len(CHAINS)]
            for a in range(8):
                x, y, z = (rng.uniform(-99, 99) for _ in range(3))
                b = rng.uniform(10, 70)
                line = atom_line("ATOM", serial, ATOMS[a], resname, chain_id, residue, x, y, z, b, ELEMENTS[a],
                                 dialect, rng)
                lines.append(line)
                written += len(line)
                if dialect == "pdb" and serial % 50 == 0:
                    u = " ".join(f"{rng.randint(-3000, 3000):6d}" for _ in range(6))
                    anisou = (f"ANISOU{serial_text(serial)} {ATOMS[a]} {resname} {chain_id}{residue:4d}  {u}"
                              f"       {ELEMENTS[a]:>2s}  \n")
                    lines.append(anisou)
                    written += len(anisou)
                serial += 1
            if len(lines) >= 20000:
                out.write("".join(lines))
                lines.clear()
        out.write("".join(lines))
        if dialect == "pdb":
            out.write("".join(f"CONECT{serial_text(i)}{serial_text(i + 1)}\n" for i in range(1, 200, 8)))
        out.write("END\n")
    return os.path.getsize(path)


def write_generated(folder: str, fmt: str, megabytes: int) -> str:
    """A generated file of about `megabytes` MB in `folder`: mmCIF for
    "mmcif", else PDB text of that dialect (pdb, pqr, pdbqt); its path."""
    path = os.path.join(folder, "generated." + ("cif" if fmt == "mmcif" else fmt))
    if fmt == "mmcif":
        import generate_mmcif

        generate_mmcif.write(path, megabytes, 1)
    else:
        generate(path, megabytes, fmt)
    return path


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("out")
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--dialect", choices=["pdb", "pqr", "pdbqt"], default="pdb")
    args = parser.parse_args()
    size = generate(args.out, args.megabytes, args.dialect)
    print(f"{args.out}: {size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
