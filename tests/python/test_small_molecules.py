"""Small-molecule files through the facade: MOL/SDF and MOL2 reads, and
structures written as SDF (MOL2 writes stay refused: test_formats.py). Real
files come from the MDAnalysisTests data package, found without importing it."""


import json
import pathlib
import warnings

import pyarrow as pa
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


@pytest.mark.parametrize(
    "atoms, bonds, line, token",
    [
        ("1 C1 0 0 0 C.3\n2 O1 1 0 0 O.2\n", "1 1 2 AR\n", "11", "AR"),
        ("1 C1 0 0 0 C.3\n2 O1 1 0 na O.2\n", "1 1 2 2\n", "9", "na"),
    ],
)
def test_mol2_refusals_name_line_and_token(atoms, bonds, line, token):
    text = "@<TRIPOS>MOLECULE\nm\n2 1\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n" + atoms + "@<TRIPOS>BOND\n" + bonds
    with pytest.raises(errors.ParseError) as info:
        read(text.encode(), name="m.mol2")
    assert f"at line {line}: cannot read '{token}'" in str(info.value)
    assert info.value.findings[0].context["line"] == line
    assert info.value.findings[0].context["token"] == token


CARBOXYLATE = """@<TRIPOS>MOLECULE
acetate
4 3 1 0 0
SMALL
USER_CHARGES

@<TRIPOS>ATOM
1 C1 0.000 0.000 0.000 C.3 0 ACT 0.0
2 C2 1.520 0.000 0.000 C.2 0 ACT 0.7
3 O1 2.150 1.080 0.000 O.co2 0 ACT -0.8
4 O2 2.150 -1.080 0.000 O.co2 0 ACT -0.8
@<TRIPOS>BOND
1 1 2 1
2 2 3 {first}
3 2 4 {second}
"""


@pytest.mark.parametrize("first, second, mended", [("2", "2", True), ("2", "1", False), ("ar", "ar", False)])
def test_mol2_carboxylates_and_substructure_zero(first, second, mended):
    text = CARBOXYLATE.format(first=first, second=second).encode()
    structure, findings = read(text, name="acetate.mol2")
    codes = {f.code: f.context for f in findings}
    assert codes["KORVALIN-W3017"] == {"atoms": "4"}
    orders = pa.table(structure.bonds).column("order").to_pylist()
    if mended:
        assert codes["KORVALIN-W3204"] == {"carbons": "1"}
        assert sorted(orders) == [1, 1, 2]  # single, single, double
    else:
        assert "KORVALIN-W3204" not in codes
    # Formal charges stay unknown: the charge column holds partial charges.
    assert not structure.annotations["formalcharge"].present.any()


@needs_data
def test_gaff_atom_types_take_elements_from_names():
    path = DATA / "mol2" / "Molecule_comments_header.mol2"
    text = path.read_text()
    first = text[: text.index("@<TRIPOS>MOLECULE", text.index("@<TRIPOS>ATOM"))]
    atom_block = first[first.index("@<TRIPOS>ATOM") : first.index("@<TRIPOS>BOND")].splitlines()[1:]
    assert {line.split()[5] for line in atom_block if line.strip()} == {"oh", "c3", "ho", "hc", "h1"}
    structure, findings = read(path)
    assert structure.atom_count == 9
    assert list(structure.elements) == [8, 6, 6, 1, 1, 1, 1, 1, 1]
    assert [(f.code, f.context) for f in findings] == [
        ("KORVALIN-W1001", {"records": "2"}),
        ("KORVALIN-W3203", {"types": "c3, h1, hc, ho, oh", "atoms": "9"}),
    ]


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
    types = [line.split()[5] for line in lines if line.strip()]
    quaternary = [k for k, kind in enumerate(types) if kind == "N.4"]
    assert quaternary == [126, 168, 213]
    # The charge test cannot be decided on the other atoms (nor the other
    # nitrogens), which are left out of the matches and reported.
    others = [k for k in range(len(types)) if k not in quaternary]
    nitrogens = [k for k in others if types[k].startswith("N.")]
    for pattern, unknown in [("[+1]", others), ("[#7;+]", nitrogens), ("[N+]", nitrogens)]:
        with pytest.warns(errors.QueryWarning) as caught:
            assert korvalin.chemistry.smarts(structure, pattern) == [[k] for k in quaternary], pattern
        assert [(w.message.code, str(w.message).split("\n")[0]) for w in caught] == [(
            "KORVALIN-W4004", f"warning[KORVALIN-W4004]: atom {unknown[0]} has no known formal charge; "
            f"{len(unknown)} possible SMARTS matches through such atoms were left out")], pattern
    charges = structure.annotations["formalcharge"]
    assert [int(k) for k in charges.present.nonzero()[0]] == quaternary
    assert set(charges.values[quaternary]) == {1}


# A 2D record: atoms drawn 1.5 apart in a zigzag put non-bonded atoms within
# reach of one another, which distance perception would bond.
FLAT = """flat
  hand

  5  4  0  0  0  0  0  0  0  0999 V2000
    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    0.8660    0.5000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    1.7320    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0
    0.8660    1.5000    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0
    1.7320    1.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0
  1  2  1  0  0  0  0
  2  3  1  0  0  0  0
  2  4  1  0  0  0  0
  4  5  2  0  0  0  0
M  END
"""


def test_sdf_and_mol2_bonds_are_the_records():
    structure = korvalin.read(FLAT.encode(), name="flat.mol")
    assert structure.bond_count == 4
    table = pa.table(structure.bonds)
    assert list(zip(table.column("atom_a").to_pylist(), table.column("atom_b").to_pylist())) == [
        (0, 1), (1, 2), (1, 3), (3, 4)
    ]
    assert structure.infer_bonds().bond_count > 4  # perception when asked
    mol2 = CARBOXYLATE.format(first="2", second="1").encode()
    assert korvalin.read(mol2, name="acetate.mol2").bond_count == 3


@needs_data
@pytest.mark.parametrize(
    "name, records, hint", [("molecule.sdf", 3, "chemistry.read_sdf"), ("mol2/Molecules.mol2", 200, "W1001")]
)
def test_read_warns_of_records_left(tmp_path, name, records, hint):
    source = DATA / name
    if name.endswith(".sdf"):
        source = tmp_path / "three.sdf"
        source.write_bytes((DATA / name).read_bytes() * 3)
    with pytest.warns(UserWarning, match=f"holds {records} records and korvalin.read gives the first") as caught:
        structure = korvalin.read(source)
    assert hint in str(caught[0].message)
    assert caught[0].filename == __file__  # the caller's line, for every way of reading
    assert structure.residue_count == 1
    with pytest.warns(UserWarning) as caught:
        korvalin.Reader(source.read_bytes(), name=source.name).read()
    assert caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        korvalin.read(DATA / "mol2" / "Molecule.mol2")


@needs_data
def test_mdanalysis_sdf_keeps_its_bond_table():
    structure = korvalin.read(DATA / "molecule.sdf")
    assert structure.bond_count == 49


TYPES = pathlib.Path(__file__).resolve().parent.parent / "data" / "chem" / "mol2_types"


@pytest.mark.parametrize(
    "stem, untyped, atoms",
    [
        ("amber", "CA, CT, HA, HO, HP, HW, N3, Na+, O2, OH, OW", 15),  # C and H are SYBYL types too
        ("gaff", "ca, cl, ha, hn, ho, nh, oh", 15),
        ("sybyl", None, 0),
    ],
)
def test_mol2_force_field_types_give_parmed_elements(stem, untyped, atoms):
    expected = json.loads((TYPES / "elements.json").read_text())
    elements = list(expected[stem])
    for position, number in expected[stem + " differs"].items():
        elements[int(position) - 1] = number
    structure, findings = read(TYPES / f"{stem}.mol2")
    assert [int(e) for e in structure.elements] == elements
    named = [f for f in findings if f.code == "KORVALIN-W3203"]
    if untyped is None:
        assert named == []
    else:
        assert len(named) == 1 and named[0].context == {"types": untyped, "atoms": str(atoms)}


def small_cif(name, *, indent="", types=True, extra=""):
    atom_loop = ["loop_", "_atom_site_label"] + (["_atom_site_type_symbol"] if types else [])
    atom_loop += ["_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"]
    rows = [("Te2", "Te", "0.1", "0.2", "0.3"), ("C1", "C", "0.4", "0.5", "0.6"), ("O1W", "O", "0.7", "0.8", "0.9")]
    lines = [f"data_{name}", "_cell_length_a 10", "_cell_length_b 10", "_cell_length_c 10", "_cell_angle_alpha 90",
             "_cell_angle_beta 90", "_cell_angle_gamma 90"]
    lines += [indent + line if line.startswith("_") else line for line in atom_loop]
    lines += [" ".join(r if types else (r[0],) + r[2:]) for r in rows]
    return "\n".join(lines) + "\n" + extra


@pytest.mark.parametrize("indent, types", [("  ", True), ("", False), ("\t", False)])
def test_small_cif_as_crystallographers_write_it(indent, types):
    text = small_cif("x", indent=indent, types=types).encode()
    structure, findings = korvalin.read_with_diagnostics(text, name="x.cif", options=PLAIN)
    assert [int(e) for e in structure.elements] == [52, 6, 8]
    assert structure.coordinates[1][0] == pytest.approx(4.0)


def test_small_cif_of_three_blocks_reads_the_first():
    text = (small_cif("p1") + small_cif("p2") + small_cif("p3")).encode()
    structure, findings = korvalin.read_with_diagnostics(text, format="smallcif", options=PLAIN)
    assert structure.atom_count == 3
    assert [(f.code, f.context) for f in findings] == [("KORVALIN-W1001", {"blocks": "3"})]
    with pytest.warns(UserWarning, match="holds 3 data blocks and korvalin.read gives the first"):
        korvalin.read(text, format="smallcif", options=PLAIN)


@pytest.mark.parametrize("name", ["adk.psf", "system.prmtop", "topol.top"])
def test_topology_files_say_they_are_not_read(name):
    with pytest.raises(errors.KorvalinError) as info:
        korvalin.read(b"PSF EXT\n\n       2 !NTITLE\n", name=name)
    assert "topology files (PSF, PRMTOP, TOP, ITP, TPR) are not read" in str(info.value)


def test_malformed_mol_names_line_and_token():
    text = MOL.replace("    2.5000    1.0000", "    2.5000        na") + "M  END\n"
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(text.encode(), name="x.mol", options=PLAIN)
    assert "MOL could not be decoded at line 7: cannot read 'na'" in str(info.value)
    assert info.value.findings[0].context["decoder"] == "malformed MOL/SDF record"
