import re

import numpy as np
import pytest

import korvalin
from korvalin import errors

ATOMS = """loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.auth_asym_id
ATOM 1 C CA ALA A 1 1 1 1 1 A
HETATM 2 Zn ZN ZN B 2 . 5 5 5 B
HETATM 3 O O HOH C 3 . 9 9 9 C
"""

ENTRY = """data_1ABC
_entry.id 1ABC
_refine.ls_d_res_high 2.0
loop_
_entity.id
_entity.type
_entity.pdbx_description
1 polymer 'a protein'
2 non-polymer 'zinc ion'
3 water water
loop_
_entity_poly_seq.entity_id
_entity_poly_seq.num
_entity_poly_seq.mon_id
1 1 ALA
1 2 GLY
""" + ATOMS


def read_entry(**options):
    return korvalin.read(ENTRY.encode(), format="mmcif", options=korvalin.ReadOptions(**options))


def test_metadata():
    s = read_entry()
    assert repr(s.metadata) == 'EntryMetadata(id="1ABC", method=None, resolution=2)'
    assert s.metadata.input_sha256 is None
    digest = read_entry(digest_input=True).metadata.input_sha256
    assert re.fullmatch("sha256:[0-9a-f]{64}", digest)


def test_annotations():
    a = korvalin._testing.chains_structure([]).annotations
    assert repr(a) == "Annotations()" and len(a) == 0
    a = korvalin._testing.annotated_structure(["b", "B", "a"]).annotations
    assert a.names == ["B", "a", "b"] and "a" in a and "c" not in a
    column = a["a"]
    assert repr(column) == "Annotation(kind=real)"
    assert column.values.dtype == np.float64 and column.values[0] == 1.5
    assert column.present.dtype == np.bool_ and list(column.present) == [True, False]
    assert column.values is column.values
    with pytest.raises(errors.KorvalinKeyError) as info:
        a["charge"]
    assert info.value.args[0] == "charge"
    with pytest.raises(TypeError):
        iter_over = list(a)  # noqa: F841
    with pytest.raises(TypeError) as info:
        a[0]
    assert "while processing 'name'" in info.value.__notes__


def test_entities():
    s = read_entry()
    e = s.entities
    assert len(e) == 3
    assert e[-3].index == 0
    for key in (3, -4):
        with pytest.raises(errors.KorvalinIndexError, match="^entity index is out of range$"):
            e[key]
    assert repr(e[0]) == "Entity(index=0, kind='polymer')"
    assert e[1].kind == "non_polymer" and e[2].kind == "water"
    assert e[0].sequence == ["ALA", "GLY"] and e[0].description == "a protein"
    assert e[0].chains == [0] and [x.index for x in e] == [0, 1, 2]
    assert repr(korvalin._testing.chains_structure([]).entities) == "Entities(count=0)"
