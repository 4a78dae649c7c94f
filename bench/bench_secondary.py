"""Secondary-structure assignment on real proteins: korvalin beside MDTraj, classes checked against mkdssp.

    python bench/bench_secondary.py [--data DIR] [--repeat 5] [--peer-repeat 5] [--large-input FILE.pdb]
                                    [--large-residues 100000] [--assign build/bench/assign_secondary]
                                    [--mkdssp mkdssp] [--details]

Needs MDTraj and MDAnalysisTests (pip install -r bench/requirements.txt) and
mkdssp (apt-get install dssp); neither is needed by the tests.

Every PDB file (plain, .gz or .bz2) of the MDAnalysisTests data folder (or
DIR), found without importing the package, whose first model holds at least
10 amino-acid residues with N, CA, C and O is a protein file here. Each one is
reduced to its first model, its ATOM, HETATM and TER records (a blank chain
identifier becomes "A") behind a HEADER line, and written to a temporary PDB
file that all three tools read. Then, in the same run:

- korvalin: `assign_secondary_structure_in`, timed inside the
  `assign_secondary` program (built with -DKORVALIN_BUILD_BENCH=ON) after an
  untimed read, with 1 worker and with every core;
- MDTraj: `compute_dssp(traj, simplified=False)` on the trajectory loaded by
  `mdtraj.load_pdb` (untimed), timed in this process;
- mkdssp (Debian package dssp, 4.x): not timed; its eight classes are the
  oracle. Residues are matched by chain, number and insertion code; the
  agreement counts the residues korvalin assigns from a full backbone (source
  Dssp) that mkdssp also lists. Disagreements are tallied as
  korvalin-class/mkdssp-class pairs (letters as DSSP writes them, "-" for
  coil).

Finally one large structure, --large-residues residues or more, is made by
placing copies of --large-input (default adk_open.pdb) side by side on a
lattice, one chain per copy, written as mmCIF for korvalin; MDTraj gets the
same atoms and chains in memory. Prints residues per second of each tool and
korvalin's speed over MDTraj (targets: 2x at 1 worker on every file, 5x with
every core on the large structure).
"""

from __future__ import annotations

import argparse
import bz2
import collections
import gzip
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from timing import best_of  # noqa: E402
import mdadata  # noqa: E402

AMINO_ACIDS = {
    "ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE", "PRO",
    "SER", "THR", "TRP", "TYR", "VAL", "HSD", "HSE", "HSP", "HID", "HIE", "HIP", "CYX", "MSE",
}
HEADER = "HEADER    PROTEIN                                 01-JAN-00   XXXX              \n"


def default_data_dir() -> str | None:
    return mdadata.data_dir()


def pdb_files(folder: str) -> list[str]:
    found = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            lower = name.lower()
            for suffix in (".gz", ".bz2"):
                if lower.endswith(suffix):
                    lower = lower[: -len(suffix)]
            if lower.endswith((".pdb", ".ent")):
                found.append(os.path.join(root, name))
    return sorted(found)


def read_text(path: str) -> str:
    opener = gzip.open if path.endswith(".gz") else bz2.open if path.endswith(".bz2") else open
    with opener(path, "rt", errors="replace") as f:
        return f.read()


def first_model(text: str) -> str:
    """The first model's ATOM, HETATM and TER records, blank chains as "A", behind a HEADER line."""
    out = [HEADER]
    for line in text.splitlines():
        if line.startswith("ENDMDL"):
            break
        if line.startswith(("ATOM  ", "HETATM", "TER")):
            if len(line) > 21 and line[21] == " ":
                line = line[:21] + "A" + line[22:]
            out.append(line.rstrip("\n") + "\n")
    out.append("END\n")
    return "".join(out)


def run_assign(binary: str, path: str, workers: int, repeat: int, codes: bool) -> tuple[dict, list[list[str]]]:
    args = [binary, "--workers", str(workers), "--repeat", str(repeat), path]
    if codes:
        args.insert(1, "--codes")
    proc = subprocess.run(args, check=True, capture_output=True, text=True)
    lines = proc.stdout.splitlines()
    fields = lines[0].split()
    summary = dict(zip(fields[::2], fields[1::2]))
    return summary, [line.split() for line in lines[1:]]


def mkdssp_classes(binary: str, path: str, tmp: str) -> dict | str:
    out = os.path.join(tmp, "out.dssp")
    proc = subprocess.run([binary, "--output-format", "dssp", path, out], capture_output=True, text=True)
    if proc.returncode != 0 or not os.path.exists(out):
        return (proc.stderr or proc.stdout).strip().splitlines()[-1] if (proc.stderr or proc.stdout).strip() else "failed"
    classes = {}
    with open(out) as f:
        lines = f.read().splitlines()
    os.remove(out)
    start = next(i for i, line in enumerate(lines) if line.startswith("  #  RESIDUE")) + 1
    for line in lines[start:]:
        if len(line) < 17 or line[13] == "!":
            continue
        key = (line[11], int(line[5:10]), line[10] if line[10] != " " else ".")
        classes[key] = line[16] if line[16] != " " else "-"
    return classes


def time_mdtraj(traj, repeat: int) -> float:
    import mdtraj

    return best_of(repeat, lambda: mdtraj.compute_dssp(traj, simplified=False)) * 1000.0


def large_structure(source_text: str, residues_wanted: int, tmp: str):
    """Copies of one protein on a lattice: the mmCIF path for korvalin and the MDTraj trajectory."""
    import mdtraj

    single = os.path.join(tmp, "single.pdb")
    with open(single, "w") as f:
        f.write(first_model(source_text))
    base = mdtraj.load_pdb(single)
    per_copy = base.topology.n_residues
    copies = max(1, math.ceil(residues_wanted / per_copy))
    xyz = base.xyz[0].astype(np.float64) * 10.0  # Å
    low, high = xyz.min(axis=0), xyz.max(axis=0)
    spacing = np.ceil(high - low) + 10.0
    side = math.ceil(copies ** (1.0 / 3.0))
    offsets = np.array([(i, j, k) for i in range(side) for j in range(side) for k in range(side)][:copies])
    all_xyz = np.round((xyz[None, :, :] + (offsets * spacing - low)[:, None, :]).reshape(-1, 3), 3)

    # Topology by doubling, then cut to the copy count.
    topology = base.topology
    count = 1
    while count < copies:
        topology = topology.join(topology)
        count *= 2
    if count > copies:
        topology = topology.subset(range(copies * base.n_atoms))
    traj = mdtraj.Trajectory(all_xyz[None, :, :].astype(np.float32) / 10.0, topology)

    path = os.path.join(tmp, "large.cif")
    atoms = list(base.topology.atoms)
    with open(path, "w") as out:
        out.write("data_large\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
                  "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
                  "_atom_site.label_seq_id\n_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
                  "_atom_site.Cartn_z\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n"
                  "_atom_site.pdbx_PDB_model_num\n")
        serial = 0
        for c in range(copies):
            chain = f"C{c}"
            rows = []
            for a, atom in enumerate(atoms):
                serial += 1
                x, y, z = all_xyz[c * len(atoms) + a]
                element = atom.element.symbol if atom.element is not None else "X"
                rows.append(f"ATOM {serial} {element} {atom.name} {atom.residue.name} {chain} "
                            f"{atom.residue.index + 1} {atom.residue.resSeq} {x:.3f} {y:.3f} {z:.3f} 1 0 1\n")
            out.write("".join(rows))
    return path, traj, copies


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--peer-repeat", type=int, default=5)
    parser.add_argument("--large-input", default=None)
    parser.add_argument("--large-residues", type=int, default=100000)
    parser.add_argument("--assign", default=os.path.join(HERE, "..", "build", "bench", "assign_secondary"))
    parser.add_argument("--mkdssp", default="mkdssp")
    parser.add_argument("--details", action="store_true", help="print every disagreeing residue")
    args = parser.parse_args()

    import mdtraj

    data = args.data or default_data_dir()
    if data is None:
        sys.exit("MDAnalysisTests is not installed; pass --data DIR")
    cores = os.cpu_count() or 1
    print(f"{cores} cores; mdtraj {mdtraj.__version__}")
    print(f"{'file':<34} {'res':>6} {'full':>6} {'k1 ms':>8} {'kN ms':>8} {'mdtraj':>8} {'x1':>6} {'xN':>6} "
          f"{'agree':>7}  disagreements")
    tally = collections.Counter()
    total_compared = total_agreed = 0
    worst_ratio = math.inf
    with tempfile.TemporaryDirectory() as tmp:
        for source in pdb_files(data):
            try:
                text = first_model(read_text(source))
            except (OSError, EOFError) as error:
                print(f"{os.path.relpath(source, data):<34} unreadable: {error}")
                continue
            path = os.path.join(tmp, "input.pdb")
            with open(path, "w") as f:
                f.write(text)
            try:
                one, codes = run_assign(args.assign, path, 1, args.repeat, True)
            except subprocess.CalledProcessError:
                continue
            full = [c for c in codes if c[3] in AMINO_ACIDS and c[5] == "Dssp"]
            if len(full) < 10:
                continue
            many, _ = run_assign(args.assign, path, cores, args.repeat, False)
            try:
                traj = mdtraj.load_pdb(path)
                peer_ms = time_mdtraj(traj, args.peer_repeat)
            except Exception as error:  # noqa: BLE001 - a peer that cannot read a file is reported, not fatal
                peer_ms = math.nan
                print(f"  mdtraj failed on {source}: {error}")
            reference = mkdssp_classes(args.mkdssp, path, tmp)
            name = os.path.relpath(source, data)
            k1, kn = float(one["ms"]), float(many["ms"])
            ratio1, ration = peer_ms / k1, peer_ms / kn
            if not math.isnan(ratio1):
                worst_ratio = min(worst_ratio, ratio1)
            if isinstance(reference, str):
                agreement, notes = "-", f"mkdssp: {reference}"
            else:
                compared = agreed = 0
                local = collections.Counter()
                for chain, number, icode, residue, letter, source_word in codes:
                    if source_word != "Dssp":
                        continue
                    key = (chain if chain != "." else "A", int(number), icode)
                    if key not in reference:
                        continue
                    compared += 1
                    if reference[key] == letter:
                        agreed += 1
                    else:
                        local[f"{letter}/{reference[key]}"] += 1
                        if args.details:
                            print(f"    {name} {chain} {number}{icode if icode != '.' else ''} {residue}: "
                                  f"korvalin {letter} mkdssp {reference[key]}")
                tally.update(local)
                total_compared += compared
                total_agreed += agreed
                agreement = f"{100.0 * agreed / compared:.2f}" if compared else "-"
                notes = " ".join(f"{k}:{v}" for k, v in local.most_common())
            print(f"{name:<34} {int(one['residues']):>6} {len(full):>6} {k1:>8.3f} {kn:>8.3f} {peer_ms:>8.3f} "
                  f"{ratio1:>6.1f} {ration:>6.1f} {agreement:>7}  {notes}")
        if total_compared:
            print(f"\nagreement with mkdssp: {total_agreed}/{total_compared} residues "
                  f"({100.0 * total_agreed / total_compared:.3f}%)")
            print("disagreements (korvalin/mkdssp): " + " ".join(f"{k}:{v}" for k, v in tally.most_common()))
        print(f"slowest file at 1 worker: {worst_ratio:.1f}x MDTraj")

        large_source = args.large_input or os.path.join(data, "adk_open.pdb")
        path, traj, copies = large_structure(read_text(large_source), args.large_residues, tmp)
        one, _ = run_assign(args.assign, path, 1, args.repeat, False)
        many, _ = run_assign(args.assign, path, cores, args.repeat, False)
        peer_ms = time_mdtraj(traj, args.peer_repeat)
        residues = int(one["residues"])
        print(f"\nlarge: {copies} copies of {os.path.basename(large_source)}, {residues} residues, "
              f"{traj.n_atoms} atoms")
        for tool, ms in (("korvalin 1 worker", float(one["ms"])), (f"korvalin {cores} workers", float(many["ms"])),
                         ("mdtraj", peer_ms)):
            print(f"  {tool:<22} {ms:>10.1f} ms {residues / (ms / 1000.0):>14.4g} residues/s")
        print(f"  speed over MDTraj: {peer_ms / float(one['ms']):.1f}x at 1 worker, "
              f"{peer_ms / float(many['ms']):.1f}x at {cores}")


if __name__ == "__main__":
    main()
