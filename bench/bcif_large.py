
"""Large BinaryCIF entries of many models and of anisotropic atoms, from several writers.

    python bench/bcif_large.py [--out DIR] [--data DIR]

MDAnalysisTests holds no BinaryCIF file, no large multi-model entry and no
entry with anisotropic displacements, so these are made from its files, the
same way on every run (fixed seed), by the writers users get BinaryCIF from:

- nmr24.<writer>.bcif: nmr_neopetrosiamide.pdb, 24 models of 392 atoms;
- adk98.<writer>.bcif: adk_open.pdb (3,341 atoms) with the 98 frames of
  adk_dims.dcd (read by MDAnalysis) as 98 models, 327,418 atom sites;
- cobrotoxin_aniso.<writer>.bcif: cobrotoxin.pdb without its 4,612 TIP4P
  virtual sites (MW, which have no element and which no crystal entry
  holds), 14,773 atoms, with an `_atom_site_anisotrop` row for every atom:
  U tensors around each atom's B-factor, positive definite, four decimals,
  from a seeded generator;
- cobrotoxin_aniso.gemmi.cif: gemmi's mmCIF of the same (the text read).

Writers: "biotite" (its `set_structure` and `compress`; the anisotropy table
added as a category), "gemmi" (gemmi writes no BinaryCIF: its mmCIF text
converted category for category by biotite, as bench/bcif_corpus.py does, so
gemmi's layout and column kinds with biotite's encodings), and "korvalin"
(`korvalin.formats.write` of its read of the biotite file, or of gemmi's
mmCIF for the anisotropy entry).

Files are written once into --out (default: a folder under the system's
temporary folder) and kept; the folder's generated_by.txt names the script,
the peers' versions and the sources. Large files stay out of git. Imported by
bench/bench_bcif_read.py --large, which calls `ensure`.
"""

from __future__ import annotations

import argparse
import importlib.metadata
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
import mdadata  # noqa: E402
DEFAULT_OUT = os.path.join(tempfile.gettempdir(), "korvalin-bcif-large")
SEED = 20261229


def mdanalysis_data() -> str:
    return mdadata.require_data_dir()


def biotite_models(pdb_path: str, frames=None):
    """The PDB file's models as a biotite AtomArrayStack, or its one model with `frames` as models."""
    import biotite.structure as struc
    import biotite.structure.io.pdb as pdb

    stack = pdb.PDBFile.read(pdb_path).get_structure(model=None, extra_fields=["b_factor", "occupancy"])
    if frames is None:
        return stack
    one = stack[0]
    models = struc.stack([one] * len(frames))
    models.coord = frames.astype("float32")
    return models


def without_virtual_sites(pdb_path: str, out_path: str) -> str:
    """The PDB file without its MW atom records."""
    with open(pdb_path) as f, open(out_path, "w") as out:
        for line in f:
            if not (line.startswith(("ATOM", "HETATM")) and line[12:16].strip() == "MW"):
                out.write(line)
    return out_path


def dcd_frames(pdb_path: str, dcd_path: str):
    import numpy as np
    import MDAnalysis as mda

    universe = mda.Universe(pdb_path, dcd_path)
    return np.array([ts.positions.copy() for ts in universe.trajectory])


def aniso_tensors(b_factors):
    """A positive definite U tensor per atom, its trace about three times B/(8 pi^2)."""
    import numpy as np

    rng = np.random.default_rng(SEED)
    u_iso = np.maximum(np.asarray(b_factors, dtype=np.float64), 2.0) / (8 * np.pi ** 2)
    a = rng.normal(size=(len(u_iso), 3, 3)) * 0.35 + np.eye(3)
    tensors = np.einsum("nij,nkj->nik", a, a) * (u_iso / 3.0)[:, None, None]
    return np.round(tensors, 4)


ANISO_ITEMS = (("U[1][1]", 0, 0), ("U[2][2]", 1, 1), ("U[3][3]", 2, 2),
               ("U[1][2]", 0, 1), ("U[1][3]", 0, 2), ("U[2][3]", 1, 2))


def write_biotite(models, out_path: str, tensors=None) -> None:
    import numpy as np
    import biotite.structure as struc
    import biotite.structure.io.pdbx as pdbx

    f = pdbx.BinaryCIFFile()
    pdbx.set_structure(f, models, data_block="entry")
    if tensors is not None:
        one = models[0] if isinstance(models, struc.AtomArrayStack) else models
        columns = {
            "id": pdbx.BinaryCIFData(np.arange(1, len(tensors) + 1, dtype=np.int64)),
            "type_symbol": pdbx.BinaryCIFData(np.asarray(one.element, dtype=str)),
            "pdbx_auth_seq_id": pdbx.BinaryCIFData(one.res_id.astype(np.int64)),
            "pdbx_auth_comp_id": pdbx.BinaryCIFData(np.asarray(one.res_name, dtype=str)),
            "pdbx_auth_asym_id": pdbx.BinaryCIFData(np.asarray(one.chain_id, dtype=str)),
            "pdbx_auth_atom_id": pdbx.BinaryCIFData(np.asarray(one.atom_name, dtype=str)),
        }
        for name, i, j in ANISO_ITEMS:
            columns[name] = pdbx.BinaryCIFData(tensors[:, i, j].astype(np.float64))
        f.block["atom_site_anisotrop"] = pdbx.BinaryCIFCategory({k: pdbx.BinaryCIFColumn(v) for k, v in columns.items()})
    pdbx.compress(f).write(out_path)


def write_gemmi_aniso(pdb_path: str, tensors, cif_path: str, bcif_path: str) -> None:
    import gemmi
    import biotite.structure.io.pdbx as pdbx
    from generate_bcif_fixtures import converted

    st = gemmi.read_structure(pdb_path)
    st.setup_entities()
    n = 0
    for model in st:
        for chain in model:
            for residue in chain:
                for atom in residue:
                    t = tensors[n]
                    atom.aniso = gemmi.SMat33f(t[0, 0], t[1, 1], t[2, 2], t[0, 1], t[0, 2], t[1, 2])
                    n += 1
        break
    assert n == len(tensors), (n, len(tensors))
    st.make_mmcif_document().write_file(cif_path)
    pdbx.compress(converted(cif_path)).write(bcif_path)


def write_korvalin(source: str, out_path: str) -> None:
    import korvalin

    structure = korvalin.read(source, options=korvalin.ReadOptions(perceive=False))
    korvalin.formats.write(structure, out_path, format="bcif")


def ensure(out_dir: str = DEFAULT_OUT, data: str | None = None, quiet: bool = False) -> list[str]:
    """The generated files (written where missing), in a fixed order."""
    import warnings

    warnings.filterwarnings("ignore")  # the peers' notes on guessed elements and deprecations
    data = data or mdanalysis_data()
    os.makedirs(out_dir, exist_ok=True)
    src = {name: os.path.join(data, name) for name in
           ("nmr_neopetrosiamide.pdb", "adk_open.pdb", "adk_dims.dcd", "cobrotoxin.pdb")}
    path = lambda name: os.path.join(out_dir, name)  # noqa: E731
    steps = []

    def step(name, make):
        steps.append(path(name))
        if not os.path.exists(path(name)):
            if not quiet:
                print(f"writing {path(name)}", file=sys.stderr)
            part = path(name) + ".part"
            make(part)
            os.replace(part, path(name))

    step("nmr24.biotite.bcif", lambda p: write_biotite(biotite_models(src["nmr_neopetrosiamide.pdb"]), p))
    step("nmr24.korvalin.bcif", lambda p: write_korvalin(src["nmr_neopetrosiamide.pdb"], p))
    step("adk98.biotite.bcif", lambda p: write_biotite(
        biotite_models(src["adk_open.pdb"], dcd_frames(src["adk_open.pdb"], src["adk_dims.dcd"])), p))
    step("adk98.korvalin.bcif", lambda p: write_korvalin(path("adk98.biotite.bcif"), p))
    sites = without_virtual_sites(src["cobrotoxin.pdb"], path("cobrotoxin_sites.pdb"))
    cobrotoxin = biotite_models(sites)[0] if not all(
        os.path.exists(path(n)) for n in ("cobrotoxin_aniso.biotite.bcif", "cobrotoxin_aniso.gemmi.bcif")) else None
    tensors = aniso_tensors(cobrotoxin.b_factor) if cobrotoxin is not None else None
    step("cobrotoxin_aniso.biotite.bcif", lambda p: write_biotite(cobrotoxin, p, tensors))
    gemmi_cif = path("cobrotoxin_aniso.gemmi.cif")
    step("cobrotoxin_aniso.gemmi.bcif", lambda p: write_gemmi_aniso(sites, tensors, gemmi_cif, p))
    step("cobrotoxin_aniso.korvalin.bcif", lambda p: write_korvalin(gemmi_cif, p))
    steps.append(gemmi_cif)

    with open(path("generated_by.txt"), "w") as f:
        versions = ", ".join(f"{m} {importlib.metadata.version(m)}" for m in ("biotite", "gemmi", "MDAnalysis"))
        f.write(f"generated by bench/bcif_large.py with {versions} and korvalin from {data}; "
                f"seed {SEED}; do not commit\n")
    return steps


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--data", default=None, help="MDAnalysisTests data folder (default: the installed one)")
    args = parser.parse_args()
    for p in ensure(args.out, args.data):
        print(f"{os.path.getsize(p):>12,d}  {p}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
