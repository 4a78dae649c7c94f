"""SMARTS matching and partial charges from Python, and SMARTS in queries."""

import os

import pytest

import korvalin
from korvalin import errors

c = korvalin.chemistry


def mol_block(atoms, bonds):
    lines = ["benzene", "  korvalin", "", f"{len(atoms):3d}{len(bonds):3d}  0  0  0  0  0  0  0  0999 V2000"]
    for i, symbol in enumerate(atoms):
        lines.append(f"{float(i):10.4f}{0.0:10.4f}{0.0:10.4f} {symbol:<3} 0  0  0  0  0  0  0  0  0  0  0  0")
    for a, b, order in bonds:
        lines.append(f"{a + 1:3d}{b + 1:3d}{order:3d}  0  0  0  0")
    lines.append("M  END")
    return "\n".join(lines) + "\n"


BENZENE = mol_block(["C"] * 6, [(i, (i + 1) % 6, 2 if i % 2 == 0 else 1) for i in range(6)])


@pytest.fixture
def benzene():
    return korvalin.read(BENZENE.encode(), options=korvalin.ReadOptions(format="mol", perceive=False))


def test_smarts_mappings_on_kekule_benzene(benzene):
    found = c.smarts(benzene, "c1ccccc1")
    assert len(found) == 12 and found == sorted(found)
    assert found[0] == [0, 1, 2, 3, 4, 5]
    assert c.smarts(benzene, "C1=CC=CC=C1") == []
    assert c.smarts(benzene, "[#6]") == [[i] for i in range(6)]


def test_smarts_errors(benzene):
    with pytest.raises(errors.ParseError) as info:
        c.smarts(benzene, "C[$(C==C)]")
    assert str(info.value).startswith("SMARTS error at byte 6: misplaced or repeated bond expression")
    assert info.value.findings[0].context == {"position": "6"}
    with pytest.raises(errors.ConversionError) as info:
        c.smarts(benzene, "[C@H]")
    assert str(info.value).startswith("stereochemical annotations are unavailable")
    with pytest.raises(TypeError):
        c.smarts(benzene, 5)


def test_compiled_pattern(benzene):
    ring = c.SmartsPattern("c1ccccc1")
    assert (ring.text, ring.atom_count, repr(ring)) == ("c1ccccc1", 6, 'SmartsPattern("c1ccccc1")')
    assert c.smarts(benzene, ring) == c.smarts(benzene, "c1ccccc1")
    assert c.SmartsPattern.__module__ == "korvalin.chemistry"
    with pytest.raises(errors.ParseError) as info:
        c.SmartsPattern("C[$(C==C)]")
    assert str(info.value).startswith("SMARTS error at byte 6: misplaced or repeated bond expression")
    with pytest.raises(TypeError):
        c.SmartsPattern(5)
    # Refusals come from the structure the pattern meets, made ready or not.
    with pytest.raises(errors.ConversionError):
        c.smarts(benzene, c.SmartsPattern("[C@H]"))
    plain = korvalin.read(BENZENE.encode(), options=korvalin.ReadOptions(format="mol", perceive=False))
    text_first = [c.smarts(plain, "[R]"), c.smarts(plain, "[$(c:c)]"), c.smarts(plain, "c1ccccc1")]
    assert text_first == [c.smarts(benzene, c.SmartsPattern(p)) for p in ("[R]", "[$(c:c)]", "c1ccccc1")]
    # A bad text is refused on every call, not only the first.
    for _ in range(2):
        with pytest.raises(errors.ParseError):
            c.smarts(benzene, "C[$(C==C)]")


def test_select_smarts(benzene):
    assert list(benzene.select("smarts [#6] and index 0:2").indices) == [0, 1, 2]
    with pytest.raises(errors.KorvalinError) as info:
        benzene.select("smarts 'C[$(C==C)]'")
    assert info.value.code == "KORVALIN-E4004"
    assert c.smarts(benzene, "c") != []


PQR = """\
ATOM      1  N   ALA A   1       0.000   0.000   0.000 -0.3000 1.5500
ATOM      2  CA  ALA A   1       1.450   0.000   0.000  0.2500 1.7000
END
"""

ALA = """\
ATOM      1  N   ALA A   1       0.000   0.000   0.000  1.00  0.00           N
ATOM      2  CA  ALA A   1       1.458   0.000   0.000  1.00  0.00           C
ATOM      3  C   ALA A   1       2.009   1.420   0.000  1.00  0.00           C
ATOM      4  O   ALA A   1       1.251   2.390   0.000  1.00  0.00           O
ATOM      5  CB  ALA A   1       1.988  -0.773  -1.199  1.00  0.00           C
ATOM      6  OXT ALA A   1       3.250   1.600   0.000  1.00  0.00           O
END
"""

ALA_CCD = """\
data_ALA
_chem_comp.id ALA
_chem_comp.name ALANINE
_chem_comp.type 'L-PEPTIDE LINKING'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
ALA N N 0 N N N
ALA CA C 0 N N S
ALA C C 0 N N N
ALA O O 0 N N N
ALA CB C 0 N N N
ALA OXT O 0 N Y N
ALA H H 0 N N N
ALA H2 H 0 N Y N
ALA HA H 0 N N N
ALA HB1 H 0 N N N
ALA HB2 H 0 N N N
ALA HB3 H 0 N N N
ALA HXT H 0 N Y N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
ALA N CA SING N N
ALA N H SING N N
ALA N H2 SING N N
ALA CA C SING N N
ALA CA CB SING N N
ALA CA HA SING N N
ALA C O DOUB N N
ALA C OXT SING N N
ALA CB HB1 SING N N
ALA CB HB2 SING N N
ALA CB HB3 SING N N
ALA OXT HXT SING N N
"""


def test_partial_charges_from_a_pqr_file():
    s = korvalin.read(PQR.encode(), options=korvalin.ReadOptions(format="pqr"))
    result = c.partial_charges(s)
    assert result.source == "file"
    assert result.dictionary_version is None and result.parameter_profile is None
    assert result.values == [-0.3, 0.25]
    assert result.values is not result.values


def test_partial_charges_by_peoe(tmp_path):
    s = korvalin.read(ALA.encode(), options=korvalin.ReadOptions(format="pdb"))
    with pytest.raises(errors.KorvalinValueError) as info:
        c.partial_charges(s)
    assert str(info.value).startswith("partial charges cannot resolve chemistry: component 'ALA' has no definition")
    path = tmp_path / "ala.cif"
    path.write_text(ALA_CCD)
    result = c.partial_charges(s, path)
    assert (result.source, result.parameter_profile, result.dictionary_version) == (
        "peoe", "gasteiger-marsili", "unversioned")
    assert len(result.values) == 6
    assert abs(sum(result.values)) < 1e-9
    assert c.partial_charges(s, str(path), version="v2").dictionary_version == "v2"
    with pytest.raises(TypeError):
        c.partial_charges(s, path, "v2")
    with pytest.raises(errors.KorvalinError):
        c.partial_charges(s, tmp_path / "missing.cif")
    # Without element columns no atom matches its component atom; the message says how to read elements.
    bare = korvalin.read("\n".join(line[:76] for line in ALA.splitlines()).encode(),
                         options=korvalin.ReadOptions(format="pdb", missing_element="preserve_unknown"))
    with pytest.raises(errors.KorvalinValueError) as info:
        c.partial_charges(bare, path)
    assert str(info.value).startswith("partial charges cannot resolve chemistry: atom 'N' of component 'ALA' is not "
                                      "in its definition")
    assert str(info.value).endswith('; 6 atoms have an unknown element, which this analysis needs; fill in the '
                                    'element column of these atoms, or read the file with the default '
                                    'ReadOptions(missing_element="infer_from_atom_name") where their names give an '
                                    'element')


def test_a_dictionary_is_read_again_when_its_file_changes(tmp_path):
    # A dictionary is kept between calls only while its file stays the same:
    # a changed file (here with its time stamp moved on) is read again, and
    # a removed one is refused again.
    s = korvalin.read(ALA.encode(), options=korvalin.ReadOptions(format="pdb"))
    path = tmp_path / "ala.cif"
    path.write_text(ALA_CCD)
    neutral = c.partial_charges(s, path).values
    assert c.partial_charges(s, path).values == neutral
    path.write_text(ALA_CCD.replace("ALA OXT O 0 N Y N", "ALA OXT O -1 N Y N"))
    stamp = path.stat().st_mtime_ns + 10**9
    os.utime(path, ns=(stamp, stamp))
    charged = c.partial_charges(s, path).values
    assert sum(charged) == pytest.approx(-1.0, abs=1e-9)
    path.unlink()
    with pytest.raises(errors.KorvalinIOError):
        c.partial_charges(s, path)
