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

# Trajectory ensembles and streams.
pairwise = trajectory.pairwise_rmsd(frames.positions, policy=policy)
distances: npt.NDArray[np.float64] = pairwise.value
clusters = trajectory.agglomerative_clustering(distances, clusters=3, linkage="average")
print(clusters.status, trajectory.dbscan(distances, epsilon=1.5, minimum_points=2).value)
print(trajectory.pca(frames.positions, components=2, fit="mean").value)
print(trajectory.msd(frames.positions, maximum_lag=5, atoms=[0, 1]).value)
print(trajectory.block_convergence([1.0, 2.0, 3.0, 4.0], block_size=2).value)
paths = trajectory.path_similarity(frames.positions[:5], frames.positions[5:])
print(paths.hausdorff_distance)
series = trajectory.rmsd_stream("run.xtc", 0, frames=slice(0, None, 2), atoms=np.arange(3))
times: npt.NDArray[np.float64] = series.times
print(len(series), times[:2], series.frames[:2])
rmsf: npt.NDArray[np.float64] = trajectory.rmsf_stream("run.xtc")
count: int = trajectory.run_analysis_stream("run.xtc", lambda frame, time, xyz: print(frame, time, xyz.shape))
for chunk in trajectory.read_chunks("run.xtc", chunk_frames=64):
    print(chunk.n_frames, rmsf.size, count)
print(trajectory.sasa_stream("run.xtc", structure, probe=1.4).value)

# Surfaces beyond the areas.
mesh = surface.solvent_excluded_surface(coordinates, radii, resolution=0.5)
for faces, area in mesh.components():
    print(faces.size, area)
print(mesh.filter_components(minimum_area=10.0).area, mesh.curvatures().mean[:3])
for volume, centre, cells in surface.cavities(coordinates, radii, probe=1.2):
    print(volume, centre[0], cells)
depths: npt.NDArray[np.float32] = surface.atom_depths(coordinates, surface.surface_points(coordinates, radii).positions)
buried = surface.buried_surface(coordinates, radii, np.zeros(structure.atom_count, dtype=np.bool_))
print(depths.max(initial=0.0), buried.buried)

# Editing, named queries, completion, workflows and pair streams.
editor = structure.edit()
editor.clear_extensions()
editor.rename_chain(0, "B")
editor.delete(structure.select(sel.water()))
moved = editor.coordinates()
moved.positions()[:] += 1.0
moved.set_cell([50.0, 50.0, 50.0, 90.0, 90.0, 90.0])
print(editor.finish().atom_count, moved.commit().atom_count)
aliases = korvalin.QueryAliases()
aliases.define("site", sel.residues_within(5.0, sel.ligands()))
site = aliases.get("site")
print(site is not None and structure.select(aliases.resolve(korvalin.Query("$site and protein"))).indices.size)
start, end, items = korvalin.query.complete("resn", 4, structure=structure)
print(start, end, [text for text, kind in items])
flow = korvalin.Workflow()
points = flow.input("points", kind="coordinates")
flow.output("centre", flow.centroid(points))
outputs = flow.compile().run({"points": coordinates}, copy=True)
print(outputs["centre"])
for block_first, block_second, block_distance in spatial.neighbor_pairs_chunks(coordinates, 4.0, chunk_size=4096):
    print(block_first.size, block_second.size, block_distance.dtype)
print(spatial.cross_pairs(coordinates[:10], coordinates[10:], 3.0)[2].size)

# Crystallography, read limits and the structure's own data.
unit = crystal.UnitCell([40.0, 50.0, 60.0], [90.0, 90.0, 90.0])
hkl = np.array([[1, 0, 0], [0, 2, 0], [1, 1, 1]], dtype=np.int32)
factors: npt.NDArray[np.complex128] = crystal.structure_factors(structure, hkl)
print(unit.to_fractional([4.0, 5.0, 6.0])[0], unit.d_spacing([1, 1, 1]), factors.size)
reduced = crystal.reduce_cell([40.0, 50.0, 60.0], [90.0, 90.0, 90.0])
print(reduced.lengths, crystal.SpaceGroup(1).hermann_mauguin, crystal.space_group(structure))
print(crystal.assemblies(structure), crystal.ncs_operators(structure))
limited = korvalin.ReadOptions(only_categories=["atom_site"], max_decompressed_bytes=1 << 30)
strict = korvalin.AnalysisPolicy(hydrogens="exclude", float_tolerance=(1e-6, 1e-9))
print(limited, strict, "charge" in structure.annotations, len(structure.entities))

# Results typed by what they hold.
residue_total: float = analysis.residue_sasa(structure).value.total
kept_fraction: float = analysis.native_contacts(structure, structure, cutoff=4.5).value["fraction"]
resolved: korvalin.Selection = structure.resolve_altlocs().value
mean_b: float = korvalin.validation.b_factor_distribution(structure, outlier_standard_deviations=3.0).value["mean"]
result: korvalin.Analysis[korvalin.ContactTable] = analysis.contacts(structure, 4.0)
print(residue_total, kept_fraction, len(resolved), mean_b, len(result.value))
