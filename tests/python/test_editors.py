import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, backbone_chain, pdb, read_atoms

import printed

CRYST1 = "CRYST1   20.000   20.000   20.000  90.00  90.00  90.00 P 1           1"


def two_chains():
    return read_atoms(backbone_chain(["ALA"], chain="A") + backbone_chain(["GLY"], chain="B"))


def with_symmetry():
    lines = [CRYST1] + [atom_line(i + 1, *a) for i, a in enumerate(backbone_chain(["ALA", "GLY"]))]
    return korvalin.read(pdb(lines), format="pdb")


def labelled(s, label):
    """The atoms without an alternate location and those labelled `label`."""
    return s.resolve_altlocs(policy=korvalin.AnalysisPolicy(altloc=f"label:{label}")).value


def test_finish_twice_and_after_a_failed_finish():
    s = two_chains()
    editor = s.edit()
    assert isinstance(editor.finish(), korvalin.Structure)
    with pytest.raises(errors.InternalError) as info:
        editor.finish()
    assert str(info.value) == "editor has already been finished"

    # A chain without an entity fails the whole-structure validation.
    broken = korvalin._testing.chains_structure([1])
    editor = broken.edit()
    editor.clear_extensions()
    with pytest.raises(errors.ConsistencyError) as info:
        editor.finish()
    assert info.value.code == "KORVALIN-E3005" and printed.message(info.value) == "chain references a nonexistent entity"
    selection = s.resolve_altlocs().value
    with pytest.raises(errors.InternalError, match="^editor has already been finished$"):
        editor.delete(selection)
    with pytest.raises(errors.InternalError):
        editor.set_boolean_annotation("flag", [True])


def test_deleting_atoms_with_extensions_needs_clear_extensions():
    s = with_symmetry()
    every = s.resolve_altlocs().value
    editor = s.edit()
    with pytest.raises(errors.ConsistencyError) as info:
        editor.delete(every)
    assert info.value.code == "KORVALIN-E3014"
    assert "StructureEditor.clear_extensions" in info.value.remedy  # the help names the way out
    editor.clear_extensions()
    editor.delete(every)
    edited = editor.finish()
    assert edited.atom_count == 0 and s.atom_count == 8


def test_rename_chain_and_annotation_errors():
    s = two_chains()
    editor = s.edit()
    with pytest.raises(errors.PolicyError) as info:
        editor.rename_chain(s.chain_count, "X")
    assert info.value.code == "KORVALIN-E6006"
    with pytest.raises(errors.PolicyError) as info:
        editor.rename_chain(0, "")
    assert info.value.code == "KORVALIN-E6007"
    with pytest.raises(errors.ConsistencyError) as info:
        editor.set_boolean_annotation("flag", [True] * (s.atom_count - 1))
    assert info.value.code == "KORVALIN-E3011"
    with pytest.raises(TypeError) as info:
        editor.set_boolean_annotation("flag", "ab")
    assert info.value.__notes__ == ["while processing 'values'"]
    with pytest.raises(TypeError) as info:
        editor.set_boolean_annotation("flag", [1] * s.atom_count)
    assert info.value.__notes__ == ["while processing 'values'"]
    with pytest.raises(OverflowError) as info:
        editor.rename_chain(-1, "X")
    assert info.value.__notes__ == ["while processing 'chain'"]
    editor.rename_chain(0, "Z")
    renamed = editor.finish()
    assert renamed.chains[0].label == "Z" and s.chains[0].label == "A"


def test_boolean_annotation_with_an_absent_row():
    s = read_atoms([("N", "GLY", "A", 1, (0.0, 0.0, 0.0), "N"), ("CA", "GLY", "A", 1, (1.5, 0.0, 0.0), "C")])
    editor = s.edit()
    editor.set_boolean_annotation("flag", [True, None])
    edited = editor.finish()
    column = edited.annotations["flag"]
    assert column.kind == "boolean"
    assert list(column.present) == [True, False]
    assert column.values[0] is True or column.values[0] == 1
    assert "flag" not in s.annotations


def test_positions_of_a_missing_model():
    s = two_chains()
    coords = s.edit().coordinates()
    with pytest.raises(errors.PolicyError) as info:
        coords.positions(1)
    assert info.value.code == "KORVALIN-E6003"
    assert printed.message(info.value) == "requested model does not exist"
    with pytest.raises(TypeError) as info:
        s.edit().coordinates(context="x")
    assert info.value.__notes__ == ["while processing 'context'"]
    budget = korvalin.ExecutionContext(memory_budget=100_000_000)
    assert s.edit().coordinates(context=budget).positions().shape == (s.atom_count, 3)


def test_commit_publishes_a_copy_and_later_writes_stay_private():
    s = two_chains()
    before = s.resolve_altlocs().value
    editor = s.edit().coordinates()
    view = editor.positions()
    assert view.flags.writeable and view.shape == (s.atom_count, 3) and view.dtype == np.float32
    view[0] = 1.0
    first = editor.commit()
    assert (first.coordinates[0] == 1.0).all() and not (s.coordinates[0] == 1.0).all()
    view[0] = 2.0
    second = editor.commit()
    assert (second.coordinates[0] == 2.0).all() and (first.coordinates[0] == 1.0).all()
    del editor
    view[1] = 3.0  # the array keeps the editor's memory alive
    assert view.flags.writeable and (view[1] == 3.0).all()

    assert before.is_stale_for(first) and not before.is_stale_for(s)
    with pytest.raises(errors.KorvalinValueError) as info:
        before.residues(first)
    assert str(info.value) == "selection is stale for the supplied structure"
    assert len(before.residues()) == 2


def test_edit_never_changes_the_source():
    s = two_chains()
    coordinates = s.coordinates.copy()
    editor = s.edit()
    editor.rename_chain(0, "Q")
    editor.set_boolean_annotation("flag", [False] * s.atom_count)
    editor.coordinates().positions()[:] = 9.0
    editor.finish()
    assert s.chains[0].label == "A" and "flag" not in s.annotations
    np.testing.assert_array_equal(s.coordinates, coordinates)
