"""Structures written by korvalin as the files that showed their shape, read
back by the peers a user would read them with: gemmi (residues, hetero
records, the CIF family), MDAnalysis (a box per frame, PQR by words).

For each fixture of tools/generate_shape_fixtures.py (tests/data) and the
MDAnalysisTests files with a CRYST1 per model, korvalin writes PDB, mmCIF and
BinaryCIF (and PQR where the structure has charges and radii); each line
says what korvalin and the peer read back and whether they agree:

- residues: korvalin's residue count and gemmi's (PDB, mmCIF) of model 1
  (gemmi keeps the two identities of one residue position apart: "hetero
  same" then says that only the counts of residues differ);
- hetero: the atoms gemmi reads as HETATM records against korvalin's flags;
- cells: each frame's box as MDAnalysis reads the written PDB, against
  korvalin's Model.cell;
- PQR: the atoms, positions and charges MDAnalysis reads from a written PQR.

Then it times the write of each file beside gemmi's write of the same
structure (gemmi's time over korvalin's: above 1, korvalin is faster).
Needs gemmi, MDAnalysis and MDAnalysisTests (benches only).

    python3 bench/bench_written_shapes_peers.py [--repeat 50]
"""

from __future__ import annotations

import argparse
import os
import tempfile
import warnings
from pathlib import Path

import gemmi
import numpy as np

import korvalin
from timing import best_of

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
FIXTURES = ["pdb/cells_per_model.pdb", "pdb/end_frames_cells.pdb", "pdb/water_hydrogen_names.pdb",
            "pdb/hetero_microheterogeneity.pdb", "cif/ragged_disulfides.cif", "pdb/segments.pdb",
            "pdb/hexadecimal_residues.pdb", "pdb/blank_residue_numbers.pdb", "pdb/small.pqr"]


def inputs() -> list[Path]:
    files = [DATA / name for name in FIXTURES]
    try:
        import MDAnalysisTests.datafiles as datafiles

        data = Path(datafiles.PDB).parent
        files += [data / "cryst_then_model.pdb", data / "model_then_cryst.pdb", data / "adk_open.pqr",
                  data / "1A2C.pqr"]
    except ImportError:
        pass
    return [f for f in files if f.exists()]


def gemmi_residues(path: str) -> tuple[int, int]:
    """Residues of model 1 and its atoms written as HETATM, as gemmi reads them."""
    st = gemmi.read_structure(path)
    model = st[0]
    residues = sum(len(chain) for chain in model)
    hetero = sum(len(r) for chain in model for r in chain if r.het_flag == "H")
    return residues, hetero


def korvalin_residues(s: korvalin.Structure) -> tuple[int, int]:
    first = s.ragged_models[0] if s.is_ragged_ensemble else s
    return len(first.residues), sum(a.is_hetero for a in first.atoms)


def mda_cells(path: str) -> list[float]:
    import MDAnalysis as mda

    u = mda.Universe(path)
    return [round(float(ts.dimensions[0]), 3) if ts.dimensions is not None else None for ts in u.trajectory]


def mda_pqr(path: str):
    import MDAnalysis as mda

    u = mda.Universe(path)
    return u.atoms.positions.copy(), u.atoms.charges.copy()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=50)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print(f"korvalin {korvalin.__version__}, gemmi {gemmi.__version__}; load {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as folder:
        for path in inputs():
            s = korvalin.read(str(path))
            ours = korvalin_residues(s)
            for suffix in (".pdb", ".cif", ".bcif"):
                out = os.path.join(folder, path.stem + suffix)
                try:
                    korvalin.formats.write(s, out)
                except korvalin.errors.KorvalinError as error:
                    print(f"{path.name:30} {suffix:5} refused: {error.findings[0].code}")
                    continue
                back = korvalin_residues(korvalin.read(out))
                line = f"{path.name:30} {suffix:5} residues, hetero atoms: korvalin {ours} read back {back}"
                if suffix != ".bcif":
                    # gemmi keeps the two identities of a residue position apart.
                    theirs = gemmi_residues(out)
                    state = "same" if theirs == ours == back else "hetero same" if theirs[1] == ours[1] else "DIFFER"
                    line += f", gemmi {theirs}: {state}"
                else:
                    line += f": {'same' if back == ours else 'DIFFER'}"
                print(line)
                # MDAnalysis reads frames of the same atoms only.
                if suffix == ".pdb" and s.model_count > 1 and not s.is_ragged_ensemble:
                    expected = [None if m.cell is None else round(float(m.cell.lengths[0]), 3) for m in s.models]
                    boxes = mda_cells(out)
                    print(f"{path.name:30} .pdb  boxes per frame: korvalin {expected}, MDAnalysis {boxes}: "
                          f"{'same' if boxes == expected else 'DIFFER'}")
            if not s.is_ragged_ensemble and "charge" in s.annotations and "radius" in s.annotations:
                out = os.path.join(folder, path.stem + ".pqr")
                korvalin.formats.write(s, out)
                positions, charges = mda_pqr(out)
                same = np.allclose(positions, s.coordinates, atol=6e-4) and np.allclose(
                    charges, s.annotations["charge"].values, atol=6e-5)
                print(f"{path.name:30} .pqr  {len(positions)} atoms read by MDAnalysis: {'same' if same else 'DIFFER'}")
            # Write times beside gemmi's of the structure it reads from korvalin's PDB or mmCIF.
            source = os.path.join(folder, path.stem + ".cif")
            if os.path.exists(source):
                theirs = gemmi.read_structure(source)
                out = os.path.join(folder, "timed.cif")
                ours_t = best_of(args.repeat, lambda: korvalin.formats.write(s, out))
                theirs_t = best_of(args.repeat, lambda: theirs.make_mmcif_document().write_file(out))
                print(f"{path.name:30} mmCIF write {ours_t * 1e6:8.1f} us, gemmi {theirs_t * 1e6:8.1f} us: "
                      f"{theirs_t / ours_t:.2f}x")
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
