#!/usr/bin/env python3
"""Writes trajectory and coordinate files as MDAnalysis and MDTraj write
them, into a scratch folder, for trying korvalin's trajectory roads on what
users have (tools/try_trajectory_roads.py reads them). Nothing here is a
test fixture and nothing is committed from the folder.

    python3 tools/generate_peer_trajectory_files.py [OUT]   (default /tmp/korvalin-peer-trajectories)

The files, all from MDAnalysisTests' adk_oplsaa.{gro,xtc} (10 frames of
47,681 atoms) unless said otherwise:

  mda_models.pdb       multi-model PDB (MDAnalysis's PDBWriter, MODEL/ENDMDL)
  mdtraj_models.pdb    multi-model PDB (MDTraj)
  mda.h5md             H5MD, particles group "trajectory" (MDAnalysis)
  mda_akma.h5md        H5MD of a CHARMM DCD, times in AKMA (MDAnalysis, from
                       adk_dims.dcd with its PSF)
  mda_vel.ncdf         AMBER NetCDF with velocities and forces (MDAnalysis)
  mdtraj.mdcrd         AMBER ASCII trajectory with a box (MDTraj; the box's
                       angles squared, as its writer needs)
  mdtraj.lammpstrj     LAMMPS dump (MDTraj)
  mdtraj.h5            an HDF5 file in MDTraj's own layout (not H5MD), written
                       with h5py (MDTraj's writer needs PyTables)
  mdtraj.xyz           XYZ (MDTraj)
  mda.xyz, mda.gro     XYZ and multi-frame GRO (MDAnalysis)
  mda_nan.dcd          DCD whose frame 3 holds a NaN at atom 7 (MDAnalysis)
  mda_nan.trr          TRR with the same NaN (MDAnalysis)
  mda_nan.xyz, mda_nan.ncdf
                       XYZ and AMBER NetCDF with the same NaN (MDAnalysis)
  mdtraj_nan.gro       the multi-frame GRO of MDTraj with the same NaN (its
                       field written "nan" here: no writer writes one)
  mdtraj_damaged.gro   the multi-frame GRO with frame 4 of 10 damaged (one
                       atom line cut short)
  mdtraj_damaged.xyz, mdtraj_damaged.lammpstrj, mdtraj_damaged.mdcrd
                       the same damage in the XYZ, the dump and the
                       AMBER ASCII file
"""

import importlib.util
import pathlib
import sys
import warnings

import numpy as np

OUT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/tmp/korvalin-peer-trajectories")


def data_folder():
    spec = importlib.util.find_spec("MDAnalysisTests")
    if spec is None or not spec.submodule_search_locations:
        sys.exit("MDAnalysisTests is not installed")
    return pathlib.Path(spec.submodule_search_locations[0]) / "data"


def mdanalysis_files(data):
    import MDAnalysis

    universe = MDAnalysis.Universe(str(data / "adk_oplsaa.gro"), str(data / "adk_oplsaa.xtc"))
    atoms = universe.atoms
    with MDAnalysis.Writer(str(OUT / "mda_models.pdb"), atoms.n_atoms, multiframe=True) as w:
        for _ in universe.trajectory:
            w.write(atoms)
    for name in ("mda.h5md", "mda_vel.ncdf", "mda.xyz", "mda.gro"):
        kwargs = {}
        if name.endswith(".ncdf"):
            kwargs = {"velocities": True, "forces": True}
        with MDAnalysis.Writer(str(OUT / name), atoms.n_atoms, **kwargs) as w:
            for ts in universe.trajectory:
                if kwargs:
                    ts.velocities = np.full((atoms.n_atoms, 3), 0.5, np.float32)
                    ts.forces = np.full((atoms.n_atoms, 3), -1.5, np.float32)
                w.write(atoms)
    for name in ("mda_nan.dcd", "mda_nan.trr", "mda_nan.xyz", "mda_nan.ncdf"):
        with MDAnalysis.Writer(str(OUT / name), atoms.n_atoms) as w:
            for k, _ in enumerate(universe.trajectory):
                if k == 3:
                    positions = atoms.positions
                    positions[7, 1] = np.nan
                    atoms.positions = positions
                w.write(atoms)
    charmm = MDAnalysis.Universe(str(data / "adk.psf"), str(data / "adk_dims.dcd"))
    with MDAnalysis.Writer(str(OUT / "mda_akma.h5md"), charmm.atoms.n_atoms) as w:
        for _ in charmm.trajectory[:5]:
            w.write(charmm.atoms)


def mdtraj_files(data):
    import mdtraj

    trajectory = mdtraj.load(str(data / "adk_oplsaa.xtc"), top=str(data / "adk_oplsaa.gro"))
    trajectory.save_pdb(str(OUT / "mdtraj_models.pdb"))
    # The mdcrd writer takes rectangular boxes only: the box is squared.
    boxed = trajectory[:]
    boxed.unitcell_angles = np.full_like(trajectory.unitcell_angles, 90.0)
    boxed.save_mdcrd(str(OUT / "mdtraj.mdcrd"))
    trajectory.save_lammpstrj(str(OUT / "mdtraj.lammpstrj"))
    mdtraj_layout_hdf5(trajectory)
    trajectory.save_xyz(str(OUT / "mdtraj.xyz"))
    trajectory.save_gro(str(OUT / "mdtraj.gro"))
    return trajectory.n_atoms


def nan_gro(name, source, frame, atom, frames=10):
    lines = (OUT / source).read_text().splitlines(keepends=True)
    per_frame = len(lines) // frames
    at = frame * per_frame + 2 + atom
    line = lines[at]
    lines[at] = line[:28] + "     nan" + line[36:]
    (OUT / name).write_text("".join(lines))


def mdtraj_layout_hdf5(trajectory):
    """MDTraj's HDF5 layout (its writer needs PyTables): root datasets in
    nanometres and picoseconds with the "Pande" conventions."""
    import h5py

    with h5py.File(OUT / "mdtraj.h5", "w") as f:
        f.attrs["conventions"] = "Pande"
        f.attrs["conventionVersion"] = "1.1"
        f.attrs["program"] = "MDTraj"
        for name, values, unit in (("coordinates", trajectory.xyz, "nanometers"),
                                   ("time", trajectory.time, "picoseconds"),
                                   ("cell_lengths", trajectory.unitcell_lengths, "nanometers"),
                                   ("cell_angles", trajectory.unitcell_angles, "degrees")):
            f.create_dataset(name, data=values).attrs["units"] = unit


def damage(name, source, frame, frames=10):
    """`source` with one line of frame `frame` (of `frames` equal frames)
    cut to half its length."""
    lines = (OUT / source).read_text().splitlines(keepends=True)
    per_frame = len(lines) // frames
    at = frame * per_frame + per_frame // 2
    lines[at] = lines[at][: len(lines[at]) // 2] + "\n"
    (OUT / name).write_text("".join(lines))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    data = data_folder()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mdanalysis_files(data)
        mdtraj_files(data)
    nan_gro("mdtraj_nan.gro", "mdtraj.gro", 3, 7)
    damage("mdtraj_damaged.gro", "mdtraj.gro", 4)
    damage("mdtraj_damaged.xyz", "mdtraj.xyz", 4)
    damage("mdtraj_damaged.lammpstrj", "mdtraj.lammpstrj", 4)
    damage("mdtraj_damaged.mdcrd", "mdtraj.mdcrd", 4)
    for path in sorted(OUT.iterdir()):
        print(f"{path.stat().st_size:>12} {path.name}")


if __name__ == "__main__":
    main()
