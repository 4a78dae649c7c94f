#!/usr/bin/env python3
"""Runs every trajectory road of korvalin (read, a read of the first four
frames, read_chunks, rmsd_stream, rmsf_stream, contact_counts_stream and
run_analysis_stream) over the trajectories of the MDAnalysisTests data
package and over the files of tools/generate_peer_trajectory_files.py, and
prints one line per file and road: what it gave (frames, atoms) or the
error's class and first line, the first warning, and whether the streamed
roads deliver what `read` does. Diff two runs to see what a change did.

    PYTHONPATH=python python3 tools/try_trajectory_roads.py [FOLDER ...] > roads.txt

Run by hand, never by CI or the tests.
"""

import importlib.util
import pathlib
import sys
import warnings

import numpy as np

import korvalin
from korvalin import errors

T = korvalin.trajectory
SUFFIXES = {".xtc", ".trr", ".dcd", ".nc", ".ncdf", ".netcdf", ".ncrst", ".tng", ".gsd", ".h5md", ".h5", ".trz",
            ".coor", ".namdbin", ".rst7", ".inpcrd", ".restrt", ".trj", ".mdcrd", ".crdbox", ".gro", ".xyz", ".in",
            ".aims", ".txyz", ".arc", ".config", ".history", ".crd", ".gms", ".lammpsdump", ".lammpstrj", ".dump",
            ".trc", ".dms", ".pdb", ".ent", ".cif", ".mmcif", ".data", ".lmp"}
NAMED = {"CONFIG": "dl_poly_config", "CONFIG_minimal": "dl_poly_config", "CONFIG_order": "dl_poly_config",
         "HISTORY": "dl_poly_history", "HISTORY_classic": "dl_poly_history", "HISTORY_minimal": "dl_poly_history",
         "HISTORY_minimal_cell": "dl_poly_history", "HISTORY_order": "dl_poly_history"}


def data_folder():
    spec = importlib.util.find_spec("MDAnalysisTests")
    return pathlib.Path(spec.submodule_search_locations[0]) / "data"


def amber_atoms(path):
    """The atom count of an AMBER ASCII trajectory from the prmtop beside it."""
    import parmed

    stem = path.name.split(".")[0]
    for candidate in sorted(path.parent.glob(stem.split("_")[0] + "*.prmtop")) + sorted(path.parent.glob("*.prmtop")):
        if candidate.name.split(".")[0].startswith(stem.split("_")[0]) or stem == "bala":
            try:
                return len(parmed.load_file(str(candidate)).atoms)
            except Exception:
                continue
    return None


def options(path):
    kwargs = {}
    name = path.name.removesuffix(".gz").removesuffix(".zst")
    if name in NAMED:
        kwargs["format"] = NAMED[name]
    if name.endswith((".mdcrd", ".trj", ".crdbox")):
        # The peer files hold the atoms of adk_oplsaa.gro.
        source = data_folder() / "adk_oplsaa.gro"
        atoms = int(source.read_text().splitlines()[1]) if path.name.startswith("mdtraj") else amber_atoms(path)
        if atoms:
            kwargs["n_atoms"] = atoms
    if name.endswith(".gsd"):
        kwargs["length_unit"] = 1.0
    return kwargs


def first_line(text):
    return str(text).splitlines()[0] if str(text) else ""


def outcome(call, helped=False):
    """What `call` gave; with `helped`, an error's help line follows it."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = call()
            error = None
        except TypeError as e:
            value, error = None, f"TypeError: {first_line(e)}"
        except Exception as e:  # noqa: BLE001 - every failure is reported
            value, error = None, f"{type(e).__name__}: {first_line(e)}"
            if helped and getattr(e, "remedy", None):
                error += f" = help: {e.remedy}"
    warning = next((first_line(w.message) for w in caught if issubclass(w.category, errors.TrajectoryWarning)), None)
    return value, error, warning


def shown(value, error, warning, describe):
    text = error if error else describe(value)
    if warning:
        text += f" [warn: {warning}]"
    return text


def roads(path):
    kwargs = options(path)
    lines = []
    whole, error, warning = outcome(lambda: T.read(path, **kwargs), helped=True)
    lines.append(("read", shown(whole, error, warning, lambda t: f"{t.n_frames} frames x {t.n_atoms}")))
    got = outcome(lambda: T.read(path, frames=slice(0, 4), **kwargs))
    lines.append(("read[0:4]", shown(*got, lambda t: f"{t.n_frames} frames x {t.n_atoms}")))
    stream_kwargs = {k: v for k, v in kwargs.items()}
    delivered = []

    def blocks():
        for block in T.read_chunks(path, chunk_frames=3, **stream_kwargs):
            delivered.append(block)
        return delivered

    chunks, error, warning = outcome(blocks)
    if error and delivered:
        error = f"{sum(c.n_frames for c in delivered)} frames, then {error}"
    if chunks is not None and whole is not None:
        same = (sum(c.n_frames for c in chunks) == whole.n_frames and all(
            np.array_equal(np.concatenate([c.positions for c in chunks]), whole.positions, equal_nan=True)
            for _ in [0] if chunks))
        describe = lambda cs: f"{sum(c.n_frames for c in cs)} frames, {'same as read' if same else 'DIFFERS'}"
    else:
        describe = lambda cs: f"{sum(c.n_frames for c in cs)} frames"
    lines.append(("read_chunks", shown(chunks, error, warning, describe)))
    got = outcome(lambda: T.rmsd_stream(path, 0, align=False, **stream_kwargs))
    lines.append(("rmsd_stream", shown(*got, lambda s: f"{len(s)} values, nan {int(np.isnan(s.values).sum())}")))
    got = outcome(lambda: T.rmsf_stream(path, **stream_kwargs))
    lines.append(("rmsf_stream", shown(*got, lambda v: f"{len(v)} atoms, nan {int(np.isnan(v).sum())}")))
    got = outcome(lambda: T.contact_counts_stream(path, 1.0, **stream_kwargs))
    lines.append(("contacts", shown(*got, lambda s: f"{len(s)} values")))
    got = outcome(lambda: T.run_analysis_stream(path, lambda f, t, p: None, **stream_kwargs))
    lines.append(("callback", shown(*got, lambda n: f"{n} frames")))
    return lines


def files(folders):
    for folder in folders:
        for path in sorted(folder.rglob("*")):
            name = path.name.removesuffix(".gz").removesuffix(".zst")
            if path.is_file() and (pathlib.Path(name).suffix.lower() in SUFFIXES or name in NAMED):
                yield path


def main():
    folders = [pathlib.Path(a) for a in sys.argv[1:]] or [data_folder(),
                                                          pathlib.Path("/tmp/korvalin-peer-trajectories")]
    for path in files(folders):
        for road, text in roads(path):
            print(f"{path.name}\t{road}\t{text}", flush=True)


if __name__ == "__main__":
    main()
