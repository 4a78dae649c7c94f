"""korvalin.validation: the steric clash check and its ClashTable."""

import json
import math

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, parameter, pdb

import printed

V = korvalin.validation
Policy = korvalin.AnalysisPolicy

ENTRIES = [
    "bond_length_deviations", "cis_peptides", "quality_flags", "valence", "planarity", "completeness",
    "altloc_occupancy_sums", "ligand_geometry", "b_factor_distribution", "ValidationReport",
    "protein_conformation", "geometry_z", "nucleic_conformation", "clashscore", "ClashTable", "clashes",
]


def pressed_pairs(count, apart=2.0, models=1):
    """`count` pairs of carbons, each atom a ligand of its own, `apart` angstrom
    within a pair and 20 between pairs; model m moves every pair's second atom
    0.6 m angstrom further."""
    lines = []
    for m in range(models):
        if models > 1:
            lines.append(f"MODEL     {m + 1:>4}")
        for k in range(count):
            for side in range(2):
                serial = 2 * k + side + 1
                xyz = (20.0 * k + side * (apart + 0.6 * m), 0.0, 0.0)
                lines.append(atom_line(serial, "C1", "LIG", "A", serial, xyz, "C", record="HETATM"))
        if models > 1:
            lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


def test_submodule_entries_in_order():
    names = [name for name in vars(V) if name in ENTRIES]
    assert names == ENTRIES


def test_defaults_and_provenance():
    analysis = V.clashes(pressed_pairs(2))
    table = analysis.value
    assert isinstance(table, V.ClashTable)
    assert list(zip(table.first.tolist(), table.second.tolist())) == [(0, 1), (2, 3)]
    assert table.overlap.tolist() == pytest.approx([1.4, 1.4])
    assert parameter(analysis, "exclude_one_four") == "text:true"
    assert parameter(analysis, "perceive_bonds") == "text:true"
    assert parameter(analysis, "spatial_backend") == "text:Auto"
    assert parameter(analysis, "tolerance") == 0.4  # as given
    assert json.loads(analysis.provenance)["algorithm.name"] == "steric-clashes"


@pytest.mark.parametrize("tolerance", [-0.1, math.nan, 1e39])
def test_tolerance_must_be_finite_and_non_negative(tolerance):
    with pytest.raises(errors.KorvalinValueError, match="^tolerance must be finite and non-negative$"):
        V.clashes(pressed_pairs(1), tolerance=tolerance)


def test_accepted_tolerances_and_argument_kinds():
    s = pressed_pairs(1)
    for tolerance in (0, -0.0, 1):
        assert len(V.clashes(s, tolerance=tolerance).value) == 1
    assert len(V.clashes(s, exclude_one_four=np.bool_(False), perceive_bonds=np.True_).value) == 1
    with pytest.raises(TypeError):
        V.clashes(s, tolerance="0.4")
    with pytest.raises(TypeError):
        V.clashes(s, exclude_one_four=1)


def test_backend_words():
    s = pressed_pairs(1)
    assert len(V.clashes(s, backend="cell_list").value) == 1
    with pytest.raises(errors.PolicyError) as info:
        V.clashes(s, backend="octree")
    assert info.value.code == "KORVALIN-E6104"
    assert printed.message(info.value) == ("invalid policy value for backend: octree "
                               "(expected brute-force, cell-list, kd-tree, neighbor-list, auto)")
    with pytest.raises(errors.KorvalinValueError):
        V.clashes(s, tolerance=-1.0, backend="octree")


def test_clash_table_columns_are_fresh_copies():
    table = V.clashes(pressed_pairs(12)).value
    assert repr(table) == "ClashTable(pairs=12)" and len(table) == 12
    assert [table.first.dtype, table.second.dtype, table.overlap.dtype] == [np.uint32, np.uint32, np.float32]
    assert all(len(column) == 12 for column in (table.first, table.second, table.overlap))
    overlap = table.overlap
    overlap[:] = -1.0
    assert table.overlap.tolist() == pytest.approx([1.4] * 12)
    assert not np.shares_memory(table.first, table.first)
    empty = V.clashes(pressed_pairs(1, apart=4.0)).value
    assert repr(empty) == "ClashTable(pairs=0)" and empty.first.size == 0
    with pytest.raises(TypeError):
        V.ClashTable()


def test_every_model_gives_a_table():
    s = pressed_pairs(1, apart=2.0, models=3)
    tables = V.clashes(s, policy=Policy(model="all")).value
    assert isinstance(tables, list) and len(tables) == 3
    assert [t.overlap.tolist() for t in tables] == [pytest.approx([1.4]), pytest.approx([0.8]), []]


def stretched_lysine(stretch):
    """One lysine, its side chain a zig-zag of 1.52 angstrom bonds, its CE-NZ
    bond stretched to `stretch` angstrom; read from PDB with no dictionary."""
    chain = ["CA", "CB", "CG", "CD", "CE"]
    xyz = {n: (1.26 * k, 0.85 * (k % 2), 0.0) for k, n in enumerate(chain)}
    scale = stretch / math.hypot(1.26, 0.85)
    xyz["NZ"] = (xyz["CE"][0] + 1.26 * scale, xyz["CE"][1] + 0.85 * scale, 0.0)
    xyz.update({"N": (-0.5, -0.6, 1.2), "C": (0.3, 0.6, -1.3), "O": (0.9, 0.7, -2.35)})
    lines = [atom_line(i + 1, n, "LYS", "A", 1, p, n[0]) for i, (n, p) in enumerate(xyz.items())]
    return korvalin.read(pdb(lines), format="pdb")


def arginine_twice():
    """An arginine written twice at half occupancy with blank alternate
    locations, as a deposited entry has it: the second copy's side chain
    turns away from the first, so its NE lies 0.44 angstrom from the first's
    and its NH1 3.73 from the first CZ."""
    first = {"N": (0.0, 0.0, 0.0), "CA": (1.46, 0.0, 0.0), "C": (2.0, 1.42, 0.0), "O": (1.25, 2.4, 0.0),
             "CB": (2.0, -0.8, 1.2), "CG": (3.5, -0.8, 1.3), "CD": (4.0, -1.6, 2.5), "NE": (5.45, -1.6, 2.6),
             "CZ": (6.2, -2.5, 3.2), "NH1": (5.7, -3.6, 3.7), "NH2": (7.5, -2.3, 3.3)}
    second = dict(first)
    second.update({"NE": (5.45, -1.16, 2.6), "CZ": (6.1, -0.3, 3.4), "NH1": (7.4, -0.4, 3.5),
                   "NH2": (5.5, 0.7, 4.0)})
    lines = [atom_line(i + 1, n, "ARG", "A", 1, p, n[0], occupancy=0.5)
             for i, (n, p) in enumerate(list(first.items()) + list(second.items()))]
    return pdb(lines)


def test_a_residue_written_twice_without_labels_is_bonded_copy_by_copy():
    import pyarrow as pa

    s, findings = korvalin.read_with_diagnostics(arginine_twice(), format="pdb")
    named = [f for f in findings if f.code == "KORVALIN-W3018"]
    assert len(named) == 1 and "A 1 ARG (2 copies)" in named[0].message
    table = pa.table(s.bonds).to_pydict()
    copy = lambda atom: atom // 11  # noqa: E731
    pairs = sorted(zip(table["atom_a"], table["atom_b"]))
    # Ten template bonds in each copy (no OXT), none across them.
    assert all(copy(a) == copy(b) for a, b in pairs) and len(pairs) == 20
    assert (8, 20) not in pairs  # CZ of copy 1, NH1 of copy 2
    # The copies' NE atoms, 0.44 apart, are no bond and so a clash.
    assert (7, 18) not in pairs
    clashes = V.clashes(s).value
    assert (7, 18) in set(zip(clashes.first.tolist(), clashes.second.tolist()))


@pytest.mark.parametrize("repeated, expected", [(0, None), (20, "A 1 LIG (2 copies)")])
def test_repeated_names_are_found_among_hundreds_of_distinct_ones(repeated, expected):
    # More distinct names than the scan's mask has bits: their symbols share
    # bits, which alone must not make copies; names written twice at half
    # occupancy among them still do.
    names = [(f"C{k:03d}", 1.0) for k in range(300)]
    names += [(f"D{k:03d}", 0.5) for k in range(repeated)] * 2
    lines = [atom_line(i + 1, n, "LIG", "A", 1, (1.6 * (i % 10), 1.6 * (i // 10 % 10), 1.6 * (i // 100)), "C",
                       occupancy=o, record="HETATM") for i, (n, o) in enumerate(names)]
    _, findings = korvalin.read_with_diagnostics(pdb(lines), format="pdb")
    named = [f.message for f in findings if f.code == "KORVALIN-W3018"]
    if expected is None:
        assert named == []
    else:
        assert len(named) == 1 and expected in named[0]


def test_a_stretched_bond_of_a_standard_residue_is_an_outlier_not_a_clash():
    # CE-NZ at 2.68 angstrom overlaps by 0.57 as a pair of spheres; the
    # lysine's own chemistry makes it a bond, too long by 1.22 angstrom.
    s = stretched_lysine(2.68)
    assert len(V.clashes(s).value) == 0
    summary = V.clashscore(s).summary
    assert (summary["clashes"], summary["score"]) == (0, 0.0)
    table = V.bond_length_deviations(s, tolerance=0.2).value
    assert (list(table["atom_a"]), list(table["atom_b"])) == ([4], [5])
    assert table["observed"][0] == pytest.approx(2.68, abs=1e-3)
    assert table["expected"][0] == pytest.approx(1.46, abs=1e-6)
    assert len(V.bond_length_deviations(stretched_lysine(1.49), tolerance=0.2).value) == 0
