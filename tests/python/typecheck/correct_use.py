"""A user script that uses korvalin as documented: the type checker finds no
error in it (tests/python/test_typing.py runs mypy on it; it is not run)."""

import numpy as np
import numpy.typing as npt

import korvalin
from korvalin import analysis, compare, crystal, formats, geometry, sel, sequence, spatial, surface, trajectory

structure: korvalin.Structure = korvalin.read("protein.cif", options=korvalin.ReadOptions(mode="permissive"))
again = korvalin.Reader(b"data_x\n", name="x.cif").read()
print(structure.atom_count, structure.residue_count, again.model_count)

# The hierarchy: atoms, residues and chains, with their optional fields.
for atom in structure.atoms:
    residue = atom.residue
    if residue is not None and residue.name == "HOH":
        print(atom.name, atom.element, atom.coordinate)
first_chain: korvalin.Chain = structure.chains[0]
for residue in first_chain.residues:
    chain = residue.chain
    label = chain.label if chain is not None else None
    print(residue.number, residue.insertion_code, label, len(residue.atoms))
coordinates: npt.NDArray[np.float32] = structure.coordinates
b_factors: npt.NDArray[np.float32] = structure.b_factors
cell = structure.cell
if cell is not None:
    print(cell.lengths, cell.angles)

# Selections and queries.
backbone = structure.select("backbone and chain A")
protein = structure.select(sel.protein())
core = backbone & protein
indices: npt.NDArray[np.uint32] = core.indices
positions = core.to_coordinates()
print(len(core), indices[:3], positions.shape)

# Governed analyses.
policy = korvalin.AnalysisPolicy(hydrogens="exclude")
areas = analysis.sasa(structure, probe=1.4, method="lee-richards", policy=policy)
print(areas.status, areas.coverage.fraction, areas.value)
contacts = analysis.contacts(structure, 4.0).value
print(contacts.first, contacts.distance)
secondary = analysis.dssp(structure)
print(len(secondary))

# Surfaces and geometry on arrays.
radii = np.full(structure.atom_count, 1.7, dtype=np.float32)
per_atom: npt.NDArray[np.float64] = surface.sasa(coordinates, radii, probe=1.4, points=480)
print(per_atom.sum(), geometry.centroid(coordinates))
fit = geometry.superpose(coordinates, coordinates)
print(fit.rmsd, geometry.rmsd(coordinates, coordinates))
first, second, distance = spatial.neighbor_pairs(coordinates, 3.5)
print(first.size, distance.max(initial=0.0))

# A trajectory, its frames and an RMSD over them.
frames = trajectory.read("run.xtc", frames=slice(0, 100, 10), atoms=[0, 1, 2])
print(frames.n_frames, frames.positions.shape, frames.times[:2])
box = frames.cell(0)
if box is not None:
    print(box.lengths, box.angles)
rmsd = trajectory.rmsd(frames.positions)
print(rmsd.value)

# Comparing, sequences, crystallography and the writers.
scores = compare.tm_scores([structure.coordinates, again.coordinates])
alignment = sequence.align("ACDEFG", "ACDFG", mode="global")
records = sequence.parse_fasta(">a\nACDE\n")
print(scores, alignment, records[0].id)
group = crystal.SpaceGroup.from_hermann_mauguin("P 21 21 21")
print(group.international_number, len(group))
formats.write(structure, "out.pdb", hybrid36=True)
text: str = formats.to_mmcif(structure)
print(len(text))
