import functools
import re
import warnings

import pytest

import korvalin
from korvalin import errors, _testing
from korvalin import sel
from forked import forked_exit_code
from structure_text import backbone_chain, read_atoms

import printed

Query = korvalin.Query
NAME_RULE = "a query name is a letter or underscore followed by letters, digits or underscores"


# --- Query ------------------------------------------------------------------

def test_query_operators_write_their_sources():
    q = Query("water")
    assert q.source == "water"
    assert (~q).source == "not (water)"
    assert (q | Query("ion")).source == "(water) or (ion)"
    assert (q & Query("protein")).source == "(water) and (protein)"
    assert q.source == "water"  # the operands are copied, never changed
    assert re.fullmatch(r"query-fnv1a64:[0-9a-f]{16}", q.fingerprint)
    # The fingerprint follows the tree, not the spelling.
    assert Query("water").fingerprint == Query("  water ").fingerprint != Query("protein").fingerprint


@pytest.mark.parametrize("other", ["protein", 1, None])
def test_query_combines_only_with_queries(other):
    q = Query("protein")
    with pytest.raises(TypeError):
        q & other
    with pytest.raises(TypeError):
        q | other


def test_query_references_are_sorted_and_distinct():
    assert Query("$b or $a and $b").references == ["a", "b"]
    assert Query("protein").references == []


def test_query_that_does_not_compile_raises_query_error_with_the_rendering():
    with pytest.raises(errors.QueryError) as info:
        Query("name CA and")
    assert info.value.code.startswith("KORVALIN-E")
    message = str(info.value)
    assert message.startswith("error[KORVALIN-E") and "name CA and" in message
    assert len(info.value.findings) == 1


def test_query_source_must_be_text():
    with pytest.raises(TypeError) as info:
        Query(5)
    assert info.value.__notes__ == ["while processing 'source'"]


def test_findings_error_messages():
    empty = _testing.findings_error([])
    assert type(empty) is errors.KorvalinError and str(empty) == "no findings"
    three = [(4001, False, "first", None, [], None), (1001, False, "second", None, [], None),
             (7101, True, "third", None, [], None)]
    e = _testing.findings_error(three)
    assert type(e) is errors.ConversionError
    assert printed.message(e) == "error[KORVALIN-E4001]: first (and 2 more)"
    assert len(e.findings) == 3


# --- sel builders ------------------------------------------------------------

BUILDERS = [
    "all", "none", "protein", "backbone", "sidechain", "nucleic", "nucleic_backbone", "nucleic_base",
    "nucleic_sugar", "water", "ions", "lipids", "glycans", "hetero", "hydrogen", "polar_hydrogen",
    "nonpolar_hydrogen", "heavy", "polymer", "ligands", "aromatic", "helix", "strand", "sheet",
    "alpha_helix", "helix_310", "pi_helix", "polyproline", "bridge", "turn", "bend", "coil",
    "chain", "residue", "atom", "within", "residues_within",
]


def test_sel_lists_exactly_the_37_builders_in_order():
    names = [name for name, value in vars(sel).items() if callable(value)]
    assert names == BUILDERS and len(names) == 37


@pytest.mark.parametrize("builder, source", [
    (sel.all, "all"), (sel.none, "none"), (sel.ions, "ion"), (sel.glycans, "saccharide"),
    (sel.lipids, "lipid"), (sel.ligands, "ligand"), (sel.nucleic_base, "nucleicbase"),
    (sel.nucleic_backbone, "nucleicbackbone"), (sel.polar_hydrogen, "polar_hydrogen"),
    (sel.helix_310, "helix_310"), (sel.coil, "coil"),
])
def test_named_builders(builder, source):
    q = builder()
    assert q.source == source
    assert q.fingerprint == Query(source).fingerprint


def test_column_and_distance_builders():
    assert sel.chain("A").source == 'chain "A"'
    assert sel.atom("CA").source == 'name "CA"'
    assert sel.residue('A"B\\').source == 'resname "A\\"B\\\\"'
    assert sel.within(5, sel.water()).source == "within 5 of (water)"
    assert sel.within(4.5, sel.protein()).source == "within 4.5 of (protein)"
    assert sel.within(0.1, sel.protein()).source == "within 0.1 of (protein)"
    assert sel.residues_within(3, sel.ligands()).source == "byres (within 3 of (ligand))"
    assert sel.within(5, Query("water")).fingerprint == Query("within 5 of water").fingerprint


def test_builders_make_new_objects():
    assert sel.protein() is not sel.protein()
    assert sel.protein().fingerprint == sel.protein().fingerprint


@pytest.mark.parametrize("call, argument", [
    (lambda: sel.within("5", sel.water()), "radius"),
    (lambda: sel.within(5, "water"), "target"),
    (lambda: sel.residues_within(None, sel.water()), "radius"),
    (lambda: sel.chain(1), "value"),
])
def test_builder_argument_errors(call, argument):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{argument}'"]


# --- QueryAliases -----------------------------------------------------------

def test_define_returns_the_replaced_definition():
    aliases = korvalin.QueryAliases()
    assert aliases.define("site", Query("resname HIS")) is None
    first = aliases.define("site", Query("resname CYS"))
    assert first.source == "resname HIS" and len(aliases) == 1
    assert aliases.get("site").source == "resname CYS"
    assert aliases.get("other") is None and aliases.remove("other") is None
    assert aliases.remove("site").source == "resname CYS" and "site" not in aliases


@pytest.mark.parametrize("name", ["1a", "", "a-b", "né"])
def test_define_refuses_names_outside_the_rule(name):
    aliases = korvalin.QueryAliases()
    with pytest.raises(errors.ConversionError) as info:
        aliases.define(name, Query("water"))
    # The refused name is shown under the rule (an empty name has nothing to show).
    shown = f"\n  = name: {name}" if name else ""
    assert printed.message(info.value) == f"error[KORVALIN-E4001]: {NAME_RULE}" + shown
    assert info.value.findings[0].context == {"name": name}
    assert len(aliases) == 0


def test_names_in_byte_order_and_membership():
    aliases = korvalin.QueryAliases()
    for name in ("b", "a", "B", "_"):
        aliases.define(name, Query("water"))
    assert aliases.names == ["B", "_", "a", "b"]
    assert "_" in aliases and "c" not in aliases
    with pytest.raises(TypeError):
        5 in aliases


def test_resolve_substitutes_and_reports_undefined_and_cyclic_names():
    aliases = korvalin.QueryAliases()
    aliases.define("site", Query("resname HIS and $core"))  # refers to a name not yet defined
    q = Query("$site or water")
    with pytest.raises(errors.ConversionError):
        aliases.resolve(q)
    aliases.define("core", Query("name CA"))
    resolved = aliases.resolve(q)
    assert resolved.references == [] and q.source == "$site or water"
    aliases.define("a", Query("$b"))
    aliases.define("b", Query("$a"))
    with pytest.raises(errors.ConversionError) as info:
        aliases.resolve(Query("$a"))
    assert "KORVALIN-E4006" in str(info.value)


# --- complete ---------------------------------------------------------------

def test_complete_offers_aliases_and_structure_values():
    aliases = korvalin.QueryAliases()
    aliases.define("site", Query("water"))
    start, end, items = korvalin.query.complete("$s", 2, aliases)
    assert end == 2 and ("site", "alias") in items
    s = read_atoms(backbone_chain(["ALA", "GLY"], chain="Q"))
    _, _, chains = korvalin.query.complete("chain ", 6, structure=s)
    assert ("Q", "value") in chains
    _, _, names = korvalin.query.complete("resname ", 8, None, s)
    assert [t for t, kind in names if kind == "value"] == ["ALA", "GLY"]
    _, _, atoms = korvalin.query.complete(source="name ", cursor=5, structure=s)
    assert ("CA", "value") in atoms


@pytest.mark.parametrize("source, cursor, start", [("é", 1, 0), ("aé", 2, 1), ("", 3, 0), ("ab", 9, 1)])
def test_complete_off_a_character_boundary_gives_nothing(source, cursor, start):
    assert korvalin.query.complete(source, cursor) == (start, start, [])


def test_complete_argument_errors():
    with pytest.raises(OverflowError) as info:
        korvalin.query.complete("a", -1)
    assert info.value.__notes__ == ["while processing 'cursor'"]
    with pytest.raises(TypeError) as info:
        korvalin.query.complete("a", 1, aliases="x")
    assert info.value.__notes__ == ["while processing 'aliases'"]


# --- Nesting limit -----------------------------------------------------------

DEEP = 2000  # far past the limit of 256, and deep enough to overflow a worker's stack unchecked


@pytest.mark.parametrize("make", [
    lambda: "within 1 of " * DEEP + "name CA",
    lambda: "same residue as " * DEEP + "name CA",
    lambda: "not " * DEEP + "name CA",
    lambda: "byres " * DEEP + "name CA",
    lambda: "name CA and (" * DEEP + "water" + ")" * DEEP,
    lambda: functools.reduce(lambda q, _: ~q, range(DEEP), Query("name CA")),
    lambda: functools.reduce(lambda q, _: sel.within(1.0, q), range(DEEP), Query("name CA")),
], ids=["within", "same", "not", "byres", "parentheses", "inverted", "sel.within"])
def test_selections_nested_past_the_limit_are_refused(make):
    # In a child: were the limit missed, the evaluation would crash the process.
    s = read_atoms(backbone_chain(["ALA", "GLY"]))

    def step():
        try:
            s.select(make())
        except errors.QueryError as e:
            depth = DEEP + 1
            expected = "the selection nests %d levels deep, past the limit of 256" % depth
            return 0 if e.code == "KORVALIN-E4001" and expected in str(e) else 3
        return 1

    assert forked_exit_code(step) == 0


def test_selections_at_the_nesting_limit_are_evaluated():
    s = read_atoms(backbone_chain(["ALA", "GLY"]))
    ca = s.select("name CA").indices.tolist()
    assert s.select("within 0.5 of " * 255 + "name CA").indices.tolist() == ca
    assert s.select("not " * 254 + "name CA").indices.tolist() == ca
    assert s.select("same residue as " * 255 + "name CA").indices.tolist() == list(range(8))


def atom_site(auth):
    """Two residues of chain A (ALA 1, GLY 2), with or without the author items.

    The author items, when written, name chain X, residues 11 and 12, and
    ALA as SER, so that every author column differs from its label.
    """
    items = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
             "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z"]
    if auth:
        items += ["auth_atom_id", "auth_comp_id", "auth_asym_id", "auth_seq_id"]
    rows = []
    atoms = [("N", "N", "ALA", 1, 0.0), ("CA", "C", "ALA", 1, 1.4),
             ("N", "N", "GLY", 2, 3.0), ("CA", "C", "GLY", 2, 4.0)]
    for serial, (atom, element, comp, seq, x) in enumerate(atoms):
        row = ["ATOM", str(serial + 1), element, atom, comp, "A", "1", str(seq), str(x), "0.0", "0.0"]
        if auth:
            row += [atom, "SER" if comp == "ALA" else comp, "X", str(seq + 10)]
        rows.append(" ".join(row))
    text = "data_x\nloop_\n" + "".join(f"_atom_site.{item}\n" for item in items) + "\n".join(rows) + "\n"
    return korvalin.read(text.encode(), format="mmcif")


@pytest.mark.parametrize("auth, query, expected", [
    # Without author items every author-side column reads the label, as `name` does.
    (False, "resname ALA", [0, 1]),
    (False, "auth_resname GLY", [2, 3]),
    (False, "chain A", [0, 1, 2, 3]),
    (False, "auth_chain A", [0, 1, 2, 3]),
    (False, "resid 2", [2, 3]),
    (False, "auth_resid 1", [0, 1]),
    (False, "same resname as index 2", [2, 3]),
    # With them, the author values hold and the labels stay reachable.
    (True, "resname ALA", []),
    (True, "resname SER", [0, 1]),
    (True, "chain X", [0, 1, 2, 3]),
    (True, "chain A", []),
    (True, "resid 12", [2, 3]),
    (True, "label_resname ALA", [0, 1]),
    (True, "label_resid 2", [2, 3]),
])
def test_author_columns_fall_back_to_the_label_only_where_the_file_has_none(auth, query, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", errors.QueryWarning)
        assert atom_site(auth).select(query).indices.tolist() == expected
