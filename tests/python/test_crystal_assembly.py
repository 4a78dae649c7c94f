"""korvalin.crystal: biological assemblies, their covalent links and NCS."""

import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import crystal, errors

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"

ATOM_SITE = """loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_alt_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.pdbx_PDB_ins_code
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.occupancy
_atom_site.B_iso_or_equiv
_atom_site.auth_seq_id
_atom_site.auth_asym_id
_atom_site.pdbx_PDB_model_num
"""

ATOMS = "data_ASM\n" + ATOM_SITE + """ATOM   1 N N  . GLY A 1 1 ? 1.100 0.500 -0.250 1.00 10.00 1 A 1
ATOM   2 C CA . GLY A 1 1 ? 2.200 1.000 -0.500 1.00 10.00 1 A 1
ATOM   3 C C  . GLY A 1 1 ? 3.300 1.500 -0.750 1.00 10.00 1 A 1
HETATM 4 O O  . HOH B 2 . ? 9.000 9.000 9.000 1.00 10.00 1 B 1
#
"""

OPERATOR_HEADER = """loop_
_pdbx_struct_oper_list.id
_pdbx_struct_oper_list.matrix[1][1]
_pdbx_struct_oper_list.matrix[1][2]
_pdbx_struct_oper_list.matrix[1][3]
_pdbx_struct_oper_list.vector[1]
_pdbx_struct_oper_list.matrix[2][1]
_pdbx_struct_oper_list.matrix[2][2]
_pdbx_struct_oper_list.matrix[2][3]
_pdbx_struct_oper_list.vector[2]
_pdbx_struct_oper_list.matrix[3][1]
_pdbx_struct_oper_list.matrix[3][2]
_pdbx_struct_oper_list.matrix[3][3]
_pdbx_struct_oper_list.vector[3]
"""


def operator(name, rotation=((1, 0, 0), (0, 1, 0), (0, 0, 1)), translation=(0, 0, 0)):
    return name + " " + "  ".join(" ".join(str(x) for x in (*row, t)) for row, t in zip(rotation, translation)) + "\n"


# 1 and 2 are the same identity; 3 translates by (5, 6, 7); 4 turns x into y;
# 5 moves a copy far away; 6 puts the copy's N 1.33 A from the original C.
OPERATORS = (OPERATOR_HEADER + operator("1") + operator("2") + operator("3", translation=(5, 6, 7))
             + operator("4", rotation=((0, -1, 0), (1, 0, 0), (0, 0, 1)))
             + operator("5", translation=(100, 0, 0)) + operator("6", translation=(3.53, 1.0, -0.5)))

ASSEMBLIES = """loop_
_pdbx_struct_assembly.id
_pdbx_struct_assembly.details
1 author_defined_assembly
10 ?
2 ?
3 ?
big ?
loop_
_pdbx_struct_assembly_gen.assembly_id
_pdbx_struct_assembly_gen.oper_expression
_pdbx_struct_assembly_gen.asym_id_list
1 1 A
1 2 B
10 3,4 A
2 1,5 A
3 1,6 A
big 1-60000 A,B
"""


def read(text):
    return korvalin.read(text.encode(), format="mmcif")


@pytest.fixture(scope="module")
def assembled():
    return read(ATOMS + OPERATORS + ASSEMBLIES)


@pytest.fixture(scope="module")
def plain():
    return read(ATOMS)


def test_without_assembly_categories(plain):
    assert crystal.assemblies(plain) == []
    for call in (crystal.assembly, crystal.assembly_structure, crystal.assembly_chunks):
        with pytest.raises(errors.KorvalinValueError, match="the structure declares no biological assemblies"):
            call(plain, "1")


def test_assembly_ids_order_and_unknown_id(assembled):
    assert crystal.assemblies(assembled) == ["1", "10", "2", "3", "big"]
    for call in (crystal.assembly, crystal.assembly_structure, crystal.assembly_chunks):
        with pytest.raises(errors.PolicyError) as info:
            call(assembled, "nope")
        assert info.value.code == "KORVALIN-E6002"
    with pytest.raises(TypeError):
        crystal.assembly(assembled, 1)


def test_assembly_instances_and_matrices(assembled):
    (merged,) = crystal.assembly(assembled, "1")
    assert merged.chains == ["A", "B"] and repr(merged) == "AssemblyInstance(chains=A,B)"
    assert merged.matrix == [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]
    shifted, turned = crystal.assembly(assembled, "10")
    assert shifted.matrix[12:15] == [5.0, 6.0, 7.0] and shifted.matrix[15] == 1.0
    assert turned.matrix[4] == -1.0 and turned.matrix[1] == 1.0
    assert turned.chains == ["A"]


def test_instance_limit_is_refused_before_anything_is_built(assembled):
    for call in (crystal.assembly, crystal.assembly_structure, crystal.assembly_chunks):
        with pytest.raises(errors.PolicyError) as info:
            call(assembled, "big")
        assert info.value.code == "KORVALIN-E6011"


def labels_and_serials(structure):
    return [(atom.residue.chain.label, atom.serial) for atom in structure.atoms]


def test_assembly_structure_and_chunks_agree(assembled):
    whole = crystal.assembly_structure(assembled, "10")
    assert whole.atom_count == 6
    assert [c.label for c in whole.chains] == ["A", "A-2"]
    pieces = list(crystal.assembly_chunks(assembled, "10", max_atoms=0))
    assert [p.atom_count for p in pieces] == [3, 3]
    joined = [pair for piece in pieces for pair in labels_and_serials(piece)]
    assert joined == labels_and_serials(whole)
    stream = crystal.assembly_chunks(assembled, "10")
    assert iter(stream) is stream
    assert next(stream).atom_count == 6
    with pytest.raises(StopIteration):
        next(stream)
    with pytest.raises(StopIteration):
        next(stream)
    with pytest.raises(OverflowError):
        crystal.assembly_chunks(assembled, "10", max_atoms=-1)


def test_covalent_links_between_copies(assembled, plain):
    assert crystal.assembly_covalent_links(assembled, "2") == []
    links = crystal.assembly_covalent_links(assembled, "3")
    assert links, "the shifted copy's N lies 1.33 A from the original C"
    for link in links:
        assert link.first_instance < link.second_instance and link.order == "single"
    assert (links[0].first_atom, links[0].second_atom) == (2, 0)
    with pytest.raises(errors.PolicyError) as info:
        crystal.assembly_covalent_links(plain, "1")
    assert info.value.code == "KORVALIN-E6002"
    with pytest.raises(errors.PolicyError) as info:
        crystal.assembly_covalent_links(assembled, "3", model=1)
    assert info.value.code == "KORVALIN-E6003"
    with pytest.raises(TypeError):
        crystal.assembly_covalent_links(assembled, "3", context="fast")


NCS_ATOMS = "data_NCS\n" + ATOM_SITE + """ATOM 1 C CA . GLY A 1 1 ? 0.000 0.000 0.000 1.00 10.00 1 A 1
ATOM 2 C CA . ALA A 1 2 ? 3.800 0.000 0.000 1.00 10.00 2 A 1
ATOM 3 C CA . SER A 1 3 ? 3.800 3.800 0.000 1.00 10.00 3 A 1
ATOM 4 C CA . GLY C 1 1 ? 10.000 0.000 0.000 1.00 10.00 1 C 1
ATOM 5 C CA . ALA C 1 2 ? 13.800 0.000 0.000 1.00 10.00 2 C 1
ATOM 6 C CA . SER C 1 3 ? 13.800 3.800 0.000 1.00 10.00 3 C 1
#
"""

NCS_OPERATORS = """loop_
_struct_ncs_oper.id
_struct_ncs_oper.code
_struct_ncs_oper.details
_struct_ncs_oper.matrix[1][1]
_struct_ncs_oper.matrix[1][2]
_struct_ncs_oper.matrix[1][3]
_struct_ncs_oper.matrix[2][1]
_struct_ncs_oper.matrix[2][2]
_struct_ncs_oper.matrix[2][3]
_struct_ncs_oper.matrix[3][1]
_struct_ncs_oper.matrix[3][2]
_struct_ncs_oper.matrix[3][3]
_struct_ncs_oper.vector[1]
_struct_ncs_oper.vector[2]
_struct_ncs_oper.vector[3]
1 given ? 1 0 0 0 1 0 0 0 1 0 0 0
10 generate 'far copy' 1 0 0 0 1 0 0 0 1 0 0 50
2 given ? 1 0 0 0 1 0 0 0 1 10.3 0 0
"""

NCS_DOMAINS = """loop_
_struct_ncs_dom.id
_struct_ncs_dom.pdbx_ens_id
_struct_ncs_dom.details
1 1 ?
2 1 ?
loop_
_struct_ncs_dom_lim.dom_id
_struct_ncs_dom_lim.pdbx_ens_id
_struct_ncs_dom_lim.pdbx_component_id
_struct_ncs_dom_lim.beg_label_asym_id
_struct_ncs_dom_lim.beg_label_comp_id
_struct_ncs_dom_lim.beg_label_seq_id
_struct_ncs_dom_lim.beg_auth_asym_id
_struct_ncs_dom_lim.beg_auth_seq_id
_struct_ncs_dom_lim.end_label_asym_id
_struct_ncs_dom_lim.end_label_comp_id
_struct_ncs_dom_lim.end_label_seq_id
_struct_ncs_dom_lim.end_auth_asym_id
_struct_ncs_dom_lim.end_auth_seq_id
1 1 1 A GLY 1 A 1 A SER 3 A 3
2 1 1 C GLY 1 C 1 C SER 3 C 3
loop_
_struct_ncs_ens_gen.ens_id
_struct_ncs_ens_gen.dom_id_1
_struct_ncs_ens_gen.dom_id_2
_struct_ncs_ens_gen.oper_id
1 1 2 2
"""


def test_without_ncs_records(plain):
    assert crystal.ncs_operators(plain) == [] and crystal.ncs_chain_pairs(plain) == []
    same = crystal.ncs_structure(plain)
    assert same.atom_count == plain.atom_count


def test_ncs_operators_and_expansion():
    s = read(NCS_ATOMS + NCS_OPERATORS)
    ops = crystal.ncs_operators(s)
    # By number, not as text ("10" after "2").
    assert [o.id for o in ops] == ["1", "2", "10"]
    first = ops[0]
    assert repr(first) == 'NcsOperator(id="1", code="given")'
    assert first.details is None and ops[2].details == "far copy" and ops[2].code == "generate"
    assert first.rotation.shape == (3, 3) and first.rotation.dtype == np.float64
    assert np.array_equal(first.rotation, np.eye(3)) and ops[1].translation.tolist() == [10.3, 0.0, 0.0]
    assert crystal.ncs_structure(s).atom_count == 2 * s.atom_count


def test_ncs_chain_pairs_by_geometry():
    s = read(NCS_ATOMS + NCS_OPERATORS)
    pairs = crystal.ncs_chain_pairs(s)
    moved = [p for p in pairs if p.operator == "2"]
    assert [(p.source, p.target) for p in moved] == [("A", "C")]
    (pair,) = moved
    assert pair.declared is False and pair.atoms == 3 and pair.rmsd == pytest.approx(0.3, abs=1e-5)
    assert repr(pair) == 'NcsChainPair(operator="2", source="A", target="C")'
    assert all(p.operator != "10" for p in pairs)
    assert [p for p in crystal.ncs_chain_pairs(s, max_rmsd=0.1) if p.operator == "2"] == []
    assert any(p.operator == "10" for p in crystal.ncs_chain_pairs(s, max_rmsd=100.0, include_generate=True))
    with pytest.raises(errors.PolicyError) as info:
        crystal.ncs_chain_pairs(s, pair_limit=0)
    assert info.value.code == "KORVALIN-E6015"
    with pytest.raises(TypeError):
        crystal.ncs_chain_pairs(s, include_generate=1)


def test_declared_ncs_pairs_ignore_max_rmsd():
    s = read(NCS_ATOMS + NCS_OPERATORS + NCS_DOMAINS)
    for limit in (2.0, 0.0, -1.0):
        (pair,) = crystal.ncs_chain_pairs(s, max_rmsd=limit)
        assert (pair.operator, pair.source, pair.target, pair.declared) == ("2", "A", "C", True)
        assert pair.rmsd == pytest.approx(0.3, abs=1e-5)


# NCS domains as refinement programs write them: residues given by author
# chain and number only, one limit row per component. The author chains X and
# Y are the label chains A and C.
AUTHOR_NCS_ATOMS = NCS_ATOMS.replace(" 1 A 1\n", " 1 X 1\n").replace(" 2 A 1\n", " 2 X 1\n").replace(
    " 3 A 1\n", " 3 X 1\n").replace(" 1 C 1\n", " 1 Y 1\n").replace(" 2 C 1\n", " 2 Y 1\n").replace(
    " 3 C 1\n", " 3 Y 1\n")

AUTHOR_NCS_DOMAINS = NCS_DOMAINS.replace("1 1 1 A GLY 1 A 1 A SER 3 A 3\n2 1 1 C GLY 1 C 1 C SER 3 C 3\n", """\
1 1 1 ? ? ? X 1 ? ? ? X 1
1 1 2 ? ? ? X 2 ? ? ? X 3
2 1 1 ? ? ? Y 1 ? ? ? Y 1
2 1 2 ? ? ? Y 2 ? ? ? Y 3
""")


def test_ncs_domains_by_author_identifiers():
    assert "GLY" not in AUTHOR_NCS_DOMAINS and " X 1\n" in AUTHOR_NCS_ATOMS
    s, findings = korvalin.read_with_diagnostics(
        (AUTHOR_NCS_ATOMS + NCS_OPERATORS + AUTHOR_NCS_DOMAINS).encode(), format="mmcif")
    assert [f.code for f in findings if f.code.startswith("KORVALIN-E6")] == []
    (pair,) = crystal.ncs_chain_pairs(s)
    assert (pair.operator, pair.source, pair.target, pair.declared, pair.atoms) == ("2", "A", "C", True, 3)
    assert pair.rmsd == pytest.approx(0.3, abs=1e-5)


# A limit row naming its residues by neither label nor author identifiers,
# and an operator row whose matrix is not a number.
UNLOWERABLE = {
    "ncs": NCS_OPERATORS + AUTHOR_NCS_DOMAINS.replace("1 1 1 ? ? ? X 1 ? ? ? X 1", "1 1 1 ? ? ? ? 1 ? ? ? ? 1"),
    "assembly": OPERATOR_HEADER + operator("1").replace("1 0 0 0", "x 0 0 0", 1) + ASSEMBLIES,
}


@pytest.mark.parametrize("kind", sorted(UNLOWERABLE))
def test_metadata_that_cannot_be_lowered_keeps_the_atoms(kind):
    text = (AUTHOR_NCS_ATOMS + UNLOWERABLE[kind]).encode()
    s, findings = korvalin.read_with_diagnostics(text, format="mmcif")
    assert s.atom_count == 6
    assert crystal.ncs_operators(s) == [] and crystal.assemblies(s) == []
    code = "KORVALIN-E6014" if kind == "ncs" else "KORVALIN-E6012"
    assert [f.severity for f in findings if f.code == code] == ["warning"]
    with pytest.raises(errors.PolicyError) as info:
        korvalin.read(text, format="mmcif", options=korvalin.ReadOptions(mode="strict"))
    assert info.value.code == code


# One entry as mmCIF and as PDBML writes it: PDBML names the bracketed items
# without brackets (matrix11, vector1) and the row key as an attribute.
ENTRY = {
    "atom_site": (("group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
                   "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "auth_seq_id",
                   "auth_asym_id", "pdbx_PDB_model_num"),
                  [("ATOM", "1", "N", "N", "GLY", "A", "1", "1", "1.1", "0.5", "-0.25", "1", "A", "1"),
                   ("ATOM", "2", "C", "CA", "GLY", "A", "1", "1", "2.2", "1.0", "-0.5", "1", "A", "1"),
                   ("HETATM", "3", "O", "O", "HOH", "B", "2", "?", "9.0", "9.0", "9.0", "1", "B", "1")]),
    "pdbx_struct_assembly": (("id", "details"), [("1", "author_defined_assembly")]),
    "pdbx_struct_assembly_gen": (("assembly_id", "oper_expression", "asym_id_list"), [("1", "(1,2)", "A,B")]),
    "pdbx_struct_oper_list": (
        ("id", "type", "matrix[1][1]", "matrix[1][2]", "matrix[1][3]", "vector[1]", "matrix[2][1]", "matrix[2][2]",
         "matrix[2][3]", "vector[2]", "matrix[3][1]", "matrix[3][2]", "matrix[3][3]", "vector[3]"),
        [("1", "identity_operation", "1", "0", "0", "0", "0", "1", "0", "0", "0", "0", "1", "0"),
         ("2", "crystal_symmetry_operation", "0", "-1", "0", "5", "1", "0", "0", "6", "0", "0", "1", "7")]),
}


def entry_as_mmcif(entry):
    out = ["data_PML"]
    for category, (items, rows) in entry.items():
        out += ["loop_"] + [f"_{category}.{item}" for item in items] + [" ".join(row) for row in rows] + ["#"]
    return "\n".join(out) + "\n"


def entry_as_pdbml(entry):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<PDBx:datablock datablockName="PML" xmlns:PDBx="http://pdbml.pdb.org/schema/pdbx-v50.xsd" '
           'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">']
    for category, (items, rows) in entry.items():
        out.append(f"<PDBx:{category}Category>")
        for row in rows:
            key, *rest = zip(items, row)
            out.append(f'<PDBx:{category} {key[0]}="{key[1]}">')
            for item, value in rest:
                name = item.replace("[", "").replace("]", "")
                out.append(f'<PDBx:{name} xsi:nil="true" />' if value == "?" else f"<PDBx:{name}>{value}</PDBx:{name}>")
            out.append(f"</PDBx:{category}>")
        out.append(f"</PDBx:{category}Category>")
    out.append("</PDBx:datablock>")
    return "\n".join(out) + "\n"


def test_pdbml_assemblies_equal_the_mmcif_ones():
    cif = korvalin.read(entry_as_mmcif(ENTRY).encode(), format="mmcif")
    xml = korvalin.read(entry_as_pdbml(ENTRY).encode(), format="pdbml")
    assert crystal.assemblies(xml) == crystal.assemblies(cif) == ["1"]
    instances = [(i.chains, i.matrix) for i in crystal.assembly(xml, "1")]
    assert instances == [(i.chains, i.matrix) for i in crystal.assembly(cif, "1")]
    assert len(instances) == 2 and instances[1][1][12:15] == [5.0, 6.0, 7.0]
    built, expected = crystal.assembly_structure(xml, "1"), crystal.assembly_structure(cif, "1")
    assert built.atom_count == expected.atom_count == 6
    assert np.array_equal(built.coordinates, expected.coordinates)


def test_copies_keep_every_value_and_its_state():
    # Chains A (200 atoms) and C copied once under one operator, B left out:
    # occupancies and B factors given or not, in whole stretches of 64 atoms
    # and in mixed ones, come out as the source has them.
    lines = []
    for n in range(1, 231):
        occupancy = "0.50" if n <= 64 else "?" if n <= 128 else "." if n <= 192 else "?" if n % 3 else "0.25"
        b_factor = "?" if n % 5 == 0 else f"{n % 30}.0"
        chain = "A" if n <= 200 else "C"
        lines.append(f"ATOM {n} C CA . GLY {chain} 1 {n} ? {n}.0 0.5 -0.25 {occupancy} {b_factor} {n} {chain} 1")
    lines.append("HETATM 231 O O . HOH B 2 . ? 9 9 9 1.00 10.00 1 B 1")
    assemblies = ("loop_\n_pdbx_struct_assembly.id\n_pdbx_struct_assembly.details\n1 ?\n"
                  "loop_\n_pdbx_struct_assembly_gen.assembly_id\n_pdbx_struct_assembly_gen.oper_expression\n"
                  "_pdbx_struct_assembly_gen.asym_id_list\n1 1 A,C\n")
    source = read("data_STATES\n" + ATOM_SITE + "\n".join(lines) + "\n#\n" + OPERATORS + assemblies)
    copy = crystal.assembly_structure(source, "1")

    def atom_rows(structure):
        return [line for line in korvalin.formats.to_mmcif(structure).splitlines() if line.startswith("ATOM")]

    assert copy.atom_count == 230
    assert atom_rows(copy) == atom_rows(source)


# An ion and two waters with label chains of their own in author chain A.
AUTHOR_CHAIN_A = "data_AUTH\n" + ATOM_SITE + """ATOM   1 N N  . GLY A 1 1 ? 1.100 0.500 -0.250 1.00 10.00 1 A 1
ATOM   2 C CA . GLY A 1 1 ? 2.200 1.000 -0.500 1.00 10.00 1 A 1
HETATM 3 NA NA . NA B 2 . ? 5.000 5.000 5.000 1.00 10.00 101 A 1
HETATM 4 O O . HOH C 3 . ? 9.000 9.000 9.000 1.00 10.00 201 A 1
HETATM 5 O O . HOH C 3 . ? 9.000 7.000 9.000 1.00 10.00 202 A 1
#
""" + OPERATOR_HEADER + operator("1") + operator("2", translation=(50, 0, 0)) + """loop_
_pdbx_struct_assembly.id
_pdbx_struct_assembly.details
1 author_defined_assembly
2 ?
loop_
_pdbx_struct_assembly_gen.assembly_id
_pdbx_struct_assembly_gen.oper_expression
_pdbx_struct_assembly_gen.asym_id_list
1 1 A,B,C
2 1,2 A,B,C
"""


def test_assembly_copies_keep_the_author_chain_of_ligands_and_waters():
    entry = read(AUTHOR_CHAIN_A)
    one = crystal.assembly_structure(entry, "1")
    two = crystal.assembly_structure(entry, "2")
    assert [(c.label, c.auth_label) for c in one.chains] == [("A", "A"), ("B", "A"), ("C", "A")]
    # A later copy's author chain takes the suffix of its labels.
    assert [(c.label, c.auth_label) for c in two.chains] == [
        ("A", "A"), ("B", "A"), ("C", "A"), ("A-2", "A-2"), ("B-2", "A-2"), ("C-2", "A-2")]
    counts = [len(s.select("chain auth:A")) for s in (entry, one, two)]
    assert counts == [5, 5, 5] and len(two.select("chain auth:A-2")) == 5
    # mmCIF output writes the author chains so.
    back = read(korvalin.formats.to_mmcif(two))
    assert [c.auth_label for c in back.chains] == [c.auth_label for c in two.chains]


def test_an_assembly_past_the_instance_limit_stays_listed_and_names_the_option():
    # 2 x 50001 identity combinations: more than the read's 100000.
    many = "(1,2)(" + ",".join(["1"] * 50001) + ")"
    text = ATOMS + OPERATORS + ASSEMBLIES.replace("big ?\n", "big ?\nhuge ?\n") + f"huge '{many}' A\n"
    structure, findings = korvalin.read_with_diagnostics(text.encode(), format="mmcif")
    assert crystal.assemblies(structure) == ["1", "10", "2", "3", "big", "huge"]
    assert not any(f.code == "KORVALIN-E6011" for f in findings)
    for call in (crystal.assembly, crystal.assembly_structure, crystal.assembly_chunks):
        with pytest.raises(errors.PolicyError) as info:
            call(structure, "huge")
        finding = info.value.findings[0]
        assert (finding.code, finding.message) == (
            "KORVALIN-E6011", 'an operator expression of assembly "huge" places more chain copies than '
            "max_instances = 100000; max_instances raises the limit")
        assert finding.context == {"assembly": "huge", "limit": "100000", "expression": many,
                                   "option": "max_instances"}
    (placed,) = crystal.assembly(structure, "huge", max_instances=200000)
    assert len(placed.chains) == 100002
    # An assembly whose copies pass the limit names it too, and builds under a larger one.
    with pytest.raises(errors.PolicyError) as info:
        crystal.assembly(structure, "big")
    assert info.value.findings[0].message == (
        'assembly "big" places 120000 chain copies, more than max_instances = 100000; max_instances raises the limit')
    with pytest.raises(errors.PolicyError, match="places 120000 chain copies, more than max_instances = 7;"):
        crystal.assembly_structure(structure, "big", max_instances=7)
    with pytest.raises(errors.PolicyError) as info:
        crystal.assembly(structure, "big", max_instances=120000)
    assert info.value.code == "KORVALIN-E6013"
