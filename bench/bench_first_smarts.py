"""The first SMARTS call on a freshly read protein: korvalin beside RDKit.

    python bench/bench_first_smarts.py [--rounds 15] [--files 1a28.pdb.gz ...]

Proteins of the MDAnalysisTests data (1a28, 4,262 atoms; 19hc, 6,098;
adk_open, 3,341; plain copies of the .gz files are written to a temporary
folder), each read by both sides from the same file. In every round, per file
and pattern, the sides take turns:
- korvalin: `korvalin.read(path)` (default options, untimed), then
  `chemistry.smarts(structure, pattern)` timed twice: the first call (which
  resolves the read's deferred bonds and prepares the structure for the
  pattern) and a second one;
- RDKit: `Chem.MolFromPDBFile(path)` (sanitised, the default: ring
  information and aromaticity are perceived by the read; untimed), then
  `GetSubstructMatches(query, uniquify=False)` timed twice, the query compiled
  once beforehand.
The patterns use no ring or aromatic primitive (`[#6]~[#7]`), element
symbols (which test aliphatic atoms) with bond orders, ring primitives
(`R`, `r`, `x`) and, on the structure given an "aromatic" annotation on the
ring atoms of PHE, TYR, TRP and HIS through `Structure.edit` (a PDB file
carries none, so korvalin refuses aromatic primitives without it; the edit
resolves the deferred bonds, so these rows time the preparation and the match
only), aromatic atoms. Prints per file and pattern the best and median over
the rounds of each call, the match counts of both sides (they need not agree:
korvalin leaves out matches through atoms of unknown aromaticity and warns),
RDKit's first call over korvalin's ("-" where RDKit refuses the file) and the
load average. Pin it with taskset.
"""

from __future__ import annotations

import argparse
import gc
import gzip
import os
import shutil
import statistics
import sys
import tempfile
import time
import warnings

import korvalin

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dump_smarts import with_rings  # noqa: E402
import mdadata  # noqa: E402

PATTERNS = ["[#6]~[#7]", "O=CN", "C(=O)O", "[OX2H]", "[R2]", "[r5]", "[x3]"]
AROMATIC = ["c1ccccc1", "[c,n;R]", "a"]
def data_file(name: str) -> str:
    return os.path.join(mdadata.require_data_dir(), name)


def plain_copy(name: str, folder: str) -> str:
    source = data_file(name)
    out = os.path.join(folder, name.removesuffix(".gz"))
    if name.endswith(".gz"):
        with gzip.open(source, "rb") as f, open(out, "wb") as g:
            shutil.copyfileobj(f, g)
    else:
        shutil.copyfile(source, out)
    return out


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def figure(values: list[float]) -> str:
    if any(v != v for v in values):
        return f"{'-':>7s} {'-':>7s}"
    return f"{min(values) * 1e3:7.3f} {statistics.median(values) * 1e3:7.3f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--files", nargs="*", default=["1a28.pdb.gz", "19hc.pdb.gz", "adk_open.pdb"])
    args = parser.parse_args()

    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    warnings.simplefilter("ignore")
    chem = korvalin.chemistry
    rows = [(p, False) for p in PATTERNS] + [(p, True) for p in AROMATIC]
    queries = {p: Chem.MolFromSmarts(p) for p, _ in rows}
    with tempfile.TemporaryDirectory() as folder:
        paths = [plain_copy(name, folder) for name in args.files]
        times: dict = {}
        counts: dict = {}
        for _ in range(args.rounds):
            for path in paths:
                for pattern, rings in rows:
                    key = (os.path.basename(path), pattern, rings)
                    gc.collect()
                    s = korvalin.read(path)
                    if rings:
                        s = with_rings(korvalin, s)
                    first, found = timed(lambda: chem.smarts(s, pattern))
                    again, _ = timed(lambda: chem.smarts(s, pattern))
                    mol = Chem.MolFromPDBFile(path)
                    q = queries[pattern]
                    if mol is None:  # RDKit refuses the file (its sanitisation fails)
                        peer_first = peer_again = float("nan")
                        peer_found = ()
                    else:
                        peer_first, peer_found = timed(
                            lambda: mol.GetSubstructMatches(q, uniquify=False, maxMatches=10**7))
                        peer_again, _ = timed(
                            lambda: mol.GetSubstructMatches(q, uniquify=False, maxMatches=10**7))
                    for name, value in (("first", first), ("again", again), ("peer_first", peer_first),
                                        ("peer_again", peer_again)):
                        times.setdefault(key, {}).setdefault(name, []).append(value)
                    counts[key] = (len(found), len(peer_found), s.atom_count)
        print(f"first SMARTS call, {args.rounds} rounds, ms best / median")
        print(f"{'file':12s} {'pattern':12s} {'korvalin first':>15s} {'again':>15s} {'RDKit first':>15s} "
              f"{'again':>15s} {'matches':>11s} RDKit/korvalin first")
        for key, t in times.items():
            name, pattern, rings = key
            ours, theirs, atoms = counts[key]
            label = pattern + (" +arom" if rings else "")
            ratio = min(t["peer_first"]) / min(t["first"])  # nan where RDKit refuses the file
            print(f"{name:12s} {label:12s} {figure(t['first'])} {figure(t['again'])} {figure(t['peer_first'])} "
                  f"{figure(t['peer_again'])} {ours:5d}/{theirs:<5d} {ratio:5.2f}x")
    print("load:", os.getloadavg())


if __name__ == "__main__":
    main()
