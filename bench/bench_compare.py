"""Structure comparison beside tmtools, Biopython and biotite, on the same inputs.

    python bench/bench_compare.py [--repeat 3] [--binary build-bench/bench/korvalin_bench_compare]

Reads real files of the MDAnalysisTests data package and writes, for the
Google Benchmark program korvalin_bench_compare (configure with
-DKORVALIN_BUILD_BENCH=ON and build that target):

- the C-alpha atoms of every frame of the adenylate-kinase DCD (214 residues);
- the C-alpha atoms of adk_open.pdb and adk_closed.pdb;
- the first 150 C-alpha atoms of each dssp/ protein with at least 150 residues;
- 10^5 heavy atoms: adk_open tiled on a grid, and a perturbed copy as model.

Then times in the same run:

- tm_score (frame 0 against the others in turn) against tmtools tm_align,
  both mean scores printed;
- tm_score_all_pairs over all frames on 1 worker and all cores, against
  tmtools looped over a sample of the pairs (its rate);
- tm_screen_all_pairs at threshold 0.5 (without, then with the coarse test
  at ratio 0.5) against tm_score_all_pairs on the dssp proteins, 1 worker;
- ce_alignments (defaults) on adk open/closed against Biopython's
  CEAligner, aligned length and RMSD printed;
- distance_difference_with_options against biotite lddt (aggregation
  "all", the same atoms, no same-residue exclusion);
- mapped_dockq (chains A and B) on the 1hvr test complex and on
  adk_open.pdb against adk_closed.pdb cut into two chains at residue 122,
  against DockQ 2.1.3 (run by --dockq-python: it needs numpy < 2, see
  bench/requirements-dockq.txt) and dockq-rs run_on_all_native_interfaces
  (files read beforehand on both sides);
- residue_lddt with symmetry resolution (residues paired by identifier in
  the timed call) on adk_open.pdb against adk_closed.pdb and on the 10^5-atom
  tiled complex, 1 worker and all cores, against biotite lddt (aggregation
  "residue"). The component definitions come from biotite's dictionary.
"""

from __future__ import annotations

import argparse
import gzip
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402
import mdadata  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(path: str, structures: list[np.ndarray]) -> None:
    length = len(structures[0])
    assert all(len(s) == length for s in structures)
    with open(path, "wb") as out:
        out.write(np.array([len(structures), length], dtype="<u4").tobytes())
        for s in structures:
            out.write(np.ascontiguousarray(s, dtype="<f4").tobytes())


def inputs():
    import MDAnalysis as mda
    from MDAnalysisTests.datafiles import DCD, PSF

    data = mdadata.require_data_dir()
    u = mda.Universe(PSF, DCD)
    ca = u.select_atoms("name CA")
    frames = [ca.positions.copy() for _ in u.trajectory]
    open_u = mda.Universe(os.path.join(data, "adk_open.pdb"))
    closed_u = mda.Universe(os.path.join(data, "adk_closed.pdb"))
    pair = [open_u.select_atoms("name CA").positions, closed_u.select_atoms("name CA").positions]
    proteins = []
    dssp = os.path.join(data, "dssp")
    for name in sorted(os.listdir(dssp)):
        if not name.endswith(".pdb.gz"):
            continue
        with gzip.open(os.path.join(dssp, name), "rt") as f:
            ca_lines = [l for l in f if l.startswith("ATOM") and l[12:16].strip() == "CA" and l[16] in " A"]
        if len(ca_lines) >= 150:
            proteins.append(np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])] for l in ca_lines[:150]]))
    heavy_atoms = open_u.select_atoms("not name H*").positions
    tiles = []
    k = 0
    while sum(len(t) for t in tiles) < 100_000:
        shift = np.array([k % 5, (k // 5) % 5, k // 25], dtype=np.float64) * 80.0
        tiles.append(heavy_atoms + shift)
        k += 1
    reference = np.concatenate(tiles)[:100_000].astype(np.float32)
    model = reference + np.random.default_rng(5).normal(scale=0.6, size=reference.shape).astype(np.float32)
    return {"frames": frames, "pair": pair, "proteins": proteins, "heavy": [reference, model]}


def hybrid36(n: int) -> str:
    """A 5-column atom serial, hybrid-36 beyond 99999."""
    if n < 100000:
        return f"{n:5d}"
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    value, out = n - 100000 + 10 * 36**4, ""
    while value:
        out = digits[value % 36] + out
        value //= 36
    return out


def adk_heavy(name: str) -> list[tuple]:
    """(atom, residue name, residue number, x, y, z) of the heavy atoms, in
    dictionary names (CHARMM's HSD, isoleucine CD and terminal OT1/OT2
    renamed)."""
    data = mdadata.require_data_dir()
    rename = {"OT1": "O", "OT2": "OXT"}
    out = []
    with open(os.path.join(data, name)) as f:
        for line in f:
            if not line.startswith("ATOM"):
                continue
            atom, residue = line[12:16].strip(), line[17:21].strip()
            if atom.startswith("H"):
                continue
            residue = "HIS" if residue == "HSD" else residue
            atom = "CD1" if (residue, atom) == ("ILE", "CD") else rename.get(atom, atom)
            out.append((atom, residue, int(line[22:26]), float(line[30:38]), float(line[38:46]),
                        float(line[46:54])))
    return out


def write_pdb(path: str, atoms: list[tuple], chains: list[str]) -> None:
    with open(path, "w") as out:
        for serial, ((atom, residue, number, x, y, z), chain) in enumerate(zip(atoms, chains), start=1):
            field = atom if len(atom) == 4 else f" {atom:<3s}"
            out.write(f"ATOM  {hybrid36(serial)} {field} {residue:>3s} {chain}{number:4d}    {x:8.3f}{y:8.3f}{z:8.3f}"
                      f"  1.00  0.00          {atom[0]:>2s}\n")
        out.write("END\n")


def write_components(path: str) -> None:
    """The standard amino acids from biotite's dictionary, in mmCIF form."""
    import biotite.structure.info as info

    orders = {1: "SING", 2: "DOUB", 3: "TRIP", 5: "SING", 6: "DOUB", 7: "TRIP"}
    names = ["ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
             "PRO", "SER", "THR", "TRP", "TYR", "VAL"]
    with open(path, "w") as out:
        for name in names:
            residue = info.residue(name)
            out.write(f"data_{name}\n_chem_comp.id {name}\n_chem_comp.name {name}\n"
                      f"_chem_comp.type 'L-PEPTIDE LINKING'\n_chem_comp.one_letter_code {info.one_letter_code(name)}\n")
            out.write("loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n_chem_comp_atom.alt_atom_id\n"
                      "_chem_comp_atom.type_symbol\n_chem_comp_atom.charge\n_chem_comp_atom.pdbx_aromatic_flag\n"
                      "_chem_comp_atom.pdbx_leaving_atom_flag\n_chem_comp_atom.pdbx_stereo_config\n")
            for atom, element in zip(residue.atom_name, residue.element):
                out.write(f"{name} {atom} {atom} {element} 0 N N N\n")
            out.write("loop_\n_chem_comp_bond.comp_id\n_chem_comp_bond.atom_id_1\n_chem_comp_bond.atom_id_2\n"
                      "_chem_comp_bond.value_order\n_chem_comp_bond.pdbx_aromatic_flag\n"
                      "_chem_comp_bond.pdbx_stereo_config\n")
            for i, j, kind in residue.bonds.as_array():
                aromatic = "Y" if kind in (5, 6, 7, 9) else "N"
                out.write(f"{name} {residue.atom_name[i]} {residue.atom_name[j]} {orders.get(int(kind), 'SING')} "
                          f"{aromatic} N\n")


def structure_inputs(folder: str) -> dict:
    """Writes the whole-structure inputs; returns the atoms the peers read."""
    import shutil

    write_components(os.path.join(folder, "components.cif"))
    for name in ("1hvr_native.pdb", "1hvr_model.pdb"):
        shutil.copy(os.path.join(ROOT, "tests", "data", "compare", name), os.path.join(folder, name))
    closed, opened = adk_heavy("adk_closed.pdb"), adk_heavy("adk_open.pdb")
    for label, atoms in (("closed", closed), ("open", opened)):
        write_pdb(os.path.join(folder, f"adk_split_{label}.pdb"), atoms, ["A" if a[2] < 122 else "B" for a in atoms])
        write_pdb(os.path.join(folder, f"adk_{label}.pdb"), atoms, ["A"] * len(atoms))
    labels = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    tiles, chains, k = [], [], 0
    while len(tiles) < 100_000:
        shift = np.array([k % 5, (k // 5) % 5, k // 25], dtype=np.float64) * 80.0
        for atom, residue, number, x, y, z in closed:
            tiles.append((atom, residue, number, x + shift[0], y + shift[1], z + shift[2]))
            chains.append(labels[k])
        k += 1
    tiles, chains = tiles[:100_000], chains[:100_000]
    noise = np.random.default_rng(5).normal(scale=0.6, size=(len(tiles), 3))
    moved = [(a, r, n, x + d[0], y + d[1], z + d[2]) for (a, r, n, x, y, z), d in zip(tiles, noise)]
    write_pdb(os.path.join(folder, "tiled_reference.pdb"), tiles, chains)
    write_pdb(os.path.join(folder, "tiled_model.pdb"), moved, chains)
    return {"adk": (closed, opened, ["A"] * len(closed)), "tiled": (tiles, moved, chains)}


def atom_array(atoms: list[tuple], chains: list[str]):
    import biotite.structure as struc

    array = struc.AtomArray(len(atoms))
    array.coord = np.array([a[3:6] for a in atoms], dtype=np.float32)
    array.atom_name = [a[0] for a in atoms]
    array.res_name = [a[1] for a in atoms]
    array.res_id = [a[2] for a in atoms]
    array.element = [a[0][0] for a in atoms]
    array.chain_id = chains
    return array


# Times run_on_all_native_interfaces of a DockQ-like module on files read
# beforehand; prints the best time and the A-B interface's values as JSON.
PEER_SCRIPT = """
import importlib, json, sys, time
module, model, native, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
peer = importlib.import_module(module)
best = float("inf")
for _ in range(repeat):
    # Fresh structures each time: the reference DockQ caches results per object.
    m, n = peer.load_PDB(model), peer.load_PDB(native)
    for name in dir(peer):
        clear = getattr(getattr(peer, name), "cache_clear", None)
        if callable(clear):
            clear()
    start = time.perf_counter()
    result = peer.run_on_all_native_interfaces(m, n, chain_map={"A": "A", "B": "B"})
    best = min(best, time.perf_counter() - start)
values = next(iter(result[0].values()))
print(json.dumps({"seconds": best, **{k: float(values[k]) for k in ("fnat", "iRMSD", "LRMSD", "DockQ")}}))
"""


def dockq_peer(python: str, module: str, folder: str, model: str, native: str, repeat: int) -> dict:
    """DockQ ("DockQ.DockQ") or dockq-rs ("dockq_rs") timed in `python`."""
    out = subprocess.run([python, "-c", PEER_SCRIPT, module, os.path.join(folder, model),
                          os.path.join(folder, native), str(repeat)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def korvalin_times(binary: str, folder: str, repeat: int) -> dict[str, dict]:
    env = dict(os.environ, KORVALIN_BENCH_COMPARE_DIR=folder)
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_repetitions={repeat}"], env=env,
                         check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    runs: dict[str, dict] = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["name"].removesuffix("/real_time")
        seconds = run["real_time"] * scale[run["time_unit"]]
        if name not in runs or seconds < runs[name]["seconds"]:
            runs[name] = dict(run, seconds=seconds)
    return runs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build-bench", "bench", "korvalin_bench_compare"))
    parser.add_argument("--dockq-python", default=sys.executable,
                        help="interpreter with DockQ 2.1.3 installed (bench/requirements-dockq.txt)")
    parser.add_argument("--tm-sample", type=int, default=60, help="pairs timed for the tmtools loop")
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                         "korvalin_bench_compare")

    import biotite.structure as struc
    import tmtools
    from Bio.PDB import PDBParser
    from Bio.PDB.cealign import CEAligner

    data = inputs()
    with tempfile.TemporaryDirectory() as tmp:
        for name, structures in data.items():
            write(os.path.join(tmp, f"{name}.bin"), structures)
        whole = structure_inputs(tmp)
        ours = korvalin_times(args.binary, tmp, args.repeat)
        dockq_peers = {}
        for stem, model, native in (("1hvr", "1hvr_model.pdb", "1hvr_native.pdb"),
                                    ("adk", "adk_split_open.pdb", "adk_split_closed.pdb")):
            for module, python in (("DockQ.DockQ", args.dockq_python), ("dockq_rs", sys.executable)):
                dockq_peers[stem, module] = dockq_peer(python, module, tmp, model, native, args.repeat)

    frames = [f.astype(np.float64) for f in data["frames"]]
    seq = "A" * len(frames[0])
    cores = os.cpu_count() or 1
    # tmtools: frame 0 against the others, as the single-pair benchmark.
    tm_scores = []
    sample = [(1 + i % (len(frames) - 1), 0) for i in range(args.tm_sample)]

    def tm_loop():
        tm_scores.clear()
        for i, j in sample:
            tm_scores.append(tmtools.tm_align(frames[i], frames[j], seq, seq).tm_norm_chain2)

    tm_seconds = best_of(args.repeat, tm_loop) / len(sample)
    tm_mean = float(np.mean([tmtools.tm_align(f, frames[0], seq, seq).tm_norm_chain2 for f in frames[1:]]))

    parser_pdb = PDBParser(QUIET=True)
    data_dir = mdadata.require_data_dir()
    s_open = parser_pdb.get_structure("open", os.path.join(data_dir, "adk_open.pdb"))
    s_closed = parser_pdb.get_structure("closed", os.path.join(data_dir, "adk_closed.pdb"))
    ce_result = {}

    def ce_call():
        aligner = CEAligner()
        aligner.set_reference(s_open)
        aligner.align(s_closed, transform=False)
        ce_result["rms"] = aligner.rms
    ce_seconds = best_of(args.repeat, ce_call)

    reference, model = data["heavy"]
    lddt_result = {}

    def lddt_call():
        lddt_result["score"] = float(struc.lddt(reference, model, aggregation="all", exclude_same_residue=False))
    lddt_seconds = best_of(args.repeat, lddt_call)

    def line(label, ours_s, peer, peer_s, target, extra=""):
        ratio = peer_s / ours_s
        verdict = "meets" if ratio >= target else "misses"
        print(f"{label:40s} {ours_s * 1e3:10.3f} ms  {peer:30s} {peer_s * 1e3:10.3f} ms  {ratio:6.2f}x "
              f"(target {target}x: {verdict}) {extra}")

    print(f"{cores} cores; {len(frames)} frames of {len(frames[0])} C-alpha atoms; "
          f"{len(data['proteins'])} dssp proteins; best of {args.repeat}")
    tm = ours["BM_TmScore"]
    line("tm_score, one pair", tm["seconds"], "tmtools tm_align", tm_seconds, 3.0,
         f"mean scores korvalin {tm['mean_score']:.4f} tmtools {tm_mean:.4f}")
    pairs = ours["BM_TmScoreAllPairs/1"]["pairs"]
    one = ours["BM_TmScoreAllPairs/1"]["seconds"]
    line(f"tm_score_all_pairs, {int(pairs)} pairs, 1 worker", one, "tmtools looped (rate)", tm_seconds * pairs, 3.0)
    every = ours["BM_TmScoreAllPairs/0"]
    speedup = one / every["seconds"]
    need = 0.6 * min(int(every["workers"]), 8)
    print(f"{'tm_score_all_pairs, all cores':40s} {every['seconds'] * 1e3:10.3f} ms  {speedup:.2f}x the 1-worker "
          f"rate on {int(every['workers'])} workers (target {need:.1f}x: {'meets' if speedup >= need else 'misses'})")
    full = ours["BM_ProteinsAllPairs/0"]["seconds"]
    screened = ours["BM_ProteinsAllPairs/1"]
    line("tm_screen_all_pairs 0.5, 1 worker", screened["seconds"], "tm_score_all_pairs", full, 3.0,
         f"({int(screened['evaluated'])} of 231 pairs evaluated)")
    coarse = ours["BM_ProteinsAllPairs/2"]
    line("  the same with coarse_ratio 0.5", coarse["seconds"], "tm_score_all_pairs", full, 3.0,
         f"({int(coarse['evaluated'])} of 231 pairs evaluated)")
    ce = ours["BM_CeAlignments"]
    line("ce_alignments, adk open/closed", ce["seconds"], "biopython CEAligner", ce_seconds, 2.0,
         f"aligned {int(ce['aligned'])} rmsd {ce['rmsd']:.3f}; biopython rmsd {ce_result['rms']:.3f}")
    for arg, label in (("1", "1 worker"), ("0", "all cores")):
        dd = ours[f"BM_DistanceDifference/{arg}"]
        line(f"distance_difference 10^5 atoms, {label}", dd["seconds"], "biotite lddt", lddt_seconds, 2.0,
             f"score {dd['score']:.4f}; biotite {lddt_result['score']:.4f}")

    for arg, stem in (("0", "1hvr"), ("1", "adk")):
        mapped = ours[f"BM_MappedDockq/{arg}"]
        extra = (f"fnat {mapped['fnat']:.4f} irmsd {mapped['irmsd']:.3f} lrmsd {mapped['lrmsd']:.3f} "
                 f"dockq {mapped['dockq']:.4f}")
        for module, peer, target in (("DockQ.DockQ", "DockQ 2.1.3", 5.0), ("dockq_rs", "dockq-rs", 1.0)):
            got = dockq_peers[stem, module]
            line(f"mapped_dockq, {stem}", mapped["seconds"], peer, got["seconds"], target,
                 f"{extra}; {peer} fnat {got['fnat']:.4f} irmsd {got['iRMSD']:.3f} lrmsd {got['LRMSD']:.3f}")
            extra = ""

    for arg, stem in (("0", "adk"), ("1", "tiled")):
        reference, model, chains = whole[stem]
        ref_array, model_array = atom_array(reference, chains), atom_array(model, chains)
        peer_result = {}

        def residue_call():
            peer_result["scores"] = struc.lddt(ref_array, model_array, aggregation="residue")
        peer_seconds = best_of(args.repeat, residue_call)
        peer_mean = float(np.nanmean(peer_result["scores"]))
        for workers, label in (("1", "1 worker"), ("0", "all cores")):
            rl = ours[f"BM_ResidueLddt/{arg}/{workers}"]
            line(f"residue_lddt {stem}, {label}", rl["seconds"], "biotite lddt (residue)", peer_seconds, 3.0,
                 f"score {rl['score']:.4f}; biotite mean residue score {peer_mean:.4f}")


if __name__ == "__main__":
    main()
