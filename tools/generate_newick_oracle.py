"""Records what Bio.Phylo reads from Newick texts as other programs write
them (root branch lengths, quoted labels, comments): the leaf names in
order, the root's branch length, and the internal labels (confidences or
names) in pre-order. tests/python/test_sequence.py reads
tests/data/seq/newick_oracle.json.

    python3 tools/generate_newick_oracle.py
"""

import io
import json
import os

import Bio
from Bio import Phylo

CASES = [
    "(A:1,B:2)R:0.0;",
    "((A:0.1,B:0.2):0.3,C:0.4):0.5;",
    "((a:0.1,b:0.2)95:0.05,(c,d)87,e:0.3);",
    "('a,b',c);",
    "('Bos taurus':1,'it''s':2,'x (y)':3);",
    "(A[a comment],B:0.1[&&NHX:S=x],C);",
    "[&R] ((A,B),C);",
    "(A:1,(B:1,C:1)95:0.5)root:0.25;",
]

HERE = os.path.dirname(__file__)
OUT = os.path.join(HERE, "..", "tests", "data", "seq", "newick_oracle.json")


def label(clade):
    if clade.name is not None:
        return clade.name
    if clade.confidence is not None:
        value = clade.confidence
        return str(int(value)) if float(value).is_integer() else str(value)
    return ""


def main():
    out = {"generated_by": f"tools/generate_newick_oracle.py with Biopython {Bio.__version__}", "trees": {}}
    for text in CASES:
        tree = Phylo.read(io.StringIO(text), "newick")
        internal = [label(c) for c in tree.find_clades(order="preorder") if not c.is_terminal()]
        out["trees"][text] = {
            "leaves": [c.name for c in tree.get_terminals()],
            "root_length": tree.root.branch_length,
            "labels": internal,
        }
    with open(OUT, "w") as f:
        json.dump(out, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
