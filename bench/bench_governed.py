"""Governed runs beside MDAnalysis AnalysisBase, on the same frames.

    python bench/bench_governed.py [--repeat 3] [--rounds 2] [--binary build/bench/korvalin_bench_analysis]

Reads the adenylate-kinase PSF/DCD of the MDAnalysisTests data package
(3,341 atoms, 98 frames), repeats the frames 100 times (9,800 frames),
writes them as raw float32 triples to a temporary directory and runs the
Google Benchmark program korvalin_bench_analysis on them (configure with
-DKORVALIN_BUILD_BENCH=ON and build that target). In the same run it times
MDAnalysis AnalysisBase subclasses doing the same work per frame on a
Universe whose trajectory is a MemoryReader over the same array:

- the sum of every coordinate in 64-bit floats, on 9,800 frames: target 2x
  MDAnalysis's frames per second on 1 worker;
- the summed distances of the first 40 atoms to every atom (about 1 ms a
  frame; MDAnalysis's distance_array), on the first 980 frames: on all cores
  the target is 0.7 x cores x korvalin's own 1-worker rate;
- "atom-contacts" at 4.5 A beside an AnalysisBase calling
  self_capped_distance(positions, 4.5) per frame, and "residue-contact-map"
  (4.5 A, separation 3, hydrogens excluded) beside MDTraj's
  compute_contacts(scheme="closest-heavy"), both on the first 980 frames
  (a governed run keeps every frame's table: 9,800 frames of contacts would
  hold about 7 GB): target 2x the peer on 1 worker and 0.7 x cores x the
  1-worker rate on all cores.

- "native-contact-fraction" (index correspondence, 4.5 A, the first frame
  as the stored structure) on all 9,800 frames, beside MDAnalysis
  contacts.Contacts(method="hard_cut", radius=4.5) over every atom with the
  first frame as reference, serially and with backend="multiprocessing" on
  every core; the peer's frames per second are measured on the first
  --native-peer-frames frames (one all-atom distance matrix a frame makes
  9,800 of them take many minutes);
- water O-O "radial-distribution" (0-15 A, 75 bins, minimum-image) on the
  adk_oplsaa system (47,681 atoms, its 10 frames repeated to --rdf-frames,
  1,000 by default) beside MDAnalysis InterRDF(exclusion_block=(1, 1)) over
  the same oxygens, serially on the first --rdf-peer-frames frames and with
  backend="multiprocessing" on all 10.
Targets: 2x the peer on 1 worker; on all cores 0.7 x cores x korvalin's
1-worker rate and faster than the peer's multiprocessing backend.

The residues and elements of the atoms are written beside the frames, so
the kernels see adenylate kinase's own residues and hydrogens.

Prints frames per second of each and the ratios.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, benchmark_times  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

REPEATS = 100
HEAVY_FRAMES = 980
REFERENCE_ATOMS = 40
CONTACT_CUTOFF = 4.5
MDTRAJ_SLICE = 10


def adk_frames() -> np.ndarray:
    import MDAnalysis as mda
    from MDAnalysisTests.datafiles import DCD, PSF

    u = mda.Universe(PSF, DCD)
    frames = np.array([ts.positions.copy() for ts in u.trajectory], dtype=np.float32)
    return np.ascontiguousarray(np.tile(frames, (REPEATS, 1, 1)))


def peer_analyses(frames: np.ndarray) -> dict:
    import MDAnalysis as mda
    from MDAnalysis.analysis.base import AnalysisBase
    from MDAnalysis.coordinates.memory import MemoryReader
    import mdtraj as md
    from MDAnalysis.lib.distances import distance_array, self_capped_distance
    from MDAnalysisTests.datafiles import PSF

    class CoordinateSum(AnalysisBase):
        def __init__(self, atoms):
            super().__init__(atoms.universe.trajectory)
            self.atoms = atoms

        def _prepare(self):
            self.results.sums = []

        def _single_frame(self):
            self.results.sums.append(self.atoms.positions.sum(dtype=np.float64))

    class DistanceSum(CoordinateSum):
        def _single_frame(self):
            positions = self.atoms.positions
            self.results.sums.append(distance_array(positions[:REFERENCE_ATOMS], positions).sum())

    class AtomContacts(CoordinateSum):
        def _single_frame(self):
            pairs, _ = self_capped_distance(self.atoms.positions, CONTACT_CUTOFF)
            self.results.sums.append(len(pairs))

    whole = mda.Universe(PSF, frames, format=MemoryReader)
    heavy = mda.Universe(PSF, frames[:HEAVY_FRAMES].copy(), format=MemoryReader)
    topology = md.load_psf(PSF)
    # MDTraj measures in nanometres.
    nanometres = md.Trajectory(frames[:HEAVY_FRAMES] / 10.0, topology)

    def contact_map():
        # In slices of frames: one call holds every heavy-atom pair's distance.
        for start in range(0, HEAVY_FRAMES, MDTRAJ_SLICE):
            md.compute_contacts(nanometres[start:start + MDTRAJ_SLICE], contacts="all", scheme="closest-heavy")

    return {
        "coordinate sum": (lambda: CoordinateSum(whole.atoms).run(), 1),
        "distance sum": (lambda: DistanceSum(heavy.atoms).run(), 1),
        "atom contacts": (lambda: AtomContacts(heavy.atoms).run(), 1),
        "contact map": (contact_map, 1),
    }


def water_system() -> tuple[np.ndarray, np.ndarray, np.ndarray, float]:
    """The adk_oplsaa frames, the water oxygens, the first frame's cell and
    the mean box volume."""
    import MDAnalysis as mda
    from MDAnalysisTests.datafiles import GRO, XTC

    u = mda.Universe(GRO, XTC)
    frames, volumes = [], []
    for ts in u.trajectory:
        frames.append(ts.positions.copy())
        volumes.append(ts.volume)
    oxygens = u.select_atoms("resname SOL and name OW").indices
    u.trajectory[0]
    return np.ascontiguousarray(np.array(frames, dtype=np.float32)), oxygens, u.dimensions.copy(), float(np.mean(volumes))


def native_peers(frames: np.ndarray, count: int, cores: int) -> dict:
    import MDAnalysis as mda
    from MDAnalysis.analysis import contacts
    from MDAnalysis.coordinates.memory import MemoryReader
    from MDAnalysisTests.datafiles import PSF

    u = mda.Universe(PSF, frames[:count].copy(), format=MemoryReader)

    def native(**run):
        u.trajectory[0]
        contacts.Contacts(u, select=("all", "all"), refgroup=(u.atoms, u.atoms), method="hard_cut",
                          radius=CONTACT_CUTOFF).run(**run)

    return {"native contacts": (native, 1),
            "native contacts mp": (lambda: native(backend="multiprocessing", n_workers=cores), 1)}


def rdf_peers(frames: np.ndarray, serial_frames: int, cores: int) -> dict:
    import MDAnalysis as mda
    from MDAnalysis.analysis import rdf
    from MDAnalysis.coordinates.memory import MemoryReader
    from MDAnalysisTests.datafiles import GRO, XTC

    dimensions = np.array([ts.dimensions for ts in mda.Universe(GRO, XTC).trajectory], dtype=np.float32)
    u = mda.Universe(GRO, frames.copy(), dimensions=dimensions, format=MemoryReader)
    oxygens = u.select_atoms("resname SOL and name OW")

    def water(**run):
        rdf.InterRDF(oxygens, oxygens, nbins=75, range=(0.0, 15.0), exclusion_block=(1, 1)).run(**run)

    return {"water rdf": (lambda: water(stop=serial_frames), 1),
            "water rdf mp": (lambda: water(backend="multiprocessing", n_workers=cores), 1)}


def write_atoms(path: str) -> None:
    import mdtraj as md
    from MDAnalysisTests.datafiles import PSF

    topology = md.load_psf(PSF)
    with open(path, "w") as out:
        for atom in topology.atoms:
            out.write(f"{atom.residue.index} {atom.element.symbol}\n")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=3, help="runs per round of each korvalin measure")
    parser.add_argument("--rounds", type=int, default=2, help="alternating rounds of korvalin and MDAnalysis")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "korvalin_bench_analysis"))
    parser.add_argument("--native-peer-frames", type=int, default=98, help="frames of the MDAnalysis Contacts runs")
    parser.add_argument("--rdf-frames", type=int, default=1000, help="frames of the korvalin water RDF runs")
    parser.add_argument("--rdf-peer-frames", type=int, default=2, help="frames of the serial InterRDF run")
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        raise SystemExit(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build "
                         "korvalin_bench_analysis")
    warnings.filterwarnings("ignore")
    frames = adk_frames()
    cores = os.cpu_count() or 1
    water_frames, oxygens, cell, volume = water_system()
    os.environ["KORVALIN_BENCH_RDF_FRAMES"] = str(args.rdf_frames)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "governed.f32")
        frames.tofile(path)
        atoms = os.path.join(tmp, "governed.atoms")
        write_atoms(atoms)
        water_path = os.path.join(tmp, "water.f32")
        water_frames.tofile(water_path)
        waters = os.path.join(tmp, "water.txt")
        with open(waters, "w") as out:
            out.write(f"{water_frames.shape[1]} {water_frames.shape[0]} " + " ".join(f"{v:.6f}" for v in cell) +
                      f" {volume:.6f}\n" + " ".join(str(i) for i in oxygens) + "\n")
        files = {"governed": path, "governed_atoms": atoms, "water_frames": water_path, "waters": waters}
        calls = peer_analyses(frames)
        calls.update(native_peers(frames, args.native_peer_frames, cores))
        calls.update(rdf_peers(water_frames, args.rdf_peer_frames, cores))
        ours, peers = alternating_rounds(
            args.rounds, lambda: benchmark_times(args.binary, files, args.repeat, "BM_Governed"), calls)

    counts = {"coordinate sum": len(frames), "distance sum": HEAVY_FRAMES, "atom contacts": HEAVY_FRAMES,
              "contact map": HEAVY_FRAMES}
    keys = {"coordinate sum": "BM_GovernedCoordinateSum", "distance sum": "BM_GovernedDistanceSum",
            "atom contacts": "BM_GovernedAtomContacts", "contact map": "BM_GovernedContactMap"}
    peer_names = {"contact map": "MDTraj"}
    print(f"{cores} cores, load average {os.getloadavg()[0]:.1f}; best of {args.rounds} rounds; "
          f"{frames.shape[1]} atoms")
    for work, n in counts.items():
        peer_rate = n / peers[work]
        one = n / ours[f"{keys[work]}/1"]
        every = n / ours[f"{keys[work]}/{cores}"] if f"{keys[work]}/{cores}" in ours else float("nan")
        peer = peer_names.get(work, "MDAnalysis")
        print(f"{work} ({n} frames): korvalin {one:10.0f} frames/s on 1 worker, {every:10.0f} on {cores}; "
              f"{peer} {peer_rate:10.0f} frames/s")
        ratio = one / peer_rate
        scaling = every / (cores * one)
        if work == "coordinate sum":
            print(f"  1 worker vs {peer}: {ratio:.2f}x (target 2x: {'meets' if ratio >= 2 else 'misses'})")
        elif work == "distance sum":
            print(f"  all cores vs cores x 1 worker: {scaling:.2f} (target 0.7: "
                  f"{'meets' if scaling >= 0.7 else 'misses'}); 1 worker vs {peer}: {ratio:.2f}x")
        else:
            print(f"  1 worker vs {peer}: {ratio:.2f}x (target 2x: {'meets' if ratio >= 2 else 'misses'}); "
                  f"all cores vs cores x 1 worker: {scaling:.2f} (target 0.7: "
                  f"{'meets' if scaling >= 0.7 else 'misses'})")

    peer_frames = {"native contacts": (len(frames), args.native_peer_frames, "BM_GovernedNativeContacts"),
                   "water rdf": (args.rdf_frames, args.rdf_peer_frames, "BM_GovernedWaterRdf")}
    parallel_frames = {"native contacts": args.native_peer_frames, "water rdf": len(water_frames)}
    for work, (n, peer_n, key) in peer_frames.items():
        one = n / ours[f"{key}/1"]
        every = n / ours[f"{key}/{cores}"] if f"{key}/{cores}" in ours else float("nan")
        serial = peer_n / peers[work]
        parallel = parallel_frames[work] / peers[f"{work} mp"]
        print(f"{work} ({n} frames; MDAnalysis on {peer_n}, multiprocessing on {parallel_frames[work]}): korvalin "
              f"{one:10.1f} frames/s on 1 worker, {every:10.1f} on {cores}; MDAnalysis {serial:10.2f} frames/s, "
              f"{parallel:10.2f} with multiprocessing")
        ratio = one / serial
        scaling = every / (cores * one)
        print(f"  1 worker vs MDAnalysis: {ratio:.1f}x (target 2x: {'meets' if ratio >= 2 else 'misses'}); "
              f"all cores vs cores x 1 worker: {scaling:.2f} (target 0.7: {'meets' if scaling >= 0.7 else 'misses'}); "
              f"all cores vs multiprocessing: {every / parallel:.1f}x "
              f"(target >1: {'meets' if every > parallel else 'misses'})")


if __name__ == "__main__":
    main()
