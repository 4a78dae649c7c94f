#!/usr/bin/env python3
"""Times korvalin's interaction analyses beside MDAnalysis, MDTraj, scipy and ProDy.

The solvated adenylate kinase of the MDAnalysisTests data (adk_oplsaa.tpr and
.gro: 47,681 atoms with hydrogens, bonds from the run input) is tiled along
its box vectors (--solvated 1 27: 1 and 27 copies, the latter 1.29 x 10^6
atoms) and its protein alone on the same lattice (--protein 1 4 30: 3,341, 13,364 and
100,230 atoms). Each system is written as mmCIF with three chemistry side
files (bonds; donor/acceptor = N and O, aromatic = the ring atoms of Phe,
Tyr, Trp and His; formal charge +1 on Lys NZ and Arg NH2), which the
`interactions` program attaches untimed and then times one analysis
in-process, at 1 worker and all cores; the peers run here, in-process, on
the same atoms and bonds. Best of --repeat runs; the ratio is peer time over
korvalin time (above 1: korvalin is faster).

    python3 bench/bench_interactions.py [--interactions build/bench/interactions] [--out build/bench-interactions]
        [--solvated 1 27] [--protein 1 4 30] [--repeat 3] [--slow-max 60000] [--prody-max 15000] [--prody-repeat 1]

Rows on the solvated systems:
  hbonds         3.5 A, 150 deg   vs MDAnalysis HydrogenBondAnalysis (same selections and bonds),
                                     mdtraj baker_hubbard and wernet_nilsson (their own criteria)
  contacts       4 A              vs cKDTree.query_pairs(ndarray) + distances + lexsort, self_capped_distance
  water-bridges  3.5 A, 150 deg   vs MDAnalysis WaterBridgeAnalysis(order=1), protein to protein
  heavy-hbonds   3.5 A            (no peer)
Rows on the protein systems:
  hbonds, salt-bridges, pi-stacking, cation-pi, heavy-hbonds
                                  vs ProDy calcHydrogenBonds, calcSaltBridges, calcPiStacking, calcPiCation
Peers slower than this allows (MDTraj and WaterBridgeAnalysis above --slow-max atoms, ProDy above
--prody-max atoms) are skipped and say so: ProDy's calculators grow about with the square of the
atom count (calcHydrogenBonds: 2.2 s at 3,341 atoms, 53 s at 13,364), so `--protein 4` is the
largest system they finish on in minutes.
"""

import argparse
import json
import os
import pathlib
import subprocess

import numpy as np
from timing import best_and_result
import mdadata

AROMATIC = {
    "PHE": {"CG", "CD1", "CD2", "CE1", "CE2", "CZ"},
    "TYR": {"CG", "CD1", "CD2", "CE1", "CE2", "CZ"},
    "TRP": {"CG", "CD1", "NE1", "CD2", "CE2", "CE3", "CZ2", "CZ3", "CH2"},
    "HIS": {"CG", "ND1", "CD2", "CE1", "NE2"},
}
CATIONS = {("LYS", "NZ"), ("ARG", "NH2")}


def data_dir() -> str:
    return mdadata.require_data_dir()


class System:
    """One tiled system: per-atom arrays, positions in angstrom, bonds as index pairs."""

    def __init__(self, group, vectors, copies):
        index = {int(a): k for k, a in enumerate(group.indices)}
        bonds = [(index[int(a)], index[int(b)]) for a, b in group.bonds.indices if int(a) in index and int(b) in index]
        unit = len(group)
        base_bonds = np.array(bonds, dtype=np.int64).reshape(-1, 2)
        grid = [(i, j, k) for i in range(4) for j in range(4) for k in range(4)]
        grid.sort(key=lambda t: (max(t), t))
        offsets = np.array(grid[:copies], dtype=np.float64) @ vectors
        self.copies = copies
        self.size = unit * copies
        self.names = np.tile(group.names.astype(str), copies)
        self.resnames = np.tile(group.resnames.astype(str), copies)
        self.resids = np.tile(group.resids, copies)
        kinds = np.where(np.isin(group.resnames, ["SOL"]), "W", np.where(np.isin(group.resnames, ["NA+", "CL-"]), "I", "P"))
        self.chains = np.concatenate([np.char.add(kinds, str(c)) for c in range(copies)])
        elements = np.array([n[0] for n in group.names.astype(str)])
        elements[np.isin(group.resnames, ["NA+"])] = "NA"
        # TIP4P's massless site MW keeps "M", an unknown element on every side.
        self.elements = np.tile(elements, copies)
        self.xyz = (group.positions[None, :, :] + offsets[:, None, :]).reshape(-1, 3).astype(np.float32)
        self.bonds = np.concatenate([base_bonds + c * unit for c in range(copies)]).astype(np.int32)
        self.polar = np.isin(self.elements, ["N", "O"])

    def write(self, stem: pathlib.Path) -> None:
        items = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
                 "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv",
                 "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num"]
        with open(f"{stem}.cif", "w") as out:
            out.write("data_tiled\nloop_\n" + "".join(f"_atom_site.{i}\n" for i in items))
            for i in range(self.size):
                x, y, z = self.xyz[i]
                name = f"'{self.names[i]}'" if "'" not in self.names[i] else f'"{self.names[i]}"'
                out.write(f"ATOM {i + 1} {self.elements[i]} {name} . {self.resnames[i]} {self.chains[i]} "
                          f"{self.resids[i]} ? {x:.3f} {y:.3f} {z:.3f} 1.00 0.00 {self.resids[i]} {self.chains[i]} 1\n")
        self.bonds.astype("<i4").tofile(f"{stem}.bonds")
        aromatic = np.array([n in AROMATIC.get(r, ()) for r, n in zip(self.resnames, self.names)])
        flags = self.polar.astype(np.uint8) * 3 + aromatic.astype(np.uint8) * 4
        flags.astype(np.uint8).tofile(f"{stem}.flags")
        charge = np.array([1 if (r, n) in CATIONS else 0 for r, n in zip(self.resnames, self.names)], dtype=np.int8)
        charge.tofile(f"{stem}.charge")

    def universe(self):
        import MDAnalysis as mda
        starts = np.r_[True, (self.resids[1:] != self.resids[:-1]) | (self.chains[1:] != self.chains[:-1])]
        resindex = np.cumsum(starts) - 1
        u = mda.Universe.empty(self.size, n_residues=int(resindex[-1]) + 1, atom_resindex=resindex, trajectory=True)
        u.add_TopologyAttr("names", self.names)
        u.add_TopologyAttr("elements", self.elements)
        u.add_TopologyAttr("types", self.elements)
        u.add_TopologyAttr("resnames", self.resnames[starts])
        u.add_TopologyAttr("resids", self.resids[starts])
        u.add_TopologyAttr("bonds", [tuple(b) for b in self.bonds])
        u.atoms.positions = self.xyz
        return u

    def mdtraj(self):
        import mdtraj as md
        topology = md.Topology()
        chain = residue = None
        atoms = []
        for i in range(self.size):
            if chain is None or self.chains[i] != self.chains[i - 1]:
                chain = topology.add_chain()
                residue = None
            if residue is None or self.resids[i] != self.resids[i - 1]:
                name = "HOH" if self.resnames[i] == "SOL" else self.resnames[i]
                residue = topology.add_residue(name, chain, resSeq=int(self.resids[i]))
            symbol = self.elements[i].capitalize()
            element = md.element.get_by_symbol(symbol) if symbol != "M" else md.element.virtual
            atoms.append(topology.add_atom(self.names[i], element, residue))
        for a, b in self.bonds:
            topology.add_bond(atoms[a], atoms[b])
        return md.Trajectory(self.xyz[None, :, :] / 10.0, topology)

    def prody(self):
        from prody import AtomGroup
        ag = AtomGroup("tiled")
        ag.setCoords(self.xyz.astype(np.float64))
        ag.setNames(self.names)
        ag.setResnames(self.resnames)
        ag.setResnums(self.resids)
        ag.setChids(self.chains)
        ag.setElements(self.elements)
        return ag


def korvalin(binary, stem, op, repeat, workers, extra=()):
    cmd = [binary, "--op", op, "--repeat", str(repeat), "--workers", str(workers), *extra, f"{stem}.cif", str(stem)]
    out = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    return out["seconds"], out["rows"]


def report(label, atoms, ours, peers):
    one, all_cores = ours
    print(f"{label:14s} {atoms:>9d} atoms  korvalin 1w {one[0]:8.4f} s ({one[1]} rows)  "
          f"{os.cpu_count()}w {all_cores[0]:8.4f} s  (x{one[0] / all_cores[0]:.1f})", flush=True)
    for name, result in peers:
        if isinstance(result, str):
            print(f"    {name:40s} {result}", flush=True)
        else:
            seconds, rows = result
            print(f"    {name:40s} {seconds:9.4f} s ({rows} rows)  ratio 1w {seconds / one[0]:7.1f}  "
                  f"all {seconds / all_cores[0]:7.1f}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--interactions", default="build/bench/interactions")
    parser.add_argument("--out", default="build/bench-interactions")
    parser.add_argument("--solvated", type=int, nargs="*", default=[1, 27], help="copies of the solvated system")
    parser.add_argument("--protein", type=int, nargs="*", default=[1, 4, 30], help="copies of the protein")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--slow-max", type=int, default=60000)
    parser.add_argument("--prody-max", type=int, default=15000)
    parser.add_argument("--prody-repeat", type=int, default=1)
    args = parser.parse_args()

    import MDAnalysis as mda
    from MDAnalysis.lib.mdamath import triclinic_vectors

    d = data_dir()
    u = mda.Universe(os.path.join(d, "adk_oplsaa.tpr"), os.path.join(d, "adk_oplsaa.gro"))
    vectors = triclinic_vectors(u.dimensions)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    cores = os.cpu_count()
    binary = args.interactions
    print(f"machine: {cores} cores", flush=True)

    for copies in args.solvated:
        system = System(u.atoms, vectors, copies)
        stem = out / f"solvated-{copies}"
        system.write(stem)
        n = system.size

        def ours(op, extra=()):
            return [korvalin(binary, stem, op, args.repeat, w, extra) for w in (1, cores)]

        mu = system.universe()
        from MDAnalysis.analysis.hydrogenbonds import HydrogenBondAnalysis

        def hba():
            h = HydrogenBondAnalysis(mu, donors_sel="element N O", hydrogens_sel="element H",
                                     acceptors_sel="element N O", d_a_cutoff=3.5, d_h_a_angle_cutoff=150)
            h.run()
            return len(h.results.hbonds)

        peers = [("MDAnalysis HydrogenBondAnalysis", best_and_result(args.repeat, hba))]
        if n <= args.slow_max:
            import mdtraj as md
            traj = system.mdtraj()
            peers.append(("mdtraj baker_hubbard", best_and_result(args.repeat, lambda: len(md.baker_hubbard(traj, freq=0.0)))))
            peers.append(("mdtraj wernet_nilsson", best_and_result(args.repeat, lambda: len(md.wernet_nilsson(traj)[0]))))
        else:
            peers.append(("mdtraj", f"skipped above --slow-max {args.slow_max} atoms"))
        report("hbonds", n, ours("hbonds"), peers)

        from scipy.spatial import cKDTree
        from MDAnalysis.lib.distances import self_capped_distance
        xyz = system.xyz

        def kdtree():
            pairs = cKDTree(xyz).query_pairs(4.0, output_type="ndarray")
            dist = np.linalg.norm(xyz[pairs[:, 0]] - xyz[pairs[:, 1]], axis=1)
            order = np.lexsort((pairs[:, 1], pairs[:, 0]))
            return len(pairs[order]), dist[order]

        def capped():
            pairs, dist = self_capped_distance(xyz, 4.0)
            return len(pairs)

        report("contacts", n, ours("contacts"),
               [("cKDTree.query_pairs + distances + sort",
                 (best_and_result(args.repeat, kdtree)[0], best_and_result(1, kdtree)[1][0])),
                ("MDAnalysis self_capped_distance", best_and_result(args.repeat, capped))])

        if n <= args.slow_max:
            from MDAnalysis.analysis.hydrogenbonds import WaterBridgeAnalysis

            def wba():
                w = WaterBridgeAnalysis(mu, "protein", "protein", water_selection="resname SOL", order=1,
                                        distance=3.5, angle=150)
                w.run()
                return len(w.results.network[0])

            wpeers = [("MDAnalysis WaterBridgeAnalysis(order=1)", best_and_result(args.repeat, wba))]
        else:
            wpeers = [("MDAnalysis WaterBridgeAnalysis", f"skipped above --slow-max {args.slow_max} atoms")]
        report("water-bridges", n, ours("water-bridges"), wpeers)
        report("heavy-hbonds", n, ours("heavy-hbonds"), [])

    protein = u.select_atoms("protein")
    for copies in args.protein:
        system = System(protein, vectors, copies)
        stem = out / f"protein-{copies}"
        system.write(stem)
        n = system.size

        def ours(op, extra=()):
            return [korvalin(binary, stem, op, args.repeat, w, extra) for w in (1, cores)]

        if n <= args.prody_max:
            import prody
            prody.confProDy(verbosity="none")
            ag = system.prody().select("all")
            prody_rows = {
                "hbonds": ("ProDy calcHydrogenBonds", lambda: len(prody.calcHydrogenBonds(ag))),
                "salt-bridges": ("ProDy calcSaltBridges", lambda: len(prody.calcSaltBridges(ag))),
                "pi-stacking": ("ProDy calcPiStacking", lambda: len(prody.calcPiStacking(ag))),
                "cation-pi": ("ProDy calcPiCation", lambda: len(prody.calcPiCation(ag))),
            }
            peers = {op: [(name, best_and_result(args.prody_repeat, fn))] for op, (name, fn) in prody_rows.items()}
        else:
            peers = {op: [("ProDy", f"skipped above --prody-max {args.prody_max} atoms")]
                     for op in ("hbonds", "salt-bridges", "pi-stacking", "cation-pi")}
        for op in ("hbonds", "salt-bridges", "pi-stacking", "cation-pi"):
            report(op, n, ours(op), peers[op])
        report("heavy-hbonds", n, ours("heavy-hbonds"), [])


if __name__ == "__main__":
    main()
