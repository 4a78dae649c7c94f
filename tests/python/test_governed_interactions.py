"""The governed interaction analyses of korvalin.analysis and their runner."""

import _thread
import json
import threading
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors, _testing
from structure_text import atom_line, backbone_chain, donor_acceptor, parameter, pdb, read_atoms, stacked_rings

import printed

A = korvalin.analysis
Policy = korvalin.AnalysisPolicy
RAGGED = __import__("pathlib").Path(__file__).resolve().parent.parent / "data" / "pdb" / "ragged_models.pdb"


def chain():
    return read_atoms(backbone_chain(["ALA", "GLY", "SER"]))


def models(count=3, atoms=4):
    """Model m spreads its atoms 1.0 + m apart along x: fewer contacts per model."""
    lines = []
    for m in range(count):
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [atom_line(i + 1, "CA", "GLY", "A", i + 1, (i * (1.0 + m), 0.0, 0.0), "C") for i in range(atoms)]
        lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


def pairs(table):
    return list(zip(table.first.tolist(), table.second.tolist()))


# --- model decisions -------------------------------------------------------


def test_one_model_decisions():
    s = chain()
    first = A.contacts(s, 4.0).value
    index0 = A.contacts(s, 4.0, policy=Policy(model="index:0")).value
    assert pairs(first) == pairs(index0) and len(first) > 0
    with pytest.raises(errors.PolicyError) as info:
        A.contacts(s, 4.0, policy=Policy(model="index:1"))
    assert info.value.code == "KORVALIN-E6003"
    assert printed.message(info.value) == "model 1 does not exist: the structure has 1 models, addressed by position from 0"
    for word in ("all", "ensemble"):
        listed = A.salt_bridges(s, policy=Policy(model=word)).value
        assert isinstance(listed, list) and len(listed) == 1 and type(listed[0]).__name__ == "Table"


def test_all_models_in_model_order():
    s = models()
    listed = A.contacts(s, 1.5, policy=Policy(model="all")).value
    assert [len(t) for t in listed] == [3, 0, 0]
    assert [len(t) for t in A.contacts(s, 2.5, policy=Policy(model="ensemble")).value] == [5, 3, 0]
    assert len(A.contacts(s, 2.5, policy=Policy(model="index:2")).value) == 0
    assert len(A.contacts(s, 2.5).value) == 5


@pytest.mark.parametrize("model", ["first", "index:0", "all", "ensemble"])
def test_ragged_ensemble_is_refused_under_every_decision(model):
    s = korvalin.read(RAGGED)
    with pytest.raises(errors.PolicyError) as info:
        A.contacts(s, 4.0, policy=Policy(model=model))
    assert info.value.code == "KORVALIN-E6003"


def test_all_models_charge_the_memory_budget():
    s = models(count=16, atoms=16)
    product = 16 * 16 * 12
    context = korvalin.ExecutionContext(memory_budget=product - 1, workers=1)
    with pytest.raises(errors.MemoryBudgetError) as info:
        A.contacts(s, 2.5, policy=Policy(model="all"), context=context)
    assert info.value.code == "KORVALIN-E7001"
    assert str(info.value).startswith(f"trajectory frame storage requires {product} ")
    # The one-model form reserves nothing for its frame, and the failure left nothing charged.
    assert len(A.contacts(s, 2.5, context=context).value) == 15 + 14
    assert len(A.contacts(s, 2.5, policy=Policy(model="all"),
                          context=korvalin.ExecutionContext(memory_budget=1 << 20)).value) == 16


# --- the runner --------------------------------------------------------------


def test_cancelled_context_raises_cancelled():
    context = korvalin.ExecutionContext()
    context.cancel()
    with pytest.raises(errors.Cancelled) as info:
        A.contacts(chain(), 4.0, context=context)
    assert info.value.code == "KORVALIN-E1904"


def test_interrupt_mid_run_raises_keyboard_interrupt_after_the_worker_ended():
    def interrupt_once_started():
        while not korvalin._testing.governed_probe_state()[0]:
            pass
        _thread.interrupt_main()

    helper = threading.Thread(target=interrupt_once_started)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            korvalin._testing.governed_probe(chain(), "wait")
    finally:
        helper.join()
    assert korvalin._testing.governed_probe_state() == (True, True)


@pytest.mark.parametrize("mode", ["panic", "interrupt-then-panic"])
def test_worker_panic_is_an_internal_error(mode):
    with pytest.raises(errors.InternalError, match="^a worker thread panicked$"):
        korvalin._testing.governed_probe(chain(), mode)
    # The runner is usable afterwards.
    assert korvalin._testing.governed_probe(chain(), "none").value == 12.0


def test_indeterminate_outcome_is_returned():
    analysis = A.hydrogen_bonds(chain())  # no modelled hydrogens
    assert analysis.status == "indeterminate" and not analysis.is_determinate
    assert "hydrogen" in analysis.indeterminacy
    with pytest.raises(errors.IndeterminateError):
        analysis.value
    assert json.loads(analysis.provenance)["algorithm.name"] == "hydrogen-bonds"
    assert "hydrogens" in analysis.policy_reads
    listed = A.hydrogen_bonds(chain(), policy=Policy(model="all"))
    assert listed.status == "indeterminate"


# --- arguments ---------------------------------------------------------------


def test_defaults_are_recorded():
    s = chain()
    hb = A.hydrogen_bonds(s)
    assert parameter(hb, "maximum_donor_acceptor_distance") == 3.5
    assert parameter(hb, "minimum_angle_degrees") == 120.0
    assert parameter(hb, "spatial_backend") == "text:Auto"
    assert parameter(A.salt_bridges(s), "maximum_distance") == 4.0
    by_definition = A.contacts_by_definition(s)
    assert [parameter(by_definition, "surface_" + k) for k in ("tolerance", "density", "minimum_area")] == [
        0.2, 4.0, 0.25]  # recorded as given, not as the floats widened
    assert parameter(A.hydrogen_bonds(s, max_distance=3.5000000001), "maximum_donor_acceptor_distance") == 3.5
    assert parameter(A.cation_pi(s, max_distance=6, max_face_angle=30), "plane_fit_relative_tolerance") == 1e-14


def test_backend_words():
    s = chain()
    assert parameter(A.contacts(s, 4.0, backend="kd_tree"), "spatial_backend") == "text:KdTree"
    with pytest.raises(errors.PolicyError) as info:
        A.contacts(s, 4.0, backend="KD-TREE")
    assert info.value.code == "KORVALIN-E6104"
    assert printed.message(info.value) == ("invalid policy value for backend: KD-TREE "
                               "(expected brute-force, cell-list, kd-tree, neighbor-list, auto)")


@pytest.mark.parametrize("call", [
    lambda s: A.contacts(s, 4.0, backend=None),
    lambda s: A.cation_pi(s, max_distance=6.0, max_face_angle=30.0, backend="auto"),
    lambda s: A.pi_stacking(s, max_centre_distance=6.0, max_parallel_angle=30.0, min_perpendicular_angle=60.0,
                            backend="auto"),
    lambda s: A.hydrogen_bonds(s, 3.5),
    lambda s: A.contact_map(s, cutoff=8.0, min_separation=-1),
    lambda s: A.contacts(s, "4"),
    lambda s: A.contacts(s, 4.0, policy="first"),
    lambda s: A.contacts(s, 4.0, context=5),
    lambda s: A.contacts(5, 4.0),
])
def test_argument_type_errors(call):
    with pytest.raises((TypeError, OverflowError)):
        call(chain())


def test_cutoff_by_position_or_keyword():
    s = chain()
    assert pairs(A.contacts(s, 4.0).value) == pairs(A.contacts(s, cutoff=4.0).value)


# --- charged groups ----------------------------------------------------------



def test_annotated_histidine_is_not_a_charged_group(tmp_path):
    # Both ND1 sit about 4 A over the other ring and one is 2.8 A from an
    # aspartate oxygen, yet only the lysine makes a salt bridge and a
    # cation-pi contact.
    annotated = stacked_rings(tmp_path)
    charges = annotated.annotations["formalcharge"]
    assert [charges.values[i] for i in (1, 6, 10)] == [1, 1, 1]  # both ND1 and the NZ

    bridges = A.salt_bridges(annotated)
    assert (bridges.value["anion"].tolist(), bridges.value["cation"].tolist()) == ([12], [10])
    assert bridges.assumptions[0].endswith("histidine not treated as charged (ProfileDefault, Unmeasured impact)")
    stacked = A.cation_pi(annotated, max_distance=6.0, max_face_angle=30.0).value
    assert (stacked["cation_residue"].tolist(), stacked["ring_residue"].tolist()) == ([2], [0])


# --- result tables -----------------------------------------------------------

U32, F32, F64 = np.dtype("uint32"), np.dtype("float32"), np.dtype("float64")
TABLES = [
    (lambda s: A.salt_bridges(s), [("anion", U32), ("cation", U32), ("distance", F32)]),
    (lambda s: A.hydrogen_bonds(s),
     [("donor", U32), ("hydrogen", U32), ("acceptor", U32), ("donor_acceptor_distance", F32),
      ("hydrogen_acceptor_distance", F32), ("angle_degrees", F64)]),
    (lambda s: A.cation_pi(s, max_distance=6.0, max_face_angle=30.0),
     [("cation_residue", U32), ("ring_residue", U32), ("distance", F32)]),
    (lambda s: A.contact_map(s, cutoff=8.0, min_separation=1),
     [("first_residue", U32), ("second_residue", U32), ("min_distance", F32)]),
    (lambda s: A.pi_stacking(s, max_centre_distance=7.0, max_parallel_angle=30.0, min_perpendicular_angle=60.0),
     [("first_residue", U32), ("second_residue", U32), ("centre_distance", F32), ("angle_degrees", F64),
      ("plane_distance", F32), ("offset", F32), ("kind", U32)]),
    (lambda s: A.water_bridges(s, max_distance=3.5, min_angle=120.0),
     [("water", U32), ("first", U32), ("second", U32)]),
    (lambda s: A.surface_contacts(s, tolerance=0.5, probe=1.4, surface_density=2.0, minimum_area=0.1),
     [("first", U32), ("second", U32), ("distance", F32)]),
]


@pytest.mark.parametrize("call, columns", TABLES)
def test_empty_results_keep_every_column(tmp_path, call, columns):
    far_apart = donor_acceptor(tmp_path, [(50.0, 0.0, 0.0)])  # no interaction of any kind
    analysis = call(far_apart)
    assert analysis.status == "complete"
    table = analysis.value
    assert table.names == [name for name, _ in columns]
    for name, dtype in columns:
        assert table[name].dtype == dtype and len(table[name]) == 0 and not table[name].flags.writeable


def test_pi_stacking_states_every_criterion(tmp_path):
    analysis = A.pi_stacking(stacked_rings(tmp_path), max_centre_distance=7.0, max_parallel_angle=30.0,
                             min_perpendicular_angle=60.0)
    table = analysis.value
    assert len(table) == 1 and table["kind"].tolist() == [0]
    assert table["plane_distance"][0] == pytest.approx(3.8, abs=1e-4)
    assert table["offset"][0] == pytest.approx(0.0, abs=1e-3)
    for name, value in [("minimum_plane_distance", 3.0), ("maximum_plane_distance", 4.5), ("maximum_offset", 3.5),
                        ("maximum_t_face_angle", 40.0), ("maximum_parallel_angle", 30.0),
                        ("minimum_perpendicular_angle", 60.0)]:
        assert parameter(analysis, name) == value, name
    for word in ("3.0 to 4.5", "3.5 angstrom", "40 degrees"):
        assert word in A.pi_stacking.__doc__


def test_contact_columns_hold_the_pairs():
    table = A.contact_map(chain(), cutoff=4.0, min_separation=0).value
    assert table["first_residue"].tolist() == [0, 1] and table["second_residue"].tolist() == [1, 2]
    assert not table["min_distance"].flags.writeable
    by_definition = A.contacts_by_definition(chain()).value
    assert by_definition.names == ["first", "second", "distance"] and len(by_definition) > 0
    assert [by_definition[k].dtype for k in by_definition.names] == [U32, U32, F32]


def test_surface_contacts_radii_must_agree_with_the_policy():
    _testing.insert_table("charmm", "radii", "format: 1\nname: charmm\nversion: test\nsource: test\n"
                                             "licence: MIT\n\nC 1.9\nN 1.8\nO 1.7\n")
    options = dict(tolerance=0.5, probe=1.4, surface_density=2.0, minimum_area=0.1)
    assert A.surface_contacts(chain(), radii="charmm", **options).status == "complete"
    with pytest.raises(errors.PolicyError) as info:
        A.surface_contacts(chain(), radii="charmm", policy=Policy(), **options)
    assert info.value.code == "KORVALIN-E7103"


def test_contacts_value_is_a_shared_contact_table():
    value = A.contacts(chain(), 4.0).value
    assert type(value) is korvalin.ContactTable and A.ContactTable is korvalin.ContactTable
    direct = A.atom_contacts(chain(), 4.0)
    assert pairs(value) == pairs(direct)


def serine_and_water():
    """A serine hydroxyl, its modelled hydrogen and a water 2.8 A away."""
    lines = [atom_line(1, "OG", "SER", "A", 1, (0.0, 0.0, 0.0), "O"),
             atom_line(2, "HG", "SER", "A", 1, (0.96, 0.0, 0.0), "H"),
             atom_line(3, "O", "HOH", "A", 2, (2.8, 0.3, 0.0), "O", record="HETATM")]
    return korvalin.read(pdb(lines), format="pdb")


@pytest.mark.parametrize("call", [
    lambda s: A.hydrogen_bonds(s),
    lambda s: A.water_bridges(s, max_distance=3.5, min_angle=120.0),
])
def test_hydrogen_bonds_need_donor_and_acceptor_roles(call):
    # Unannotated: the error says how to get the roles.
    with pytest.raises(errors.PolicyError) as info:
        call(serine_and_water())
    assert "chemistry.annotate" in info.value.remedy and "components" in info.value.remedy
    # Annotated without a component dictionary: no atom has a role, so an
    # empty table would claim that there is no hydrogen bond.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        annotated = korvalin.chemistry.annotate(serine_and_water())
    analysis = call(annotated)
    assert analysis.status == "indeterminate"
    assert "`components`" in analysis.indeterminacy and "chemistry.annotate" in analysis.indeterminacy
