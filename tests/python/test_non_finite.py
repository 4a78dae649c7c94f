"""Every spatial query, analysis and surface refuses an atom with a NaN or
infinite coordinate the same way: GeometryError KORVALIN-E5101 naming the
first such atom (and, where a call takes two arrays, which array)."""

import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import (DONOR_ACCEPTOR_CCD, ROLES, donor_acceptor, heavy, mda_file, read_atoms, stacked_rings,
                            without_position)

A, P, S, V = korvalin.analysis, korvalin.spatial, korvalin.surface, korvalin.validation
F32 = np.float32
BAD = 2  # the refused point of the arrays below


def points(value, bad=BAD, count=6):
    """A short line of points 1.2 apart, one of them broken."""
    out = np.zeros((count, 3), F32)
    out[:, 0] = np.arange(count, dtype=F32) * 1.2
    if bad is not None:
        out[bad, 1] = value
    return out


def radii(count=6):
    return np.full(count, 1.5, F32)


def assert_refused(call, atom, array=None):
    with pytest.raises(errors.GeometryError) as caught:
        call()
    error = caught.value
    assert error.code == "KORVALIN-E5101"
    assert str(error).splitlines()[0] == f"atom {atom} has a non-finite coordinate"
    if array is not None:
        assert error.findings[0].context["points"] == array


ARRAY_CALLS = {
    "neighbor_pairs": lambda c: P.neighbor_pairs(c, 2.0),
    "neighbor_pairs brute-force": lambda c: P.neighbor_pairs(c, 2.0, backend="brute-force"),
    "neighbor_pairs cell-list": lambda c: P.neighbor_pairs(c, 2.0, backend="cell-list"),
    "neighbor_pairs kd-tree": lambda c: P.neighbor_pairs(c, 2.0, backend="kd-tree"),
    "neighbor_pairs neighbor-list": lambda c: P.neighbor_pairs(c, 2.0, backend="neighbor-list"),
    "neighbor_pairs periodic": lambda c: P.neighbor_pairs(c, 2.0, cell=korvalin.crystal.UnitCell([20, 20, 20], [90, 90, 90])),
    "neighbor_pairs_chunks": lambda c: list(P.neighbor_pairs_chunks(c, 2.0, chunk_size=1)),
    "knn": lambda c: P.knn(c, 2),
    "knn kd-tree": lambda c: P.knn(c, 2, backend="kd-tree"),
    "sasa": lambda c: S.sasa(c, radii()),
    "lee_richards": lambda c: S.lee_richards(c, radii()),
    "surface_points": lambda c: S.surface_points(c, radii()),
    "surface_points_at_density": lambda c: S.surface_points_at_density(c, radii()),
    "cavities": lambda c: S.cavities(c, radii()),
    "solvent_excluded_surface": lambda c: S.solvent_excluded_surface(c, radii()),
    "buried_surface": lambda c: S.buried_surface(c, radii(), np.arange(6) % 2 == 1),
    "buried_solvent_excluded_surface": lambda c: S.buried_solvent_excluded_surface(
        c, radii(), ["first", "second", "second", "first", "second", "first"]),
}


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("name", ARRAY_CALLS)
def test_coordinate_arrays_refuse_the_first_broken_point(name, value):
    call = ARRAY_CALLS[name]
    call(points(value, bad=None))  # the same points, all finite, pass
    assert_refused(lambda: call(points(value)), BAD)
    both = points(value)
    both[4, 2] = value
    assert_refused(lambda: call(both), BAD)


TWO_ARRAY_CALLS = [
    ("cross_pairs", lambda bad, good: P.cross_pairs(bad, good, 2.0), "first"),
    ("cross_pairs", lambda bad, good: P.cross_pairs(good, bad, 2.0), "second"),
    ("cross_pairs kd-tree", lambda bad, good: P.cross_pairs(good, bad, 2.0, backend="kd-tree"), "second"),
    ("knn", lambda bad, good: P.knn(bad, 2, query=good), "points"),
    ("knn", lambda bad, good: P.knn(good, 2, query=bad), "query"),
    ("atom_depths", lambda bad, good: S.atom_depths(bad, good), "atoms"),
    ("atom_depths", lambda bad, good: S.atom_depths(good, bad), "surface"),
]


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("name, call, array", TWO_ARRAY_CALLS)
def test_two_arrays_name_the_array_of_the_broken_point(name, call, array, value):
    good = points(value, bad=None)
    call(good, good)
    assert_refused(lambda: call(points(value), good), BAD, array)


def test_atom_depths_no_longer_report_infinity():
    surface = points(np.nan, bad=None)
    depths = S.atom_depths(surface[:2], surface)
    assert np.isfinite(depths).all()
    assert_refused(lambda: S.atom_depths(points(np.nan), surface), BAD, "atoms")


@pytest.fixture(scope="module")
def protein():
    path = mda_file("adk_open.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    return korvalin.read(path)


CA, CB, NH1 = 4, 6, 35  # the first alpha and beta carbons, an arginine nitrogen

STRUCTURE_CALLS = {
    "atom_contacts": (CA, lambda s: A.atom_contacts(s, 4.0)),
    "contacts": (CA, lambda s: A.contacts(s, 4.0)),
    "contact_map": (CA, lambda s: A.contact_map(s, cutoff=8.0, min_separation=3)),
    "contacts_by_definition": (CA, lambda s: A.contacts_by_definition(s)),
    "salt_bridges": (NH1, lambda s: A.salt_bridges(s)),
    "half_sphere_exposure alpha": (CA, lambda s: A.half_sphere_exposure(s, radius=13.0)),
    "half_sphere_exposure beta": (CB, lambda s: A.half_sphere_exposure(s, radius=13.0)),
    "native_contacts": (CA, lambda s: A.native_contacts(s, s, cutoff=4.5)),
    "surface_contacts": (CA, lambda s: A.surface_contacts(
        s, tolerance=0.5, probe=1.4, surface_density=2.0, minimum_area=0.1)),
    "leaflets": (CA, lambda s: A.leaflets(s, "name CA", connection_distance=10.0)),
    "radial_distribution": (CA, lambda s: A.radial_distribution(
        s, "all", "all", minimum_distance=0.0, maximum_distance=8.0, bins=4, volume=1e6)),
    "coordination_numbers": (CA, lambda s: A.coordination_numbers(
        s, "all", "all", minimum_distance=0.0, maximum_distance=4.0)),
    "linear_density": (CA, lambda s: A.linear_density(s, axis="z", minimum=-100.0, maximum=100.0, bins=4)),
    "density_map": (CA, lambda s: A.density_map(s, origin=(-50, -50, -50), spacing=(10, 10, 10), shape=(10, 10, 10))),
    "pore_profile": (CA, lambda s: A.pore_profile(
        s, axis_origin=(0, 0, 0), axis_direction=(0, 0, 1), start=-10.0, end=10.0, samples=3,
        search_radius=5.0, grid_spacing=1.0)),
    "contact_potential": (CA, lambda s: A.contact_potential(
        s, [0.0] * s.atom_count, A.GridSpec(np.eye(4).tolist(), [2, 2, 2]), cutoff=6.0)),
    "sasa": (CA, lambda s: A.sasa(s)),
    "residue_sasa": (CA, lambda s: A.residue_sasa(s)),
    "clashes": (CA, lambda s: V.clashes(s)),
    "clashscore": (CA, lambda s: V.clashscore(s)),
    "cis_peptides": (CA, lambda s: V.cis_peptides(s, threshold_degrees=30.0)),
    "graph contacts": (CA, lambda s: korvalin.interop.graph(
        s, nodes="atoms", edges="contacts", direction="undirected", cutoff=4.0)),
    "graph radius": (CA, lambda s: korvalin.interop.graph(
        s, nodes="atoms", edges="radius", direction="undirected", cutoff=4.0)),
    "graph k_nearest": (CA, lambda s: korvalin.interop.graph(
        s, nodes="atoms", edges="k_nearest", direction="directed", neighbors=3)),
}


@pytest.mark.parametrize("name", STRUCTURE_CALLS)
def test_structure_analyses_refuse_an_atom_without_a_position(protein, name):
    atom, call = STRUCTURE_CALLS[name]
    assert_refused(lambda: call(without_position(protein, atom)), atom)


def test_skipping_stays_where_an_absent_position_is_ordinary(protein):
    s = without_position(protein, CA)
    # The read inferred bonds around the atom; the query language finds it
    # near nothing; secondary structure treats it as missing.
    assert s.atom_count == protein.atom_count
    near = s.select("within 3 of index 6").indices.tolist()
    assert CA not in near and 6 in near
    with pytest.warns(UserWarning, match="KORVALIN-W5004"):
        assert len(A.dssp(s)) == len(A.dssp(protein))
    # Checks of bonds and stored values never look at positions.
    assert V.valence(s).status == V.quality_flags(s).status == "complete"
    # A torsion without its atom is NaN, as one whose atom is not modelled.
    torsions, placed = korvalin.geometry.backbone_torsions(s), korvalin.geometry.backbone_torsions(protein)
    assert np.isnan(torsions["psi"][0]) and np.isnan(torsions["omega"][0]) and not np.isnan(placed["psi"][0])
    assert torsions["phi"][1] == pytest.approx(placed["phi"][1])


def test_dssp_names_the_residues_whose_backbone_is_not_finite(protein):
    # The CA of the first residue and the O of the third: both take kind 0,
    # and one finding names them by row.
    o3 = next(a.index for a in protein.residues[2].atoms if a.name == "O")
    s = without_position(without_position(protein, CA), o3)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        kinds = A.dssp(s)["kind"].tolist()
    found = [w.message for w in caught if "KORVALIN-W5004" in str(w.message)]
    assert len(found) == 1
    assert isinstance(found[0], errors.AnalysisWarning) and found[0].code == "KORVALIN-W5004"
    assert found[0].remedy
    found = [str(w) for w in found]
    assert found[0].endswith("2 residue(s) with an N, CA, C or O position that is not finite have kind 0: "
                             "0 (MET), 2 (ILE)")
    assert kinds[0] == kinds[2] == 0 and len(kinds) == protein.residue_count
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        A.dssp(protein)  # nothing to report


@pytest.mark.parametrize("atom", [0, 1, 2], ids=["donor", "donor's hydrogen", "acceptor"])
def test_hydrogen_bonds_refuse_each_atom_they_measure(tmp_path, atom):
    path = tmp_path / "components.cif"
    path.write_text(DONOR_ACCEPTOR_CCD)
    atoms = [("N1", "DNR", "A", 1, (0.0, 0.0, 0.0), "N", " ", 1.0, "HETATM"),
             ("H1", "DNR", "A", 1, (1.0, 0.0, 0.0), "H", " ", 1.0, "HETATM"),
             ("O1", "ACC", "B", 1, (3.0, 0.0, 0.0), "O", " ", 1.0, "HETATM")]
    s = korvalin.chemistry.annotate(without_position(read_atoms(atoms), atom), path)
    assert_refused(lambda: A.hydrogen_bonds(s), atom)
    assert_refused(lambda: A.water_bridges(s, max_distance=3.5, min_angle=120.0), atom)


@pytest.mark.parametrize("atom", [0, 1, 2, 3], ids=["donor", "acceptor", "acceptor", "acceptor's neighbour"])
def test_heavy_atom_hydrogen_bonds_refuse_each_atom_they_measure(tmp_path, atom):
    s = without_position(heavy(tmp_path), atom)
    assert_refused(lambda: A.heavy_atom_hydrogen_bonds(s, role_table=ROLES), atom)


RINGS = {
    "pi_stacking": lambda s: A.pi_stacking(s, max_centre_distance=7.0, max_parallel_angle=30.0,
                                           min_perpendicular_angle=60.0),
    "cation_pi": lambda s: A.cation_pi(s, max_distance=6.0, max_face_angle=30.0),
}
NZ = 10  # the cation under the lower ring (atoms 0-4; the upper ring is 5-9)


@pytest.mark.parametrize("absent, refused", [
    ((2,), {"pi_stacking": 2, "cation_pi": 2}),
    ((7,), {"pi_stacking": 7, "cation_pi": 7}),
    ((NZ,), {"pi_stacking": None, "cation_pi": NZ}),
    ((NZ, 7), {"pi_stacking": 7, "cation_pi": 7}),
], ids=["lower ring", "upper ring", "cation", "cation and ring"])
@pytest.mark.parametrize("name", RINGS)
def test_rings_and_cations_refuse_an_atom_without_a_position(tmp_path, name, absent, refused):
    call = RINGS[name]
    assert len(call(stacked_rings(tmp_path)).value) == 1
    s = stacked_rings(tmp_path, absent)
    if refused[name] is None:
        assert len(call(s).value) == 1  # the cation takes no part in stacking
    else:
        assert_refused(lambda: call(s), refused[name])


@pytest.mark.parametrize("value", [np.nan, np.inf], ids=["nan", "inf"])
@pytest.mark.parametrize("array", ["start", "end"])
def test_hydrogen_bond_candidates_name_the_set_of_the_broken_point(tmp_path, array, value):
    # Two donor atoms, then four acceptors: BAD is an acceptor.
    s = donor_acceptor(tmp_path, [(1.2 * k, 0.0, 0.0) for k in range(2, 6)])
    good = np.ascontiguousarray(s.coordinates, dtype=F32)
    bad = good.copy()
    bad[BAD, 1] = value
    bad[4, 2] = value
    start, end = (bad, good) if array == "start" else (good, bad)
    A.hydrogen_bond_candidates(s, good, good)
    assert_refused(lambda: A.hydrogen_bond_candidates(s, start, end), BAD, array)
    # A broken start is named before a broken end.
    assert_refused(lambda: A.hydrogen_bond_candidates(s, bad, bad), BAD, "start")


def test_native_contacts_name_the_structure_of_the_broken_atom(protein):
    absent = without_position(protein, CA)
    assert_refused(lambda: A.native_contacts(absent, protein, cutoff=4.5), CA, "reference")
    assert_refused(lambda: A.native_contacts(protein, absent, cutoff=4.5), CA, "target")


VALIDATION_RINGS = {
    "planarity": lambda s: V.planarity(s, max_deviation=0.05),
    "bond_length_deviations": lambda s: V.bond_length_deviations(s, tolerance=0.2),
}


@pytest.mark.parametrize("absent", [2, 7], ids=["lower ring", "upper ring"])
@pytest.mark.parametrize("name", VALIDATION_RINGS)
def test_ring_checks_refuse_a_ring_atom_without_a_position(tmp_path, name, absent):
    call = VALIDATION_RINGS[name]
    assert call(stacked_rings(tmp_path)).status == "complete"
    assert_refused(lambda: call(stacked_rings(tmp_path, (absent,))), absent)


@pytest.mark.parametrize("absent, refused", [(0, 0), (1, 1), (2, None)], ids=["donor", "hydrogen", "unbonded"])
@pytest.mark.parametrize("name", ["ligand_geometry", "bond_length_deviations"])
def test_bond_checks_refuse_a_bonded_atom_without_a_position(tmp_path, name, absent, refused):
    path = tmp_path / "components.cif"
    path.write_text(DONOR_ACCEPTOR_CCD)
    atoms = [("N1", "DNR", "A", 1, (0.0, 0.0, 0.0), "N", " ", 1.0, "HETATM"),
             ("H1", "DNR", "A", 1, (1.0, 0.0, 0.0), "H", " ", 1.0, "HETATM"),
             ("O1", "ACC", "B", 1, (3.0, 0.0, 0.0), "O", " ", 1.0, "HETATM")]
    check = getattr(V, name)
    s = korvalin.chemistry.annotate(without_position(read_atoms(atoms), absent), path)
    if refused is None:  # the acceptor is bonded to nothing: nothing measured lacks a position
        analysis = check(s, tolerance=0.2)
        assert analysis.status == "complete"
        if name == "ligand_geometry":
            assert analysis.value["intended"] == analysis.value["assessed"] == 1
    else:
        assert_refused(lambda: check(s, tolerance=0.2), refused)


# trajectories: every analysis names the frame and the atom ------------------------------------

TRAJECTORY_CALLS = {
    "rmsd": lambda p: korvalin.trajectory.rmsd(p, align=False),
    "rmsd fitted": lambda p: korvalin.trajectory.rmsd(p),
    "pairwise_rmsd": lambda p: korvalin.trajectory.pairwise_rmsd(p),
    "mean_structure": lambda p: korvalin.trajectory.mean_structure(p),
    "pca": lambda p: korvalin.trajectory.pca(p, components=2),
    "msd": lambda p: korvalin.trajectory.msd(p, maximum_lag=2),
    "group_variance": lambda p: korvalin.trajectory.group_variance(p, [[0, 1, 2]]),
    "path_similarity": lambda p: korvalin.trajectory.path_similarity(
        p, np.random.default_rng(3).uniform(0, 10, (2, 10, 3)).astype(F32)),
}


@pytest.mark.parametrize("value", [np.nan, -np.inf], ids=["nan", "-inf"])
@pytest.mark.parametrize("name", TRAJECTORY_CALLS)
def test_trajectory_analyses_name_the_frame_and_atom(name, value):
    from test_trajectory import blown_up_frames

    call = TRAJECTORY_CALLS[name]
    frames = blown_up_frames(value)
    call(np.nan_to_num(frames, nan=1.0, neginf=1.0))  # the same frames, all finite, pass
    array = "first" if name == "path_similarity" else "positions"
    with pytest.raises(errors.GeometryError, match=f"^{array} frame 3 position 7 is not finite(?:\n|$)") as caught:
        call(frames)
    assert caught.value.code == "KORVALIN-E5101"


STREAM_CALLS = {
    "rmsd_stream": lambda path, **kw: korvalin.trajectory.rmsd_stream(path, 0, align=False, **kw),
    "rmsd_stream fitted": lambda path, **kw: korvalin.trajectory.rmsd_stream(path, 0, **kw),
    "rmsf_stream": lambda path, **kw: korvalin.trajectory.rmsf_stream(path, **kw),
    "contact_counts_stream": lambda path, **kw: korvalin.trajectory.contact_counts_stream(path, 2.0, **kw),
}


@pytest.mark.parametrize("suffix", ["dcd", "trr", "xyz"])
@pytest.mark.parametrize("name", STREAM_CALLS)
def test_streamed_analyses_name_the_frame_and_atom(tmp_path, name, suffix):
    from test_trajectory import blown_up_file, blown_up_frames

    path = blown_up_file(tmp_path, suffix, blown_up_frames())
    call = STREAM_CALLS[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", errors.TrajectoryWarning)
        assert len(call(path, frames=slice(0, 3))) in (3, 10)  # the frames before it pass
        for kwargs, atom in (({}, 7), ({"atoms": [9, 7, 1]}, 7), ({"frames": slice(4, None), "atoms": [2]}, 2)):
            frame = 4 if "frames" in kwargs else 3
            with pytest.raises(errors.GeometryError,
                               match=f"^{path}: frame {frame} position {atom} is not finite(?:\n|$)") as caught:
                call(path, **kwargs)
            assert caught.value.code == "KORVALIN-E5101"
        with pytest.raises(errors.GeometryError, match=f"^{path}: frame 3 position 7 is not finite(?:\n|$)"):
            call(path, context=korvalin.ExecutionContext(workers=3))


def test_streamed_surface_area_names_the_frame_and_atom(tmp_path):
    from test_trajectory import blown_up_file, blown_up_frames

    frames = blown_up_frames()
    topology = read_atoms([(f"C{a}", "UNK", "A", 1, tuple(float(v) for v in p), "C") for a, p in enumerate(frames[0])])
    path = blown_up_file(tmp_path, "dcd", frames)
    with pytest.raises(errors.GeometryError, match="^frame 3 position 7 is not finite(?:\n|$)") as caught:
        korvalin.trajectory.sasa_stream(path, topology, n_points=20)
    assert caught.value.code == "KORVALIN-E5101"
