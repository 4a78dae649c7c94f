import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors, sel, _testing
from structure_text import backbone_chain, read_atoms

TWO_WARNINGS = "occupancy == 0.5 or bfactor == 10.5"  # two float-equality warnings


def protein():
    return read_atoms(backbone_chain(["ALA", "GLY", "SER"]) + backbone_chain(["LYS"], chain="B"))


def test_select_by_text_or_query():
    s = protein()
    by_text = s.select("name CA")
    assert isinstance(by_text, korvalin.Selection)
    assert by_text.indices.tolist() == [1, 5, 9, 13]
    assert s.select(korvalin.Query("name CA")).indices.tolist() == by_text.indices.tolist()
    assert korvalin.Query("name CA").select(s).indices.tolist() == by_text.indices.tolist()
    assert s.select(sel.chain("B")).indices.tolist() == [12, 13, 14, 15]
    assert len(s.select(sel.all())) == s.atom_count and len(s.select(sel.none())) == 0
    coordinates = by_text.to_coordinates()
    assert coordinates.dtype == np.float32 and coordinates.shape == (4, 3)
    np.testing.assert_array_equal(coordinates, s.coordinates[[1, 5, 9, 13]])


def test_empty_selection_coordinates_and_missing_models():
    s = protein()
    empty = s.select("none")
    assert len(empty) == 0 and empty.indices.dtype == np.uint32 and empty.indices.size == 0
    assert empty.to_coordinates().shape == (0, 3) and len(empty.residues()) == 0
    assert s.select("name CA").to_coordinates(model=1).shape == (0, 3)
    with pytest.raises(OverflowError) as info:
        empty.to_coordinates(model=-1)
    assert info.value.__notes__ == ["while processing 'model'"]


def test_select_argument_errors():
    s = protein()
    with pytest.raises(TypeError) as info:
        s.select(1)
    assert not getattr(info.value, "__notes__", None)
    with pytest.raises(TypeError) as info:
        s.select("all", policy="default")
    assert info.value.__notes__ == ["while processing 'policy'"]
    with pytest.raises(TypeError) as info:
        s.select("all", context=1)
    assert info.value.__notes__ == ["while processing 'context'"]


RENDERED = ("error[KORVALIN-E4001]: selection expression expected\n"
            "  \u250c\u2500 1:14\n   \u2502\n 1 \u2502 name CA and (\n   \u2502              ^\n"
            "  = help: correct the query at the marked position; quote names that contain blanks or operators")


def test_select_of_a_query_that_does_not_compile():
    for call in (lambda: protein().select("name CA and ("), lambda: korvalin.Query("name CA and (")):
        with pytest.raises(errors.QueryError) as info:
            call()
        assert str(info.value) == RENDERED
        assert info.value.code == "KORVALIN-E4001" and len(info.value.findings) == 1


def test_union_across_structures_keeps_atoms_past_the_left_count():
    small = read_atoms(backbone_chain(["ALA"]))
    large = protein()
    union = small.select("name N or name C") | large.select("name CA")
    assert len(union) == 6  # N 0, CA 1, C 2, and CA 5, 9, 13 beyond the small structure's 4 atoms
    assert union.indices.tolist() == [0, 1, 2]
    np.testing.assert_array_equal(union.to_coordinates(), small.coordinates[:3])
    assert not union.is_stale_for(small)


def selecting(s, query):
    return s.select(query)  # the warnings point at the caller of this function


def test_two_warnings_then_the_selection():
    s = protein()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = selecting(s, TWO_WARNINGS)
    assert isinstance(result, korvalin.Selection)
    assert [type(w.message) for w in caught] == [errors.QueryWarning] * 2
    assert [w.message.code for w in caught] == ["KORVALIN-W4002"] * 2
    assert caught[0].message.remedy.startswith("compare with a range")
    # Stack level 2: the frame that called the function calling select.
    assert all(w.filename == __file__ for w in caught)
    assert str(caught[0].message).startswith("warning[KORVALIN-W4002]")


def test_warnings_as_errors_stop_at_the_first():
    s = protein()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("error", errors.QueryWarning)
        with pytest.raises(errors.QueryWarning) as info:
            s.select(TWO_WARNINGS)
    assert info.value.code == "KORVALIN-W4002" and caught == []


def test_unregistered_warning_code_remedy():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _testing.issue_query_warnings([(4999, True, "odd", None, [], None), (4002, True, None, None, [], None)],
                                      "name CA")
    assert caught[0].message.code == "KORVALIN-W4999"
    assert caught[0].message.remedy == "report this as a korvalin bug"
    assert caught[1].message.remedy.startswith("compare with a range")


def test_cancelled_context_raises_cancelled():
    context = korvalin.ExecutionContext()
    context.cancel()
    with pytest.raises(errors.Cancelled):
        protein().select("all", context=context)


def test_merge():
    s = protein()
    merged = korvalin.Structure.merge([s, s])
    assert merged.atom_count == 2 * s.atom_count and merged.bond_count == 2 * s.bond_count
    for bad in ("ab", [s, "x"], 5):
        with pytest.raises(TypeError) as info:
            korvalin.Structure.merge(bad)
        assert info.value.__notes__ == ["while processing 'structures'"]


def test_infer_bonds():
    s = read_atoms(backbone_chain(["ALA", "GLY", "SER"]) + backbone_chain(["LYS"], chain="B"),
                   options=korvalin.ReadOptions(perceive=False))
    assert s.bond_count == 0
    bonded = s.infer_bonds()
    np.testing.assert_array_equal(bonded.coordinates, s.coordinates)
    np.testing.assert_array_equal(bonded.elements, s.elements)
    assert bonded.atom_count == s.atom_count and bonded.bond_count > 0 and s.bond_count == 0
    again = bonded.infer_bonds()
    assert again.bond_count == bonded.bond_count
    apart = s.infer_bonds(scale=3.0, across_chains=False)
    together = s.infer_bonds(scale=3.0)
    assert together.bond_count > apart.bond_count


def test_infer_bonds_refusals():
    s = protein()
    with pytest.raises(errors.ConversionError) as info:
        s.infer_bonds(scale=0)
    assert info.value.code == "KORVALIN-E4002"
    assert info.value.findings[0].context["parameter"] == "bond inference"
    for name, value in (("across_chains", 1), ("scale", "x"), ("lower_bound", [1]), ("context", 3)):
        with pytest.raises(TypeError) as info:
            s.infer_bonds(**{name: value})
        assert info.value.__notes__ == [f"while processing '{name}'"]
