"""Small molecules that keep their chemistry through korvalin's readers and
writers: unknown MOL2 charges are never written as a known zero, MOL2 atoms
whose listed bonds fill their SYBYL valence have no implicit hydrogen, the
CTfile property lines supersede the atom block, and records as other
programs write them (comments, continuation lines, query atoms) read or are
refused by name."""

import warnings

import numpy as np
import pytest

import korvalin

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
