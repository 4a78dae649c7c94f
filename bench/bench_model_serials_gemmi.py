"""Ragged ensembles whose MODEL serials repeat, written by korvalin and read
back by gemmi: korvalin beside gemmi on the same files.

PDB files that name every model "MODEL 1" (or repeat a serial) read as
separate models, each numbered past the last. This bench writes each such
file as mmCIF and PDB with korvalin, reads every written file with gemmi and
with korvalin, and checks that both see the same model numbers and the same
atoms per model; then it times korvalin's write beside gemmi's write of the
ensemble (gemmi's time over korvalin's: above 1, korvalin is faster; gemmi
refuses the repeated serials themselves, so it writes what it read from
korvalin's mmCIF).

Inputs: the MDAnalysisTests files that repeat a MODEL serial and the
repository's ragged fixture. Needs gemmi and MDAnalysisTests (benches only).

    python3 bench/bench_model_serials_gemmi.py [--repeat 200]
"""

from __future__ import annotations

import argparse
import os
import tempfile
from pathlib import Path

import gemmi

import korvalin
from timing import best_of

ROOT = Path(__file__).resolve().parent.parent


def inputs() -> list[Path]:
    files = [ROOT / "tests" / "data" / "pdb" / "ragged_models.pdb"]
    try:
        import MDAnalysisTests.datafiles as datafiles

        data = Path(datafiles.PDB).parent
        files += [data / "incomplete.pdb", data / "varying_occ_tmp.pdb"]
    except ImportError:
        pass
    return [f for f in files if f.exists()]


def korvalin_models(structure: korvalin.Structure) -> list[tuple[int, int]]:
    return [(m.number, len(m.coordinates)) for m in structure.models]


def gemmi_models(path: str) -> list[tuple[int, int]]:
    return [(int(m.num), m.count_atom_sites()) for m in gemmi.read_structure(path)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=200)
    args = parser.parse_args()
    print(f"korvalin {korvalin.__version__}, gemmi {gemmi.__version__}; load {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as folder:
        for path in inputs():
            ours = korvalin.read(str(path))
            expected = korvalin_models(ours)
            for suffix in (".cif", ".pdb"):
                out = os.path.join(folder, path.stem + suffix)
                korvalin.formats.write(ours, out)
                theirs = gemmi_models(out)
                back = korvalin_models(korvalin.read(out))
                state = "same" if theirs == expected == back else f"DIFFER gemmi {theirs} korvalin {back}"
                print(f"{path.name:24} {suffix:5} models {expected}: {state}")
            bcif = os.path.join(folder, path.stem + ".bcif")
            korvalin.formats.write(ours, bcif)
            state = "same" if korvalin_models(korvalin.read(bcif)) == expected else "DIFFER"
            print(f"{path.name:24} .bcif (korvalin only): {state}")
            # gemmi refuses a repeated MODEL serial; it writes what it read from korvalin's mmCIF.
            gemmi_structure = gemmi.read_structure(os.path.join(folder, path.stem + ".cif"))
            out = os.path.join(folder, "timed.cif")
            ours_t = best_of(args.repeat, lambda: korvalin.formats.write(ours, out))
            theirs_t = best_of(args.repeat, lambda: gemmi_structure.make_mmcif_document().write_file(out))
            print(f"{path.name:24} mmCIF write {ours_t * 1e6:8.1f} us, gemmi {theirs_t * 1e6:8.1f} us: "
                  f"{theirs_t / ours_t:.2f}x")


if __name__ == "__main__":
    main()
