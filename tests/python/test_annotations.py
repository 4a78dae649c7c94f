"""The stubs say what the objects are: every function that returns an
Analysis holds a value of the type its annotation names."""

import pathlib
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
COMPONENTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "chem" / "standard_components.cif"
needs_data = pytest.mark.skipif(PTI is None or DCD is None or ADK is None, reason="MDAnalysisTests data absent")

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
