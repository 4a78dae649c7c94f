"""Trees, lDDT, SMARTS, partial charges and atom equivalence from Python,
beside their peers, with the alignment and TM-score rows that are already
ahead.

    python bench/bench_python_trees_chemistry.py [--repeat 5] [--rounds 3]
        [--equivalence build/bench/equivalence_timing] [--only upgma,newick,lddt,...]

Each row times korvalin's Python call with default options and the peer's
Python call on the same input in the same process, one worker, the sides
taking turns for --rounds rounds (best of --repeat calls each), and prints
both times, the peer's time over korvalin's and the target. Run it on cores
of their own (taskset) on a quiet machine; the load average is printed.

Rows:
- upgma: `sequence.upgma` on 500, 1,000 and 2,000 taxa (distances between
  seeded random points in 8 dimensions, as bench_msa_tree.py) beside scipy
  `linkage(condensed, "average")` on the same distances; target 1x.
- lddt: `compare.lddt` (symmetry on, components from biotite's dictionary
  written once) on models 1 and 2 of MDAnalysisTests' NMR ensemble
  nmr_neopetrosiamide.pdb cut to its first 2, 8 and 32 residues, and on
  adk_open.pdb against adk_closed.pdb (elements inferred from the names),
  beside biotite `lddt(reference, model)` on the same heavy atoms, at one
  worker and with the default context (every core); 1x.
- smarts: `chemistry.smarts` with the SMARTS oracle panel (compiled
  `SmartsPattern`s, and the same texts) on --smarts-records structures read
  from molecule.sdf, beside RDKit `GetSubstructMatches(uniquify=False)` with
  compiled queries; 1x. The first call on a fresh structure (made ready for
  matching then) is timed as well.
- charges: `chemistry.partial_charges` on the drug-like sets RDKit ships
  (cdk2.sdf, egfr.sdf, cmet_ligands.sdf of its Contrib folder, hydrogens
  added, elements korvalin parameterises), each molecule a structure whose
  component is defined in one dictionary file, beside RDKit
  `ComputeGasteigerCharges(nIter=12)`; 1x. The largest difference per
  molecule is summarised (the typing rules differ: RDKit by hybridisation).
- equivalence: atom equivalence classes of the same molecules' components,
  timed in-process by the equivalence_timing program (classes have no
  Python function of their own), beside RDKit
  `CanonicalRankAtoms(breakTies=False)`; within 3x (peer / korvalin at
  least 0.33).
- align: `sequence.align` (BLOSUM62, -11/-1, global) on two seeded protein
  sequences of 1,000 and 5,000 residues, beside Biopython `PairwiseAligner`
  (score and one alignment) and parasail `nw_trace_scan_16`; scores agree.
  The same in local mode on the 5,000-residue pair, beside PairwiseAligner
  and parasail `sw_trace_scan_16`.
- msa: `sequence.msa` on 200 related sequences of about 300 residues beside
  pyfamsa (1 thread, no refinement) and, on 20 of them, biotite
  `align_multiple`.
- newick: `sequence.Tree.from_newick` and `Tree.newick` on the text of a
  100,000-leaf tree (random joins, lengths in thousandths, as
  bench_msa_tree.py) beside Bio.Phylo `read`/`write`, dendropy
  `Tree.get(schema="newick")`/`as_string` and scikit-bio `TreeNode.read`/
  `write` on in-memory text; 1x.
- tm: `compare.tm_score` on the C-alpha atoms of adk open and closed beside
  tmtools `tm_align` (which also searches an alignment).
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402
import mdadata  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AMINO = "ACDEFGHIKLMNPQRSTVWY"
SYMBOLS = {1: "H", 5: "B", 6: "C", 7: "N", 8: "O", 9: "F", 14: "Si", 15: "P", 16: "S", 17: "Cl", 35: "Br", 53: "I"}


def data_dir() -> str:
    return mdadata.require_data_dir()


def race(label: str, target: float, ours, peers: dict, args, note: str = "") -> None:
    """Times ours() and every peer, taking turns, and prints one block.

    The objects made so far (inputs, peers' molecules, modules) are moved out
    of the cyclic garbage collector's reach first, for both sides alike, so
    that the collections the results trigger do not walk them again and
    again: without that, the side whose results are lists (korvalin's, as
    specified) pays for every object the benchmark keeps alive."""
    gc.collect()
    gc.freeze()
    best = {"korvalin": float("inf"), **{name: float("inf") for name in peers}}
    for _ in range(args.rounds):
        best["korvalin"] = min(best["korvalin"], best_of(args.repeat, ours))
        for name, call in peers.items():
            best[name] = min(best[name], best_of(args.repeat, call))
    mine = best["korvalin"]
    print(f"{label}{'  ' + note if note else ''}")
    print(f"  {'korvalin':34s} {mine * 1e3:10.3f} ms")
    for name in peers:
        ratio = best[name] / mine
        verdict = "meets" if ratio >= target else "misses"
        print(f"  {name:34s} {best[name] * 1e3:10.3f} ms  {ratio:7.2f}x  (target {target}x: {verdict})")


# ---- trees -------------------------------------------------------------------


def bench_upgma(args) -> None:
    from scipy.cluster.hierarchy import linkage
    from scipy.spatial.distance import pdist, squareform

    rng = np.random.default_rng(3)
    for n in (500, 1000, 2000):
        condensed = pdist(rng.random((n, 8)))
        square = np.ascontiguousarray(squareform(condensed))
        labels = [f"t{k}" for k in range(n)]
        race(f"upgma, {n} taxa", 1.0, lambda: korvalin.sequence.upgma(labels, square),
             {"scipy linkage average": lambda: linkage(condensed, "average")}, args)


def bench_newick(args) -> None:
    import io

    import dendropy
    from Bio import Phylo
    from skbio import TreeNode

    from bench_msa_tree import newick

    text = newick(random.Random(64), 100_000)
    ours = korvalin.sequence.Tree.from_newick(text)
    assert ours.leaf_count == 100_000
    phylo = Phylo.read(io.StringIO(text), "newick")
    dendro = dendropy.Tree.get(data=text, schema="newick")
    skbio_tree = TreeNode.read(io.StringIO(text))
    race("newick read, 100,000 leaves", 1.0, lambda: korvalin.sequence.Tree.from_newick(text),
         {"Bio.Phylo read": lambda: Phylo.read(io.StringIO(text), "newick"),
          "dendropy Tree.get": lambda: dendropy.Tree.get(data=text, schema="newick"),
          "skbio TreeNode.read": lambda: TreeNode.read(io.StringIO(text))}, args)
    race("newick write, 100,000 leaves", 1.0, ours.newick,
         {"Bio.Phylo write": lambda: Phylo.write(phylo, io.StringIO(), "newick"),
          "dendropy as_string": lambda: dendro.as_string(schema="newick"),
          "skbio TreeNode.write": lambda: skbio_tree.write(io.StringIO())}, args)


# ---- lDDT --------------------------------------------------------------------


def write_components(path: str, names: list[str]) -> None:
    """The named components of biotite's dictionary, as mmCIF blocks."""
    import biotite.structure.info as info

    block = info.get_ccd()

    def columns(category, keys):
        cat = block[category]
        return {k: np.asarray(cat[k].as_array(str)) for k in keys}

    comp = columns("chem_comp", ["id", "name", "type"])
    atoms = columns("chem_comp_atom", ["comp_id", "atom_id", "type_symbol", "charge", "pdbx_aromatic_flag",
                                       "pdbx_leaving_atom_flag"])
    bonds = columns("chem_comp_bond", ["comp_id", "atom_id_1", "atom_id_2", "value_order", "pdbx_aromatic_flag"])

    def quoted(value) -> str:
        v = str(value)
        if v == "" or any(c in v for c in " \t'\"") or v[0] in "_#$;[]":
            return "'" + v + "'" if "'" not in v else '"' + v + '"'
        return v

    with open(path, "w") as out:
        for name in names:
            k = np.nonzero(comp["id"] == name)[0][0]
            out.write(f"data_{name}\n_chem_comp.id {quoted(name)}\n_chem_comp.name {quoted(comp['name'][k])}\n"
                      f"_chem_comp.type {quoted(comp['type'][k])}\n")
            for category, table in (("chem_comp_atom", atoms), ("chem_comp_bond", bonds)):
                rows = np.nonzero(table["comp_id"] == name)[0]
                if len(rows) == 0:
                    continue
                out.write("loop_\n" + "".join(f"_{category}.{c}\n" for c in table))
                for r in rows:
                    out.write(" ".join(quoted(table[c][r]) for c in table) + "\n")


def bench_lddt(args, folder: str) -> None:
    import biotite.structure as struc
    import biotite.structure.io.pdb as pdb

    data = data_dir()
    text = open(os.path.join(data, "nmr_neopetrosiamide.pdb")).read().splitlines()
    models, current = [], []
    for line in text:
        if line.startswith("MODEL"):
            current = []
            models.append(current)
        elif line.startswith(("ATOM", "HETATM")) and models:
            current.append(line)
    names = sorted({line[17:20].strip() for line in models[0]} | {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU",
                   "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"})
    components = os.path.join(folder, "components.cif")
    write_components(components, names)
    one = korvalin.ExecutionContext(workers=1)
    inferred = korvalin.ReadOptions(missing_element="infer_from_atom_name")
    cases = []
    for residues in (2, 8, 32):
        paths = []
        for k in (0, 1):
            path = os.path.join(folder, f"nmr_{residues}_{k}.pdb")
            with open(path, "w") as out:
                out.write("\n".join(l for l in models[k] if int(l[22:26]) <= residues) + "\nEND\n")
            paths.append(path)
        cases.append((f"nmr_neopetrosiamide models 1/2, {residues} residues", paths[0], paths[1], None))
    cases.append(("adk_open against adk_closed", os.path.join(data, "adk_open.pdb"),
                  os.path.join(data, "adk_closed.pdb"), inferred))
    for label, model_path, reference_path, options in cases:
        model = korvalin.read(model_path, options=options) if options else korvalin.read(model_path)
        reference = korvalin.read(reference_path, options=options) if options else korvalin.read(reference_path)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            peer_model = pdb.PDBFile.read(model_path).get_structure(model=1)
            peer_reference = pdb.PDBFile.read(reference_path).get_structure(model=1)
        peer_model = peer_model[peer_model.element != "H"]
        peer_reference = peer_reference[peer_reference.element != "H"]

        def ours(**context):
            return korvalin.compare.lddt(model, reference, components=components, components_version="bench",
                                         **context)

        score = ours().score
        peer_score = float(struc.lddt(peer_reference, peer_model))
        # One worker, then the default context (every core).
        for workers, context in (("1 worker", {"context": one}), ("all cores", {})):
            race(f"lddt, {label}, {len(peer_reference)} heavy atoms, {workers}", 1.0, lambda: ours(**context),
                 {"biotite lddt": lambda: struc.lddt(peer_reference, peer_model)}, args,
                 f"(scores korvalin {score:.4f}, biotite {peer_score:.4f})")


# ---- small molecules ---------------------------------------------------------


def drug_like():
    """RDKit's drug-like sample molecules with hydrogens, korvalin's elements only."""
    from rdkit import Chem, RDConfig, RDLogger

    RDLogger.DisableLog("rdApp.*")
    out = []
    for name in ("Fastcluster/testdata/cdk2.sdf", "PBF/testData/egfr.sdf", "FreeWilson/data/cmet_ligands.sdf"):
        for m in Chem.SDMolSupplier(os.path.join(RDConfig.RDContribDir, name)):
            if m is None:
                continue
            m = Chem.AddHs(m, addCoords=True)
            if all(a.GetAtomicNum() in SYMBOLS for a in m.GetAtoms()):
                out.append(m)
    return out


def ligand_dictionary(mols, path: str):
    """One component per molecule (named after its position, up to 1,296) in one file, and
    the molecules as structures whose residue is that component."""
    from rdkit import Chem

    orders = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3, Chem.BondType.AROMATIC: 4}
    words = {1: "SING", 2: "DOUB", 3: "TRIP", 4: "SING"}
    structures = []
    with open(path, "w") as out:
        for k, m in enumerate(mols):
            digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
            rid = "L" + digits[k // 36 % 36] + digits[k % 36]  # residue names hold three characters
            counts: dict[str, int] = {}
            names = []
            for a in m.GetAtoms():
                symbol = SYMBOLS[a.GetAtomicNum()]
                counts[symbol] = counts.get(symbol, 0) + 1
                names.append(f"{symbol}{counts[symbol]}")
            bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(), orders[b.GetBondType()]) for b in m.GetBonds()]
            out.write(f"data_{rid}\n_chem_comp.id {rid}\n_chem_comp.name {rid}\n_chem_comp.type NON-POLYMER\nloop_\n")
            out.write("".join(f"_chem_comp_atom.{c}\n" for c in ("comp_id", "atom_id", "type_symbol", "charge",
                                                                  "pdbx_aromatic_flag", "pdbx_leaving_atom_flag")))
            for name, a in zip(names, m.GetAtoms()):
                out.write(f"{rid} {name} {SYMBOLS[a.GetAtomicNum()].upper()} {a.GetFormalCharge()} "
                          f"{'Y' if a.GetIsAromatic() else 'N'} N\n")
            out.write("loop_\n" + "".join(f"_chem_comp_bond.{c}\n" for c in ("comp_id", "atom_id_1", "atom_id_2",
                                                                             "value_order", "pdbx_aromatic_flag")))
            for a, b, order in bonds:
                out.write(f"{rid} {names[a]} {names[b]} {words[order]} {'Y' if order == 4 else 'N'}\n")
            molecule = korvalin.chemistry.Molecule(
                [SYMBOLS[a.GetAtomicNum()] for a in m.GetAtoms()],
                m.GetConformer().GetPositions().astype(np.float32),
                np.array(bonds, np.uint32).reshape(-1, 3), name=rid,
                formal_charges=[a.GetFormalCharge() for a in m.GetAtoms()])
            structures.append(molecule.to_structure())
    return structures


def bench_smarts(args) -> None:
    from rdkit import Chem

    chem = korvalin.chemistry
    data = data_dir()
    panel = list(json.load(open(os.path.join(ROOT, "tests", "data", "chem", "smarts_oracle.json")))["molecule.sdf"])
    record = open(os.path.join(data, "molecule.sdf")).read()
    if not record.rstrip().endswith("$$$$"):
        record = record.rstrip("\n") + "\n$$$$\n"
    count = args.smarts_records
    texts = record * count

    def fresh():
        return [m.to_structure() for m in chem.read_sdf(texts)]

    structures = fresh()
    mols = [Chem.MolFromMolBlock(record, removeHs=False) for _ in range(count)]
    queries = [Chem.MolFromSmarts(p) for p in panel]
    # (A build without compiled patterns times the texts in both rows.)
    compiled = [chem.SmartsPattern(p) for p in panel] if hasattr(chem, "SmartsPattern") else panel
    for s, m in zip(structures[:1], mols[:1]):
        for p, q in zip(panel, queries):
            assert sorted(chem.smarts(s, p)) == sorted(map(list, m.GetSubstructMatches(q, uniquify=False,
                                                                                        maxMatches=1_000_000))), p

    def peer():
        return [m.GetSubstructMatches(q, uniquify=False, maxMatches=1_000_000) for m in mols for q in queries]

    calls = count * len(panel)
    race(f"smarts, {len(panel)} patterns x {count} molecules ({calls} calls), compiled patterns", 1.0,
         lambda: [chem.smarts(s, p) for s in structures for p in compiled],
         {"RDKit GetSubstructMatches": peer}, args)
    race("smarts, the same with pattern texts", 1.0,
         lambda: [chem.smarts(s, p) for s in structures for p in panel],
         {"RDKit GetSubstructMatches": peer}, args)
    # The first call on each structure makes it ready for matching.
    first = float("inf")
    for _ in range(args.rounds):
        new = fresh()
        start = time.perf_counter()
        for s in new:
            chem.smarts(s, compiled[0])
        first = min(first, time.perf_counter() - start)
    print(f"  first call on a fresh structure: {first / count * 1e6:.2f} us (later calls as above)")


def bench_charges_and_equivalence(args, folder: str) -> None:
    from rdkit import Chem
    from rdkit.Chem import AllChem

    mols = drug_like()
    path = os.path.join(folder, "ligands.cif")
    structures = ligand_dictionary(mols, path)
    atoms = sum(m.GetNumAtoms() for m in mols)
    ours_values = [korvalin.chemistry.partial_charges(s, path).values for s in structures]
    largest = []
    for m, values in zip(mols, ours_values):
        AllChem.ComputeGasteigerCharges(m, nIter=12)
        largest.append(max(abs(a.GetDoubleProp("_GasteigerCharge") - v) for a, v in zip(m.GetAtoms(), values)))
    race(f"partial_charges, {len(mols)} drug-like molecules ({atoms} atoms), one dictionary", 1.0,
         lambda: [korvalin.chemistry.partial_charges(s, path) for s in structures],
         {"RDKit ComputeGasteigerCharges": lambda: [AllChem.ComputeGasteigerCharges(m, nIter=12) for m in mols]},
         args, f"(largest difference per molecule: median {np.median(largest):.4f} e)")

    if not os.path.exists(args.equivalence):
        print(f"equivalence: {args.equivalence} not built; skipped")
        return
    peer = float("inf")
    mine = float("inf")
    result = {}
    for _ in range(args.rounds):
        out = subprocess.run([args.equivalence, "--repeat", str(args.repeat), path], check=True,
                             capture_output=True, text=True).stdout
        result = json.loads(out)
        mine = min(mine, result["seconds"])
        peer = min(peer, best_of(args.repeat, lambda: [Chem.CanonicalRankAtoms(m, breakTies=False) for m in mols]))
    rdkit_classes = sum(len(set(Chem.CanonicalRankAtoms(m, breakTies=False))) for m in mols)
    ratio = peer / mine
    print(f"atom equivalence classes, {result['components']} components ({result['atoms']} atoms), in-process  "
          f"(classes korvalin {result['classes']}, RDKit ranks {rdkit_classes})")
    print(f"  {'korvalin equivalence_classes':34s} {mine * 1e3:10.3f} ms")
    print(f"  {'RDKit CanonicalRankAtoms':34s} {peer * 1e3:10.3f} ms  {ratio:7.2f}x  "
          f"(target within 3x, 0.33x: {'meets' if ratio >= 1 / 3 else 'misses'})")


# ---- the rows already ahead --------------------------------------------------


def bench_align(args, folder: str) -> None:
    import parasail
    from Bio import Align
    from Bio.Align import substitution_matrices

    blosum = substitution_matrices.load("BLOSUM62")
    letters = list(blosum.alphabet)
    path = os.path.join(folder, "blosum62.matrix")
    with open(path, "w") as out:
        out.write("format: 1\nname: blosum62\nversion: bench\nsource: Biopython's BLOSUM62\nlicence: public domain\n")
        out.write("   " + " ".join(letters) + "\n")
        for a in letters:
            out.write(a + " " + " ".join(str(int(blosum[a][b])) for b in letters) + "\n")
    matrix = korvalin.sequence.SubstitutionMatrix.load(path)
    aligner = Align.PairwiseAligner()
    aligner.substitution_matrix = blosum
    aligner.open_gap_score = -11
    aligner.extend_gap_score = -1
    aligner.mode = "global"
    rng = random.Random(11)
    for length in (1000, 5000):
        left = "".join(rng.choice(AMINO) for _ in range(length))
        right = list(left)
        for k in range(0, len(right), 7):
            right[k] = rng.choice(AMINO)
        right = "".join(right[: length // 2] + right[length // 2 + 40:]) + "".join(rng.choice(AMINO) for _ in range(40))
        ours = korvalin.sequence.align(left, right, matrix=matrix, gap_open=-11, gap_extend=-1)
        assert ours.score == aligner.score(left, right)
        # parasail's penalties are positive: a gap of one costs `open`.
        assert parasail.nw_trace_scan_16(left, right, 11, 1, parasail.blosum62).score == ours.score

        def biopython():
            found = aligner.align(left, right)
            return found.score, found[0]

        race(f"align, BLOSUM62 -11/-1 global, {len(left)} x {len(right)} (score {ours.score})", 1.0,
             lambda: korvalin.sequence.align(left, right, matrix=matrix, gap_open=-11, gap_extend=-1).aligned,
             {"Biopython PairwiseAligner": biopython,
              "parasail nw_trace_scan_16": lambda: parasail.nw_trace_scan_16(left, right, 11, 1,
                                                                              parasail.blosum62).traceback},
             args)

    # Local alignment fills the whole matrix of trace codes: the 5,000 pair alone.
    local = Align.PairwiseAligner()
    local.substitution_matrix = blosum
    local.open_gap_score = -11
    local.extend_gap_score = -1
    local.mode = "local"
    ours = korvalin.sequence.align(left, right, mode="local", matrix=matrix, gap_open=-11, gap_extend=-1)
    assert ours.score == local.score(left, right)

    def biopython_local():
        found = local.align(left, right)
        return found.score, found[0]

    race(f"align, BLOSUM62 -11/-1 local, {len(left)} x {len(right)} (score {ours.score})", 1.0,
         lambda: korvalin.sequence.align(left, right, mode="local", matrix=matrix, gap_open=-11,
                                         gap_extend=-1).aligned,
         {"Biopython PairwiseAligner": biopython_local,
          "parasail sw_trace_scan_16": lambda: parasail.sw_trace_scan_16(left, right, 11, 1,
                                                                          parasail.blosum62).traceback},
         args)


def bench_msa(args) -> None:
    import biotite.sequence as seq
    import biotite.sequence.align as balign
    import pyfamsa

    from bench_msa_tree import family as related

    family = related(random.Random(5), 200, 300)
    scoring = korvalin.sequence.Scoring(match_score=1, mismatch_score=-1, gap_open=-2, gap_extend=-1)
    records = [pyfamsa.Sequence(f"s{k}".encode(), s.encode()) for k, s in enumerate(family)]
    aligner = pyfamsa.Aligner(threads=1, refine=False, guide_tree="sl")
    race(f"msa, {len(family)} sequences of about 300 residues", 1.0,
         lambda: korvalin.sequence.msa(family, scoring=scoring),
         {"pyfamsa Aligner(threads=1)": lambda: aligner.align(records)}, args)
    few = family[:20]
    proteins = [seq.ProteinSequence(s) for s in few]
    blosum = balign.SubstitutionMatrix.std_protein_matrix()
    race(f"msa, {len(few)} sequences", 1.0, lambda: korvalin.sequence.msa(few, scoring=scoring),
         {"biotite align_multiple": lambda: balign.align_multiple(proteins, blosum)}, args)


def bench_tm(args) -> None:
    import tmtools

    data = data_dir()
    inferred = korvalin.ReadOptions(missing_element="infer_from_atom_name")
    coords = []
    for name in ("adk_open.pdb", "adk_closed.pdb"):
        s = korvalin.read(os.path.join(data, name), options=inferred)
        ca = s.select("name CA")
        coords.append(np.ascontiguousarray(s.coordinates[np.asarray(ca.indices)], dtype=np.float32))
    wide = [c.astype(np.float64) for c in coords]
    sequence = "A" * len(coords[0])
    ours = korvalin.compare.tm_score(coords[0], coords[1])
    peer = tmtools.tm_align(wide[0], wide[1], sequence, sequence)
    race(f"tm_score, adk open/closed C-alpha ({len(coords[0])} atoms)", 1.0,
         lambda: korvalin.compare.tm_score(coords[0], coords[1]),
         {"tmtools tm_align": lambda: tmtools.tm_align(wide[0], wide[1], sequence, sequence)}, args,
         f"(korvalin {ours:.4f} on the given pairing; tmtools {peer.tm_norm_chain2:.4f} after its own alignment)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--smarts-records", type=int, default=200)
    parser.add_argument("--equivalence", default=os.path.join(ROOT, "build", "bench", "equivalence_timing"))
    parser.add_argument("--only", default="upgma,newick,lddt,smarts,charges,align,msa,tm")
    args = parser.parse_args()
    rows = set(args.only.split(","))

    # Each row imports its own peers, so that a run of some rows needs only theirs.
    import importlib.metadata

    def version(name: str) -> str:
        try:
            return importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            return "missing"

    peers = ("scipy", "dendropy", "scikit-bio", "biotite", "rdkit", "biopython", "parasail", "pyfamsa", "tmtools")
    print(f"korvalin {korvalin.__version__}; " + ", ".join(f"{name} {version(name)}" for name in peers))
    print(f"load average at start: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as folder:
        if "upgma" in rows:
            bench_upgma(args)
        if "newick" in rows:
            bench_newick(args)
        if "lddt" in rows:
            bench_lddt(args, folder)
        if "smarts" in rows:
            bench_smarts(args)
        if "charges" in rows:
            bench_charges_and_equivalence(args, folder)
        if "align" in rows:
            bench_align(args, folder)
        if "msa" in rows:
            bench_msa(args)
        if "tm" in rows:
            bench_tm(args)
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
