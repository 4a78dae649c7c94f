"""Ctrl-C and cancel() reach every long call.

Every public function that takes arrays or a structure is listed here: the
long ones with an input that keeps them busy for seconds, the others with the
reason they return within a fraction of a second or the road they already run
on. Each long call must run on the interruptible worker road (its body begins
on a worker, which `_testing.calls_started()` counts) and stop when SIGINT
arrives or its context is cancelled while it runs. The tests wait for the body
to begin, never for a time.
"""

import inspect
import os
import signal

import numpy as np
import pytest

import korvalin
from korvalin import errors
from korvalin import surface as S
from korvalin import trajectory as T
from interrupts import when_started as _when_started

# The first parameter names of functions that take arrays or a structure.
_INPUT_NAMES = {"structure", "positions", "coordinates", "model", "first", "value", "reference", "distances",
                "points", "mobile", "array", "structures", "atoms", "observations", "molecules", "left", "cell",
                "lengths", "values", "labels", "sequences", "sequence", "records"}

_SUBMODULES = ["analysis", "audit", "chemistry", "compare", "crystal", "data", "formats", "geometry", "interop",
               "modelcif", "motif", "query", "sel", "sequence", "spatial", "surface", "trajectory", "validation"]


def _frames(frames, atoms, seed=0):
    rng = np.random.default_rng(seed)
    # A random walk: successive frames stay close, as in a trajectory.
    steps = rng.normal(scale=0.05, size=(frames, atoms, 3)).astype(np.float32)
    steps[0] = rng.normal(scale=10.0, size=(atoms, 3))
    return np.cumsum(steps, axis=0, dtype=np.float32)


def _noise(frames, atoms, seed=3):
    # Frames without a shared shape: their iterative mean settles slowly.
    return np.random.default_rng(seed).normal(scale=10.0, size=(frames, atoms, 3)).astype(np.float32)


def _distances(n, seed=4):
    d = np.random.default_rng(seed).random((n, n))
    d = (d + d.T) / 2
    np.fill_diagonal(d, 0.0)
    return d


def _chains(residues, seed=5):
    # A random chain of 3.8 A steps and a copy of it moved by 0.3 A noise:
    # guide atoms that align along their whole length.
    rng = np.random.default_rng(seed)
    steps = rng.normal(size=(residues, 3))
    chain = np.cumsum(3.8 * steps / np.linalg.norm(steps, axis=1, keepdims=True), axis=0)
    return chain.astype(np.float32), (chain + rng.normal(scale=0.3, size=chain.shape)).astype(np.float32)


def _crystal(atoms, seed=6):
    # Carbon atoms in a P 21 21 21 cell of 60 x 60 x 60 A.
    xyz = np.random.default_rng(seed).random((atoms, 3)) * 60.0
    lines = ["CRYST1   60.000   60.000   60.000  90.00  90.00  90.00 P 21 21 21    4"]
    lines += [f"HETATM{i + 1:>5}  C1  LIG A{i % 9999 + 1:>4}    {x:8.3f}{y:8.3f}{z:8.3f}  1.00 10.00           C"
              for i, (x, y, z) in enumerate(xyz)]
    return korvalin.read(("\n".join(lines) + "\nEND\n").encode(), format="pdb")


def _reflections(limit):
    axis = np.arange(-limit, limit + 1)
    hkl = np.stack(np.meshgrid(axis, axis, np.arange(limit + 1), indexing="ij"), -1).reshape(-1, 3)
    return np.ascontiguousarray(hkl, dtype=np.int32)


def _spheres(atoms, radius, box=60.0, seed=1):
    rng = np.random.default_rng(seed)
    return (rng.random((atoms, 3)) * box).astype(np.float32), np.full(atoms, radius, np.float32)


def _protein(residues, seed=7):
    return "".join(np.random.default_rng(seed).choice(list("ACDEFGHIKLMNPQRSTVWY"), residues))


def _align(context, mode="local"):
    return korvalin.sequence.align(_protein(15_000), _protein(15_000, seed=8), mode=mode, context=context)


def _msa(context):
    family = [_protein(2_000, seed=k) for k in range(40)]
    return korvalin.sequence.msa(family, scoring=korvalin.sequence.Scoring(), context=context)


# A grid of about 27 million cells, painted by 20,000 large spheres.
_GRID = dict(resolution=0.25, max_cells=200_000_000, max_workspace_bytes=20_000_000_000)


def _buried_ses(context):
    xyz, radii = _spheres(20_000, 6.0)
    roles = ["first"] * 10_000 + ["second"] * 10_000
    return S.buried_solvent_excluded_surface(xyz, radii, roles, context=context, **_GRID)


# Calls that can run for seconds: each builds an input that keeps it busy far
# longer than a signal takes to arrive, and passes the context it is given.
LONG = {
    "trajectory.pairwise_rmsd": lambda c: T.pairwise_rmsd(_frames(4000, 1000), context=c),
    "trajectory.msd": lambda c: T.msd(_frames(3000, 1000), maximum_lag=2999, context=c),
    "trajectory.mean_structure":
        lambda c: T.mean_structure(_noise(1000, 2000), tolerance=1e-300, max_iterations=1_000_000, context=c),
    "trajectory.pca": lambda c: T.pca(_noise(1000, 2000), components=3, fit="mean", tolerance=1e-300,
                                      max_iterations=1_000_000, context=c),
    "trajectory.path_similarity":
        lambda c: T.path_similarity(_frames(1000, 1000), _frames(1000, 1000, seed=2), context=c),
    "trajectory.kmeans": lambda c: T.kmeans(_noise(1, 20_000 * 20)[0].reshape(20_000, 60).astype(np.float64),
                                            initial_centres=list(range(200)), maximum_iterations=1_000_000,
                                            tolerance_squared=0.0, context=c),
    "trajectory.agglomerative_clustering":
        lambda c: T.agglomerative_clustering(_distances(3000), clusters=1, context=c),
    "trajectory.diffusion_map": lambda c: T.diffusion_map(_distances(3000), epsilon=1.0, dimensions=10, context=c),
    "compare.ce_align": lambda c: korvalin.compare.ce_align(*_chains(3000), memory_limit=10**9, context=c),
    "crystal.structure_factors": lambda c: korvalin.crystal.structure_factors(_crystal(3000), _reflections(25), context=c),
    "surface.solvent_excluded_surface":
        lambda c: S.solvent_excluded_surface(*_spheres(20_000, 6.0), context=c, **_GRID),
    "surface.cavities": lambda c: S.cavities(*_spheres(20_000, 6.0), context=c, **_GRID),
    "surface.buried_solvent_excluded_surface": _buried_ses,
    "sequence.align": _align,
    "sequence.msa": _msa,
    # A long call that was on the worker road before, for comparison.
    "surface.sasa": lambda c: S.sasa(*_spheres(200_000, 1.8, box=150.0), points=20_000, context=c),
}

# Calls without a context, and why they need none.
WITHOUT_CONTEXT = {
    # Linear in the atoms or points, a handful of passes.
    **dict.fromkeys([
        "geometry.angles", "geometry.asphericity", "geometry.backbone_torsions", "geometry.best_fit_plane",
        "geometry.centre_of_mass", "geometry.centroid", "geometry.dihedrals", "geometry.distances",
        "geometry.gyration_axes", "geometry.inertia_tensor", "geometry.internal_coordinates", "geometry.place_atom",
        "geometry.plane_deviation", "geometry.principal_axes", "geometry.radius_of_gyration", "geometry.rmsd",
        "geometry.rmsd_after_fit", "geometry.rmsf", "geometry.shape_parameter", "geometry.superpose",
        "interop.coordinates", "modelcif.pae", "modelcif.plddt_bands", "chemistry.vdw_radii",
        "compare.weighted_rmsd", "trajectory.group_variance", "trajectory.block_convergence",
        "trajectory.population_similarity", "sequence.kmer_counts", "sequence.write_fasta",
        "crystal.space_group", "crystal.reduce_cell", "crystal.ncs_operators", "crystal.assemblies",
    ], "linear in the input"),
    # Query builders: nothing is computed until the query runs.
    **dict.fromkeys(["sel.atom", "sel.chain", "sel.residue"], "builds a query"),
    # Per residue or per component, with the structure's own indexes.
    **dict.fromkeys([
        "analysis.dssp", "analysis.contact_potential", "chemistry.annotate", "chemistry.apply_polymer_role_profile",
        "chemistry.carbohydrates", "chemistry.molecule", "chemistry.partial_charges", "chemistry.smarts",
        "chemistry.write_sdf", "formats.to_bcif", "formats.to_mmcif", "interop.write_atoms_ipc",
        "interop.write_atoms_parquet", "crystal.assembly", "crystal.assembly_chunks", "crystal.assembly_structure",
        "crystal.ncs_chain_pairs", "crystal.ncs_structure", "crystal.normalizers",
    ], "per residue, component or reflection, within a fraction of a second on large entries"),
    # One structure pair at a time, quadratic in residues at most.
    **dict.fromkeys([
        "compare.assign_chains", "compare.cad_score", "compare.contact_similarity",
        "compare.dockq", "compare.gdt_ha", "compare.gdt_ts", "compare.mapped_dockq", "compare.mapped_qs_score",
        "compare.qs_score", "compare.tm_score",
    ], "one comparison of residues, within a fraction of a second on large entries"),
    # Over a matrix the caller already holds in memory.
    **dict.fromkeys([
        "trajectory.dbscan", "trajectory.medoid", "trajectory.harmonic_similarity", "sequence.neighbor_joining",
        "sequence.upgma",
    ], "quadratic in a matrix already held in memory"),
}


def _public_callables():
    found = {}
    for name in _SUBMODULES:
        module = getattr(korvalin, name)
        for attribute in dir(module):
            if attribute.startswith("_"):
                continue
            value = getattr(module, attribute)
            if not callable(value) or isinstance(value, type):
                continue
            parameters = list(inspect.signature(value).parameters)
            if parameters and parameters[0] in _INPUT_NAMES:
                found[f"{name}.{attribute}"] = parameters
    return found


def test_every_call_on_arrays_or_structures_is_listed():
    # A new function appears here first: long ones need the worker road and
    # a context, short ones a reason.
    unlisted = []
    for name, parameters in _public_callables().items():
        if name in LONG:
            assert "context" in parameters, name
        elif "context" not in parameters and name not in WITHOUT_CONTEXT:
            unlisted.append(name)
    assert unlisted == []
    callables = _public_callables()
    assert sorted(set(LONG) - set(callables)) == []
    assert sorted(set(WITHOUT_CONTEXT) - set(callables)) == []
    assert [name for name in WITHOUT_CONTEXT if "context" in callables[name]] == []


@pytest.fixture
def sigint_raises():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("name", sorted(LONG))
def test_sigint_during_a_long_call_raises_keyboard_interrupt(name, sigint_raises):
    call = LONG[name]
    stop, thread = _when_started(lambda: os.kill(os.getpid(), signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            call(None)
    finally:
        stop.set()
        thread.join()


@pytest.mark.parametrize("name", sorted(LONG))
def test_cancel_during_a_long_call_stops_it(name):
    # The call sees the flag while it runs: it fails with Cancelled instead
    # of returning its result.
    call = LONG[name]
    context = korvalin.ExecutionContext()
    stop, thread = _when_started(context.cancel)
    try:
        with pytest.raises(errors.Cancelled):
            call(context)
    finally:
        stop.set()
        thread.join()
    assert context.is_cancelled


@pytest.mark.parametrize("name", sorted(LONG))
def test_a_cancelled_context_stops_a_long_call_before_it_starts(name):
    context = korvalin.ExecutionContext()
    context.cancel()
    with pytest.raises(errors.Cancelled):
        LONG[name](context)


@pytest.mark.parametrize("mode", ["global", "semi_global"])
def test_cancel_stops_every_alignment_mode(mode):
    # The table above runs a local alignment; the linear-space global
    # alignment and the semi-global one poll their rows too.
    context = korvalin.ExecutionContext()
    stop, thread = _when_started(context.cancel)
    try:
        with pytest.raises(errors.Cancelled):
            _align(context, mode)
    finally:
        stop.set()
        thread.join()
