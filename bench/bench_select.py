#!/usr/bin/env python3
"""Times korvalin's atom selections beside MDAnalysis select_atoms and
mdtraj Topology.select on a generated 10^6-atom protein with waters and a
heme.

    python3 bench/bench_select.py [--select build/bench/select_timing]
        [--atoms 1000000] [--repeat 3] [--workdir DIR] [--workers 1 8]

One model is generated here and written twice, as mmCIF (with entity and
entity_poly, read by korvalin) and as PDB (read by the peers): protein
chains of 9000 residues of eight atoms, water chains of 9000 molecules and
one HEM residue at the centre of the box, on a 4 angstrom lattice. Loading
is untimed on every side. korvalin is timed inside the `select_timing`
program (Query::compile plus evaluate_in in the all-rows scope, a fresh
StructureSpatial per run), the peers here, in-process, best of --repeat.
mdtraj has no "within" or "same residue as": md.compute_neighbors and NumPy
stand in for them, and its residue numbers are resSeq. MDAnalysis
renumbers residues at every chain start (it reads the drop as a wrap past
9999); the file's numbers are restored after loading. Each line prints the
three atom counts (they must be equal) and the ratios peer / korvalin
(above 1: korvalin is faster).
"""

import argparse
import json
import os
import pathlib
import subprocess
import tempfile

import numpy as np

from timing import best_of

ROOT = pathlib.Path(__file__).resolve().parent.parent
ATOMS = ["N", "CA", "C", "O", "CB", "CG", "CD", "OE1"]
ELEMENTS = ["N", "C", "C", "O", "C", "C", "C", "O"]
OFFSETS = np.array([[0, 0, 0], [1.2, 0.8, 0], [2.4, 0, 0], [2.4, -1.2, 0], [1.2, 1.8, 1.0],
                    [1.2, 2.9, 1.8], [0.2, 3.6, 2.4], [2.2, 3.4, 2.6]], dtype=np.float64)
RESIDUES = ["ALA", "GLY", "LEU", "GLU", "SER", "THR", "LYS", "ASP"]
HEM_ATOMS = [("FE", "Fe")] + [(f"C{k}", "C") for k in range(1, 35)] + [(f"N{k}", "N") for k in "ABCD"] + \
    [(f"O{k}", "O") for k in ("1A", "2A", "1D", "2D")]
PER_CHAIN = 9000
SPACING = 4.0
CHAIN_IDS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"

QUERIES = [
    ("protein and name CA", "protein and name CA", "protein and name CA"),
    ("resid 100:2000 and name CA", "resid 100:2000 and name CA", "resSeq 100 to 2000 and name CA"),
    ("within 5 of resname HEM", "(around 5 resname HEM) or resname HEM", None),
    ("same residue as (within 5 of resname HEM)", "same residue as ((around 5 resname HEM) or resname HEM)", None),
]


def model(n_atoms):
    """Rows of (record, atom, element, resname, chain, resseq, entity, x, y, z)."""
    hem = len(HEM_ATOMS)
    protein_residues = int(0.86 * n_atoms) // 8
    waters = (n_atoms - protein_residues * 8 - hem) // 3
    sites = protein_residues + waters
    side = int(np.ceil(sites ** (1 / 3)))
    rows = []

    def site(k):
        return np.array([k % side, (k // side) % side, k // (side * side)], dtype=np.float64) * SPACING

    chain = 0
    for r in range(protein_residues):
        if r % PER_CHAIN == 0 and r:
            chain += 1
        base = site(r)
        for a in range(8):
            p = base + OFFSETS[a] * 0.5
            rows.append(("ATOM", ATOMS[a], ELEMENTS[a], RESIDUES[r % 8], chain, r % PER_CHAIN + 1, 1, *p))
    chain += 1
    centre = site(sites // 2 + side // 2 + side * side // 2)
    for k, (name, element) in enumerate(HEM_ATOMS):
        angle = 2 * np.pi * k / hem
        p = centre + np.array([4.5 * np.cos(angle), 4.5 * np.sin(angle), 0.3 * (k % 3)])
        rows.append(("HETATM", name, element, "HEM", chain, 1, 2, *p))
    for w in range(waters):
        if w % PER_CHAIN == 0:
            chain += 1
        base = site(protein_residues + w) + np.array([1.7, 1.7, 1.7])
        for name, element, off in (("O", "O", (0, 0, 0)), ("H1", "H", (0.96, 0, 0)), ("H2", "H", (-0.24, 0.93, 0))):
            rows.append(("HETATM", name, element, "HOH", chain, w % PER_CHAIN + 1, 3, *(base + off)))
    return rows, chain + 1


def chain_name(k):
    return CHAIN_IDS[k % 26] + ("" if k < 26 else CHAIN_IDS[k // 26 - 1])


def write_cif(path, rows, chains):
    entity_of = {}
    for row in rows:
        entity_of.setdefault(row[4], row[6])
    with open(path, "w") as out:
        out.write("data_SELECT\n#\n_entry.id SELECT\n#\nloop_\n_entity.id\n_entity.type\n")
        out.write("1 polymer\n2 non-polymer\n3 water\n#\n")
        out.write("_entity_poly.entity_id 1\n_entity_poly.type 'polypeptide(L)'\n#\n")
        out.write("loop_\n_struct_asym.id\n_struct_asym.entity_id\n")
        for c in range(chains):
            out.write(f"{chain_name(c)} {entity_of[c]}\n")
        out.write("#\nloop_\n")
        for item in ("group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
                     "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
                     "B_iso_or_equiv", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id",
                     "pdbx_PDB_model_num"):
            out.write(f"_atom_site.{item}\n")
        lines = []
        for k, (record, name, element, resname, chain, seq, entity, x, y, z) in enumerate(rows):
            label_seq = seq if entity == 1 else "."
            lines.append(f"{record} {k + 1} {element} {name} {resname} {chain_name(chain)} {entity} {label_seq} "
                         f"{x:.3f} {y:.3f} {z:.3f} 1.00 20.00 {seq} {resname} {chain_name(chain)} {name} 1\n")
        out.write("".join(lines))
        out.write("#\n")


def write_pdb(path, rows):
    lines = []
    for k, (record, name, element, resname, chain, seq, _entity, x, y, z) in enumerate(rows):
        atom = f" {name:<3}" if len(name) < 4 else name
        lines.append(f"{record:<6}{(k + 1) % 100000:5d} {atom} {resname:>3} {chain_name(chain)[0]}{seq:4d}    "
                     f"{x:8.3f}{y:8.3f}{z:8.3f}  1.00 20.00      {chain_name(chain):<4}{element:>2}\n")
    with open(path, "w") as out:
        out.write("".join(lines))
        out.write("END\n")


def generated_files(atoms, workdir, prefix):
    """The mmCIF and PDB files of the generated model, written once into workdir
    (a new temporary folder when None)."""
    work = pathlib.Path(workdir or tempfile.mkdtemp(prefix=prefix))
    work.mkdir(parents=True, exist_ok=True)
    cif, pdb = work / f"select_{atoms}.cif", work / f"select_{atoms}.pdb"
    if not cif.exists() or not pdb.exists():
        rows, chains = model(atoms)
        write_cif(cif, rows, chains)
        write_pdb(pdb, rows)
    return cif, pdb


def korvalin(select, cif, workers, repeat):
    texts = [q[0] for q in QUERIES]
    done = subprocess.run([str(select), "--workers", str(workers), "--repeat", str(repeat), str(cif), *texts],
                          check=True, capture_output=True, text=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def residue_numbers(pdb):
    """The residue numbers of the PDB file, one per residue in file order."""
    numbers, last = [], None
    with open(pdb) as lines:
        for line in lines:
            if line.startswith(("ATOM", "HETATM")):
                key = (line[72:76], line[22:26])
                if key != last:
                    numbers.append(int(line[22:26]))
                    last = key
    return np.array(numbers)


def mdanalysis(pdb, repeat):
    import MDAnalysis as mda
    universe = mda.Universe(str(pdb))
    # The PDB parser takes every drop of the residue number for a wrap past
    # 9999 and renumbers; the file's own numbers are put back (untimed).
    universe.residues.resids = residue_numbers(pdb)
    out = []
    for _, text, _ in QUERIES:
        count = len(universe.select_atoms(text))
        out.append((count, best_of(repeat, lambda: universe.select_atoms(text))))
    return out


def mdtraj(pdb, repeat):
    import mdtraj as md
    traj = md.load_pdb(str(pdb))
    top = traj.topology
    residue_of = np.array([a.residue.index for a in top.atoms])
    out = []
    for _, _, text in QUERIES[:2]:
        out.append((len(top.select(text)), best_of(repeat, lambda: top.select(text))))

    def within():
        hem = top.select("resname HEM")
        near = md.compute_neighbors(traj, 0.5, hem)[0]
        return np.union1d(near, hem)

    def same_residue():
        return np.flatnonzero(np.isin(residue_of, np.unique(residue_of[within()])))

    for fn in (within, same_residue):
        out.append((len(fn()), best_of(repeat, fn)))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--select", default=str(ROOT / "build" / "bench" / "select_timing"))
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, os.cpu_count() or 1])
    args = parser.parse_args()

    cif, pdb = generated_files(args.atoms, args.workdir, "bench_select_")
    ours = {w: korvalin(args.select, cif, w, args.repeat) for w in args.workers}
    mda_times = mdanalysis(pdb, args.repeat)
    mdt_times = mdtraj(pdb, args.repeat)
    print(f"{'query':44s} {'atoms k/mda/mdt':>22s} " + " ".join(f"{'k ' + str(w) + 'w ms':>10s}" for w in args.workers)
          + f" {'mda ms':>9s} {'mdt ms':>9s} {'mda/k1':>7s} {'mdt/k1':>7s}")
    for k, (text, _, _) in enumerate(QUERIES):
        counts = f"{ours[args.workers[0]][k]['atoms']}/{mda_times[k][0]}/{mdt_times[k][0]}"
        k1 = ours[args.workers[0]][k]["seconds"]
        cols = " ".join(f"{ours[w][k]['seconds'] * 1e3:10.2f}" for w in args.workers)
        print(f"{text:44s} {counts:>22s} {cols} {mda_times[k][1] * 1e3:9.2f} {mdt_times[k][1] * 1e3:9.2f} "
              f"{mda_times[k][1] / k1:7.1f} {mdt_times[k][1] / k1:7.1f}")


if __name__ == "__main__":
    main()
