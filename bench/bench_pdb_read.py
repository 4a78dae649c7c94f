"""Read time of a large generated PDB file: korvalin beside gemmi's read_structure.

    python bench/bench_pdb_read.py [--megabytes 100] [--repeat 3]
                                   [--binary build/bench/korvalin_bench_pdb]
                                   [--read-files build/bench/read_files]

Writes generated PDB, PQR and PDBQT files (bench/generate_pdb.py) to a
temporary directory, then times, in the same run and on the same files:

- gemmi.read_structure on the PDB file (best of --repeat),
- the korvalin PDB reader with one worker and with every worker, through the
  C++ benchmark program (configure with -DKORVALIN_BUILD_BENCH=ON and build
  the target korvalin_bench_pdb), on the PDB, PQR and PDBQT files;
- the `read_files` program on the PDB file, file opening included, along the
  direct road (the PDB reader) and the facade road (the library's read entry
  `read_buffer` without perception), with 1 worker and all cores.

Prints the best time of each and, for PDB, how many times faster than gemmi,
and the facade's overhead over the direct reader.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_read_files import DEFAULT_READ_FILES, korvalin_roads, report  # noqa: E402
from generate_pdb import generate  # noqa: E402
from timing import best_of  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def korvalin_times(binary: str, files: dict[str, str], repeat: int) -> dict[str, float]:
    env = dict(os.environ)
    for dialect, path in files.items():
        env[f"KORVALIN_BENCH_{dialect.upper()}_FILE"] = path
    out = subprocess.run(
        [binary, "--benchmark_filter=File/", "--benchmark_format=json",
         f"--benchmark_repetitions={repeat}", "--benchmark_report_aggregates_only=false"],
        env=env, check=True, capture_output=True, text=True).stdout
    times: dict[str, float] = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        # BM_ReadPdbFile/1/real_time: dialect, then 1 worker or 0 (all workers).
        name, workers = run["name"].split("/")[:2]
        dialect = name.removeprefix("BM_Read").removesuffix("File").lower()
        key = f"korvalin {dialect}, {'1 worker' if workers == '1' else 'all workers'}"
        seconds = run["real_time"] / 1000.0
        times[key] = min(times.get(key, float("inf")), seconds)
    return times


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "korvalin_bench_pdb"))
    parser.add_argument("--read-files", default=DEFAULT_READ_FILES)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for dialect in ("pdb", "pqr", "pdbqt"):
            files[dialect] = os.path.join(tmp, f"bench.{dialect}")
            generate(files[dialect], args.megabytes if dialect == "pdb" else max(1, args.megabytes // 4), dialect)
        size = os.path.getsize(files["pdb"])
        print(f"input: {size / 1e6:.1f} MB PDB, {os.cpu_count()} cores")
        results = {}
        try:
            import gemmi

            results["gemmi read_structure"] = best_of(args.repeat, lambda: gemmi.read_structure(files["pdb"]))
        except ImportError:
            print("gemmi is not installed (pip install -r bench/requirements.txt)")
        if os.path.exists(args.binary):
            results.update(korvalin_times(args.binary, files, args.repeat))
        else:
            print(f"{args.binary} not found: configure with -DKORVALIN_BUILD_BENCH=ON and build korvalin_bench_pdb")

        reference = results.get("gemmi read_structure")
        for name, seconds in results.items():
            dialect_size = os.path.getsize(files[name.split()[1].rstrip(",")]) if name.startswith("korvalin") else size
            ratio = ""
            if reference and name.startswith("korvalin pdb,"):
                ratio = f"  ({reference / seconds:.2f}x faster than gemmi)"
            print(f"{name:30s} {seconds * 1000:9.1f} ms  {dialect_size / 1e6 / seconds:7.1f} MB/s{ratio}")
        if os.path.exists(args.read_files):
            roads = korvalin_roads(args.read_files, files["pdb"], ["direct", "facade"], [1, os.cpu_count() or 1],
                                   args.repeat)
            report(roads, reference * 1000 if reference else None, size)
        else:
            print(f"{args.read_files} not found: build the target read_files")


if __name__ == "__main__":
    main()
