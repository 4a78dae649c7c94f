"""Typical mistakes with korvalin, each of which the type checker reports
(tests/python/test_typing.py runs mypy on it and expects an error on every
line whose comment starts with "error", and on no other; it is not run)."""

import numpy as np

import korvalin
from korvalin import analysis, surface, trajectory, validation

structure = korvalin.read("protein.cif")
coordinates = structure.coordinates
radii = np.full(structure.atom_count, 1.7, dtype=np.float32)

structure.select(42)  # error: a query is text or a Query
surface.sasa(coordinates, radii, probe="1.4")  # error: the probe radius is a number
trajectory.read("run.xtc", frames=10)  # error: frames is a slice
analysis.contacts(structure)  # error: the cutoff is missing
korvalin.read("protein.cif", format=1)  # error: the format is a word
print(structure.atoms[0].residue.name)  # error: an atom may have no residue
surface.sasa(coordinates, np.ones(3), probe=1.4)  # error: radii are float32
print(structure.atom_cout)  # error: misspelt attribute
korvalin.geometry.rmsd(structure, structure)  # error: rmsd takes arrays
print(trajectory.rmsd_stream("run.xtc", 0).value)  # error: a stream gives the series itself
print(surface.cavities(coordinates, radii)[0].volume)  # error: a cavity is a (volume, centre, cells) tuple
structure.edit().rename_chain("A", "B")  # error: a chain is named by its index
korvalin.sel.within(5.0, "resname HOH")  # error: the target is a Query
korvalin.crystal.UnitCell(40.0, 90.0)  # error: lengths and angles are three numbers each
korvalin.ReadOptions(max_decompressed_bytes="1 GB")  # error: a limit is a count of bytes
print(analysis.contacts(structure, 4.0).value["first"])  # error: a ContactTable's columns are attributes
print(analysis.residue_sasa(structure).value.totl)  # error: misspelt attribute of a result
print(analysis.salt_bridges(structure).value.anion)  # error: a Table's columns are items
print(analysis.sasa(structure).value.total)  # error: per-atom areas are an array
print(analysis.native_contacts(structure, structure, cutoff=4.5).value["q"])  # error: Q is "fraction"
print(trajectory.pairwise_rmsd(coordinates).value.first)  # error: the value is a matrix
print(trajectory.pca(coordinates, components=2).value.shape)  # error: a Pca is not an array
print(validation.b_factor_distribution(structure, outlier_standard_deviations=3.0).value["mean"].upper())  # error: a number
analysis.dssp(structure.resolve_altlocs())  # error: resolve_altlocs gives an Analysis of a Selection
