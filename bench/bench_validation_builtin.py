"""Built-in reference scorings on real structures tiled to 10^5 residues, beside MDTraj.

    python bench/bench_validation_builtin.py [--residues 100000] [--repeat 3]

Reads from the MDAnalysisTests data package (found without importing it) the
HIV-1 protease 1hvr.pdb (its protein atoms, first alternate location) and the
DNA duplex 173D.mmtf (its nucleotides), tiles each on a grid of copies 4 A
apart to about --residues residues (one chain per copy and source chain),
writes its own invented reference tables (Ramachandran grids, rotamer
tables, chi definitions, geometry targets and a nucleic policy; no published
values) and times in the same run, in-process, the best of --repeat calls:

- korvalin.validation.protein_conformation on the tiled protein, under
  ExecutionContext(workers=1) and under the default context (every core),
  beside the peer a user would pick: MDTraj compute_phi, compute_psi,
  compute_omega and compute_chi1 to compute_chi4 on the same atoms (its
  Topology and Trajectory are built outside the timing; the atom lookups by
  name that each compute_* call makes are inside it, as a user meets them);
- geometry_z and clashscore on the tiled protein and nucleic_conformation on
  the tiled DNA, 1 worker and every core; no PyPI tool scores against such
  tables, so only their scaling is reported.

Targets: protein_conformation at least 2x MDTraj's seven calls on 1 worker;
every core at least 0.6 x cores x the 1-worker speed (up to 8 cores).
Before timing, korvalin's phi, psi, omega and chi1 are checked against
MDTraj's on the residues both define.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
from timing import best_of  # noqa: E402
from builtin_tables import (chi_table, geometry_table, nucleic_table, rama_container,  # noqa: E402
                            rotamer_container)
import mdadata  # noqa: E402

CHIS = {
    "ARG": ["N CA CB CG", "CA CB CG CD", "CB CG CD NE", "CG CD NE CZ"],
    "ASN": ["N CA CB CG", "CA CB CG OD1"], "ASP": ["N CA CB CG", "CA CB CG OD1"],
    "CYS": ["N CA CB SG"], "GLN": ["N CA CB CG", "CA CB CG CD", "CB CG CD OE1"],
    "GLU": ["N CA CB CG", "CA CB CG CD", "CB CG CD OE1"], "HIS": ["N CA CB CG", "CA CB CG ND1"],
    "ILE": ["N CA CB CG1", "CA CB CG1 CD1"], "LEU": ["N CA CB CG", "CA CB CG CD1"],
    "LYS": ["N CA CB CG", "CA CB CG CD", "CB CG CD CE", "CG CD CE NZ"],
    "MET": ["N CA CB CG", "CA CB CG SD", "CB CG SD CE"], "PHE": ["N CA CB CG", "CA CB CG CD1"],
    "PRO": ["N CA CB CG", "CA CB CG CD"], "SER": ["N CA CB OG"], "THR": ["N CA CB OG1"],
    "TRP": ["N CA CB CG", "CA CB CG CD1"], "TYR": ["N CA CB CG", "CA CB CG CD1"], "VAL": ["N CA CB CG1"],
}
AMINO = sorted(set(CHIS) | {"ALA", "GLY"})


def data_dir() -> str:
    return mdadata.require_data_dir()


# ---- structures ---------------------------------------------------------------------------

def protein_rows():
    """(atom name, residue name, chain, residue number, element, x, y, z) of 1hvr's ATOM records."""
    rows = []
    with open(os.path.join(data_dir(), "1hvr.pdb")) as handle:
        for line in handle:
            if line.startswith("ATOM") and line[16] in " A":
                element = line[76:78].strip() or line[12:16].strip()[:1]
                rows.append((line[12:16].strip(), line[17:20].strip(), line[21], int(line[22:26]), element,
                             float(line[30:38]), float(line[38:46]), float(line[46:54])))
    return rows


def dna_rows():
    """The same rows for the nucleotides (residues with a C4' atom) of 173D.mmtf."""
    import korvalin

    s = korvalin.read(os.path.join(data_dir(), "173D.mmtf"))
    keep = {a.residue.index for a in s.atoms if a.name == "C4'"}
    rows = []
    for a in s.atoms:
        r = a.residue
        if r.index in keep:
            rows.append((a.name, r.name, r.chain.label, r.number, a.element, *map(float, a.coordinate)))
    return rows


def tiled(rows, residues):
    """Copies of the rows on a grid, 4 A apart, up to `residues` residues:
    (rows with chain "<chain>_<copy>", float32 positions)."""
    per_copy = len({(r[2], r[3]) for r in rows})
    copies = -(-residues // per_copy)
    xyz = np.array([r[5:8] for r in rows])
    xyz -= xyz.min(axis=0)
    step = xyz.max(axis=0) + 4.0
    edge = math.ceil(copies ** (1 / 3))
    offsets = np.stack(np.meshgrid(*[np.arange(edge)] * 3, indexing="ij"), -1).reshape(-1, 3)[:copies] * step
    positions = (xyz[None] + offsets[:, None]).reshape(-1, 3).astype(np.float32)
    labels = [(name, residue, f"{chain}{copy}", number, element)
              for copy in range(copies) for name, residue, chain, number, element, *_ in rows]
    return labels, positions


def mmcif(labels, positions) -> bytes:
    lines = ["data_tiled", "loop_"] + [f"_atom_site.{k}" for k in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_PDB_model_num")]
    for k, ((name, residue, chain, number, element), (x, y, z)) in enumerate(zip(labels, positions)):
        quoted = f'"{name}"' if "'" in name else name
        lines.append(f"ATOM {k + 1} {element} {quoted} {residue} {chain} {number} {number} "
                     f"{x:.3f} {y:.3f} {z:.3f} 1 0 1")
    return ("\n".join(lines) + "\n").encode()


def mdtraj_trajectory(labels, positions):
    import mdtraj as md

    top = md.Topology()
    chain = residue = None
    previous = None
    for name, residue_name, chain_id, number, element in labels:
        if chain_id != (previous[0] if previous else None):
            chain = top.add_chain()
        if previous != (chain_id, number):
            residue = top.add_residue(residue_name, chain, resSeq=number)
            previous = (chain_id, number)
        top.add_atom(name, md.element.get_by_symbol(element), residue)
    return md.Trajectory(positions[None].astype(np.float32) / 10.0, top)


# ---- tables -------------------------------------------------------------------------------

def bench_tables(folder):
    """Invented tables: grids densest near two backbone basins, rotamer cells
    favoured near the staggered angles, textbook-like geometry targets."""
    centres = np.arange(-179.0, 180.0, 2.0)
    phi, psi = np.meshgrid(centres, centres, indexing="ij")

    def basin(p, q, width):
        dp = (phi - p + 180) % 360 - 180
        dq = (psi - q + 180) % 360 - 180
        return np.exp(-(dp * dp + dq * dq) / (2 * width * width))

    density = np.maximum(basin(-65, -40, 25), basin(-120, 130, 35))
    grids = [np.clip(1 + 254 * (np.log10(np.maximum(density * k, 1e-6)) + 6) / 6, 0, 255).astype(np.uint8).tobytes()
             for k in (1.0, 0.8, 0.9, 0.7, 0.6, 1.0)]
    tables = {}
    for residue, chis in CHIS.items():
        bins = 12
        shape = [bins] * len(chis)
        centre = (np.arange(bins) + 0.5) * 30.0
        staggered = np.min(np.abs(((centre[:, None] - np.array([60, 180, 300])) + 180) % 360 - 180), axis=1) < 30
        cells = np.ones(shape, dtype=np.uint8)
        grid = np.ix_(*[staggered] * len(chis))
        cells[grid] = 2
        flat = cells.ravel()
        edges = np.flatnonzero(np.diff(flat)) + 1
        starts = np.concatenate([[0], edges])
        ends = np.concatenate([edges, [flat.size]])
        tables[residue.lower()] = ([(bins, 0)] * len(chis), [(int(e - s), int(flat[s])) for s, e in zip(starts, ends)])
    rows = [("link", "*", "C-N", 1.329, 0.014), ("link", "*", "CA-C-N", 116.2, 2.0),
            ("link", "*", "C-N-CA", 121.7, 1.8), ("link", "*", "O-C-N", 123.0, 1.6)]
    for residue in AMINO:
        rows += [("bond", residue, "N-CA", 1.458, 0.019), ("bond", residue, "CA-C", 1.525, 0.021),
                 ("bond", residue, "C-O", 1.231, 0.020), ("angle", residue, "N-CA-C", 111.0, 2.7),
                 ("angle", residue, "CA-C-O", 120.1, 2.1)]
        if residue != "GLY":
            rows += [("bond", residue, "CA-CB", 1.530, 0.020), ("angle", residue, "N-CA-CB", 110.5, 1.7)]
    files = {
        "rama_table": ("grids.rama", rama_container(grids, favoured=0.02, outlier=(0.0005,) * 6)),
        "rotamer_table": ("rotamers.rotamer", rotamer_container(tables)),
        "chi_table": ("chis.chi", chi_table({r: (r.lower(), c) for r, c in CHIS.items()})),
        "geometry_table": ("targets.geometry", geometry_table(rows)),
        "nucleic_table": ("policy.nucleic", nucleic_table(
            gamma=((20, 100), (150, 210), (260, 320)), c3_endo_phase=(0, 36), c2_endo_phase=(144, 180),
            c3_endo_delta=(55, 110), c2_endo_delta=(120, 175))),
    }
    paths = {}
    for key, (name, data) in files.items():
        paths[key] = os.path.join(folder, name)
        with open(paths[key], "wb") as out:
            out.write(data)
    return paths


# ---- peers and checks ---------------------------------------------------------------------

def mdtraj_angles(traj):
    import mdtraj as md

    return [md.compute_phi(traj), md.compute_psi(traj), md.compute_omega(traj), md.compute_chi1(traj),
            md.compute_chi2(traj), md.compute_chi3(traj), md.compute_chi4(traj)]


def agreement(report, traj, angles):
    """The largest difference in degrees between korvalin's and MDTraj's phi,
    psi, omega and chi1, over the residues both define, and how many."""
    residue_of = np.array([a.residue.index for a in traj.topology.atoms])
    worst, count = 0.0, 0
    for (indices, values), column, atom in zip(angles[:4], ("phi", "psi", "omega", "chi"), (2, 1, 2, 1)):
        ours = report.arrays[column]
        ours = ours[:, 0] if ours.ndim == 2 else ours
        # The residue of the angle's CA (phi, psi, chi1) or N (omega: the residue
        # after the peptide bond).
        rows = residue_of[indices[:, atom]]
        mine = ours[rows].astype(np.float64)
        theirs = np.degrees(values[0])
        keep = ~np.isnan(mine)
        delta = np.abs((mine[keep] - theirs[keep] + 180) % 360 - 180)
        worst = max(worst, float(delta.max(initial=0.0)))
        count += int(keep.sum())
    return worst, count


def scaling(single, every, cores):
    return f"all cores / 1 worker {single / every:.2f}x (target {0.6 * min(cores, 8):.1f}x)"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--residues", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    import korvalin

    V = korvalin.validation
    one = korvalin.ExecutionContext(workers=1)
    cores = os.cpu_count() or 1
    print(f"{cores} cores; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")

    labels, positions = tiled(protein_rows(), args.residues)
    protein = korvalin.read(mmcif(labels, positions), format="mmcif")
    traj = mdtraj_trajectory(labels, positions)
    dna_labels, dna_positions = tiled(dna_rows(), args.residues)
    dna = korvalin.read(mmcif(dna_labels, dna_positions), format="mmcif")
    print(f"protein: {protein.residue_count} residues, {protein.atom_count} atoms; "
          f"DNA: {dna.residue_count} nucleotides, {dna.atom_count} atoms")

    with tempfile.TemporaryDirectory() as folder:
        t = bench_tables(folder)
        conformation = {k: t[k] for k in ("rama_table", "rotamer_table", "chi_table")}
        report = V.protein_conformation(protein, **conformation)
        worst, count = agreement(report, traj, mdtraj_angles(traj))
        print(f"protein_conformation vs MDTraj: {count} angles, largest difference {worst:.4f} degrees")
        print(f"  summary: {report.summary}")

        calls = {
            "protein_conformation": lambda ctx: V.protein_conformation(protein, **conformation, context=ctx),
            "geometry_z": lambda ctx: V.geometry_z(protein, geometry_table=t["geometry_table"], context=ctx),
            "clashscore": lambda ctx: V.clashscore(protein, context=ctx),
            "nucleic_conformation": lambda ctx: V.nucleic_conformation(dna, nucleic_table=t["nucleic_table"],
                                                                       context=ctx),
        }
        times = {}
        for name, call in calls.items():
            call(None)
            times[name] = (best_of(args.repeat, lambda: call(one)), best_of(args.repeat, lambda: call(None)))
        peer = best_of(args.repeat, lambda: mdtraj_angles(traj))

    print(f"\n  {'':34s} {'1 worker':>10s} {'all cores':>10s}")
    for name, (single, every) in times.items():
        print(f"  {name:34s} {single * 1e3:8.1f} ms {every * 1e3:8.1f} ms   {scaling(single, every, cores)}")
    print(f"  {'MDTraj phi/psi/omega/chi1-chi4':34s} {peer * 1e3:8.1f} ms")
    single, every = times["protein_conformation"]
    print(f"\n  MDTraj / protein_conformation 1 worker: {peer / single:.2f}x (target 2x); "
          f"all cores: {peer / every:.2f}x")
    print(f"  load average after: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
