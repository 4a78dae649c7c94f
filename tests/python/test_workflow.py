"""Workflow, WorkflowNode and CompiledWorkflow."""

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import backbone_chain, read_atoms


def chain():
    return read_atoms(backbone_chain(["ALA", "GLY", "SER"]))


# --- builder ---------------------------------------------------------------


@pytest.mark.parametrize("kind, cost, message", [
    ("coordinates", "BORROW", "cost must be borrow, adopt, decode, copy, or materialize"),
    ("points", "BORROW", "cost must be borrow, adopt, decode, copy, or materialize"),
    ("points", "copy", "kind must be 'coordinates', 'float', or 'structure'"),
])
def test_input_words(kind, cost, message):
    with pytest.raises(errors.KorvalinValueError) as info:
        korvalin.Workflow().input("x", kind=kind, cost=cost)
    assert str(info.value) == message


def test_builder_checks():
    w = korvalin.Workflow()
    xyz = w.input("xyz", kind="coordinates")
    number = w.input("number", kind="float")
    structure = w.input("structure", kind="structure", cost="adopt")
    with pytest.raises(errors.KorvalinValueError, match="^workflow names must not be empty$"):
        w.input("", kind="float")
    with pytest.raises(errors.KorvalinValueError, match="^duplicate workflow input: xyz$"):
        w.input("xyz", kind="float")
    other = korvalin.Workflow().input("xyz", kind="coordinates")
    with pytest.raises(errors.KorvalinValueError, match="^workflow node belongs to another Workflow$"):
        w.centroid(other)
    with pytest.raises(errors.KorvalinValueError, match="^workflow node belongs to another Workflow$"):
        w.output("o", other)
    with pytest.raises(errors.KorvalinTypeError, match="^workflow node must contain coordinates$"):
        w.centroid(number)
    with pytest.raises(errors.KorvalinTypeError, match="^workflow node must contain coordinates$"):
        w.rmsd(xyz, structure)
    with pytest.raises(errors.KorvalinTypeError, match="^workflow node must contain structure$"):
        w.atom_contacts(xyz, 4.5)
    with pytest.raises(errors.KorvalinTypeError, match="^raw coordinate inputs are not publishable outputs$"):
        w.output("xyz", xyz)
    with pytest.raises(TypeError):
        w.centroid("xyz")
    with pytest.raises(TypeError):
        korvalin.WorkflowNode()
    w.rmsd(xyz, xyz)
    w.output("number", number)  # an output may share an input's name
    w.output("again", number)   # and a node may be published twice
    with pytest.raises(errors.KorvalinValueError, match="^duplicate workflow output: number$"):
        w.output("number", structure)
    with pytest.raises(errors.KorvalinValueError, match="^workflow has no outputs$"):
        korvalin.Workflow().compile()


def test_contact_cutoffs_merge_by_their_32_bit_value():
    w = korvalin.Workflow()
    s = w.input("s", kind="structure")
    w.output("a", w.atom_contacts(s, 4.5))
    w.output("b", w.atom_contacts(s, 4.500000001))
    merged = w.compile().explain()
    assert (merged["common_subexpressions_eliminated"], merged["spatial_consumers"]) == (1, 1)
    w.output("c", w.atom_contacts(s, 5.0))
    assert w.compile().explain()["spatial_consumers"] == 2  # the first plan is unchanged; the workflow grew


# --- run and explain ---------------------------------------------------------


def test_run_inputs():
    w = korvalin.Workflow()
    xyz = w.input("xyz", kind="coordinates")
    number = w.input("number", kind="float")
    w.output("number", number)
    w.output("centre", w.centroid(xyz))
    plan = w.compile()
    with pytest.raises(errors.KorvalinKeyError, match="xyz"):
        plan.run({"number": 3}, copy=True)
    with pytest.raises(errors.KorvalinValueError, match="^persistent coordinate inputs require copy=True$"):
        plan.run({"xyz": np.zeros((1, 3), np.float32), "number": 3})
    with pytest.raises(errors.KorvalinTypeError):
        plan.run({"xyz": np.zeros((1, 3)), "number": 3}, copy=True)
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must have shape \(n, 3\)$"):
        plan.run({"xyz": np.zeros((2, 2), np.float32), "number": 3}, copy=True)
    with pytest.raises(errors.KorvalinValueError, match="^coordinates must be C-contiguous"):
        plan.run({"xyz": np.zeros((3, 4), np.float32).T, "number": 3}, copy=True)
    assert plan.run({"xyz": np.zeros((0, 3), np.float32), "number": 3, "extra": 1}, copy=True) == {
        "number": 3.0, "centre": None}
    points = np.array([[0, 0, 0], [2, 4, 6]], np.float32)
    result = plan.run({"xyz": points, "number": 1.5}, copy=True)
    points[:] = 100
    assert result == {"number": 1.5, "centre": [1.0, 2.0, 3.0]}


def test_missing_unused_input_and_failing_node():
    w = korvalin.Workflow()
    w.input("unused", kind="float")
    s = w.input("s", kind="structure")
    w.output("contacts", w.atom_contacts(s, -1))
    plan = w.compile()
    with pytest.raises(errors.KorvalinKeyError):
        plan.run({"s": chain()})
    with pytest.raises(errors.KorvalinValueError) as info:
        plan.run({"s": chain(), "unused": 0.0})
    assert str(info.value) == 'operation "analysis.atom_contacts" failed: cutoff must be finite and non-negative'


def test_explain_counts_dead_and_run_nodes():
    w = korvalin.Workflow()
    first = w.input("first", kind="coordinates")
    second = w.input("second", kind="coordinates")
    w.output("centre", w.centroid(first))
    w.distance_matrix(second)
    report = w.compile().explain()
    assert list(report) == ["logical_node_count", "physical_node_count", "common_subexpressions_eliminated",
                            "dead_nodes_eliminated", "estimated_peak_bytes", "spatial_consumers", "nodes"]
    # No node built from Python can estimate its size: None, never 0.
    assert [report[k] for k in list(report)[:6]] == [4, 2, 0, 2, None, 0]
    assert report["nodes"] == [
        {"ordinal": 0, "operation": "input", "cost": "borrow", "estimated_output_bytes": None},
        {"ordinal": 1, "operation": "geometry.centroid", "cost": "borrow", "estimated_output_bytes": None},
    ]


def test_shared_outputs():
    w = korvalin.Workflow()
    s = w.input("s", kind="structure")
    xyz = w.input("xyz", kind="coordinates")
    w.output("a", w.atom_contacts(s, 4.0))
    w.output("b", w.atom_contacts(s, 4.0))
    w.output("s", s)
    w.output("matrix", w.distance_matrix(xyz))
    w.output("rmsd", w.rmsd(xyz, xyz))
    structure = chain()
    result = w.compile().run({"s": structure, "xyz": np.eye(3, dtype=np.float32)}, copy=True)
    a, b = result["a"], result["b"]
    assert type(a) is korvalin.ContactTable and len(a) == 38
    assert a.first.__array_interface__["data"][0] == b.first.__array_interface__["data"][0]
    assert result["s"].atom_count == structure.atom_count
    assert result["matrix"].dtype == np.float64 and result["matrix"].shape == (3, 3)
    assert result["matrix"][0, 1] == pytest.approx(2 ** 0.5)
    assert result["rmsd"] == 0.0
    context = korvalin.ExecutionContext()
    context.cancel()
    with pytest.raises(errors.KorvalinValueError):
        w.compile().run({"s": structure, "xyz": np.eye(3, dtype=np.float32)}, copy=True, context=context)
