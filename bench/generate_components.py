"""Writes a chemical component dictionary of many small blocks for benchmarks.

    python bench/generate_components.py OUT.cif [--blocks 40000]

Each block "data_<ID>" defines the component <ID> in the public dictionary's
layout: the chem_comp items, a chem_comp_atom loop (5 to 16 atoms with ideal
and model coordinates), a chem_comp_bond loop of a chain with a ring
closure, and a descriptor loop. One block in eight writes its name as a
multi-line text field, as the public dictionary does for long names.
Identifiers are three or four characters. The output is deterministic for
given arguments.
"""

from __future__ import annotations

import argparse
import random

ELEMENTS = ["C", "C", "C", "C", "N", "O", "S", "C", "O", "N"]
TYPES = ["NON-POLYMER", "L-PEPTIDE LINKING", "DNA LINKING", "D-SACCHARIDE", "NON-POLYMER"]
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def component_id(n: int) -> str:
    """Distinct identifiers: three characters first, then four, then five."""
    for width in (3, 4, 5):
        count = len(ALPHABET) ** width
        if n < count:
            text = ""
            for _ in range(width):
                n, r = divmod(n, len(ALPHABET))
                text = ALPHABET[r] + text
            return text
        n -= count
    raise ValueError("too many components")


def ids(blocks: int) -> list[str]:
    # Spread over the space so that lengths mix, in a fixed shuffled order.
    rng = random.Random(7)
    chosen = sorted(rng.sample(range(len(ALPHABET) ** 3 + len(ALPHABET) ** 4), blocks))
    return [component_id(n) for n in chosen]


def block(cid: str, rng: random.Random) -> str:
    atoms = rng.randint(5, 16)
    names = []
    elements = []
    counts: dict[str, int] = {}
    for _ in range(atoms):
        element = rng.choice(ELEMENTS)
        counts[element] = counts.get(element, 0) + 1
        names.append(f"{element}{counts[element]}")
        elements.append(element)
    formula = " ".join(f"{e}{n}" for e, n in sorted(counts.items()))
    kind = rng.choice(TYPES)
    lines = [f"data_{cid}", "#"]
    lines.append(f"_chem_comp.id {cid}")
    if rng.random() < 0.125:
        lines.append("_chem_comp.name")
        lines.append(f";generated component {cid} with a long name")
        lines.append("that continues on a second line")
        lines.append(";")
    else:
        lines.append(f"_chem_comp.name 'generated component {cid}'")
    lines.append(f'_chem_comp.type "{kind}"')
    lines.append("_chem_comp.pdbx_type HETAIN")
    lines.append(f'_chem_comp.formula "{formula}"')
    lines.append("_chem_comp.mon_nstd_parent_comp_id ?")
    lines.append(f"_chem_comp.formula_weight {rng.uniform(50, 500):.3f}")
    lines.append("_chem_comp.one_letter_code ?")
    lines.append(f"_chem_comp.three_letter_code {cid}")
    lines.append("_chem_comp.pdbx_release_status REL")
    lines.append("#")
    lines.append("loop_")
    for item in ("comp_id", "atom_id", "alt_atom_id", "type_symbol", "charge", "pdbx_align",
                 "pdbx_aromatic_flag", "pdbx_leaving_atom_flag", "pdbx_stereo_config",
                 "model_Cartn_x", "model_Cartn_y", "model_Cartn_z",
                 "pdbx_model_Cartn_x_ideal", "pdbx_model_Cartn_y_ideal", "pdbx_model_Cartn_z_ideal",
                 "pdbx_component_atom_id", "pdbx_component_comp_id", "pdbx_ordinal"):
        lines.append(f"_chem_comp_atom.{item}")
    for i, (name, element) in enumerate(zip(names, elements)):
        xyz = " ".join(f"{rng.uniform(-20, 20):.3f}" for _ in range(6))
        stereo = "R" if element == "C" and rng.random() < 0.1 else "N"
        lines.append(f"{cid} {name} {name} {element} 0 1 N N {stereo} {xyz} {name} {cid} {i + 1}")
    lines.append("#")
    lines.append("loop_")
    for item in ("comp_id", "atom_id_1", "atom_id_2", "value_order", "pdbx_aromatic_flag",
                 "pdbx_stereo_config", "pdbx_ordinal"):
        lines.append(f"_chem_comp_bond.{item}")
    pairs = [(i, i + 1) for i in range(atoms - 1)]
    if atoms >= 6:
        pairs.append((0, 5))
    for k, (a, b) in enumerate(pairs):
        order = "DOUB" if rng.random() < 0.15 else "SING"
        lines.append(f"{cid} {names[a]} {names[b]} {order} N N {k + 1}")
    lines.append("#")
    lines.append("loop_")
    for item in ("comp_id", "type", "program", "program_version", "descriptor"):
        lines.append(f"_pdbx_chem_comp_descriptor.{item}")
    lines.append(f'{cid} SMILES ACDLabs 12.01 "{"".join(elements)}"')
    lines.append(f"{cid} InChIKey InChI 1.03 {cid}XXXXXXXXXXX-UHFFFAOYSA-N")
    lines.append("#")
    return "\n".join(lines) + "\n"


def write(path: str, blocks: int) -> list[str]:
    """Writes the dictionary and returns its identifiers in file order."""
    rng = random.Random(11)
    names = ids(blocks)
    with open(path, "w", encoding="ascii") as out:
        for cid in names:
            out.write(block(cid, rng))
    return names


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--blocks", type=int, default=40000)
    args = parser.parse_args()
    write(args.out, args.blocks)


if __name__ == "__main__":
    main()
