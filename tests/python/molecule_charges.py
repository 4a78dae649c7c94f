"""Partial charges of a molecular graph through korvalin's public path: the
graph becomes a one-residue structure (chemistry.Molecule.to_structure) and a
chemical component dictionary block defining that residue, and
chemistry.partial_charges runs over both.

A graph is a dict with "elements" (atomic numbers), "charges" (formal
charges), "aromatic" (one flag per atom) and "bonds" ([first, second, order]
with 0-based atoms and orders 1, 2, 3, or 4 for aromatic).
"""

import numpy as np

import korvalin

SYMBOLS = {1: "H", 5: "B", 6: "C", 7: "N", 8: "O", 9: "F", 14: "Si", 15: "P", 16: "S", 17: "Cl", 35: "Br", 53: "I"}
ORDER_WORDS = {1: "SING", 2: "DOUB", 3: "TRIP", 4: "SING"}
RESIDUE = "LIG"


def atom_names(elements):
    """The names to_structure gives: each element's symbol and its count so far."""
    seen = {}
    names = []
    for number in elements:
        symbol = SYMBOLS[number]
        seen[symbol] = seen.get(symbol, 0) + 1
        names.append(f"{symbol}{seen[symbol]}")
    return names


def component_block(graph):
    names = atom_names(graph["elements"])
    lines = [f"data_{RESIDUE}", f"_chem_comp.id {RESIDUE}", f"_chem_comp.name {RESIDUE}",
             "_chem_comp.type NON-POLYMER", "loop_"]
    lines += [f"_chem_comp_atom.{item}" for item in
              ("comp_id", "atom_id", "type_symbol", "charge", "pdbx_aromatic_flag", "pdbx_leaving_atom_flag")]
    for name, number, charge, aromatic in zip(names, graph["elements"], graph["charges"], graph["aromatic"]):
        lines.append(f"{RESIDUE} {name} {SYMBOLS[number].upper()} {charge} {'Y' if aromatic else 'N'} N")
    lines.append("loop_")
    lines += [f"_chem_comp_bond.{item}" for item in
              ("comp_id", "atom_id_1", "atom_id_2", "value_order", "pdbx_aromatic_flag")]
    for a, b, order in graph["bonds"]:
        lines.append(f"{RESIDUE} {names[a]} {names[b]} {ORDER_WORDS[order]} {'Y' if order == 4 else 'N'}")
    return "\n".join(lines) + "\n"


def partial_charges(graph, folder):
    """korvalin's charges of the graph; `folder` takes the dictionary file."""
    n = len(graph["elements"])
    bonds = np.array(graph["bonds"], np.uint32).reshape(-1, 3)
    molecule = korvalin.chemistry.Molecule([SYMBOLS[e] for e in graph["elements"]], np.zeros((n, 3), np.float32),
                                           bonds, name=RESIDUE, formal_charges=graph["charges"])
    path = folder / f"{RESIDUE}.cif"
    path.write_text(component_block(graph))
    return korvalin.chemistry.partial_charges(molecule.to_structure(), path).values
