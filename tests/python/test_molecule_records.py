"""Small molecules that keep their chemistry through korvalin's readers and
writers: unknown MOL2 charges are never written as a known zero, MOL2 atoms
whose listed bonds fill their SYBYL valence have no implicit hydrogen, the
CTfile property lines supersede the atom block, and records as other
programs write them (comments, continuation lines, query atoms) read or are
refused by name."""

import re
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors

c = korvalin.chemistry
PLAIN = korvalin.ReadOptions(perceive=False)


def mol2(name, atoms, bonds):
    """A MOL2 record of `atoms` (name, type, x) and `bonds` (first, second,
    type), both 1-based."""
    lines = ["@<TRIPOS>MOLECULE", name, f"{len(atoms)} {len(bonds)}", "SMALL", "NO_CHARGES", "", "@<TRIPOS>ATOM"]
    lines += [f"{k} {n} {x:.3f} {0.7 * (k % 3):.3f} 0.000 {t} 1 LIG 0.0000" for k, (n, t, x) in enumerate(atoms, 1)]
    lines.append("@<TRIPOS>BOND")
    lines += [f"{k} {a} {b} {t}" for k, (a, b, t) in enumerate(bonds, 1)]
    return ("\n".join(lines) + "\n").encode()


# Groups whose formal charges a Tripos MOL2 file does not state.
CHARGED = {
    "carboxylate": mol2("acetate", [("C1", "C.3", 0), ("C2", "C.2", 1.5), ("O1", "O.co2", 2.2), ("O2", "O.co2", 2.3)],
                        [(1, 2, "1"), (2, 3, "2"), (2, 4, "1")]),
    "sulfonate": mol2("mesylate", [("C1", "C.3", 0), ("S1", "S.O2", 1.8), ("O1", "O.2", 2.5), ("O2", "O.2", 2.6),
                                   ("O3", "O.2", 2.7)], [(1, 2, "1"), (2, 3, "2"), (2, 4, "2"), (2, 5, "1")]),
    "nitro": mol2("nitromethane", [("C1", "C.3", 0), ("N1", "N.pl3", 1.5), ("O1", "O.2", 2.2), ("O2", "O.2", 2.3)],
                  [(1, 2, "1"), (2, 3, "2"), (2, 4, "1")]),
    "n_oxide": mol2("trimethylamine oxide", [("N1", "N.3", 0), ("O1", "O.3", 1.4), ("C1", "C.3", -1),
                                             ("C2", "C.3", -1.1), ("C3", "C.3", -1.2)],
                    [(1, 2, "1"), (1, 3, "1"), (1, 4, "1"), (1, 5, "1")]),
    "zwitterion": mol2("glycine", [("N1", "N.4", 0), ("C1", "C.3", 1.5), ("C2", "C.2", 3), ("O1", "O.co2", 3.6),
                                   ("O2", "O.co2", 3.7)], [(1, 2, "1"), (2, 3, "1"), (3, 4, "2"), (3, 5, "1")]),
}


@pytest.mark.parametrize("group", sorted(CHARGED))
def test_unknown_mol2_charges_are_never_written_as_a_known_zero(group, tmp_path):
    structure = korvalin.read(CHARGED[group], format="mol2", options=PLAIN)
    names = [a.name for a in structure.atoms]
    # Only a quaternary nitrogen's charge is known from its type.
    known = [k for k, a in enumerate(structure.atoms) if a.formal_charge is not None]
    assert known == ([0] if group == "zwitterion" else [])
    unknown = [k for k in range(structure.atom_count) if k not in known]

    molecule = c.molecule(structure)
    assert molecule.formal_charges == [1 if k in known else None for k in range(structure.atom_count)]
    assert molecule.to_structure().annotations["formalcharge"].present.tolist() == [k in known for k in
                                                                                     range(len(names))]
    expected = ", ".join(f"{k + 1} {names[k]}" for k in unknown)
    path = tmp_path / "out.sdf"
    with pytest.warns(UserWarning) as caught:
        korvalin.formats.write(structure, path)
    texts = [str(w.message) for w in caught if "KORVALIN-W4101" in str(w.message)]
    assert texts == [f"warning[KORVALIN-W4101]: the formal charges of {len(unknown)} atoms are unknown and were "
                     f"written as neutral: atoms {expected}"]
    assert caught[0].filename == __file__
    # The Molecule's own writers say the same, by atom number and element.
    for write in (molecule.to_sdf, molecule.to_mol, lambda: c.write_sdf([molecule])):
        with pytest.warns(UserWarning, match=f"the formal charges of {len(unknown)} atoms are unknown"):
            write()


def test_molecule_charges_none_is_unknown_and_known_ones_write_quietly():
    xyz = np.zeros((3, 3), np.float32)
    m = c.Molecule(["N", "C", "O"], xyz, formal_charges=[1, None, -1])
    assert m.formal_charges == [1, None, -1]
    s = m.to_structure()
    assert [a.formal_charge for a in s.atoms] == [1, None, -1]
    with pytest.warns(UserWarning, match=r"the formal charge of 1 atom is unknown and was written as neutral: atom 2 C$"):
        text = m.to_mol()
    assert "M  CHG  2   1   1   3  -1" in text
    quiet = c.Molecule(["N", "C"], xyz[:2], formal_charges=[0, 0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quiet.to_sdf()
        assert c.molecule(quiet.to_structure()).formal_charges == [0, 0]


def v2000(atoms, bonds, properties=""):
    """A V2000 MOL block of `atoms` (symbol, charge code) and `bonds`
    (first, second, type), 1-based."""
    lines = ["name", "  hand", "", f"{len(atoms):3d}{len(bonds):3d}  0  0  0  0  0  0  0  0999 V2000"]
    for k, (symbol, code) in enumerate(atoms):
        lines.append(f"{1.5 * k:10.4f}{0:10.4f}{0:10.4f} {symbol:<3} 0{code:3d}  0  0  0  0  0  0  0  0  0  0")
    lines += [f"{a:3d}{b:3d}{t:3d}  0  0  0  0" for a, b, t in bonds]
    return "\n".join(lines) + "\n" + properties + "M  END\n"


def test_charge_lines_supersede_every_charge_of_the_atom_block():
    # The atom block charges atoms 1 (+1) and 3 (-1); one M  CHG line for
    # atom 2 makes the other two neutral, as the CTfile standard and RDKit
    # read it.
    text = v2000([("N", 3), ("C", 0), ("O", 5)], [(1, 2, 1), (2, 3, 1)], "M  CHG  1   2   1\n")
    assert c.read_mol(text).formal_charges == [0, 1, 0]
    assert c.read_mol(v2000([("N", 3), ("C", 0), ("O", 5)], [(1, 2, 1), (2, 3, 1)])).formal_charges == [1, 0, -1]


@pytest.mark.parametrize("properties, code, methyls, methylenes", [
    ("", 0, 2, 0),                     # ethane
    ("M  RAD  1   2   2\n", 0, 1, 1),  # a doublet ethyl: one [CH3], one [CH2]
    ("", 4, 1, 1),                     # the atom block's doublet
    ("M  RAD  1   2   3\n", 0, 1, 0),  # a triplet carbene: [CH1]
    ("M  RAD  1   1   2\n", 4, 1, 1),  # the line supersedes the atom block
])
def test_radicals_have_fewer_implicit_hydrogens_and_are_written_back(properties, code, methyls, methylenes):
    text = v2000([("C", 0), ("C", code)], [(1, 2, 1)], properties)
    m = c.read_mol(text)
    s = m.to_structure()
    assert len(c.smarts(s, "[CH3]")) == methyls and len(c.smarts(s, "[CH2]")) == methylenes
    again = c.read_mol(m.to_mol()).to_structure()
    assert len(c.smarts(again, "[CH3]")) == methyls and len(c.smarts(again, "[CH2]")) == methylenes


def test_deuterium_and_tritium_are_hydrogen_isotopes():
    m = c.read_mol(v2000([("C", 0), ("D", 0), ("T", 0)], [(1, 2, 1), (1, 3, 1)]))
    assert m.elements == ["C", "H", "H"]
    text = m.to_mol()
    assert "M  ISO  2   2   2   3   3" in text
    assert c.read_mol(text).elements == ["C", "H", "H"]
    assert len(c.smarts(m.to_structure(), "[CH4]")) == 1  # CH2DT


# (A NUL byte in the symbol is no text at all: test_text_faults.py.)
@pytest.mark.parametrize("symbol, line, token", [("Mv", 5, "Mv"), ("", 5, "   "), ("Qq", 5, "Qq")])
def test_symbols_that_name_no_element_are_refused_by_line(symbol, line, token):
    text = v2000([(symbol, 0), ("C", 0)], [(1, 2, 1)])
    for read in (c.read_mol, lambda t: korvalin.read(t.encode(), name="x.mol")):
        with pytest.raises(errors.ParseError) as info:
            read(text)
        message = str(info.value)
        assert f"line {line}" in message and "names no element" in message, message
        assert f'"{token}"' in message or f"'{token}'" in message, message


@pytest.mark.parametrize("symbol, what", [("R#", "an R-group"), ("A", "any atom but hydrogen"),
                                          ("Q", "any atom but carbon and hydrogen"), ("*", "any atom")])
def test_query_and_r_group_atoms_are_kept_with_a_finding(symbol, what):
    text = v2000([("C", 0), (symbol, 0)], [(1, 2, 1)])
    with pytest.warns(UserWarning, match=f"atom 2 \"{re.escape(symbol)}\" \\({what}\\)") as caught:
        m = c.read_mol(text)
    assert caught[0].filename == __file__
    assert m.elements == ["C", ""]
    s, findings = korvalin.read_with_diagnostics(text.encode(), name="q.mol")
    assert [f.code for f in findings] == ["KORVALIN-W3208"] and what in findings[0].message
    assert s.atom_count == 2 and int(s.elements[1]) == 0


def test_mol2_comment_lines_after_a_block_and_between_records():
    record = CHARGED["carboxylate"].decode()
    commented = record.replace("@<TRIPOS>BOND\n", "# bonds follow\n@<TRIPOS>BOND\n") + "#\tEnd of record\n"
    s = korvalin.read(commented.encode(), format="mol2", options=PLAIN)
    assert s.atom_count == 4 and s.bond_count == 3
    with pytest.warns(UserWarning, match="holds 2 records and korvalin.read gives the first"):
        s = korvalin.read((commented + "#\tName: next\n" + record).encode(), format="mol2", options=PLAIN)
    assert s.atom_count == 4 and s.bond_count == 3


V3000 = """dative
  OpenBabel

  0  0  0     0  0            999 V3000
M  V30 BEGIN CTAB
M  V30 COUNTS 3 2 0 0 0
M  V30 BEGIN ATOM
M  V30 1 N 0.0000 0.0000 0.0000 0 -
M  V30 CHG=1
M  V30 2 C 1.5000 0.0000 0.0000 0
M  V30 3 Zn 3.0000 0.0000 0.0000 0
M  V30 END ATOM
M  V30 BEGIN BOND
M  V30 1 1 1 2
M  V30 2 9 1 3
M  V30 END BOND
M  V30 END CTAB
M  END
"""


def test_v3000_continuation_lines_and_a_dative_bond_written_back():
    m = c.read_mol(V3000)
    assert m.formal_charges == [1, 0, 0] and m.bonds.tolist() == [[0, 1, 1], [0, 2, 9]]
    text = m.to_mol()
    assert "M  V30 2 9 1 3" in text
    again = c.read_mol(text)
    assert again.bonds.tolist() == m.bonds.tolist() and again.formal_charges == [1, 0, 0]


def test_records_molecule_cannot_write_are_refused_by_name():
    with pytest.warns(UserWarning, match="KORVALIN-W3208"):
        m = c.read_mol(v2000([("C", 0), ("R#", 0)], [(1, 2, 1)]))
    with pytest.raises(errors.KorvalinError) as info:
        m.to_mol()
    assert ('value cannot be represented by V2000: atom 2 is the query or R-group atom "R#" (an R-group), which has '
            "no element to write") in str(info.value)
    query_bond = c.read_mol(v2000([("C", 0), ("C", 0)], [(1, 2, 6)]))
    with pytest.raises(errors.KorvalinError, match=r"bond 1 \(atoms 1 and 2\) has the query type 6"):
        query_bond.to_sdf()


def sdf_of(*records):
    return "".join(record + "$$$$\n" for record in records)


GOOD = v2000([("C", 0), ("O", 0)], [(1, 2, 1)])
BAD = GOOD.replace("    1.5000    0.0000", "    1.5000        na")


def test_one_bad_record_names_its_index_line_and_token():
    text = sdf_of(GOOD, GOOD, BAD, GOOD)
    line = 2 * (GOOD.count("\n") + 1) + 6  # the second atom line of the third record
    with pytest.raises(errors.ParseError) as info:
        c.read_sdf(text)
    message = str(info.value)
    assert message.startswith(f"malformed MOL/SDF record at record 3, line {line}: cannot read 'na' "
                              "(the y coordinate)"), message
    assert info.value.findings[0].context["record"] == "3"
    assert "help: correct the named line of the record" in message
    assert "semicolon" not in message
    # korvalin.read reads the first record only: the others are counted.
    with pytest.warns(UserWarning, match="holds 4 records and korvalin.read gives the first"):
        assert korvalin.read(text.encode(), name="x.sdf").atom_count == 2
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(sdf_of(BAD, GOOD).encode(), name="x.sdf")
    assert "SDF could not be decoded at record 1, line 6: cannot read 'na' (the y coordinate)" in str(info.value)


@pytest.mark.parametrize("text, name, says", [
    (GOOD.replace("M  END\n", ""), "x.mol", "MOL could not be decoded at line 7: the record has no \"M  END\" line"),
    ("x\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n", "x.mol",
     "MOL could not be decoded at line 4: the record ends after 0 of its 1 atom lines"),
    (CHARGED["nitro"].decode().replace("2 3 2", "2 3 two"), "x.mol2", "MOL2 could not be decoded at line"),
])
def test_refusals_carry_the_formats_own_help(text, name, says):
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(text.encode(), name=name)
    message = str(info.value)
    assert says in message, message
    assert "semicolon" not in message and "help: correct the named line" in message
