"""Structure reads of large generated mmCIF and PDB files: korvalin's direct
readers and its read entry beside gemmi.

    python bench/bench_read_files.py [--megabytes 200] [--repeat 3] [--formats mmcif,pdb]
                                     [--roads direct,facade,enrich] [--workers N] [--rounds 3] [--cpu]
                                     [--read-files build/bench/read_files] [--input FILE]

Writes one valid multi-chain file per format (bench/generate_mmcif.py,
bench/generate_pdb.py) or uses --input, then, in the same run and on the same
file, times:

- korvalin: the `read_files` program (built with -DKORVALIN_BUILD_BENCH=ON or
  with the tests) along each road: `direct` (the format's reader called
  directly), `facade` (the library's read entry, `read_buffer`, without
  perception: format dispatch and the file's extensions attached) and `enrich`
  (the same entry with perception: bonds, standard components and secondary
  structure), with 1 worker and with every core (or --workers);
- gemmi: `gemmi.read_structure` from Python.

Each runs in its own child process, best of --repeat; the korvalin roads take
turns over --rounds rounds and keep their best. Times are wall times, or with
--cpu the CPU time of the process (steadier on a busy machine; with every core
it counts the work of all threads). Prints the time of each,
the facade's overhead over the direct reader, gemmi's time over korvalin's
and the share of the enriched read that enrichment takes; the direct reader
with every core and gemmi also get their peak resident memory per atom.
"""

from __future__ import annotations

import argparse
import os
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import generate_pdb  # noqa: E402
from timing import alternating_rounds  # noqa: E402

GEMMI_CHILD = """
import sys, time, gemmi
clock = time.process_time if sys.argv[3] == "cpu" else time.perf_counter
best = float("inf")
for _ in range(int(sys.argv[2])):
    start = clock()
    st = gemmi.read_structure(sys.argv[1])
    best = min(best, clock() - start)
    atoms = sum(len(r) for m in st for c in m for r in c)
    del st
print(best * 1000, atoms)
"""

DEFAULT_READ_FILES = os.path.join(HERE, "..", "build", "bench", "read_files")


def peak_bytes() -> int:
    """The largest peak resident memory of the children so far, in bytes."""
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024


def run_korvalin(binary: str, path: str, road: str, workers: int, repeat: int,
                 cpu: bool = False) -> tuple[float, int]:
    """Best milliseconds (wall, or the process's CPU time) and atom count of
    `read_files` along one road."""
    args = [binary, "--road", road, "--workers", str(workers), "--repeat", str(repeat), path]
    if cpu:
        args.append("--cpu")
    proc = subprocess.run(args, check=True, capture_output=True, text=True)
    line = proc.stdout.strip().splitlines()[-1].split()
    if line[2] == "failed:":
        raise RuntimeError(" ".join(line))
    return float(line[-1]), int(line[2])


def run_gemmi(path: str, repeat: int, cpu: bool = False) -> tuple[float, int]:
    proc = subprocess.run([sys.executable, "-c", GEMMI_CHILD, path, str(repeat), "cpu" if cpu else "wall"], check=True,
                          capture_output=True, text=True)
    ms, atoms = proc.stdout.split()
    return float(ms), int(atoms)


def korvalin_roads(binary: str, path: str, roads: list[str], worker_counts: list[int], repeat: int,
                   rounds: int = 3, cpu: bool = False) -> dict[tuple[str, int], tuple[float, int]]:
    """(road, workers) -> (best ms, atoms) for every road at every worker count.

    The roads take turns over `rounds` rounds, so that a busy machine slows
    them alike; each keeps its best time.
    """
    atoms: dict[tuple[str, int], int] = {}

    def one_round() -> dict[tuple[str, int], float]:
        times = {}
        for workers in worker_counts:
            for road in roads:
                times[(road, workers)], atoms[(road, workers)] = run_korvalin(binary, path, road, workers, repeat, cpu)
        return times

    best, _ = alternating_rounds(rounds, one_round, {})
    return {key: (ms, atoms[key]) for key, ms in best.items()}


def report(times: dict[tuple[str, int], tuple[float, int]], gemmi_ms: float | None, size: int) -> None:
    """One line per road and worker count, then the enrichment's share."""
    for (road, workers), (ms, atoms) in times.items():
        extra = ""
        direct = times.get(("direct", workers))
        if road == "facade" and direct:
            extra += f"  facade over direct {100.0 * (ms - direct[0]) / direct[0]:+5.1f} %"
        if gemmi_ms is not None and road != "enrich":
            extra += f"  gemmi/korvalin {gemmi_ms / ms:5.2f}x"
        print(f"korvalin {road:6s} {workers:3d} worker(s) {ms:9.1f} ms {size / 1e3 / ms:7.1f} MB/s "
              f"{atoms} atoms{extra}")
    for (road, workers), (ms, _) in times.items():
        facade = times.get(("facade", workers))
        if road == "enrich" and facade:
            print(f"enrichment share at {workers} worker(s): {100.0 * (ms - facade[0]) / ms:5.1f} % "
                  f"of the enriched read ({ms - facade[0]:.1f} ms)")


def bench_file(args: argparse.Namespace, path: str, label: str) -> None:
    size = os.path.getsize(path)
    worker_counts = [1, args.workers or os.cpu_count() or 1]
    print(f"{label}: {size / 1e6:.1f} MB, {os.cpu_count()} cores")
    # The direct reader runs first and gemmi second: the children's peak
    # memory only grows, so the smaller footprint is measured first.
    before = peak_bytes()
    direct_all = run_korvalin(args.read_files, path, "direct", worker_counts[-1], args.repeat, args.cpu)
    direct_peak = peak_bytes()
    gemmi_ms = gemmi_atoms = None
    try:
        gemmi_ms, gemmi_atoms = run_gemmi(path, args.repeat, args.cpu)
    except (subprocess.CalledProcessError, FileNotFoundError) as exc:
        print(f"gemmi could not run ({exc}); pip install -r bench/requirements.txt")
    gemmi_peak = peak_bytes()
    times = korvalin_roads(args.read_files, path, args.roads, worker_counts, args.repeat, args.rounds, args.cpu)
    if ("direct", worker_counts[-1]) in times:
        times[("direct", worker_counts[-1])] = min(times[("direct", worker_counts[-1])], direct_all)
    if gemmi_ms is not None:
        print(f"gemmi read_structure          {gemmi_ms:9.1f} ms {size / 1e3 / gemmi_ms:7.1f} MB/s "
              f"{gemmi_atoms} atoms")
    report(times, gemmi_ms, size)
    atoms = direct_all[1]
    if direct_peak > before:
        print(f"peak memory: korvalin direct {direct_peak / atoms:.1f} bytes/atom", end="")
        if gemmi_ms is not None and gemmi_peak > direct_peak:
            print(f", gemmi {gemmi_peak / gemmi_atoms:.1f} bytes/atom", end="")
        print()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workers", type=int, default=None, help="the larger worker count (default: every core)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpu", action="store_true",
                        help="CPU time of each process in place of wall time: steadier on a busy machine, and with "
                             "every core the work of all threads")
    parser.add_argument("--formats", default="mmcif,pdb")
    parser.add_argument("--roads", default="direct,facade,enrich")
    parser.add_argument("--read-files", default=DEFAULT_READ_FILES)
    parser.add_argument("--input", default=None, help="a file to read in place of the generated ones")
    args = parser.parse_args()
    args.roads = args.roads.split(",")

    if args.input is not None:
        bench_file(args, args.input, "input")
        return
    with tempfile.TemporaryDirectory() as tmp:
        for fmt in args.formats.split(","):
            path = generate_pdb.write_generated(tmp, fmt, args.megabytes)
            bench_file(args, path, fmt)
            os.remove(path)


if __name__ == "__main__":
    main()
