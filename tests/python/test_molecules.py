"""korvalin.chemistry molecules: the Molecule constructor and its checks,
MOL/SDF reading and writing, sources, and structures as molecules."""


import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import MDA_DATA

c = korvalin.chemistry

DATA = MDA_DATA
needs_data = pytest.mark.skipif(DATA is None or not DATA.is_dir(), reason="MDAnalysisTests data not installed")


def test_constructor_defaults_and_arrays():
    m = c.Molecule(["C", "O"], np.zeros((2, 3), np.float32))
    assert (m.atom_count, m.bond_count, m.name, m.version) == (2, 0, "", "v2000")
    assert m.formal_charges == [0, 0] and m.properties == {}
    assert m.elements == ["C", "O"]
    xyz = m.coordinates
    assert xyz.dtype == np.float32 and xyz.shape == (2, 3)
    assert xyz is not m.coordinates
    with pytest.raises(ValueError):
        xyz[0, 0] = 1.0
    assert m.bonds.shape == (0, 3)
    assert repr(m) == 'Molecule(name="", atoms=2, bonds=0)'
    assert repr(c.Molecule([], np.zeros((0, 3), np.float32), name='a"b')) == 'Molecule(name="a\\"b", atoms=0, bonds=0)'


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"coordinates": np.zeros((2, 2), np.float32)}, "coordinates must have one row of three values per element"),
        ({"elements": ["C", "Xx"]}, '"Xx" is not a chemical element symbol'),
        ({"bonds": np.zeros((1, 2), np.uint32)}, "bonds must have three columns: first, second, order"),
        ({"bonds": np.array([[0, 1, 5]], np.uint32)}, "a bond order must be 1, 2, 3 or 4"),
        ({"bonds": np.array([[0, 1, 0]], np.uint32)}, "a bond order must be 1, 2, 3 or 4"),
        ({"formal_charges": [0]}, "formal_charges must have one integer per atom"),
    ],
)
def test_constructor_refusals(kwargs, message):
    args = {"elements": ["C", "O"], "coordinates": np.zeros((2, 3), np.float32)}
    args.update(kwargs)
    with pytest.raises(errors.KorvalinValueError) as info:
        c.Molecule(args.pop("elements"), args.pop("coordinates"), **args)
    assert str(info.value).startswith(message)


def test_constructor_type_checks():
    with pytest.raises(errors.KorvalinTypeError):
        c.Molecule(["C"], np.zeros((1, 3), np.float64))
    with pytest.raises(errors.KorvalinTypeError):
        c.Molecule(["C"], np.zeros((1, 3), np.float32), np.zeros((0, 3), np.int64))
    with pytest.raises(TypeError):
        c.Molecule("CO", np.zeros((2, 3), np.float32))
    with pytest.raises(OverflowError):
        c.Molecule(["C"], np.zeros((1, 3), np.float32), formal_charges=[200])


def test_charges_properties_and_round_trip():
    bonds = np.array([[0, 1, 1]], np.uint32)
    m = c.Molecule(["cl", "D"], np.zeros((2, 3), np.float32), bonds, name="hcl", formal_charges=[0, -1],
                   properties={"b": "2", "a": "1"})
    assert m.elements == ["Cl", "H"] and m.formal_charges == [0, -1]
    assert list(m.properties) == ["a", "b"]
    sdf = m.to_sdf()
    assert sdf.index(">  <a>") < sdf.index(">  <b>") and sdf.rstrip().endswith("$$$$")
    assert "M  CHG  1   2  -1" in m.to_mol()
    again = c.read_sdf(sdf)
    assert len(again) == 1 and again[0].formal_charges == [0, -1] and again[0].properties == {"a": "1", "b": "2"}
    assert c.read_sdf(c.write_sdf([m, m, m]))[2].name == "hcl"
    assert c.write_sdf([]) == ""
    with pytest.raises(TypeError):
        c.write_sdf([m, "x"])
    s = m.to_structure()
    assert s.atom_count == 2 and s.bond_count == 1
    back = c.molecule(s, name="again")
    assert back.name == "again" and back.bonds.tolist() == [[0, 1, 1]] and back.formal_charges == [0, -1]


def test_sources(tmp_path):
    text = c.Molecule(["C"], np.zeros((1, 3), np.float32), name="m").to_mol()
    path = tmp_path / "m.mol"
    path.write_text(text)
    assert c.read_mol(path).name == "m"
    assert c.read_mol(str(path)).name == "m"
    assert c.read_mol(text.encode()).name == "m"
    # A path (a Path, or a str without a line break) must name a file.
    for missing in (tmp_path / "missing.mol", str(tmp_path / "missing.mol")):
        with pytest.raises(errors.KorvalinIOError) as info:
            c.read_mol(missing)
        assert str(info.value).startswith(f"{tmp_path / 'missing.mol'}: No such file or directory")
        assert info.value.code == "KORVALIN-E7101"
    with pytest.raises(errors.KorvalinTypeError) as info:
        c.read_mol(42)
    assert str(info.value) == "source must be a path, text or bytes"
    with pytest.raises(errors.KorvalinValueError) as info:
        c.read_sdf(b"\xff\xfe")
    assert str(info.value).startswith("the record is not UTF-8 text")
    with pytest.raises(errors.KorvalinIOError) as info:
        c.read_mol(str(tmp_path))  # a directory is not a file
    assert str(info.value).startswith(str(tmp_path) + ": ")


def test_molecule_of_an_aromatic_bond():
    aromatic = c.Molecule(["C", "C"], np.zeros((2, 3), np.float32), np.array([[1, 0, 4]], np.uint32))
    assert c.molecule(aromatic.to_structure()).bonds.tolist() == [[0, 1, 4]]
    with pytest.raises(TypeError):
        c.molecule(aromatic)


@needs_data
def test_read_sdf_of_the_data_file():
    molecules = c.read_sdf(DATA / "molecule.sdf")
    assert [repr(m) for m in molecules] == ['Molecule(name="", atoms=49, bonds=49)']
    s = molecules[0].to_structure()
    assert len(c.smarts(s, "[#6]")) == sum(1 for e in molecules[0].elements if e == "C")
