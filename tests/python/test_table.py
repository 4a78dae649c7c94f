import numpy as np
import pytest

from korvalin import errors, _native, _testing


def make(rows=2, columns=None, applied=None):
    if columns is None:
        columns = [("x", "f64", [1.0, 2.5]), ("y", "f32", [0.5, 1.5]), ("i", "u32", [3, 7])]
    return _testing.table_for_tests(rows, columns, applied or {})


def test_columns_and_protocol():
    t = make()
    assert len(t) == 2
    assert t.names == ["x", "y", "i"]
    assert repr(t) == "Table(rows=2, columns=x, y, i)"
    assert [t[n].dtype for n in t.names] == [np.float64, np.float32, np.uint32]
    np.testing.assert_array_equal(t["i"], [3, 7])
    assert "x" in t and "z" not in t
    assert t.applied == {}
    assert type(t).__module__ == "korvalin"


def test_columns_are_shared_read_only_arrays():
    t = make()
    d = t.to_dict()
    assert list(d) == ["x", "y", "i"]
    assert d["x"] is t["x"]
    assert t["x"] is t["x"]
    with pytest.raises(ValueError, match="read-only"):
        d["y"][0] = 9.0
    assert d["y"].ndim == 1


def test_empty_tables():
    t = make(0, [("a", "f64", []), ("b", "u32", []), ("c", "f32", [])])
    assert len(t) == 0 and len(t.names) == 3
    assert repr(t) == "Table(rows=0, columns=a, b, c)"
    assert repr(make(5, [])) == "Table(rows=5, columns=)"
    assert repr(make(0, [])) == "Table(rows=0, columns=)"


def test_missing_key_raises_plain_key_error():
    t = make()
    with pytest.raises(errors.KorvalinKeyError) as info:
        t["x "]
    assert str(info.value) == "x "
    assert info.value.findings == () and info.value.code is None
    with pytest.raises(KeyError):
        make(0, [])["x"]
    with pytest.raises(TypeError):
        t[0]


def test_applied_later_duplicate_wins():
    t = make(applied={"roles": "korvalin-roles 1.0", "radii": "bondi"})
    assert t.applied == {"roles": "korvalin-roles 1.0", "radii": "bondi"}


def test_no_python_constructor():
    with pytest.raises(TypeError):
        _native.Table()
