import contextlib
import io
import json
import pathlib
import textwrap

import numpy as np
import pytest

from korvalin import _native

SS = _native.SecondaryStructure
SRC = _native.SecondarySource

STRUCTURE = [
    ("Unknown", 0, False, False, False), ("Coil", 1, False, False, False),
    ("AlphaHelix", 2, True, False, False), ("Strand", 3, False, True, True),
    ("Turn", 4, False, False, False), ("ThreeTenHelix", 5, True, False, False),
    ("PiHelix", 6, True, False, False), ("OtherHelix", 7, True, False, False),
    ("BetaBridge", 8, False, False, True), ("Bend", 9, False, False, False),
    ("PolyProline", 10, True, False, False),
]
SOURCE = [("Unassigned", 0), ("File", 1), ("Dssp", 2), ("CaOnly", 3)]


def siphash(c_rounds, d_rounds, key, message):
    """Reference SipHash-c-d over bytes (independent of the native code)."""
    mask = (1 << 64) - 1
    rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & mask
    k0 = int.from_bytes(key[:8], "little")
    k1 = int.from_bytes(key[8:], "little")
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & mask
        v[1] = rotl(v[1], 13) ^ v[0]
        v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask
        v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask
        v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask
        v[1] = rotl(v[1], 17) ^ v[2]
        v[2] = rotl(v[2], 32)

    tail = len(message) % 8
    blocks = [int.from_bytes(message[i:i + 8], "little") for i in range(0, len(message) - tail, 8)]
    blocks.append(int.from_bytes(message[len(message) - tail:], "little") | ((len(message) & 0xFF) << 56))
    for m in blocks:
        v[3] ^= m
        for _ in range(c_rounds):
            rnd()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d_rounds):
        rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def expected_hash(value):
    h = siphash(1, 3, bytes(16), value.to_bytes(8, "little"))
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h


def test_reference_siphash_matches_published_vector():
    assert siphash(2, 4, bytes(range(16)), b"") == 0x726FDB47DD0E0E31


@pytest.mark.parametrize("name, value, helix, strand, sheet", STRUCTURE)
def test_structure_members(name, value, helix, strand, sheet):
    member = getattr(SS, name)
    assert int(member) == value
    assert member == value and not (member != value)
    assert repr(member) == f"SecondaryStructure.{name}"
    assert (member.is_helix(), member.is_strand(), member.is_sheet_like()) == (helix, strand, sheet)
    assert hash(member) == expected_hash(value)
    assert getattr(SS, name) is member


@pytest.mark.parametrize("name, value", SOURCE)
def test_source_members(name, value):
    member = getattr(SRC, name)
    assert int(member) == value and member == value
    assert repr(member) == f"SecondarySource.{name}"
    assert hash(member) == expected_hash(value)


def test_comparison_rules():
    assert int(SS.Strand) == 3 and int(SS.ThreeTenHelix) == 5
    assert SS.Strand == SS.Strand and SS.Strand != SS.Coil
    assert SS.Strand != SRC.CaOnly and not (SS.Strand == SRC.CaOnly)
    assert hash(SS.Strand) == hash(SRC.CaOnly)
    assert SS.Strand != "Strand" and SS.Strand != 3.0
    with pytest.raises(TypeError):
        SS.Coil < SS.Strand
    with pytest.raises(TypeError):
        SS()
    assert len({SS.Strand, SS.Strand, SS.Coil}) == 2


# --- dssp -------------------------------------------------------------------

from structure_text import backbone_chain, mda_file, read_atoms  # noqa: E402

import korvalin  # noqa: E402
from korvalin import errors  # noqa: E402


def test_dssp_table_of_residues_and_kinds_without_touching_the_input():
    s = read_atoms(backbone_chain(["ALA", "GLY", "SER"]) + [("O", "HOH", "B", 1, (30.0, 0.0, 0.0), "O")],
                   options=korvalin.ReadOptions(perceive=False))
    before = s.annotations.names
    table = korvalin.analysis.dssp(s)
    assert table.names == ["residue", "kind"] and table.applied == {}
    residue, kind = table["residue"], table["kind"]
    assert residue.dtype == np.uint32 and kind.dtype == np.uint32
    assert residue.tolist() == list(range(s.residue_count))
    assert len(kind) == s.residue_count and all(0 <= k <= 10 for k in kind)
    assert kind[3] == int(korvalin.SecondaryStructure.Unknown)  # water has no backbone
    assert "polymer_atom_role" not in s.annotations.names and s.annotations.names == before


def test_dssp_agrees_with_the_reader_on_a_real_protein():
    path = mda_file("adk_open.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    s = korvalin.read(path)
    kinds = korvalin.analysis.dssp(s)["kind"]
    stored = s._korvalin_secondary_structure()
    sources = s.secondary_source
    compared = [r for r in range(s.residue_count) if sources[r] == korvalin.SecondarySource.Dssp]
    assert len(compared) > 100
    helix = int(korvalin.SecondaryStructure.AlphaHelix)
    assert sum(1 for r in compared if kinds[r] == helix) > 50
    # Names and roles find the same backbones; only the proline test differs.
    same = sum(1 for r in compared if kinds[r] == stored[r])
    assert same >= len(compared) - 5


def test_dssp_reports_a_residue_with_two_alpha_carbons():
    atoms = backbone_chain(["ALA"] * 13)
    atoms.insert(12 * 4 + 2, ("CA", "ALA", "A", 13, (12 * 3.8 + 1.46, 0.5, 0.0), "C"))
    s = read_atoms(atoms)
    with pytest.raises(errors.KorvalinValueError) as info:
        korvalin.analysis.dssp(s)
    assert str(info.value) == ("residue A 13 ALA has 2 atoms for backbone role CA (CA, CA) and no alternate location "
                               "they share; resolve the conformers first (a policy's altloc decision, or "
                               "Structure.resolve_altlocs)")


def test_dssp_refuses_anything_but_a_structure():
    s = read_atoms(backbone_chain(["ALA"]))
    with pytest.raises(TypeError) as info:
        korvalin.analysis.dssp(s.atoms)
    assert "while processing 'structure'" in getattr(info.value, "__notes__", [])


# --- dssp against mkdssp (tools/generate_dssp_fixtures.py) ---------------------

CHEM_DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "chem"
MKDSSP = json.loads((CHEM_DATA / "dssp_mkdssp.json").read_text())
LETTERS = "  HETGI BSP"  # the DSSP letter of each kind code


def dssp_letters(structure):
    table = korvalin.analysis.dssp(structure)
    out = {}
    for r, k in zip(table["residue"], table["kind"]):
        residue = structure.residues[int(r)]
        out[(residue.chain.auth_label or residue.chain.label, residue.auth_number)] = LETTERS[k]
    return out


@pytest.mark.parametrize("perceive", [True, False], ids=["roles-from-reading", "roles-from-names"])
@pytest.mark.parametrize(
    "name",
    [
        "dssp_turn_pair.pdb",
        "dssp_modified_helix.pdb",
        "dssp_proline_bridge.pdb",
        "dssp_proline_bridge.pdb as ALA",
        "1hvr.pdb",
    ],
)
def test_dssp_equals_mkdssp(name, perceive):
    # The turn pair holds residues two apart by both of their bonds (no
    # bridge); the helix and 1hvr's strands run through modified residues.
    # The proline bridge needs the N-H of a proline whose ring the model cut
    # back to CB: no bridge, and the bridge once the prolines are alanines.
    file, _, renamed = name.partition(" as ")
    path = CHEM_DATA / file if (CHEM_DATA / file).exists() else mda_file(file)
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    source = path.read_text().replace(" PRO ", f" {renamed} ").encode() if renamed else path
    s = korvalin.read(source, format="pdb", options=korvalin.ReadOptions(perceive=perceive))
    got = dssp_letters(s)
    expected = {(chain, number): letter for chain, number, letter in MKDSSP[name]}
    assert {key: got[key] for key in expected} == expected


def test_dssp_docstring_examples_run():
    doc = korvalin.analysis.dssp.__doc__
    blocks = [textwrap.dedent(b) for b in doc.split("\n\n") if b.startswith("    ") and "korvalin" in b]
    assert len(blocks) == 2 and len(blocks[1].strip().splitlines()) == 2
    structure = korvalin.read(CHEM_DATA / "dssp_modified_helix.pdb")
    printed = io.StringIO()
    scope = {"korvalin": korvalin, "structure": structure}
    with contextlib.redirect_stdout(printed):
        for block in blocks:
            exec(block, scope)
    assert scope["members"][2] is korvalin.SecondaryStructure.AlphaHelix and len(scope["members"]) == 11
    assert printed.getvalue() == "".join(x[2] for x in MKDSSP["dssp_modified_helix.pdb"]) + "\n"
