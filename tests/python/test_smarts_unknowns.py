"""SMARTS on atoms whose formal charge or hydrogen count the structure does
not know, the MDL valence field, aromaticity of large molecules and the
refusal of bond-level logic."""

import warnings

import numpy as np
import pytest

import korvalin

c = korvalin.chemistry


def caught_smarts(s, pattern):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        found = sorted(c.smarts(s, pattern))
    return found, [w.message for w in caught if isinstance(w.message, korvalin.errors.QueryWarning)]


# Acetate with a methylammonium: a carboxylate written with a double bond,
# the quaternary nitrogen typed N.4.
MOL2 = """@<TRIPOS>MOLECULE
LIG
8 7
SMALL
USER_CHARGES

@<TRIPOS>ATOM
1 C1 0.0 0.0 0.0 C.3 1 LIG -0.1
2 C2 1.5 0.0 0.0 C.2 1 LIG 0.6
3 O1 2.1 1.1 0.0 O.2 1 LIG -0.8
4 O2 2.1 -1.1 0.0 O.3 1 LIG -0.8
5 N1 -0.7 1.2 0.0 N.4 1 LIG 0.3
6 C3 -2.1 1.2 0.0 C.3 1 LIG 0.1
7 H1 -0.4 2.1 0.0 H 1 LIG 0.3
8 H2 -0.4 0.9 0.9 H 1 LIG 0.3
@<TRIPOS>BOND
1 1 2 1
2 2 3 2
3 2 4 1
4 1 5 1
5 5 6 1
6 5 7 1
7 5 8 1
"""


@pytest.mark.parametrize("pattern, matches, unknown", [
    ("[+0]", [], "formal charge"),
    ("[!+0]", [[4]], "formal charge"),   # only the N.4 nitrogen is known charged
    ("[C;!+0]", [], "formal charge"),
    ("[-]", [], "formal charge"),
    ("[+]", [[4]], "formal charge"),
    ("[N+]", [[4]], None),
    ("[#8]", [[2], [3]], None),
])
def test_unknown_charges_are_neither_true_nor_false(pattern, matches, unknown):
    s = korvalin.read(MOL2.encode(), format="mol2")
    found, caught = caught_smarts(s, pattern)
    assert found == matches
    if unknown is None:
        assert caught == []
    else:
        assert len(caught) == 1 and caught[0].code == "KORVALIN-W4004"
        assert f"has no known {unknown}" in str(caught[0])


def test_molecule_keeps_the_charges_of_the_structure():
    s = korvalin.read(MOL2.encode(), format="mol2")
    m = c.molecule(s)
    assert m.formal_charges == [None, None, None, None, 1, None, None, None]
    with pytest.warns(UserWarning, match="the formal charges of 7 atoms are unknown and were written as neutral"):
        assert "CHG  1   5   1" in m.to_mol()


def mol_block(atoms, bonds, valences=None):
    lines = ["", "  test", "", f"{len(atoms):3d}{len(bonds):3d}  0  0  0  0  0  0  0  0999 V2000"]
    for k, (element, charge) in enumerate(atoms):
        code = {0: 0, 1: 3, 2: 2, -1: 5}[charge]
        valence = (valences or {}).get(k, 0)
        lines.append(f"{k * 1.5:10.4f}{0:10.4f}{0:10.4f} {element:<3} 0{code:3d}  0  0  0{valence:3d}  0  0  0  0  0  0")
    for a, b, order in bonds:
        lines.append(f"{a + 1:3d}{b + 1:3d}{order:3d}  0")
    lines.append("M  END")
    return "\n".join(lines) + "\n"


def test_mdl_valence_field_fifteen_means_no_implicit_hydrogens():
    s = c.read_mol(mol_block([("C", 0)], [], {0: 15})).to_structure()
    assert c.smarts(s, "[CH4]") == [] and c.smarts(s, "[CH0]") == [[0]]
    s = c.read_mol(mol_block([("C", 0), ("O", 0)], [(0, 1, 1)], {0: 2})).to_structure()
    assert c.smarts(s, "[CH1]") == [[0]] and c.smarts(s, "[OH1]") == [[1]]


@pytest.mark.parametrize("atoms, bonds, hydrogens", [
    ([("P", 0)], [], 3),                            # PH3
    ([("B", 0)], [], 3),                            # BH3
    ([("Si", 0)], [], 4),                           # SiH4
    ([("Cl", 0)], [], 1),                           # HCl
    ([("C", 1)], [], 3),                            # CH3+
    ([("C", -1)], [], 3),                           # CH3-
    ([("N", -1)], [], 2),                           # NH2-
    ([("O", 1)], [], 3),                            # OH3+
    ([("C", 0), ("S", 1)], [(0, 1, 1)], 2),         # CSH2+
    ([("C", 0), ("S", 0), ("O", 0), ("C", 0)], [(0, 1, 1), (1, 2, 2), (1, 3, 1)], 0),  # DMSO
])
def test_hydrogen_counts_of_heavy_atom_records(atoms, bonds, hydrogens):
    s = c.read_mol(mol_block(atoms, bonds)).to_structure()
    last = len(atoms) - 1 if len(atoms) < 4 else 1
    found, caught = caught_smarts(s, f"[H{hydrogens}]")
    assert [last] in found and caught == []
    assert [last] not in c.smarts(s, "[H0]" if hydrogens else "[H1]")


@pytest.mark.parametrize("atoms, bonds", [
    ([("Fe", 0)], []),                              # outside the valence model
    ([("C", 2)], []),                               # a charge the model does not cover
    ([("C", 0), ("N", 0), ("C", 0), ("C", 0), ("C", 0)],
     [(0, 1, 1), (1, 2, 1), (1, 3, 1), (1, 4, 1)]),  # a neutral nitrogen with four bonds
])
def test_hydrogen_counts_outside_the_valence_model_are_unknown(atoms, bonds):
    s = c.read_mol(mol_block(atoms, bonds)).to_structure()
    atom = 0 if len(atoms) == 1 else 1
    for pattern in ["[H0]", "[!H0]", "[h0]", "[X4]", "[v4]"]:
        found, caught = caught_smarts(s, pattern)
        assert [atom] not in found, pattern
        assert len(caught) == 1 and f"atom {atom} has no known hydrogen count" in str(caught[0]), pattern
    assert [atom] in c.smarts(s, "[D0,D4]")


def benzene_chain(rings):
    """`rings` Kekule benzene rings joined para to para by single bonds."""
    elements, bonds = [], []
    for r in range(rings):
        base = 6 * r
        elements += ["C"] * 6
        for k in range(6):
            bonds.append([base + k, base + (k + 1) % 6, 2 if k % 2 == 0 else 1])
        if r > 0:
            bonds.append([base - 3, base, 1])
    return elements, bonds


def kekulized(n, edges):
    """Single and double bonds over `edges` with one double bond per atom."""
    chosen = {}

    def place(atom):
        while atom < n and any(atom in e for e, d in chosen.items() if d):
            atom += 1
        if atom == n:
            return True
        for e in edges:
            if atom in e and e not in chosen:
                other = e[0] if e[1] == atom else e[1]
                if any(other in f for f, d in chosen.items() if d):
                    continue
                chosen[e] = True
                if place(atom + 1):
                    return True
                del chosen[e]
        return False

    assert place(0)
    return [[a, b, 2 if chosen.get((a, b)) else 1] for a, b in edges]


def acene(rings):
    """A linear acene of `rings` fused rings in a Kekule form."""
    n = 4 * rings + 2
    top, bottom = list(range(0, rings + 1)), list(range(rings + 1, 2 * rings + 2))
    edges = [(top[k], bottom[k]) for k in range(rings + 1)]
    extra = 2 * rings + 2
    for k in range(rings):
        a, b = extra, extra + 1
        extra += 2
        edges += [(top[k], a), (a, top[k + 1]), (bottom[k], b), (b, bottom[k + 1])]
    return ["C"] * n, kekulized(n, edges)


@pytest.mark.parametrize("elements, bonds", [benzene_chain(24), acene(5)], ids=["24-ring-chain", "pentacene"])
def test_every_benzene_ring_of_a_large_molecule_is_proved(elements, bonds):
    n = len(elements)
    array = np.array(bonds, np.uint32).reshape(-1, 3)
    s = c.Molecule(elements, np.zeros((n, 3), np.float32), array, formal_charges=[0] * n).to_structure()
    found, caught = caught_smarts(s, "c")
    assert found == [[k] for k in range(n)] and caught == []


@pytest.mark.parametrize("pattern, position", [("[#6]=,:[#6]", 5), ("C-;@C", 2), ("C-@C", 2)])
def test_bond_logic_is_refused_as_such(pattern, position):
    with pytest.raises(korvalin.errors.ParseError) as info:
        c.SmartsPattern(pattern)
    assert str(info.value).startswith(f"SMARTS error at byte {position}: bond-level logic is not supported")
