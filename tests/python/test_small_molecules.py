"""Small-molecule files through the facade: MOL/SDF and MOL2 reads, and
structures written as SDF (MOL2 writes stay refused: test_formats.py). Real
files come from the MDAnalysisTests data package, found without importing it."""


import pytest

import korvalin
from korvalin import errors
from structure_text import MDA_DATA

DATA = MDA_DATA
needs_data = pytest.mark.skipif(DATA is None or not DATA.is_dir(), reason="MDAnalysisTests data not installed")
PLAIN = korvalin.ReadOptions(perceive=False)


def read(source, **kwargs):
    return korvalin.read_with_diagnostics(source, options=PLAIN, **kwargs)


@needs_data
def test_sdf_file_reads_its_one_record():
    structure, findings = read(DATA / "molecule.sdf")
    assert structure.atom_count == 49 and structure.bond_count == 49
    assert structure.residues[0].name == "UNL"
    assert findings == []


@needs_data
def test_sdf_of_three_records_reads_the_first(tmp_path):
    one = (DATA / "molecule.sdf").read_bytes()
    path = tmp_path / "three.sdf"
    path.write_bytes(one * 3)
    structure, findings = read(path)
    assert structure.atom_count == 49
    assert [(f.code, f.message, f.context) for f in findings] == [
        ("KORVALIN-W1001", "the SDF holds several records; only the first is read", {"records": "3"})
    ]


@needs_data
def test_mol2_of_many_molecules_reads_the_first():
    structure, findings = read(DATA / "mol2" / "Molecules.mol2")
    assert structure.atom_count == 49
    assert [(f.code, f.message, f.context) for f in findings] == [
        ("KORVALIN-W1001", "the MOL2 file holds several molecules; only the first is read", {"records": "200"})
    ]


@needs_data
def test_broken_mol2_is_a_decode_error():
    with pytest.raises(errors.ParseError) as info:
        read(DATA / "mol2" / "BrokenMolecule.mol2")
    assert info.value.code == "KORVALIN-E1102"
    assert "MOL2 could not be decoded" in str(info.value)
    assert info.value.findings[0].context["decoder"] == "MOL2 declared counts do not match its sections"


@needs_data
def test_gaff_atom_types_name_no_element():
    path = DATA / "mol2" / "Molecule_comments_header.mol2"
    text = path.read_text()
    first = text[: text.index("@<TRIPOS>MOLECULE", text.index("@<TRIPOS>ATOM"))]
    atom_block = first[first.index("@<TRIPOS>ATOM") : first.index("@<TRIPOS>BOND")].splitlines()[1:]
    assert {line.split()[5] for line in atom_block if line.strip()} == {"oh", "c3", "ho", "hc", "h1"}
    structure, findings = read(path)
    assert structure.atom_count == 9
    assert list(structure.elements) == [0] * 9
    assert [f.context for f in findings] == [{"records": "2"}]


MOL = """ATP
  hand

  3  2  0  0  0  0  0  0  0  0999 V2000
    0.0000    0.0000    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0
    1.5000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    2.5000    1.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0
  1  2  1  0  0  0  0
  2  3  2  0  0  0  0
"""


@pytest.mark.parametrize(
    "charges, lines",
    [("M  CHG  1   1   0\n", []), ("M  CHG  2   1   1   3  -1\n", ["M  CHG  2   1   1   3  -1"])],
)
def test_write_sdf(tmp_path, charges, lines):
    structure = korvalin.read((MOL + charges + "M  END\n").encode(), name="in.mol", options=PLAIN)
    assert structure.residues[0].name == "ATP"
    path = tmp_path / "out.sdf"
    korvalin.formats.write(structure, path)
    text = path.read_text().splitlines()
    assert text[:3] == ["ATP", "korvalin", ""]
    assert [line for line in text if line.startswith("M  CHG")] == lines
    assert text[-2:] == ["M  END", "$$$$"]
    again = korvalin.read(path, options=PLAIN)
    assert [a.formal_charge for a in again.atoms] == [a.formal_charge for a in structure.atoms]



@needs_data
def test_mol2_quaternary_nitrogens_carry_their_charge():
    # Ligand.mol2 is a protein fragment: its N-terminal nitrogen and two
    # lysine NZ are N.4, every other formal charge is unknown.
    path = DATA / "mol2" / "Ligand.mol2"
    structure = korvalin.read(path)
    lines = path.read_text().split("@<TRIPOS>ATOM")[1].split("@<TRIPOS>")[0].split("\n")
    quaternary = [k for k, line in enumerate(x for x in lines if x.strip()) if line.split()[5] == "N.4"]
    assert quaternary == [126, 168, 213]
    for pattern in ["[+1]", "[#7;+]", "[N+]"]:
        assert korvalin.chemistry.smarts(structure, pattern) == [[k] for k in quaternary], pattern
    charges = structure.annotations["formalcharge"]
    assert [int(k) for k in charges.present.nonzero()[0]] == quaternary
    assert set(charges.values[quaternary]) == {1}
