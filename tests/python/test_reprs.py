"""Printed forms: every class of the module says what it is, and the hierarchy
views and result objects say what identifies them."""

import pathlib
import types

import numpy as np
import pytest

import korvalin
from korvalin import crystal, trajectory

from structure_text import altloc_structure, mda_file
from test_trajectory import write_dcd

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CIF = DATA / "cif" / "two_chains.cif"  # chain A (GLY, ALA) and a water labelled B whose author chain is A
PDB = DATA / "pdb" / "two_chains.pdb"
RAGGED = DATA / "pdb" / "ragged_models.pdb"


def public_classes():
    """Every class of the module and of its submodules, once, by its path."""
    seen = {}

    def classes(module, prefix):
        for name in dir(module):
            value = getattr(module, name)
            if isinstance(value, type) and not issubclass(value, BaseException) and not name.startswith("__"):
                seen.setdefault(value, f"{prefix}.{name}")

    classes(korvalin._native, "korvalin")
    for name in dir(korvalin._native):
        value = getattr(korvalin._native, name)
        if isinstance(value, types.ModuleType):
            classes(value, f"korvalin.{name}")
    return seen


def test_every_class_has_its_own_printed_form():
    assert len(public_classes()) > 100  # the submodules' classes are walked too
    default = [path for cls, path in public_classes().items()
               if all("__repr__" not in vars(base) for base in cls.__mro__[:-1])]
    assert default == []


def hierarchy_cases():
    s = korvalin.read(CIF)
    water = s.chains[1].residues[0]
    alt = altloc_structure()
    return [
        (s.atoms[0], 'Atom(index=0, name="N", element="N", residue="GLY", number=1, chain="A")'),
        # A water has no label sequence number; its author number and chain differ from the labels.
        (water.atoms[0], 'Atom(index=5, name="O", element="O", residue="HOH", number=None, auth_number=1, '
                         'chain="B", auth_chain="A")'),
        (alt.atoms[2], 'Atom(index=2, name="OG", altloc="A", element="O", residue="SER", number=1, chain="A")'),
        (s.residues[1], 'Residue(index=1, name="ALA", number=2, chain="A", atoms=2)'),
        (water, 'Residue(index=2, name="HOH", number=None, auth_number=1, chain="B", auth_chain="A", atoms=1)'),
        (s.chains[0], 'Chain(index=0, label="A", polymer_kind=none, residues=2)'),
        (s.chains[1], 'Chain(index=1, label="B", auth_label="A", polymer_kind=none, residues=1)'),
        (s.atoms, "Atoms(first=0, count=6)"),
        (s.residues[1].atoms, "Atoms(first=3, count=2)"),
        (s.chains[1].residues, "Residues(first=2, count=1)"),
        (s.chains, "Chains(first=0, count=2)"),
        (s.models, "Models(count=1)"),
        (s.models[0], "Model(index=0, number=1, chains=2)"),
        (s.select("name CA").residues(), "ResidueSelection(count=2)"),
        (s.select("name CA"), "Selection(atoms=2)"),
        (korvalin.read(RAGGED), "Structure(models=2, ragged=True, chains=[1, 1], residues=[1, 1], atoms=[3, 2])"),
        (korvalin.read(PDB), "Structure(models=1, chains=3, residues=4, atoms=13)"),
    ]


@pytest.mark.parametrize("value, text", hierarchy_cases())
def test_hierarchy_views(value, text):
    assert repr(value) == text


def test_ragged_ensemble_lists_at_most_eight_models():
    models = "".join(f"MODEL {m + 1}\nATOM      1  CA  GLY A   1       0.000   0.000   0.000  1.00 10.00           C\n"
                     + ("ATOM      2  C   GLY A   1       1.500   0.000   0.000  1.00 10.00           C\n" if m % 2 else "")
                     + "ENDMDL\n" for m in range(10))
    s = korvalin.read(models.encode(), format="pdb")
    assert repr(s) == ("Structure(models=10, ragged=True, chains=[1, 1, 1, 1, 1, 1, 1, 1, ...], "
                       "residues=[1, 1, 1, 1, 1, 1, 1, 1, ...], atoms=[1, 2, 1, 2, 1, 2, 1, 2, ...])")


def workflow_objects():
    w = korvalin.Workflow()
    xyz = w.input("xyz", kind="coordinates")
    s = w.input("s", kind="structure")
    centre = w.centroid(xyz)
    w.output("centre", centre)
    w.output("contacts", w.atom_contacts(s, 4.0))
    w.distance_matrix(xyz)  # published nowhere: compiled away
    return w, xyz, centre, w.compile()


def result_cases(tmp_path):
    s = korvalin.read(PDB)
    edit = s.edit()
    w, xyz, centre, compiled = workflow_objects()
    aliases = korvalin.QueryAliases()
    aliases.define("site", korvalin.Query("resname HOH"))
    batches = korvalin.open_structure_batches(str(CIF), rows=4)
    two = np.array([[0, 0, 0], [1, 0, 0], [0, 5, 0], [0, 6, 0]], np.float32)
    distances = np.abs(np.subtract.outer(np.array([0.0, 1, 2, 10, 20, 21]), np.array([0.0, 1, 2, 10, 20, 21])))
    frames = np.array([two, two + 1.0, two * 1.5], np.float32)
    dcd = write_dcd(tmp_path / "three.dcd", frames)
    spec = korvalin.analysis.GridSpec([[1, 0, 0, -5], [0, 1, 0, 2.5], [0, 0, 1, 0], [0, 0, 0, 1]], [2, 1, 1])
    link = korvalin.chemistry.PolymerLinkRule(1, "C", 1, "N")
    return [
        (korvalin.Query("name CA and resname \"A B\""), 'Query("name CA and resname \\"A B\\"")'),
        (aliases, 'QueryAliases(names=["site"])'),
        (korvalin.Reader(b"ATOM", name="x.pdb"), 'Reader(name="x.pdb", bytes=4)'),
        (batches, "StructureBatches(rows=4, bytes=4194304)"),
        (next(batches), "StructureBatch(rows=4)"),
        (edit.coordinates(), "CoordinateEditor(models=1, atoms=13)"),
        (edit, "StructureEditor(atoms=13, finished=False)"),
        (korvalin.analysis.atom_contacts(s, 1.3), "ContactTable(contacts=10)"),  # the ten bonded neighbours
        (w, 'Workflow(nodes=5, inputs=["xyz", "s"], outputs=["centre", "contacts"])'),
        (xyz, "WorkflowNode(index=0, kind=coordinates)"),
        (centre, "WorkflowNode(index=2, kind=point)"),
        (compiled, 'CompiledWorkflow(nodes=4, inputs=["xyz", "s"], outputs=["centre", "contacts"])'),
        (spec, "GridSpec(dimensions=(2, 1, 1), origin=[-5, 2.5, 0])"),
        (korvalin.analysis.HydrogenBondCandidateOptions(max_distance=3.2, backend="cell"),
         "HydrogenBondCandidateOptions(max_distance=3.2, maximum_candidates=2000000, backend=cell_list)"),
        (link, 'PolymerLinkRule(left_kind=1, left_atom="C", right_kind=1, right_atom="N")'),
        (korvalin.chemistry.PolymerLinkPolicy(1.9, [link, link]), "PolymerLinkPolicy(angstrom=1.9, rules=2)"),
        (korvalin.chemistry.PolymerRoleRule("CA", 3), 'PolymerRoleRule(atom_name="CA", role=3, component_id=None, '
                                                      'component_kind=None)'),
        (korvalin.sequence.Scoring(mismatch_score=-3),
         "Scoring(match_score=1, mismatch_score=-3, gap_open=-2, gap_extend=-1)"),
        (korvalin.data.DownloadLimits(max_bytes=10, timeout_seconds=5, redirect_limit=2),
         "DownloadLimits(max_bytes=10, timeout_seconds=5, redirect_limit=2)"),
        (crystal.SpaceGroup.from_hermann_mauguin("P 21 21 21").reflection_symmetry([0, 0, 1]),
         "ReflectionSymmetry(epsilon_factor=2, centric=True, systematically_absent=True)"),
        (korvalin.geometry.distance_matrix_blocks(two, 3), "DistanceBlocks(rows=4, block_rows=3, next_row=0)"),
        (korvalin.spatial.neighbor_pairs_chunks(two, 1.5, chunk_size=1), "PairChunks(pairs=2, chunk=1, next_pair=0)"),
        (korvalin.surface.surface_points(two[:1], np.ones(1, np.float32), samples=10), "SurfacePoints(points=10)"),
        (korvalin.geometry.internal_coordinates(s), "InternalCoordinates(atoms=13, seeds=10, placed=3)"),
        (trajectory.dbscan(distances, epsilon=1.0, minimum_points=2).value,
         "Clustering(clusters=2, observations=6, noise=1)"),
        (trajectory.kmeans(distances[:, :1].copy(), initial_centres=[0, 5]).value,
         "KMeans(clusters=2, observations=6, inertia=63.25, iterations=2)"),
        (trajectory.pca(frames, components=2).value, "Pca(components=2, features=12, observations=3)"),
        (trajectory.rmsd_stream(dcd, 0), "FrameSeries(frames=3)"),
        (trajectory.read_chunks(dcd, chunk_frames=2), "TrajectoryChunks(format=dcd, atoms=4, chunk_frames=2)"),
    ]


def test_result_objects(tmp_path):
    mismatched = [(text, repr(value)) for value, text in result_cases(tmp_path) if repr(value) != text]
    assert mismatched == []


def settings_of(number):
    return {group.choice: group for group in crystal.SpaceGroup.settings(number)}


@pytest.mark.parametrize("group, text", [
    (settings_of(146)["R"], "SpaceGroup(R3:R, number=146)"),
    (settings_of(146)["H"], "SpaceGroup(R3:H, number=146)"),
    (crystal.SpaceGroup.from_hermann_mauguin("P 21 21 21"), "SpaceGroup(P2_12_12_1, number=19)"),
    (crystal.SpaceGroup.from_hermann_mauguin("P 1 21 1"), "SpaceGroup(P2_1:b, number=4)"),
])
def test_a_space_group_shows_its_setting(group, text):
    # Settings of one type differ in the repr as in the symbols that read them.
    assert repr(group) == text
    assert crystal.SpaceGroup.from_hermann_mauguin(text[len("SpaceGroup("):text.index(",")]).hall_number == \
        group.hall_number


def test_result_reprs_show_what_the_object_gives():
    structure = korvalin.read(mda_file("adk_open.pdb") or PDB)
    areas = korvalin.analysis.residue_sasa(structure).value
    assert repr(areas) == f"ResidueAreas(residues={len(areas)}, total={areas.total:.3f})"
    assert areas.total == pytest.approx(float(np.sum(areas.area)))
    report = korvalin.validation.clashscore(structure)
    score = report.summary["score"]
    assert isinstance(score, float) and repr(report) == f'ValidationReport(check="clashscore", score={score!r})'
