"""ContactTable and the direct atom contacts of korvalin.analysis."""

import gc
import hashlib
import pathlib

import numpy as np
import pyarrow as pa
import pytest

import korvalin
from korvalin import errors
from structure_text import backbone_chain, mda_file, read_atoms

import printed

A = korvalin.analysis
ORACLE = pathlib.Path(__file__).resolve().parent.parent / "data" / "analysis" / "adk_open_contacts.txt"


def chain():
    return read_atoms(backbone_chain(["ALA", "GLY", "SER"]))


def pairs(table):
    return list(zip(table.first.tolist(), table.second.tolist()))


def test_views_are_shared_and_read_only():
    ct = A.atom_contacts(chain(), 4.0)
    assert len(ct) == 38
    for name, dtype in (("first", np.uint32), ("second", np.uint32), ("distance", np.float32)):
        view = getattr(ct, name)
        assert view.dtype == dtype and view.shape == (38,) and view.strides == (4,)
        assert not view.flags.writeable and getattr(ct, name) is view
        with pytest.raises(ValueError):
            view[0] = 0
    first = ct.first
    expected = first.tolist()
    del ct
    gc.collect()
    assert first.tolist() == expected
    with pytest.raises(TypeError):
        korvalin.ContactTable()


def test_empty_table_and_arrow_streams():
    ct = A.atom_contacts(chain(), 0.5)
    assert len(ct) == 0
    assert all(getattr(ct, k).strides == (0,) and len(getattr(ct, k)) == 0 for k in ("first", "second", "distance"))
    empty = pa.table(ct)
    assert empty.schema.names == ["first", "second", "distance"] and empty.num_rows == 0
    assert [str(t) for t in empty.schema.types] == ["uint32", "uint32", "float"]

    full = A.atom_contacts(chain(), 4.0)
    one, two = full.__arrow_c_stream__(), full.__arrow_c_stream__(_requested_schema=object())
    second = pa.RecordBatchReader._import_from_c_capsule(two).read_all()
    first = pa.RecordBatchReader._import_from_c_capsule(one).read_all()
    assert first.equals(second)
    assert first.column("first").to_pylist() == full.first.tolist()


@pytest.mark.parametrize("cutoff, rows", [(0, 0), (-0.0, 0), (4, 38), (4.0, 38)])
def test_cutoffs_that_pass(cutoff, rows):
    assert len(A.atom_contacts(chain(), cutoff)) == rows


@pytest.mark.parametrize("cutoff", [-0.5, float("nan"), 1e39])
def test_cutoffs_that_fail(cutoff):
    with pytest.raises(errors.ConversionError) as info:
        A.atom_contacts(chain(), cutoff)
    assert info.value.code == "KORVALIN-E4002"
    assert printed.message(info.value) == "cutoff must be finite and non-negative"


def test_argument_checks_in_order():
    with pytest.raises(TypeError):
        A.atom_contacts(5, "near", backend="nope")  # the cutoff first
    with pytest.raises(errors.PolicyError) as info:
        A.atom_contacts(5, 4.0, backend="KD-TREE")  # then the backend
    assert info.value.code == "KORVALIN-E6104"
    with pytest.raises(errors.KorvalinTypeError, match="^value must be a Structure or structure-bound Selection$"):
        A.atom_contacts(value=5, cutoff=4.0)
    with pytest.raises(TypeError):
        A.atom_contacts(chain(), 4.0, backend=None)
    assert pairs(A.atom_contacts(chain(), 4.0, backend="kd_tree")) == pairs(A.atom_contacts(chain(), 4.0))


def test_selection_pairs_stay_among_its_atoms():
    s = chain()
    selection = s.select("index 2 or index 5 or index 9")
    assert selection.indices.tolist() == [2, 5, 9]
    everything = {p: d for p, d in zip(pairs(A.atom_contacts(s, 20.0)), A.atom_contacts(s, 20.0).distance.tolist())}
    ct = A.atom_contacts(selection, 20.0)
    assert pairs(ct) == [(2, 5), (2, 9), (5, 9)]
    assert ct.distance.tolist() == [everything[p] for p in pairs(ct)]
    assert len(A.atom_contacts(s.select("index 2"), 20.0)) == 0


def test_ragged_ensemble_is_refused():
    ragged = korvalin.read(pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb" / "ragged_models.pdb")
    with pytest.raises(errors.PolicyError) as info:
        A.atom_contacts(ragged, 4.0)
    assert info.value.code == "KORVALIN-E6003"


def test_pairs_on_a_real_file_equal_the_oracle():
    path = mda_file("adk_open.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    s = korvalin.read(path)
    for line in ORACLE.read_text().splitlines():
        if line.startswith("#"):
            continue
        cutoff, count, digest = line.split()
        ct = A.atom_contacts(s, float(cutoff))
        text = "".join(f"{i} {j}\n" for i, j in pairs(ct)).encode()
        assert (len(ct), hashlib.sha256(text).hexdigest()) == (int(count), digest)
