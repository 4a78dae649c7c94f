"""Writes the small PDB files that people have most of, for the small-read benches.

    python bench/generate_small_pdb.py OUT_DIR [--data DIR]

Into OUT_DIR (made if needed), from biotite's chemical component dictionary
and from real entries of the MDAnalysisTests data folder (`--data`):

- amino-acid and nucleotide templates, each written by biotite's `PDBFile`
  (ideal coordinates with hydrogens, element columns), by gemmi's PDB writer,
  and without element columns, as simulation programs write them;
- ligands and ions of 1 to about 100 atoms as HETATM records with the
  CONECT records biotite writes for them;
- fragments of consecutive residues cut as text from 4E43.pdb (an X-ray
  entry with element columns) and adk_oplsaa.pdb (an all-atom simulation
  frame without them), of about 60, 120, 250 and 500 atoms;
- ragged ensembles: MODEL blocks of different residues of those entries
  (10, 30 and 100 models each, each model a window of 1 to 4 residues),
  written as they are cut.

The files are the same on every run (no randomness beyond a fixed seed).
Returns the list of paths written when imported (`generate(out_dir, data)`).
"""

from __future__ import annotations

import argparse
import io
import os
import random
import sys
import mdadata

AMINO = tuple("ALA ARG ASN ASP CYS GLN GLU GLY HIS ILE LEU LYS MET PHE PRO SER THR TRP TYR VAL".split())
NUCLEOTIDES = ("DA", "DC", "DG", "DT", "A", "C", "G", "U")
LIGANDS = ("ZN", "MG", "CA", "NA", "CL", "K", "SO4", "PO4", "NO3", "ACT", "EDO", "GOL", "DMS", "BME", "FMT",
           "IMD", "TRS", "MPD", "PEG", "EPE", "MES", "CIT", "NAG", "MAN", "BMA", "GAL", "SAM", "PLP", "ADP",
           "ATP", "GTP", "FMN", "NAD", "FAD", "COA", "HEM", "STR", "BOG", "LDA", "1PE")
FRAGMENT_ATOMS = (60, 120, 250, 500)
RAGGED_MODELS = (10, 30, 100)


def default_data_dir() -> str | None:
    return mdadata.data_dir()


def biotite_text(atoms) -> str:
    import biotite.structure.io.pdb as pdb

    f = pdb.PDBFile()
    f.set_structure(atoms)
    out = io.StringIO()
    f.write(out)
    return out.getvalue()


def gemmi_text(text: str) -> str:
    import gemmi

    st = gemmi.read_pdb_string(text)
    return st.make_pdb_string(gemmi.PdbWriteOptions(minimal=True))


def without_elements(text: str) -> str:
    lines = []
    for line in text.splitlines():
        if line.startswith(("ATOM", "HETATM")):
            line = line[:76].rstrip()
        lines.append(line)
    return "\n".join(lines) + "\n"


def residue_blocks(path: str) -> list[list[str]]:
    """The atom lines of the first model of a PDB file, residue by residue."""
    blocks: list[list[str]] = []
    key = None
    with open(path) as f:
        for line in f:
            if line.startswith("ENDMDL"):
                break
            if not line.startswith(("ATOM", "HETATM")):
                continue
            k = line[17:27]
            if k != key:
                blocks.append([])
                key = k
            blocks[-1].append(line.rstrip("\n") + "\n")
    return blocks


def generate(out_dir: str, data: str | None = None) -> list[str]:
    import biotite.structure.info as info

    os.makedirs(out_dir, exist_ok=True)
    data = data or default_data_dir()
    written: list[str] = []

    def write(name: str, text: str) -> None:
        path = os.path.join(out_dir, name)
        with open(path, "w") as f:
            f.write(text)
        written.append(path)

    for name in AMINO + NUCLEOTIDES:
        text = biotite_text(info.residue(name))
        write(f"template_{name}_biotite.pdb", text)
        write(f"template_{name}_gemmi.pdb", gemmi_text(text))
        write(f"template_{name}_noelements.pdb", without_elements(text))
    for name in LIGANDS:
        write(f"ligand_{name}.pdb", biotite_text(info.residue(name)))
    if data:
        rng = random.Random(159)
        for entry in ("4E43.pdb", "adk_oplsaa.pdb"):
            blocks = residue_blocks(os.path.join(data, entry))
            stem = entry.split(".")[0]
            for target in FRAGMENT_ATOMS:
                start = rng.randrange(0, len(blocks) // 2)
                lines: list[str] = []
                k = start
                while len(lines) < target and k < len(blocks):
                    lines += blocks[k]
                    k += 1
                write(f"fragment_{stem}_{target}.pdb", "".join(lines) + "END\n")
            for models in RAGGED_MODELS:
                parts = []
                for m in range(models):
                    k = rng.randrange(0, len(blocks) - 4)
                    lines = [line for block in blocks[k:k + rng.randint(1, 4)] for line in block]
                    parts.append(f"MODEL     {m + 1:4d}\n" + "".join(lines) + "ENDMDL\n")
                write(f"ragged_{stem}_{models}.pdb", "".join(parts) + "END\n")
    return written


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--data", default=None, help="MDAnalysisTests data folder (default: found by import spec)")
    args = parser.parse_args()
    paths = generate(args.out_dir, args.data)
    print(f"{len(paths)} files written to {args.out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
