"""The stubs say what the objects are: every function that returns an
Analysis holds a value of the type its annotation names, and every
zero-argument method and property of the live objects reached from a few
real files returns what its annotation names."""

import pathlib
import typing
import warnings

import numpy as np
import pytest

import korvalin
from annotations import annotation, mismatch
from structure_text import mda_file

A = korvalin.analysis
T = korvalin.trajectory
V = korvalin.validation

PTI = mda_file("mmcif/5PTI.cif.gz")  # four chains, alternate locations, a canonical sequence
DCD = mda_file("adk_dims.dcd")
ADK = mda_file("adk_open.pdb")  # one chain, every atom with a radius
SDF = mda_file("molecule.sdf")
COMPONENTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "chem" / "standard_components.cif"
needs_data = pytest.mark.skipif(None in (PTI, DCD, ADK, SDF), reason="MDAnalysisTests data absent")

RNG = np.random.default_rng(5)
FRAMES = RNG.normal(size=(6, 5, 3)).astype(np.float32)
_d = np.abs(RNG.normal(size=(6, 6)))
DISTANCES = _d + _d.T
np.fill_diagonal(DISTANCES, 0.0)

# Every function that returns an Analysis, called as a user would.
CALLS = {
    "analysis.salt_bridges": lambda s: A.salt_bridges(s),
    "analysis.hydrogen_bonds": lambda s: A.hydrogen_bonds(s),
    "analysis.contacts": lambda s: A.contacts(s, 4.0),
    "analysis.contact_map": lambda s: A.contact_map(s, cutoff=8.0, min_separation=3),
    "analysis.pi_stacking": lambda s: A.pi_stacking(s, max_centre_distance=7.0, max_parallel_angle=30.0,
                                                    min_perpendicular_angle=60.0),
    "analysis.cation_pi": lambda s: A.cation_pi(s, max_distance=6.0, max_face_angle=30.0),
    "analysis.water_bridges": lambda s: A.water_bridges(s, max_distance=3.5, min_angle=120.0),
    "analysis.chain_interface": lambda s: A.chain_interface(s, first_chain="label:A", second_chain="label:D",
                                                            cutoff=5.0),
    "analysis.half_sphere_exposure": lambda s: A.half_sphere_exposure(s, radius=13.0),
    "analysis.nucleic_torsions": lambda s: A.nucleic_torsions(s),
    "analysis.native_contacts": lambda s: A.native_contacts(s, s, cutoff=4.5),
    "analysis.leaflets": lambda s: A.leaflets(s, "name CA", connection_distance=10.0),
    "analysis.radial_distribution": lambda s: A.radial_distribution(
        s, "name CA", "name CA", minimum_distance=0.0, maximum_distance=10.0, bins=10, volume=1e5),
    "analysis.coordination_numbers": lambda s: A.coordination_numbers(s, "name CA", "name CA",
                                                                      minimum_distance=0.0, maximum_distance=6.0),
    "analysis.linear_density": lambda s: A.linear_density(s, axis="z", minimum=-50.0, maximum=50.0, bins=10),
    "analysis.density_map": lambda s: A.density_map(s, origin=[0, 0, 0], spacing=[2, 2, 2], shape=[4, 4, 4]),
    "analysis.pore_profile": lambda s: A.pore_profile(s, axis_origin=[0, 0, 0], axis_direction=[0, 0, 1], start=-5.0,
                                                      end=5.0, samples=3, search_radius=5.0, grid_spacing=1.0),
    "analysis.surface_contacts": lambda s: A.surface_contacts(s, tolerance=0.5, probe=1.4, surface_density=2.0,
                                                              minimum_area=0.1),
    "analysis.contacts_by_definition": lambda s: A.contacts_by_definition(s),
    "analysis.sasa": lambda s: A.sasa(s),
    "analysis.residue_sasa": lambda s: A.residue_sasa(s),
    "trajectory.pairwise_rmsd": lambda s: T.pairwise_rmsd(FRAMES),
    "trajectory.pca": lambda s: T.pca(FRAMES, components=2),
    "trajectory.mean_structure": lambda s: T.mean_structure(FRAMES),
    "trajectory.diffusion_map": lambda s: T.diffusion_map(DISTANCES, epsilon=1.0, dimensions=2),
    "trajectory.kmeans": lambda s: T.kmeans(DISTANCES, initial_centres=[0, 1]),
    "trajectory.agglomerative_clustering": lambda s: T.agglomerative_clustering(DISTANCES, clusters=2),
    "trajectory.dbscan": lambda s: T.dbscan(DISTANCES, epsilon=1.5, minimum_points=2),
    "trajectory.medoid": lambda s: T.medoid(DISTANCES, [0, 1, 2]),
    "trajectory.msd": lambda s: T.msd(FRAMES, maximum_lag=3),
    "trajectory.group_variance": lambda s: T.group_variance(FRAMES, [[0, 1], [2]]),
    "trajectory.block_convergence": lambda s: T.block_convergence([1.0, 2.0, 3.0, 4.0, 5.0], block_size=2),
    "trajectory.harmonic_similarity": lambda s: T.harmonic_similarity(DISTANCES[:3], DISTANCES[3:],
                                                                      regularization=0.1),
    "trajectory.population_similarity": lambda s: T.population_similarity([0, 1, 1], [1, 0, 0], clusters=2),
    "trajectory.rmsd": lambda s: T.rmsd(FRAMES),
    "trajectory.sasa_stream": lambda s: T.sasa_stream(DCD, korvalin.read(ADK), frames=slice(0, 2)),
    "validation.bond_length_deviations": lambda s: V.bond_length_deviations(s, tolerance=0.1),
    "validation.cis_peptides": lambda s: V.cis_peptides(s, threshold_degrees=30.0),
    "validation.quality_flags": lambda s: V.quality_flags(s),
    "validation.valence": lambda s: V.valence(s),
    "validation.planarity": lambda s: V.planarity(s, max_deviation=0.1),
    "validation.completeness": lambda s: V.completeness(s),
    "validation.altloc_occupancy_sums": lambda s: V.altloc_occupancy_sums(s, expected_sum=1.0, tolerance=0.01),
    "validation.ligand_geometry": lambda s: V.ligand_geometry(s, tolerance=0.1),
    "validation.b_factor_distribution": lambda s: V.b_factor_distribution(s, outlier_standard_deviations=2.0),
    "validation.clashes": lambda s: V.clashes(s),
    "Structure.resolve_altlocs": lambda s: s.resolve_altlocs(),
}

# Calls that need the donor and acceptor roles of a component dictionary, and
# those that need a radius for every atom (5PTI has an atom of unknown kind).
ANNOTATED = {"analysis.hydrogen_bonds", "analysis.water_bridges"}
RADII = {"analysis.pore_profile", "analysis.surface_contacts"}


def test_every_function_that_returns_an_analysis_is_in_the_table():
    from annotations import members

    returning = {name.removeprefix("korvalin.") for name, member in members().items()
                 if member.text.startswith(("korvalin.Analysis", "Analysis"))}
    assert returning == set(CALLS)


@needs_data
@pytest.mark.parametrize("name", sorted(CALLS))
def test_the_value_of_an_analysis_is_of_its_annotated_type(name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if name in ANNOTATED:
            structure = korvalin.chemistry.annotate(korvalin.read(ADK), components=COMPONENTS)
        else:
            structure = korvalin.read(ADK if name in RADII else PTI)
        result = CALLS[name](structure)
    expected = annotation(f"korvalin.{name}")
    assert result.is_determinate, result.indeterminacy
    assert mismatch(result, expected) is None, mismatch(result, expected)


def test_analysis_is_generic_at_run_time():
    alias = korvalin.Analysis[korvalin.ContactTable]
    assert alias.__origin__ is korvalin.Analysis and alias.__args__ == (korvalin.ContactTable,)


# --- every zero-argument method and property ---------------------------------

# Zero-argument methods left uncalled: they change the object (the editors'
# last steps, a context's switch), which later calls on it would see.
UNCALLED = {"korvalin.StructureEditor.finish", "korvalin.CoordinateEditor.commit", "korvalin.ExecutionContext.cancel",
            "korvalin.StructureEditor.clear_extensions"}
SAMPLES = 3  # live objects of each class


def live_roots(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        structure = korvalin.read(PTI)
        adk = korvalin.read(ADK)
        roots = [structure, adk, korvalin.read_with_diagnostics(PTI), korvalin.ExecutionContext(workers=1),
                 korvalin.AnalysisPolicy(), korvalin.ReadOptions(), structure.select("protein"), structure.edit(),
                 structure.edit().coordinates(), T.read(DCD, frames=slice(0, 3)), T.read_chunks(DCD, chunk_frames=2),
                 korvalin.Reader(PTI.read_bytes(), name=PTI.name), korvalin.QueryAliases(), korvalin.Query("name CA"),
                 korvalin.crystal.UnitCell([40.0, 50.0, 60.0], [90.0, 90.0, 90.0]), korvalin.crystal.SpaceGroup(19),
                 korvalin.chemistry.element("Fe"), korvalin.sequence.align("ACDEFG", "ACDFG", mode="global"),
                 korvalin.surface.solvent_excluded_surface(adk.coordinates[:200],
                                                           np.full(200, 1.7, dtype=np.float32), resolution=1.0)]
        roots += [CALLS[name](korvalin.chemistry.annotate(adk, components=COMPONENTS) if name in ANNOTATED
                              else adk if name in RADII else structure) for name in sorted(CALLS)]
        for make in MORE_ROOTS:
            made = make(structure, adk, tmp_path)
            roots += made if isinstance(made, list) else [made]
    return roots


MOTIF = {
    "components": {"ser": {"role": "residue", "component_ids": ["SER"]},
                   "gly": {"role": "residue", "component_ids": ["GLY"]}},
    "constraints": [{"kind": "distance", "name": "hbond", "first": "ser.OG", "second": "gly.N", "target": 2.9,
                     "tolerance": 0.5}],
    "profile": {"id": "hb", "missing": "fail", "rules": [{"metric": "hbond", "comparison": "at-most",
                                                          "values": [3.4]}]},
}
DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
XTAL = DATA / "xtal"
MODELCIF = DATA / "modelcif" / "predicted_small.cif"


def _motif(structure, tmp_path):
    path = tmp_path / "motif.json"
    path.write_text(__import__("json").dumps(MOTIF))
    return [korvalin.motif.evaluate(structure, path), korvalin.motif.iter_matches(structure, path)]


def _audit(structure):
    space = korvalin.audit.PolicySpace().vary("altloc", ["first", "keep-all"])
    return [space, space.plan(), korvalin.audit.run(space.plan(), lambda p: A.contacts(structure, 3.0, policy=p),
                                                  metric="absolute", project=lambda a: float(len(a.value)))]


def partial_charges_of_ethanol(tmp_path):
    from molecule_charges import RESIDUE, component_block

    graph = {"elements": [6, 6, 8], "charges": [0, 0, 0], "aromatic": [False] * 3, "bonds": [[0, 1, 1], [1, 2, 1]]}
    path = tmp_path / f"{RESIDUE}.cif"
    path.write_text(component_block(graph))
    molecule = korvalin.chemistry.Molecule(["C", "C", "O"], np.zeros((3, 3), np.float32),
                                           np.array(graph["bonds"], np.uint32), name=RESIDUE)
    return [molecule, korvalin.chemistry.partial_charges(molecule.to_structure(), path)]


def _workflow():
    flow = korvalin.Workflow()
    flow.output("centre", flow.centroid(flow.input("points", kind="coordinates")))
    return [flow, flow.compile()]


def _dataset(tmp_path):
    rows = ",".join(f'{{"id": "e{i}", "path": "e{i}.cif", "atom_count": 10}}' for i in range(10))
    (tmp_path / "list.json").write_text(f"[{rows}]")
    dataset = korvalin.interop.Dataset.from_manifest(tmp_path / "list.json")
    return [dataset, dataset.split("random", ratios=(0.6, 0.2, 0.2), seed=1)]


# Objects of the other submodules, made from the two structures and the test's folder.
MORE_ROOTS = [
    lambda s, adk, tmp: korvalin.chemistry.molecule(adk),
    lambda s, adk, tmp: korvalin.chemistry.carbohydrates(s),
    lambda s, adk, tmp: partial_charges_of_ethanol(tmp),
    lambda s, adk, tmp: korvalin.chemistry.SmartsPattern("c1ccccc1"),
    lambda s, adk, tmp: korvalin.chemistry.snfg_symbol("GLC"),
    lambda s, adk, tmp: korvalin.chemistry.PolymerLinkPolicy(1.9, [korvalin.chemistry.PolymerLinkRule(0, "C", 0, "N")]),
    lambda s, adk, tmp: korvalin.compare.dockq(korvalin.read(DATA / "compare" / "1hvr_model.pdb"),
                                               korvalin.read(DATA / "compare" / "1hvr_native.pdb"), receptor="A",
                                               ligand="B"),
    lambda s, adk, tmp: korvalin.analysis.contact_potential(
        adk, [0.1] * adk.atom_count, korvalin.analysis.GridSpec([[2, 0, 0, 0], [0, 2, 0, 0], [0, 0, 2, 0], [0, 0, 0, 1]],
                                                                [3, 3, 3])),
    lambda s, adk, tmp: korvalin.compare.ce_align(adk.coordinates[:400], adk.coordinates[:400]),
    lambda s, adk, tmp: korvalin.compare.contact_similarity(np.array([[0, 1]], np.uint32),
                                                                np.array([[1, 2]], np.uint32)),
    lambda s, adk, tmp: korvalin.compare.tm_screen([adk.coordinates[:300], adk.coordinates[:300]], threshold=0.5),
    lambda s, adk, tmp: korvalin.crystal.reduce_cell([40.0, 50.0, 60.0], [90.0, 90.0, 90.0]),
    lambda s, adk, tmp: korvalin.crystal.read_mrc(XTAL / "peer_mode2.mrc"),
    lambda s, adk, tmp: korvalin.crystal.read_mtz(XTAL / "peer_two_datasets.mtz"),
    lambda s, adk, tmp: korvalin.geometry.superpose(adk.coordinates, adk.coordinates),
    lambda s, adk, tmp: korvalin.geometry.internal_coordinates(adk),
    lambda s, adk, tmp: korvalin.geometry.distance_matrix_blocks(adk.coordinates[:50], 10),
    lambda s, adk, tmp: korvalin.interop.coordinates(adk),
    lambda s, adk, tmp: korvalin.interop.graph(adk, nodes="residues", edges="radius", direction="undirected",
                                               cutoff=8.0),
    lambda s, adk, tmp: _dataset(tmp),
    lambda s, adk, tmp: korvalin.modelcif.pae(korvalin.read(MODELCIF)),
    lambda s, adk, tmp: _motif(s, tmp),
    lambda s, adk, tmp: _audit(adk),
    lambda s, adk, tmp: korvalin.sequence.parse_fasta(">a\nACDE\n"),
    lambda s, adk, tmp: korvalin.sequence.upgma(["a", "b", "c"], np.array([[0, 1, 2], [1, 0, 2], [2, 2, 0.0]])),
    lambda s, adk, tmp: korvalin.sequence.SubstitutionMatrix.load(str(DATA / "seq" / "blosum62.matrix")),
    lambda s, adk, tmp: korvalin.sequence.Scoring(),
    lambda s, adk, tmp: korvalin.surface.buried_surface(adk.coordinates, np.full(adk.atom_count, 1.7, np.float32),
                                                        np.arange(adk.atom_count) < 1000),
    lambda s, adk, tmp: korvalin.surface.surface_points(adk.coordinates[:100], np.full(100, 1.7, np.float32)),
    lambda s, adk, tmp: T.path_similarity(FRAMES[:3], FRAMES[3:]),
    lambda s, adk, tmp: korvalin.validation.clashscore(adk),
    lambda s, adk, tmp: korvalin.open_structure_batches(ADK, rows=400),
    lambda s, adk, tmp: _workflow(),
]


def sweep(tmp_path):
    """(members compared, mismatches): each zero-argument method and property of
    the live objects reached from the roots, against its stub annotation."""
    from annotations import members

    stubs = members()
    queue, seen, compared, wrong = list(live_roots(tmp_path)), {}, set(), []

    def reach(value):
        if isinstance(value, korvalin.Analysis) and value.is_determinate:
            reach(value.value)
        if isinstance(value, (list, tuple)) and value:
            reach(value[0])
        elif type(value).__module__.startswith("korvalin") and not isinstance(value, dict):
            key = f"{type(value).__module__}.{type(value).__qualname__}"
            if seen.get(key, 0) < SAMPLES:
                seen[key] = seen.get(key, 0) + 1
                queue.append(value)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        while queue:
            value = queue.pop(0)
            prefix = f"{type(value).__module__}.{type(value).__qualname__}."
            for name, member in stubs.items():
                if not name.startswith(prefix) or "." in name[len(prefix):] or name in UNCALLED:
                    continue
                attribute = name[len(prefix):]
                if member.kind not in ("method", "property") or member.required or attribute.startswith("_"):
                    continue
                try:
                    result = getattr(value, attribute) if member.kind == "property" else getattr(value, attribute)()
                except korvalin.errors.KorvalinError:
                    continue  # the object has no answer here (an indeterminate value, a finished editor)
                compared.add(name)
                found = mismatch(result, member.returns, name)
                if found:
                    wrong.append(found)
                reach(result)
            # An item of a container, and the first of an iterable.
            for special, take in (("__getitem__", lambda v: v[0]), ("__iter__", lambda v: next(iter(v)))):
                member = stubs.get(prefix + special)
                if member is None:
                    continue
                try:
                    item = take(value)
                except (TypeError, LookupError, StopIteration):
                    continue  # a container keyed by name (Table), or an empty one
                expected = member.returns
                if special == "__iter__":
                    expected = (typing.get_args(expected) or (typing.Any,))[0]
                compared.add(member.name)
                found = mismatch(item, expected, member.name)
                if found:
                    wrong.append(found)
                reach(item)
            reach(value)
    return compared, wrong


@needs_data
def test_every_zero_argument_method_and_property_returns_its_annotated_type(tmp_path):
    compared, wrong = sweep(tmp_path)
    assert wrong == []
    assert len(compared) > 450, sorted(compared)
