import numpy as np
import pytest

import korvalin
from structure_text import altloc_structure, backbone_chain, read_atoms


def labelled(s, label):
    return s.resolve_altlocs(policy=korvalin.AnalysisPolicy(altloc=f"label:{label}")).value


def test_set_operations_keep_the_left_snapshot():
    s = altloc_structure()
    a, b = labelled(s, "A"), labelled(s, "B")
    assert a.indices.tolist() == [0, 1, 2, 4] and b.indices.tolist() == [0, 1, 3, 4]
    assert ((a - b) | b).indices.tolist() == (a | b).indices.tolist() == [0, 1, 2, 3, 4]
    assert (a & b).indices.tolist() == [0, 1, 4]
    assert (a - b).indices.tolist() == [2]
    assert not ((a - b) | b).is_stale_for(s)
    for other in (1, "x", None):
        with pytest.raises(TypeError):
            a | other


def test_an_empty_selection():
    s = altloc_structure()
    a = labelled(s, "A")
    empty = a - a
    assert len(empty) == 0
    assert empty.indices.dtype == np.uint32 and empty.indices.shape == (0,)
    assert len(empty.residues()) == 0


def test_indices_are_a_writable_copy_and_residues_are_distinct():
    s = altloc_structure()
    a = labelled(s, "A")
    indices = a.indices
    indices[0] = 99
    assert a.indices[0] == 0
    residues = a.residues()
    assert len(residues) == 2 and [r.index for r in residues] == [0, 1]
    assert residues[-1].name == "GLY"
    only_first = labelled(s, "A") - labelled(s, "B")
    assert [r.index for r in only_first.residues(s)] == [0]


def test_stale_check_compares_only_the_generation():
    s = altloc_structure()
    a = labelled(s, "A")
    other = read_atoms([("O", "HOH", "W", 1, (0.0, 0.0, 0.0), "O")])
    assert not a.is_stale_for(other)  # same generation, different structure
    assert len(a.residues(other)) == 2
    with pytest.raises(TypeError) as info:
        a.is_stale_for(s.atoms)
    assert info.value.__notes__ == ["while processing 'structure'"]


def test_query_text_that_cannot_be_encoded_is_a_value_error_naming_the_argument():
    s = read_atoms(backbone_chain(["ALA"]))
    for call in (lambda: s.select("name \ud800"), lambda: korvalin.Query("name \ud800")):
        with pytest.raises(ValueError) as info:
            call()
        assert any("'query'" in n or "'source'" in n for n in getattr(info.value, "__notes__", [])), info.value
