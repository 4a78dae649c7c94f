"""Component dictionary lookups: korvalin's lazy provider beside gemmi.

    python bench/bench_component_lookup.py [--blocks 40000] [--lookups 1000] [--repeat 3]
                                           [--component-lookup build/bench/component_lookup]
                                           [--input FILE]

Writes a dictionary of small component blocks with
bench/generate_components.py (or uses --input), picks --lookups distinct
identifiers spread over the file, then, in the same run and on the same
file, times:

- korvalin: the `component_lookup` program (built with
  -DKORVALIN_BUILD_BENCH=ON), which opens the file, indexes its blocks with
  the lazy provider and looks every identifier up (each block parsed and
  lowered to a component), with the lookups on 1 worker and shared by every
  worker; it also reports lookups per second for 10^5 lookups on a new
  provider at 1 worker and at every worker;
- gemmi: `gemmi.cif.read` of the file, then `find_block` and
  `gemmi.make_chemcomp_from_block` for the same identifiers, in Python.

Each side times itself in its own process; the best of --repeat runs is
kept. Prints both times and the ratio.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import generate_components  # noqa: E402

GEMMI_CHILD = """
import sys, time, gemmi
path, ids_path, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
ids = [line.strip() for line in open(ids_path) if line.strip()]
best = float("inf")
for _ in range(repeat):
    start = time.perf_counter()
    doc = gemmi.cif.read(path)
    atoms = 0
    for cid in ids:
        atoms += len(gemmi.make_chemcomp_from_block(doc.find_block(cid)).atoms)
    best = min(best, time.perf_counter() - start)
    del doc
print(best * 1000, atoms)
"""


def run_korvalin(binary: str, path: str, ids_path: str, repeat: int) -> dict[str, float]:
    proc = subprocess.run([binary, "--repeat", str(repeat), path, ids_path], check=True, capture_output=True,
                          text=True)
    values = {}
    for line in proc.stdout.splitlines():
        key, value = line.split()
        values[key] = float(value)
    return values


def run_gemmi(path: str, ids_path: str, repeat: int) -> tuple[float, int]:
    proc = subprocess.run([sys.executable, "-c", GEMMI_CHILD, path, ids_path, str(repeat)], check=True,
                          capture_output=True, text=True)
    ms, atoms = proc.stdout.split()
    return float(ms), int(atoms)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--blocks", type=int, default=40000)
    parser.add_argument("--lookups", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--component-lookup",
                        default=os.path.join(HERE, "..", "build", "bench", "component_lookup"))
    parser.add_argument("--input", default=None)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = args.input
        if path is None:
            path = os.path.join(tmp, "components.cif")
            names = generate_components.write(path, args.blocks)
        else:
            with open(path, encoding="utf-8", errors="replace") as text:
                names = [line[5:].split()[0] for line in text if line.startswith("data_") and len(line) > 6]
        step = max(1, len(names) // args.lookups)
        chosen = names[::step][: args.lookups]
        ids_path = os.path.join(tmp, "ids.txt")
        with open(ids_path, "w", encoding="utf-8") as out:
            out.write("\n".join(chosen) + "\n")
        print(f"input: {os.path.getsize(path) / 1e6:.1f} MB, {len(names)} blocks, {len(chosen)} lookups, "
              f"{os.cpu_count()} cores")

        k = run_korvalin(args.component_lookup, path, ids_path, args.repeat)
        builds = sorted((int(key.rsplit("_", 1)[1]), ms) for key, ms in k.items() if key.startswith("build_lookup_ms_"))
        for workers, ms in builds:
            print(f"korvalin lazy provider + lookups, {workers} worker(s)  {ms:9.1f} ms  ({int(k['found'])} found)")
        try:
            g_ms, g_atoms = run_gemmi(path, ids_path, args.repeat)
        except (subprocess.CalledProcessError, FileNotFoundError) as exc:
            print(f"gemmi could not run ({exc}); pip install -r bench/requirements.txt")
            g_ms = None
        if g_ms is not None:
            print(f"gemmi cif.read + make_chemcomp_from_block        {g_ms:9.1f} ms  ({g_atoms} atoms)")
            for workers, ms in builds:
                print(f"speed: korvalin with {workers} worker(s) is {g_ms / ms:.1f}x gemmi")
        for key in sorted(k):
            if key.startswith(("cold_", "warm_")):
                state, workers = key.split("_")
                print(f"{state} lookups, {workers} worker(s): {k[key]:,.0f} per second")


if __name__ == "__main__":
    main()
