import json

import numpy as np
import pytest

from korvalin import ExecutionContext, errors
from korvalin import _native
from structure_text import read_atoms

motif = _native.motif

SPEC = """
[components.ser]
role = "residue"
component_ids = ["SER"]

[components.gly]
role = "residue"
component_ids = ["GLY"]

[[constraints]]
kind = "distance"
name = "hbond"
first = "ser.OG"
second = "gly.N"
target = 2.9
tolerance = 0.5

[[constraints]]
kind = "chirality"
name = "hand"
atoms = ["ser.CA", "ser.N", "ser.C", "ser.CB"]
positive = true

[[constraints]]
kind = "coordination"
name = "shell"
centre = "ser.OG"
partners = ["gly.N", "gly.CA", "gly.C", "gly.O"]
count = 4
max_distance = 100.0

[profile]
id = "hb"
missing = "fail"
[[profile.rules]]
metric = "hbond"
comparison = "at-most"
values = [3.4]
"""


def ser_gly(offset):
    """A serine whose OG sits 2.5 Å from the N of the glycine after it."""
    x = float(offset)
    return [
        ("N", "SER", "A", 0, (x - 1.0, 1.0, 0.3), "N"),
        ("CA", "SER", "A", 0, (x - 1.0, 0.0, 0.0), "C"),
        ("C", "SER", "A", 0, (x - 2.0, -0.5, 0.8), "C"),
        ("CB", "SER", "A", 0, (x - 0.5, -0.5, -1.0), "C"),
        ("OG", "SER", "A", 0, (x, 0.0, 0.0), "O"),
        ("N", "GLY", "A", 1, (x + 2.5, 0.0, 0.0), "N"),
        ("CA", "GLY", "A", 1, (x + 3.9, 1.0, 0.0), "C"),
        ("C", "GLY", "A", 1, (x + 4.9, 1.0, 1.0), "C"),
        ("O", "GLY", "A", 1, (x + 5.9, 1.0, 1.0), "O"),
    ]


def structure(pairs):
    atoms = []
    for k in range(pairs):
        for name, res, chain, seq, xyz, el in ser_gly(40 * k):
            atoms.append((name, res, chain, 2 * k + 1 + seq, xyz, el))
    return read_atoms(atoms)


@pytest.fixture
def motif_file(tmp_path):
    path = tmp_path / "motif.toml"
    path.write_text(SPEC)
    return path


# --- motif file loading ------------------------------------------------------

def test_suffix_chooses_the_reader(tmp_path):
    s = structure(1)
    (tmp_path / "motif.TOML").write_text(SPEC)
    (tmp_path / "motif.tar.toml").write_text(SPEC)
    doc = {
        "components": {"ser": {"role": "residue", "component_ids": ["SER"]},
                       "gly": {"role": "residue", "component_ids": ["GLY"]}},
        "constraints": [{"kind": "distance", "name": "hbond", "first": "ser.OG", "second": "gly.N",
                         "target": 2.9, "tolerance": 0.5}],
        "profile": {"id": "hb", "missing": "fail", "rules": [{"metric": "hbond", "comparison": "at-most",
                                                              "values": [3.4]}]},
    }
    (tmp_path / "motif.Json").write_text(json.dumps(doc))
    for name in ("motif.TOML", "motif.tar.toml", "motif.Json"):
        assert motif.count(s, tmp_path / name) == 1
    for name in ("motif.yaml", "motif.", ".toml"):
        (tmp_path / name).write_text(SPEC)
        with pytest.raises(errors.KorvalinValueError) as info:
            motif.evaluate(s, str(tmp_path / name))
        assert str(info.value) == "functional specifications must use a .toml or .json suffix"


def test_motif_file_failures_come_before_the_dictionary(tmp_path):
    s = structure(1)
    # A missing file is an I/O failure naming it, whatever its suffix.
    for name in ("missing.toml", "missing.yaml"):
        with pytest.raises(errors.KorvalinIOError, match="functional specification I/O failed: ") as info:
            motif.count(s, tmp_path / name)
        assert info.value.code == "KORVALIN-E7101" and str(tmp_path / name) in str(info.value)
    bad = tmp_path / "bad.toml"
    bad.write_text(SPEC.replace('role = "residue"', 'role = "nonsense"', 1))
    with pytest.raises(errors.KorvalinValueError, match="^invalid component role: nonsense$"):
        motif.evaluate(s, bad, components=tmp_path / "no" / "dictionary.cif")
    # A rule on a metric no constraint of the motif is called (a typo) is
    # refused, naming the rule and the name, before any mapping is measured.
    typo = tmp_path / "typo.toml"
    typo.write_text(SPEC.replace('metric = "hbond"', 'metric = "hbnod"', 1))
    with pytest.raises(errors.KorvalinValueError, match=r"^invalid comparison for metric hbnod: rule 1 names `hbnod`, "
                                                        r"which no constraint of the motif is called \(constraints: "
                                                        r"hand, hbond, shell\)$"):
        motif.evaluate(s, typo)
    broken = tmp_path / "broken.toml"
    broken.write_text("[components\n")
    with pytest.raises(errors.KorvalinValueError, match="^invalid TOML functional specification: "):
        motif.count(s, broken)


KEY = ".".join(["a"] * 7000)


@pytest.mark.parametrize("name, text, where", [
    ("key.toml", f"# deep\n{KEY} = 1\n", "line 2 column 512"),
    ("header.toml", f"[{KEY}]\n", "line 1 column 513"),
    ("inline.toml", f"x = {{{KEY} = 1}}\n", "line 1 column 515"),
    ("tables.toml", "x = " + "{a = " * 5000 + "1" + "}" * 5000 + "\n", "line 1 column 1280"),
    ("arrays.json", "[" * 100000 + "]" * 100000, "line 1 column"),
])
def test_deep_documents_are_refused(tmp_path, name, text, where):
    # A dotted key of thousands of parts used to exhaust the worker's stack;
    # nesting past 256 levels is refused at its place in both forms.
    path = tmp_path / name
    path.write_text(text)
    form = "JSON" if name.endswith(".json") else "TOML"
    for call in (motif.evaluate, motif.count):
        with pytest.raises(errors.KorvalinValueError) as info:
            call(structure(1), path)
        assert str(info.value).startswith(
            f"invalid {form} functional specification: nesting is deeper than 256 levels at {where}")


def test_unreadable_dictionary_after_a_valid_motif_file(motif_file, tmp_path):
    with pytest.raises(errors.KorvalinIOError):
        motif.count(structure(1), motif_file, components=tmp_path / "no" / "dictionary.cif")


@pytest.mark.parametrize("call", [
    lambda s, p: motif.count("not a structure", p),
    lambda s, p: motif.count(s, b"motif.toml"),
    lambda s, p: motif.count(s, p, version=3),
    lambda s, p: motif.count(s, p, constrained=1),
    lambda s, p: motif.count(s, p, policy="ccd"),
    lambda s, p: motif.count(s, p, context=5),
])
def test_common_argument_conversion(motif_file, call):
    with pytest.raises(TypeError):
        call(structure(1), motif_file)


# --- evaluate ---------------------------------------------------------------

def test_evaluate_reports(motif_file):
    report = motif.evaluate(structure(2), motif_file)
    assert repr(report) == "MotifReport(evaluations=2, mapping_ambiguous=true)"
    assert len(report) == 2 and report.components == ["gly", "ser"]
    first, second = report.evaluations
    assert repr(second) == "MotifEvaluation(mapping=1, verdict=pass)"
    assert second.profile == "hb" and second.verdict == "pass"
    assert first.residues == [1, 0] and second.residues == [3, 2]
    hbond, hand, shell = first.constraints
    assert repr(hbond) == "ConstraintResult(name='hbond', value=2.5, satisfied=True)"
    assert hbond.deviation == 0.0 and hbond.satisfied is True
    assert repr(hand) == "ConstraintResult(name='hand', value=-1.0, satisfied=False)"
    assert hand.deviation > 0.0
    assert repr(shell) == "ConstraintResult(name='shell', value=4.0, satisfied=True)"
    assert report.evaluations is not report.evaluations
    assert [e.residues for e in report.evaluations] == [e.residues for e in report.evaluations]

    one = motif.evaluate(structure(1), motif_file)
    assert len(one) == 1 and one.mapping_ambiguous is False
    # Unconstrained: every structural mapping, the failures included.
    every = motif.evaluate(structure(2), motif_file, constrained=False)
    assert len(every) == 4
    assert sorted(e.verdict for e in every.evaluations) == ["fail", "fail", "pass", "pass"]
    passing = [e.residues for e in every.evaluations if e.verdict == "pass"]
    assert passing == [e.residues for e in report.evaluations]


def test_evaluate_without_a_mapping(motif_file):
    lone = read_atoms([("CA", "ALA", "A", 1, (0.0, 0.0, 0.0), "C")])
    report = motif.evaluate(lone, motif_file)
    assert len(report) == 0 and report.evaluations == [] and report.mapping_ambiguous is False
    assert report.components == ["gly", "ser"]


def test_evaluate_limits(motif_file, tmp_path):
    s = structure(3)
    assert len(motif.evaluate(s, motif_file, limits=(None, 256))) == len(motif.evaluate(s, motif_file)) == 3
    assert len(motif.evaluate(s, motif_file, limits=(3, 256))) == 3
    with pytest.raises(errors.KorvalinValueError) as info:
        motif.evaluate(structure(4), motif_file, limits=(3, 256))
    assert str(info.value).startswith("motif mapping exceeded the limit of 3 mappings (4 found); raise limits=")
    missing = tmp_path / "missing.toml"
    for limits in [(0, 256), (10, 0)]:
        with pytest.raises(errors.KorvalinValueError) as info:
            motif.evaluate(s, missing, limits=limits)
        assert str(info.value) == "limits must be positive: (mappings, alternatives); use None for no mapping cap"
    for limits in [None, (5,), [5, 5], (-1, 5), ..., (5, "a")]:
        with pytest.raises((TypeError, OverflowError)) as info:
            motif.evaluate(s, missing, limits=limits)
        assert "while processing 'limits'" in "".join(getattr(info.value, "__notes__", []))


def test_evaluate_memory_budget(motif_file):
    s = structure(2)
    needed = 2 * (1024 + 256 * 3)
    assert len(motif.evaluate(s, motif_file, context=ExecutionContext(memory_budget=needed))) == 2
    with pytest.raises(errors.MemoryBudgetError) as info:
        motif.evaluate(s, motif_file, context=ExecutionContext(memory_budget=needed - 1))
    assert str(info.value).startswith(
        f"evaluating 2 mappings needs about {needed} bytes, over the execution memory budget of {needed - 1} bytes")


def test_evaluate_alternative_limit(motif_file):
    # Two conformers of OG make two alternatives for the distance: a bound of 1 refuses them.
    atoms = ser_gly(0)
    og = atoms[4]
    atoms[4] = og + ("A", 0.5)
    atoms.insert(5, (og[0], og[1], og[2], og[3], (0.1, 0.2, 0.0), og[5], "B", 0.5))
    s = read_atoms(atoms)
    assert len(motif.evaluate(s, motif_file)) == 1
    with pytest.raises(errors.KorvalinValueError, match="^measurement stage failed: constraint measurement exceeded"):
        motif.evaluate(s, motif_file, limits=(None, 1))


# --- streaming --------------------------------------------------------------

def test_streams_agree(motif_file):
    s = structure(5)
    for constrained in (True, False):
        n = motif.count(s, motif_file, constrained=constrained)
        everything = motif.matches(s, motif_file, constrained=constrained)
        rows = everything.residues
        assert rows.dtype == np.uint32 and rows.shape == (n, 2) and len(everything) == n
        assert everything.components == ["gly", "ser"]
        chunks = list(motif.iter_matches(s, motif_file, chunk_size=2, constrained=constrained))
        assert sum(len(c) for c in chunks) == n and all(len(c) > 0 for c in chunks)
        assert all(len(c) == 2 for c in chunks[:-1])
        assert np.array_equal(np.concatenate(chunks), rows)
        lead = motif.first(s, motif_file, 3, constrained=constrained)
        assert np.array_equal(lead.residues, rows[:3])
    assert motif.count(s, motif_file) == 5 and motif.count(s, motif_file, constrained=False) == 25
    assert repr(motif.first(s, motif_file, 2)) == 'MotifMatches(matches=2, components=["gly", "ser"])'


def test_first_and_matches_bounds(motif_file):
    s = structure(2)
    empty = motif.first(s, motif_file, 0)
    assert len(empty) == 0 and empty.residues.shape == (0, 2)
    assert len(motif.first(s, motif_file, 100)) == 2
    with pytest.raises(errors.MemoryBudgetError) as info:
        motif.first(s, motif_file, 10**9, context=ExecutionContext(memory_budget=10**6))
    assert str(info.value).startswith("first(1000000000) needs about 8000000000 bytes, over the execution memory "
                                      "budget of 1000000 bytes; raise it with ExecutionContext(memory_budget=<bytes>)")
    with pytest.raises(errors.MemoryBudgetError) as info:
        motif.first(s, motif_file, 2**62, context=ExecutionContext(memory_budget=10**6))
    assert "needs about 18446744073709551615 bytes" in str(info.value)
    with pytest.raises(errors.KorvalinValueError) as info:
        motif.matches(s, motif_file, limit=0)
    assert str(info.value) == ("the motif has 2 matches, over limit=0; raise limit, or stream with "
                               "motif.iter_matches(...)")
    assert len(motif.matches(s, motif_file, limit=2)) == 2
    lone = read_atoms([("CA", "ALA", "A", 1, (0.0, 0.0, 0.0), "C")])
    assert len(motif.matches(lone, motif_file, limit=0)) == 0
    # The budget: rows × k × 4 bytes passes, one byte less is refused.
    assert len(motif.matches(s, motif_file, context=ExecutionContext(memory_budget=16))) == 2
    with pytest.raises(errors.MemoryBudgetError, match="^2 matches needs about 16 bytes, over the execution memory "
                                                       "budget of 15 bytes"):
        motif.matches(s, motif_file, context=ExecutionContext(memory_budget=15))


def test_match_iterator(motif_file, tmp_path):
    s = structure(4)
    it = motif.iter_matches(s, motif_file, chunk_size=2)
    assert iter(it) is it and it.components == ["gly", "ser"]
    assert [len(c) for c in it] == [2, 2]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    with pytest.raises(errors.KorvalinValueError, match="^chunk_size must be positive$"):
        motif.iter_matches(s, tmp_path / "missing.toml", chunk_size=0)
    with pytest.raises(TypeError) as info:
        motif.iter_matches(s, tmp_path / "missing.toml", chunk_size=0, context="x")
    assert "while processing 'context'" in "".join(getattr(info.value, "__notes__", []))
    # A refused chunk leaves the stream where it was.
    tight = motif.iter_matches(s, motif_file, chunk_size=2, context=ExecutionContext(memory_budget=15))
    with pytest.raises(errors.MemoryBudgetError, match="^a chunk of 2 matches needs about 16 bytes"):
        next(tight)
