"""Structure read of a large generated mmCIF file: korvalin's direct reader beside gemmi.

    python bench/bench_read_files.py [--megabytes 200] [--repeat 3] [--workers N]
                                     [--read-files build/bench/read_files] [--input FILE]

Writes one valid multi-chain mmCIF file with bench/generate_mmcif.py (or
uses --input), then, in the same run and on the same file, times:

- korvalin: the `read_files` program (built with -DKORVALIN_BUILD_BENCH=ON),
  which opens the file and reads it with the direct reader into a structure;
- gemmi: `gemmi.read_structure` from Python.

Each runs in its own child process, so that its peak resident memory can be
reported as bytes per atom. Prints the best wall time of each and the ratios.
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

import generate_mmcif  # noqa: E402

GEMMI_CHILD = """
import sys, time, gemmi
best = float("inf")
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    st = gemmi.read_structure(sys.argv[1])
    best = min(best, time.perf_counter() - start)
    atoms = sum(len(r) for m in st for c in m for r in c)
    del st
print(best * 1000, atoms)
"""


def run_korvalin(binary: str, path: str, repeat: int, workers: int | None) -> tuple[float, int, int]:
    args = [binary, "--repeat", str(repeat)]
    if workers:
        args += ["--workers", str(workers)]
    proc = subprocess.run(args + [path], check=True, capture_output=True, text=True)
    line = proc.stdout.strip().splitlines()[-1].split()
    atoms, ms = int(line[1]), float(line[-1])
    return ms, atoms, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def run_gemmi(path: str, repeat: int) -> tuple[float, int, int]:
    proc = subprocess.run([sys.executable, "-c", GEMMI_CHILD, path, str(repeat)], check=True,
                          capture_output=True, text=True)
    ms, atoms = proc.stdout.split()
    return float(ms), int(atoms), resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--read-files", default=os.path.join(HERE, "..", "build", "bench", "read_files"))
    parser.add_argument("--input", default=None)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = args.input
        if path is None:
            path = os.path.join(tmp, "generated.cif")
            generate_mmcif.write(path, args.megabytes, 1)
        size = os.path.getsize(path)
        print(f"input: {size / 1e6:.1f} MB, {os.cpu_count()} cores")
        # korvalin runs first: the children's peak memory only grows, so the
        # smaller footprint must be measured before the larger one.
        k_ms, k_atoms, k_peak = run_korvalin(args.read_files, path, args.repeat, args.workers)
        try:
            g_ms, g_atoms, g_peak = run_gemmi(path, args.repeat)
        except (subprocess.CalledProcessError, FileNotFoundError) as exc:
            print(f"gemmi could not run ({exc}); pip install -r bench/requirements.txt")
            g_ms = g_atoms = g_peak = None
        print(f"korvalin read_files   {k_ms:9.1f} ms  {k_atoms} atoms  {k_peak * 1024 / k_atoms:7.1f} bytes/atom peak")
        if g_ms is not None:
            g_peak_bytes = g_peak * 1024 if g_peak > k_peak else float("nan")
            print(f"gemmi read_structure  {g_ms:9.1f} ms  {g_atoms} atoms  {g_peak_bytes / g_atoms:7.1f} bytes/atom peak")
            print(f"speed: korvalin is {g_ms / k_ms:.2f}x gemmi; peak memory per atom: "
                  f"{(k_peak / k_atoms) / (g_peak / g_atoms):.2f}x gemmi's")


if __name__ == "__main__":
    main()
