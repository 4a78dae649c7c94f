import json
import pathlib
import re
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors, _native, _testing

import printed

seq = _native.sequence

TOY = """format: 1
name: toy-blosum
version: 3
source: written by the test
licence: CC0-1.0
   A  C  G  N
A  4 -1 -2  0
C -1  9 -3  0
G -2 -3  6  0
N  0  0  0 -5
"""


@pytest.fixture(scope="module")
def toy():
    _testing.insert_table("toy-blosum", "matrix", TOY)
    return seq.SubstitutionMatrix.load("toy-blosum")


def test_submodule_registration_order():
    names = [n for n in vars(seq) if not n.startswith("_")]
    assert names == ["SubstitutionMatrix", "Tree", "msa", "neighbor_joining", "upgma", "Alignment",
                     "FastaRecord", "Scoring", "align", "parse_fasta", "write_fasta", "kmer_counts"]
    for cls in (seq.SubstitutionMatrix, seq.Tree, seq.Alignment, seq.FastaRecord, seq.Scoring):
        assert cls.__module__ == "korvalin.sequence"
    assert seq.align.__wrapped__.__doc__.split("\n\n")[1].startswith("Aligns two sequences globally, locally or semi-globally.")
    with pytest.raises(TypeError):
        seq.Alignment()


# --- Scoring ---------------------------------------------------------------

def test_scoring_defaults_and_validation():
    s = seq.Scoring()
    assert (s.match_score, s.mismatch_score, s.gap_open, s.gap_extend) == (1, -1, -2, -1)
    z = seq.Scoring(match_score=5, mismatch_score=7, gap_open=0, gap_extend=0)
    assert (z.match_score, z.mismatch_score, z.gap_open, z.gap_extend) == (5, 7, 0, 0)
    for bad in ({"gap_extend": 1}, {"gap_open": 3}):
        with pytest.raises(errors.KorvalinValueError, match="^gap_open and gap_extend must be zero or negative$"):
            seq.Scoring(**bad)


@pytest.mark.parametrize("call, exc", [
    (lambda: seq.Scoring(1), TypeError),
    (lambda: seq.Scoring(match_score=2**31), OverflowError),
    (lambda: seq.Scoring(mismatch_score=-2**31 - 1), OverflowError),
    (lambda: seq.Scoring(gap_open="1"), TypeError),
])
def test_scoring_argument_conversion(call, exc):
    with pytest.raises(exc):
        call()


# --- align -----------------------------------------------------------------

def test_align_global_default_scores_and_layout():
    a = seq.align("GATTACA", "GATCA")
    assert isinstance(a, seq.Alignment)
    assert len(a) == len(a.columns) == len(a.aligned[0]) == len(a.aligned[1]) == 7
    # 5 matches and one gap of two: 5 - 2 - 1.
    assert a.score == 2
    left, right = a.aligned
    assert left == "GATTACA" and right.replace("-", "") == "GATCA"
    for (i, j), l, r in zip(a.columns, left, right):
        assert (i is None) == (l == "-") and (j is None) == (r == "-")
    assert repr(a) == "Alignment(score=2, columns=7)"
    assert a.columns is not a.columns


def test_align_modes():
    local = seq.align("xxxACGTyyy", "ACGT", mode="local")
    assert local.score == 4 and local.columns[0] == (3, 0) and len(local) == 4
    semi = seq.align("TTACGT", "ACGT", mode="semi_global", scoring=seq.Scoring(gap_open=-5, gap_extend=-5))
    assert semi.score == 4


@pytest.mark.parametrize("call, message", [
    # A character beyond ASCII would be several residues, and the rows would
    # be equal in bytes but not in characters.
    (lambda: seq.align("é", "e"), "left holds 'é' (U+00E9) at index 0"),
    (lambda: seq.align("ACGT", "AC\u2013GT", mode="local"), "right holds '\u2013' (U+2013) at index 2"),
    (lambda: seq.align("MK\U0001F600", "MK"), "left holds '\U0001F600' (U+1F600) at index 2"),
    (lambda: seq.msa(["ACGT", "ACé"], scoring=seq.Scoring()), "sequences[1] holds 'é' (U+00E9) at index 2"),
])
def test_alignments_refuse_text_beyond_ascii(call, message):
    with pytest.raises(errors.KorvalinValueError) as info:
        call()
    assert str(info.value) == message + "; a sequence is ASCII text, one character a residue"
    assert isinstance(info.value, ValueError)


def test_align_with_a_matrix(toy):
    a = seq.align("acg", "ACG", matrix=toy, gap_open=-10, gap_extend=-1)
    assert a.score == 4 + 9 + 6
    zero = seq.align("AC", "AGC", matrix=toy, gap_open=0, gap_extend=0)
    assert zero.score == 4 + 9


def test_align_rules_in_order(toy):
    s = seq.Scoring()
    cases = [
        (dict(scoring=s, matrix=toy, mode="semi-global"),
         "pass scoring or matrix, not both: a matrix replaces the match and mismatch scores"),
        (dict(matrix=toy, gap_open=-1), "a matrix alignment needs gap_open and gap_extend stated"),
        (dict(matrix=toy, gap_open=1, gap_extend=-1, mode="bad"), "gap_open and gap_extend must be zero or negative"),
        (dict(gap_open=-1), "gap_open and gap_extend go with a matrix; a Scoring carries its own gap scores"),
        (dict(scoring=s, gap_extend=-1, mode="bad"),
         "gap_open and gap_extend go with a matrix; a Scoring carries its own gap scores"),
        (dict(mode="semi-global"), "mode must be 'global', 'local' or 'semi_global'"),
        (dict(mode="Global"), "mode must be 'global', 'local' or 'semi_global'"),
        (dict(matrix=toy, gap_open=0, gap_extend=0, mode="LOCAL"), "mode must be 'global', 'local' or 'semi_global'"),
    ]
    for kwargs, message in cases:
        with pytest.raises(errors.KorvalinValueError) as info:
            seq.align("AC", "AC", **kwargs)
        assert str(info.value) == message, kwargs


@pytest.mark.parametrize("call, exc", [
    (lambda: seq.align("A", "A", "global"), TypeError),
    (lambda: seq.align(b"A", "A"), TypeError),
    (lambda: seq.align("A", "A", scoring=1), TypeError),
    (lambda: seq.align("A", "A", matrix=seq.Scoring()), TypeError),
    (lambda: seq.align("A", "A", gap_open=2**40), OverflowError),
])
def test_align_argument_conversion(call, exc):
    with pytest.raises(exc):
        call()


def test_align_reserves_its_trace_against_the_budget():
    # One byte per cell for local and semi-global alignment; global holds rows.
    context = korvalin.ExecutionContext(memory_budget=10_000_000)
    for mode in ("local", "semi_global"):
        with pytest.raises(errors.MemoryBudgetError) as info:
            seq.align("A" * 4000, "A" * 4000, mode=mode, context=context)
        assert printed.message(info.value) == ("the alignment's trace matrix of 16008001 bytes (one per cell) does "
                                               "not fit the 10000000 bytes left of the memory budget\n"
                                               "  = allocation: alignment trace matrix")
        assert info.value.remedy.endswith("or align shorter segments; a global alignment needs no trace matrix")
        assert seq.align("A" * 3000, "A" * 3000, mode=mode, context=context).score == 3000
    assert seq.align("A" * 4000, "A" * 4000, context=context).score == 4000


def test_align_failure_without_a_complete_path():
    # Extreme scores leave the exact range of the aligner.
    s = seq.Scoring(match_score=2**31 - 1, mismatch_score=-2**31, gap_open=-2**31, gap_extend=-2**31)
    with pytest.raises(errors.ResourceError) as info:
        seq.align("A" * 4, "A" * 4, scoring=s)
    assert info.value.code == "KORVALIN-E1903"
    assert printed.message(info.value) == "alignment dimensions or score exceed the supported exact range"


# --- FASTA and k-mers ------------------------------------------------------

def test_fasta_byte_order_mark_and_preamble():
    assert [r.id for r in seq.parse_fasta("\ufeff>a\nAC\n>b\nGT\n>c\nTT\n")] == ["a", "b", "c"]
    with pytest.warns(UserWarning, match=r"KORVALIN-W1004.*2 line\(s\) before the first '>' header were dropped"):
        records = seq.parse_fasta("ACGT\nTTTT\n>a\nAC\n")
    assert [(r.id, r.sequence) for r in records] == [("a", "AC")]
    # A comment before the first header is leading text like any other;
    # blank lines are none.
    with pytest.warns(UserWarning, match=r"KORVALIN-W1004.*1 line\(s\) before the first '>' header were dropped"):
        assert [r.sequence for r in seq.parse_fasta(";a comment\n\n>a\nAC\n")] == ["AC"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert [r.sequence for r in seq.parse_fasta("\n\n>a\n;inside\nAC\n")] == ["AC"]


@pytest.mark.parametrize("text, said", [
    ("# STOCKHOLM 1.0\n\nHBB_HUMAN   VHLTPEEK\nHBA_HUMAN   VLSPADKT\n//\n",
     "none of its 4 line(s) starts with '>'; it starts as a Stockholm alignment does"),
    ("CLUSTAL W (1.83) multiple sequence alignment\n\nHBB_HUMAN   VHLTPEEK\nHBA_HUMAN   VLSPADKT\n",
     "none of its 3 line(s) starts with '>'; it starts as a Clustal alignment does"),
    ("  2 8\nHBB_HUMAN VHLTPEEK\nHBA_HUMAN VLSPADKT\n",
     "none of its 3 line(s) starts with '>'; it starts as a PHYLIP alignment does"),
    ("HMMER3/f [3.1b2 | February 2015]\nNAME  globins4\nLENG  149\n//\n",
     "none of its 4 line(s) starts with '>'; it starts as an HMMER profile does"),
    ("VHLTPEEKSAVTALWGKV\n", "none of its 1 line(s) starts with '>'"),
])
def test_fasta_of_text_that_holds_no_record(text, said):
    with pytest.warns(UserWarning) as caught:
        assert seq.parse_fasta(text) == []
    assert [str(w.message) for w in caught] == [f"warning[KORVALIN-W1004]: the text holds no FASTA record: {said}"]


def test_fasta_records_round_trip():
    r = seq.FastaRecord("x", "AC")
    assert (r.id, r.description, r.sequence, len(r)) == ("x", "", "AC", 2)
    assert repr(r) == 'FastaRecord(id="x", length=2)'
    assert repr(seq.FastaRecord('a "b"\n', "")) == 'FastaRecord(id="a \\"b\\"\\n", length=0)'
    text = seq.write_fasta([seq.FastaRecord("p1", "M" * 70, description="first protein"), r])
    assert text == ">p1 first protein\n" + "M" * 60 + "\n" + "M" * 10 + "\n>x\nAC\n"
    back = seq.parse_fasta(text)
    assert [(b.id, b.description, b.sequence) for b in back] == [("p1", "first protein", "M" * 70), ("x", "", "AC")]
    commented = seq.parse_fasta(">x\n;a note\nAC\n")
    assert [(b.id, b.sequence) for b in commented] == [("x", "AC")]
    assert seq.parse_fasta("") == [] and seq.write_fasta([]) == "" and seq.write_fasta(()) == ""


@pytest.mark.parametrize("records", ["AC", [seq.FastaRecord("x", "A"), "x"], 5])
def test_write_fasta_refuses_non_records(records):
    with pytest.raises(TypeError) as info:
        seq.write_fasta(records)
    assert "while processing 'records'" in "".join(getattr(info.value, "__notes__", []))


def test_kmer_counts():
    assert seq.kmer_counts("ABAB", 2) == [("AB", 2), ("BA", 1)]
    assert seq.kmer_counts("AC", 3) == []
    # Each byte of a two-byte character is its own window.
    assert seq.kmer_counts("é", 1) == [("\ufffd", 1), ("\ufffd", 1)]
    with pytest.raises(errors.KorvalinValueError, match="^k must be positive$"):
        seq.kmer_counts("AC", 0)
    with pytest.raises(OverflowError):
        seq.kmer_counts("AC", -1)


# --- matrices --------------------------------------------------------------

def test_substitution_matrix(toy):
    assert (toy.name, toy.version, toy.source) == ("toy-blosum", "3", "written by the test")
    assert repr(toy) == "SubstitutionMatrix(toy-blosum)"
    assert toy.score("a", "A") == 4 and toy.score("C", "G") == -3
    # Outside the alphabet: the ambiguity symbol N.
    assert toy.score("Z", "N") == -5 and toy.score("*", "A") == 0
    for first, second in [("AC", "A"), ("", "A"), ("A", "é")]:
        with pytest.raises(errors.KorvalinValueError, match="^score takes two single-letter residues$"):
            toy.score(first, second)


def test_substitution_matrix_from_a_file(tmp_path):
    path = tmp_path / "mine.matrix"
    path.write_text(TOY.replace("toy-blosum", "from-file"))
    assert seq.SubstitutionMatrix.load(str(path)).name == "from-file"
    with pytest.raises(errors.KorvalinError):
        seq.SubstitutionMatrix.load(str(tmp_path / "missing.matrix"))


# --- trees -----------------------------------------------------------------

def test_newick_round_trip_and_queries():
    t = seq.Tree.from_newick("(a:1,b:2);")
    assert t.newick() == "(a:1,b:2);" and t.leaf_count == 2 and t.leaves() == ["a", "b"]
    assert seq.Tree.from_newick("(a:1,b:2)").newick() == "(a:1,b:2);"
    assert repr(t) == "Tree(leaves=2)"
    deep = seq.Tree.from_newick("((a:0.1,b:2.5e-7):1e21,c:3);")
    assert seq.Tree.from_newick(deep.newick()).newick() == deep.newick()
    assert "e" not in deep.newick()


def test_newick_of_other_programs():
    # Support values as internal labels, a polytomy, lengths left out and a
    # file's line ends.
    text = "((a:0.1,b:0.2)95:0.05,(c,d)87,e:0.3,f:0.4);\n"
    t = seq.Tree.from_newick(text)
    assert t.leaf_count == 6 and t.leaves() == ["a", "b", "c", "d", "e", "f"]
    assert t.newick() == text.strip()
    assert seq.Tree.from_newick("(\r\n  a:1,\r\n  b:2\r\n);\r\n").newick() == "(a:1,b:2);"
    assert t.ladderize("ascending").newick() == "(e:0.3,f:0.4,(a:0.1,b:0.2)95:0.05,(c,d)87);"
    assert t.reroot_at_leaf("e", 0.5).newick() == "(e:0.15,((a:0.1,b:0.2)95:0.05,(c,d)87,f:0.4):0.15);"


def test_upgma_trees_read_back():
    # A pair at distance zero, and unrelated taxa at infinite distance.
    for distances, written in [([[0, 0, 3], [0, 0, 3], [3, 3, 0]], "((a:0,b:0):1.5,c:1.5);"),
                               ([[0, 0, np.inf], [0, 0, np.inf], [np.inf, np.inf, 0]], "((a:0,b:0):inf,c:inf);")]:
        t = seq.upgma(["a", "b", "c"], np.array(distances, dtype=np.float64))
        assert t.newick() == written
        assert seq.Tree.from_newick(t.newick()).newick() == written


NEWICK_ORACLE = json.loads((pathlib.Path(__file__).resolve().parent.parent / "data" / "seq" /
                            "newick_oracle.json").read_text())


@pytest.mark.parametrize("text", sorted(NEWICK_ORACLE["trees"]))
def test_newick_as_bio_phylo_reads_it(text):
    # Root branch lengths, quoted labels and comments, beside what Bio.Phylo
    # reads (tools/generate_newick_oracle.py); the text written back reads as
    # the same tree.
    expected = NEWICK_ORACLE["trees"][text]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t = seq.Tree.from_newick(text)
    assert t.leaves() == expected["leaves"]
    dropped = [str(w.message) for w in caught if "KORVALIN-W1003" in str(w.message)]
    assert len(dropped) == (1 if expected["root_length"] else 0)
    back = seq.Tree.from_newick(t.newick())
    assert back.leaves() == expected["leaves"] and back.newick() == t.newick()


@pytest.mark.parametrize("text, written", [
    ("(A:1,B:2)R:0.0;", "(A:1,B:2)R;"),
    ("('a,b',c);", "('a,b',c);"),
    ("('Bos taurus':1,'it''s':2);", "('Bos taurus':1,'it''s':2);"),
    ("(A[a comment],B:0.1[&&NHX:S=x],C)[&R];", "(A,B:0.1,C);"),
    ("\ufeff(a,b);", "(a,b);"),
    # Only at the very start is a byte-order mark dropped; a name's is quoted.
    ("\t\ufeffa;", "'\ufeffa';"),
    ("(\ufeffa,b);", "('\ufeffa',b);"),
])
def test_newick_labels_quotes_and_comments(text, written):
    assert seq.Tree.from_newick(text).newick() == written


def test_newick_writes_labels_that_need_quotes():
    d = np.array([[0, 1, 2], [1, 0, 2], [2, 2, 0]], dtype=np.float64)
    t = seq.upgma(["a,b", "c (x)", "d:e"], d)
    assert t.newick() == "(('a,b':0.5,'c (x)':0.5):0.5,'d:e':1);"
    assert seq.Tree.from_newick(t.newick()).leaves() == ["a,b", "c (x)", "d:e"]


SHAPE = "; a tree must be binary or wider, with named leaves"


@pytest.mark.parametrize("text, message", [
    ("(a:1,b:2);;", "unexpected character at byte 10, expected the end of the text"),
    ("(a:1,b:2):0.5:1;", "unexpected character at byte 13, expected ';' or the end of the text"),
    ("(a:1);", "unexpected character at byte 4, expected ',' and a second child" + SHAPE),
    ("((A,B));", "unexpected character at byte 6, expected ',' and a second child" + SHAPE),
    ("(a:1,b:2", "the string ended in the middle of a tree, expected ',' or ')'"),
    ("(a:x,b:2);", "branch length is not a number at byte 3"),
    ("(:1,b:2);", "leaf has no name at byte 1" + SHAPE),
    ("('a,b:1);", "the string ended in the middle of a tree, expected a closing quote"),
])
def test_newick_errors(text, message):
    with pytest.raises(errors.SchemaError) as info:
        seq.Tree.from_newick(text)
    assert printed.message(info.value) == message and info.value.code == "KORVALIN-E2101"


@pytest.mark.parametrize("text, message", [
    ("# STOCKHOLM 1.0\n\nHBB_HUMAN   .\nHBA_HUMAN   .\n//\n",
     "an unquoted name runs over the line end at byte 15; the text is a Stockholm alignment, not Newick"),
    (">HBB_HUMAN\nVHLTPEEKSAVTALWGKV\n",
     "an unquoted name runs over the line end at byte 10; the text starts with '>' as FASTA does, and is not Newick"),
    ("  2 8\nseq1      ACGTACGT\nseq2      ACGAACGT\n", "an unquoted name runs over the line end at byte 5"),
    ("#NEXUS\nbegin trees;\n  tree one = (a,b);\nend;\n",
     "an unquoted name runs over the line end at byte 6; the text is NEXUS, and NEXUS is not read"),
])
def test_text_that_is_no_tree_is_refused(text, message):
    # Such texts held no punctuation and were read as one leaf named by the
    # whole text.
    with pytest.raises(errors.SchemaError) as info:
        seq.Tree.from_newick(text)
    assert printed.message(info.value) == message


@pytest.mark.parametrize("text, message, remedy", [
    ("(a:1,b:2);\n(c:1,d:2);\n", "a second tree follows at byte 11; one tree is read per call",
     "read each tree with its own call: split the text after each ';'"),
    ("#NEXUS\nbegin trees;\n  tree one = (a,b);\nend;\n",
     "an unquoted name runs over the line end at byte 6; the text is NEXUS, and NEXUS is not read",
     "pass the Newick text of one tree: in a NEXUS file, what follows '=' on a TREE line of its TREES block"),
    (">HBB_HUMAN\nVHLTPEEK\n",
     "an unquoted name runs over the line end at byte 10; the text starts with '>' as FASTA does, and is not Newick",
     "this reads Newick trees; read FASTA text with sequence.parse_fasta"),
    ("(a:1,b:x);", "branch length is not a number at byte 7",
     "write a branch length as a decimal number after ':' (0.25, 1e-3, or inf or NaN)"),
    ("(a:1,b:2));", "unexpected character at byte 9, expected ';' or the end of the text",
     "correct the Newick text at the byte the message names: children in parentheses separated by ',', a name for "
     "every leaf, at most one ';' at the end; quote a name that holds a blank, a quote or one of (),:;[]"),
])
def test_newick_errors_say_what_to_do(text, message, remedy):
    # Tree errors have help lines of their own, not the sequence alphabet's.
    with pytest.raises(errors.SchemaError) as info:
        seq.Tree.from_newick(text)
    assert printed.message(info.value) == message and info.value.remedy == remedy


@pytest.mark.parametrize("leaf, fraction, remedy", [
    ("z", 0.5, "name a leaf of the tree; Tree.leaves() lists them"),
    ("a", 2.0, "pass a fraction from 0 (at the leaf) to 1 (at its neighbour)"),
])
def test_reroot_errors_say_what_to_do(leaf, fraction, remedy):
    with pytest.raises(errors.SchemaError) as info:
        seq.Tree.from_newick("((a:1,b:1):1,c:2);").reroot_at_leaf(leaf, fraction)
    assert info.value.remedy == remedy


@pytest.mark.parametrize("text, leaves", [("A;", ["A"]), ("A", ["A"]), ("Homo sapiens\n", ["Homo sapiens"]),
                                          ("('line\nend',b);", ["line\nend", "b"])])
def test_one_line_names_stay_names(text, leaves):
    assert seq.Tree.from_newick(text).leaves() == leaves


@pytest.mark.parametrize("text, leaf, written", [
    # A known root branch beside one without a length is kept whole.
    ("((A:1,B:1):2,(C:1,D:1));", "C", "(C:0.5,(D:1,(A:1,B:1):2):0.5);"),
    ("(A:1,B);", "A", "(A:0.5,B:0.5);"),
    # Two root branches without lengths join as one without.
    ("((A:1,B:1),(C:1,D:1));", "C", "(C:0.5,(D:1,(A:1,B:1)):0.5);"),
])
def test_reroot_keeps_known_lengths(text, leaf, written):
    assert seq.Tree.from_newick(text).reroot_at_leaf(leaf, 0.5).newick() == written


def test_ladderize_and_reroot():
    t = seq.Tree.from_newick("((a:1,b:1):1,c:2);")
    assert t.ladderize("ascending").newick() == "(c:2,(a:1,b:1):1);"
    assert t.ladderize("descending").newick() == "((a:1,b:1):1,c:2);"
    assert t.newick() == "((a:1,b:1):1,c:2);"
    with pytest.raises(errors.KorvalinValueError, match="^direction must be 'ascending' or 'descending'$"):
        t.ladderize("Ascending")
    r = t.reroot_at_leaf("c", 0.5)
    assert r.leaves()[0] == "c" and r.leaf_count == 3
    for leaf, fraction, message in [("c", 1.5, "reroot fraction must be finite and in [0, 1]"),
                                    ("c", float("nan"), "reroot fraction must be finite and in [0, 1]"),
                                    ("z", 0.5, "reroot leaf not found")]:
        with pytest.raises(errors.SchemaError, match=f"^{message.replace('[', '.').replace(']', '.')}(?:\n|$)"):
            t.reroot_at_leaf(leaf, fraction)
    with pytest.raises(TypeError):
        t.reroot_at_leaf("c", "0.5")


# --- tree builders and msa -------------------------------------------------

@pytest.mark.parametrize("build", [seq.upgma, seq.neighbor_joining])
def test_tree_builders(build):
    t = build(["a", "b"], np.array([[0.0, 1.0], [1.0, 0.0]]))
    assert t.leaf_count == 2 and sorted(t.leaves()) == ["a", "b"]
    three = np.array([[0, 2, 4], [2, 0, 4], [4, 4, 0]], dtype=np.float64)
    assert build(["a", "b", "c"], np.asfortranarray(three)).leaf_count == 3
    for labels, d, why in [(["a", "b", "c"], np.array([[0.0, 1.0], [1.0, 0.0]]), "3 label(s) and 2 x 2 distances"),
                           ([], np.zeros((0, 0)), "there are no labels")]:
        with pytest.raises(errors.KorvalinValueError,
                           match=f"^distances must be a square matrix with one row per label: {re.escape(why)}$"):
            build(labels, d)
    with pytest.raises(errors.KorvalinTypeError):
        build(["a", "b"], np.array([[0, 1], [1, 0]], dtype=np.int64))
    wide = np.zeros((2, 4))
    with pytest.raises(errors.KorvalinValueError, match="^distances must be C-contiguous; call numpy.ascontiguousarray$"):
        build(["a", "b"], wide[:, ::2])
    with pytest.raises(TypeError):
        build("ab", np.zeros((2, 2)))


NAN = float("nan")


@pytest.mark.parametrize("distances, upgma_message, nj_message", [
    # A p-distance over no shared column is NaN.
    ([[0, NAN, 1], [NAN, 0, 1], [1, 1, 0]], "distances[0, 1] is NaN; a distance is a number, zero or more, or inf",
     "distances[0, 1] is NaN; a distance must be finite"),
    ([[0, -1, 1], [-1, 0, 1], [1, 1, 0]], "distances[0, 1] is -1; a distance must not be negative", None),
    ([[0, 1, 2], [1, 0, 1], [1, 1, 0]], "distances must be symmetric: distances[0, 2] is 2 and distances[2, 0] is 1",
     None),
    ([[0, 1, 1], [1, 0.5, 1], [1, 1, 0]], "distances[1, 1] is 0.5; the distance of a taxon to itself must be 0", None),
    ([[0, np.inf, 1], [1, 0, 1], [1, 1, 0]],
     "distances must be symmetric: distances[0, 1] is inf and distances[1, 0] is 1",
     "distances[0, 1] is inf; a distance must be finite"),
])
def test_tree_builders_refuse_what_is_no_distance_matrix(distances, upgma_message, nj_message):
    d = np.array(distances, dtype=np.float64)
    for build, message in [(seq.upgma, upgma_message), (seq.neighbor_joining, nj_message or upgma_message)]:
        with pytest.raises(errors.KorvalinValueError) as info:
            build(["a", "b", "c"], d)
        assert str(info.value) == message, build


def test_upgma_heights():
    t = seq.upgma(["a", "b", "c"], np.array([[0, 2, 4], [2, 0, 4], [4, 4, 0]], dtype=np.float64))
    assert t.newick() == "((a:1,b:1):1,c:2);"


def test_msa():
    rows = seq.msa(["ACGTACGT", "ACGACGT", "ACGTCGT"], scoring=seq.Scoring())
    assert len(rows) == 3 and len({len(r) for r in rows}) == 1
    assert [r.replace("-", "") for r in rows] == ["ACGTACGT", "ACGACGT", "ACGTCGT"]
    assert seq.msa(["ACGT", "ACG"], scoring=seq.Scoring(), refinement_passes=2)[0] == "ACGT"
    with pytest.raises(errors.GeometryError) as info:
        seq.msa(["A", "C"], scoring=seq.Scoring(), memory_limit=0)
    assert printed.message(info.value) == "MSA memory limit 0 must be at least one byte"
    with pytest.raises(errors.MemoryBudgetError) as info:
        seq.msa(["ACGT" * 50, "ACGT" * 50], scoring=seq.Scoring(), memory_limit=10)
    assert re.match(r"MSA requires \d+ bytes, over the 10 byte memory limit", str(info.value))
    for call in (lambda: seq.msa(["A"]), lambda: seq.msa(["A"], scoring=None), lambda: seq.msa("AC", scoring=seq.Scoring())):
        with pytest.raises(TypeError):
            call()
