"""Dumps what `chemistry.smarts` gives on real files, to compare two builds.

    PYTHONPATH=BUILD_A/python python bench/dump_smarts.py OUT_A
    PYTHONPATH=BUILD_B/python python bench/dump_smarts.py OUT_B
    python bench/dump_smarts.py --compare OUT_A OUT_B

Structures: every PDB and mmCIF file of the MDAnalysisTests data folder (plain
or .gz) and every --extra file, read with `korvalin.read(path)` and default options, each once more
with an "aromatic" annotation on the ring atoms of PHE, TYR, TRP and HIS (set
through `Structure.edit`), and every molecule of MDAnalysisTests'
Molecules.mol2 and molecule.sdf converted with `Molecule.to_structure`.
Patterns: the SMARTS oracle panel (tests/data/chem/smarts_oracle.json) and a
few protein patterns. Each pattern is matched on a fresh structure first
(its first call) and then once more on one structure shared by all patterns;
for each call the matches, or the refusal, and the warnings are written to
OUT/<structure>.txt. --compare lists the dumps that differ between two
folders and the first differing line of each; the exit status is 1 when any
differs or is missing on one side.
"""

from __future__ import annotations

import argparse
import gzip
import hashlib
import json
import os
import sys
import tempfile
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dump_reads import compare  # noqa: E402
import mdadata  # noqa: E402
PROTEIN = ["[NX3][CX4][CX3]=O", "[#7][#6][#6](=[#8])", "[SX2][SX2]", "[CX3](=O)[NX3]", "[x3;r5]", "[R2;!a]",
           "[$([#6]1[#6][#6][#6][#6][#6]1)]", "N1CCCC1", "[#6]@[#7]", "[O;!R]"]
RINGS = {
    "PHE": "CG CD1 CD2 CE1 CE2 CZ",
    "TYR": "CG CD1 CD2 CE1 CE2 CZ",
    "TRP": "CG CD1 CD2 NE1 CE2 CE3 CZ2 CZ3 CH2",
    "HIS": "CG ND1 CD2 CE1 NE2",
}


def data_folder() -> str:
    return mdadata.require_data_dir("dump_smarts: the MDAnalysisTests data package is not installed")


def patterns() -> list[str]:
    oracle = json.load(open(os.path.join(HERE, "..", "tests", "data", "chem", "smarts_oracle.json")))
    return list(oracle["molecule.sdf"]) + PROTEIN


def with_rings(korvalin, s):
    query = " or ".join(f"(resname {r} and name {names})" for r, names in RINGS.items())
    flags = [False] * s.atom_count
    for i in s.select(query).indices:
        flags[int(i)] = True
    edit = s.edit()
    edit.set_boolean_annotation("aromatic", flags)
    return edit.finish()


def call(korvalin, s, pattern: str) -> str:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            found = korvalin.chemistry.smarts(s, pattern)
            text = f"{len(found)} {hashlib.sha256(repr(found).encode()).hexdigest()[:16]}"
        except Exception as exc:
            text = f"refused: {type(exc).__name__}: {str(exc).splitlines()[0]}"
    notes = " | ".join(str(w.message).splitlines()[0] for w in caught)
    return f"{pattern}\t{text}\t{notes}\n"


def sources(korvalin, folder: str, extra: list[str]):
    """(name, function making a fresh structure) for every structure."""
    data = data_folder()
    out = []
    files = [os.path.join(data, name) for name in sorted(os.listdir(data))] + list(extra)
    for path in files:
        name = os.path.basename(path)
        base = name[:-3] if name.endswith(".gz") else name
        if not base.endswith((".pdb", ".cif", ".pdbx")) or not os.path.isfile(path):
            continue
        if name.endswith(".gz"):
            plain = os.path.join(folder, base)
            try:
                with gzip.open(path, "rb") as f, open(plain, "wb") as g:
                    g.write(f.read())
            except OSError:
                continue
            path = plain
        try:
            first = korvalin.read(path)
        except Exception:
            continue
        if first.is_ragged_ensemble or first.atom_count == 0:
            continue
        out.append((base, lambda p=path: korvalin.read(p)))
        if first.select("resname PHE TYR TRP HIS").indices.size:
            out.append((base + "+rings", lambda p=path: with_rings(korvalin, korvalin.read(p))))
    chem = korvalin.chemistry
    mol2 = open(os.path.join(data, "mol2", "Molecules.mol2")).read().split("@<TRIPOS>MOLECULE")[1:]
    for k, block in enumerate(mol2):
        path = os.path.join(folder, f"molecule_{k:03d}.mol2")
        with open(path, "w") as f:
            f.write("@<TRIPOS>MOLECULE" + block)
        out.append((f"Molecules.mol2#{k:03d}", lambda p=path: korvalin.read(p)))
    sdf = os.path.join(data, "molecule.sdf")
    out.append(("molecule.sdf", lambda: chem.read_sdf(sdf)[0].to_structure()))
    return out


def dump(out_dir: str, extra: list[str]) -> None:
    import korvalin

    os.makedirs(out_dir, exist_ok=True)
    panel = patterns()
    digest = hashlib.sha256()
    with tempfile.TemporaryDirectory() as folder:
        for name, make in sources(korvalin, folder, extra):
            lines = []
            shared = make()
            for p in panel:
                lines.append("first " + call(korvalin, make(), p))
            for p in panel:
                lines.append("again " + call(korvalin, shared, p))
            text = "".join(lines)
            digest.update(text.encode())
            with open(os.path.join(out_dir, name.replace("/", "_") + ".txt"), "w") as f:
                f.write(text)
    print(digest.hexdigest())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?")
    parser.add_argument("--compare", nargs=2, metavar=("A", "B"))
    parser.add_argument("--extra", nargs="*", default=[], help="more PDB or mmCIF files")
    args = parser.parse_args()
    if args.compare:
        sys.exit(compare(*args.compare))
    if not args.out:
        parser.error("give OUT or --compare A B")
    dump(args.out, args.extra)


if __name__ == "__main__":
    main()
