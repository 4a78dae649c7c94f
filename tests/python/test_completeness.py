"""validation.completeness: known only where the file gives the chain's canonical sequence."""

import pytest

import korvalin
from korvalin import formats
from structure_text import atom_line, pdb

V = korvalin.validation
Policy = korvalin.AnalysisPolicy


def chains_text(seqres):
    """Chain A: GLY SER THR modelled as residues 2-4 (CA only); chain B: two
    alanines numbered 1-2; a lone hetero ligand in chain C. `seqres` gives
    chain A's SEQRES, ALA GLY SER THR VAL, or none."""
    lines = ["SEQRES   1 A    5  ALA GLY SER THR VAL"] if seqres else []
    for k, name in enumerate(("GLY", "SER", "THR")):
        lines.append(atom_line(k + 1, "CA", name, "A", k + 2, (3.8 * k, 0.0, 0.0), "C"))
    lines.append("TER")
    for k in range(2):
        lines.append(atom_line(k + 4, "CA", "ALA", "B", k + 1, (3.8 * k, 8.0, 0.0), "C"))
    lines.append("TER")
    lines.append(atom_line(6, "C1", "LIG", "C", 1, (0.0, -8.0, 0.0), "C", record="HETATM"))
    return pdb(lines)


def by_chain(analysis):
    return {row["chain"]: row for row in analysis.value}


def unknown_findings(analysis):
    return [w for w in analysis.warnings if "KORVALIN-W3303" in w]


def test_seqres_chain_is_known_and_a_chain_without_it_is_unknown():
    s = korvalin.read(chains_text(seqres=True), format="pdb")
    result = V.completeness(s, policy=Policy(identifiers="auth"))
    rows = by_chain(result)
    assert sorted(rows) == ["A", "B"], "the ligand chain is not a polymer"
    assert rows["A"] == {"chain": "A", "observed": 3, "canonical": 5, "missing": [(1, "ALA"), (5, "VAL")],
                         "status": "incomplete"}
    assert rows["B"] == {"chain": "B", "observed": 2, "canonical": None, "missing": None, "status": "unknown"}
    # B's two atoms could not be judged: the result says so in its status,
    # coverage and one finding that names the chain.
    assert result.status == "partial"
    assert (result.coverage.intended, result.coverage.used, result.coverage.missing) == (6, 4, 2)
    [finding] = unknown_findings(result)
    assert "polymer chain B " in finding and "completeness is unknown" in finding
    assert "partial" in repr(result)
    assert [(e.sequence, e.sequence_source) for e in s.entities] == [
        (["ALA", "GLY", "SER", "THR", "VAL"], "file"), (["ALA", "ALA"], "model"), ([], None)]

    # The missing_atoms decision sees the chain left unjudged.
    with pytest.raises(korvalin.errors.KorvalinError) as failed:
        V.completeness(s, policy=Policy(identifiers="auth", missing_atoms="fail"))
    assert "rejects 2 missing" in str(failed.value)


def test_known_chains_alone_stay_complete():
    lines = ["SEQRES   1 A    3  GLY SER THR"]
    lines += [atom_line(k + 1, "CA", name, "A", k + 1, (3.8 * k, 0.0, 0.0), "C")
              for k, name in enumerate(("GLY", "SER", "THR"))]
    result = V.completeness(korvalin.read(pdb(lines), format="pdb"))
    assert [row["status"] for row in result.value] == ["complete"]
    assert result.status == "complete" and not unknown_findings(result)
    assert result.coverage.missing == 0


@pytest.mark.parametrize("write", [
    lambda s: korvalin.read(formats.to_mmcif(s).encode(), format="mmcif"),
    lambda s: korvalin.read(formats.to_bcif(s), format="bcif"),
], ids=["mmcif", "bcif"])
def test_written_files_do_not_turn_a_built_sequence_into_a_given_one(write):
    # Writing the model's own residues as entity_poly_seq would make the
    # copy read back as "complete".
    for seqres, expected in ((True, {"A": "incomplete", "B": "unknown"}), (False, {"A": "unknown", "B": "unknown"})):
        copy = write(korvalin.read(chains_text(seqres), format="pdb"))
        rows = by_chain(V.completeness(copy, policy=Policy(identifiers="auth")))
        assert {chain: row["status"] for chain, row in rows.items()} == expected, seqres
        if seqres:
            assert rows["A"]["missing"] == [(1, "ALA"), (5, "VAL")]


def bare(text):
    """The structure of `text` without its header extensions, which an edit would invalidate."""
    editor = korvalin.read(text, format="pdb").edit()
    editor.clear_extensions()
    return editor.finish()


def test_merge_and_deletion_keep_where_each_sequence_came_from():
    with_seqres, without = bare(chains_text(seqres=True)), bare(chains_text(seqres=False))
    merged = korvalin.Structure.merge([without, with_seqres])
    assert [e.sequence_source for e in merged.entities if e.sequence] == ["model", "model", "file", "model"]
    assert [row["status"] for row in V.completeness(merged, policy=Policy(identifiers="label")).value] == [
        "unknown", "unknown", "incomplete", "unknown"]

    editor = with_seqres.edit()
    editor.delete(with_seqres.select("chain A"))
    rest = editor.finish()
    assert [(e.sequence, e.sequence_source) for e in rest.entities] == [(["ALA", "ALA"], "model"), ([], None)]
    assert [row["status"] for row in V.completeness(rest).value] == ["unknown"]


MMCIF_ATOMS = """loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.auth_asym_id
ATOM 1 C CA GLY A 1 2 0.0 0.0 0.0 A
ATOM 2 C CA SER A 1 3 3.8 0.0 0.0 A
HETATM 3 C C1 LIG B 2 . 0.0 8.0 0.0 B
"""

ENTITIES = """loop_
_entity.id
_entity.type
1 polymer
2 non-polymer
"""

ENTITY_POLY_SEQ = """loop_
_entity_poly_seq.entity_id
_entity_poly_seq.num
_entity_poly_seq.mon_id
1 1 ALA
1 2 GLY
1 3 SER
"""


@pytest.mark.parametrize("categories, expected", [
    (ENTITIES + ENTITY_POLY_SEQ, {"chain": "A", "observed": 2, "canonical": 3, "missing": [(1, "ALA")],
                                  "status": "incomplete"}),
    (ENTITIES, {"chain": "A", "observed": 2, "canonical": None, "missing": None, "status": "unknown"}),
    # No entity categories at all: two standard residues still make a polymer.
    ("", {"chain": "A", "observed": 2, "canonical": None, "missing": None, "status": "unknown"}),
], ids=["entity_poly_seq", "entity-only", "atom_site-only"])
def test_mmcif_chains_without_entity_poly_seq_are_unknown(categories, expected):
    text = "data_t\n" + categories + MMCIF_ATOMS
    result = V.completeness(korvalin.read(text.encode(), format="mmcif"), policy=Policy(identifiers="label"))
    assert result.value == [expected]
    assert (result.status == "partial") == (expected["status"] == "unknown")
    assert bool(unknown_findings(result)) == (expected["status"] == "unknown")


def test_ligands_and_waters_alone_give_no_rows():
    lines = [atom_line(1, "C1", "LIG", "A", 1, (0.0, 0.0, 0.0), "C", record="HETATM"),
             atom_line(2, "O", "HOH", "W", 1, (5.0, 0.0, 0.0), "O", record="HETATM")]
    result = V.completeness(korvalin.read(pdb(lines), format="pdb"))
    assert result.value == [] and result.status == "complete" and not unknown_findings(result)
