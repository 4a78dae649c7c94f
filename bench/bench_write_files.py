"""Structure writes and batch reads of large generated mmCIF and PDB files:
korvalin's facade beside its bare writers and gemmi.

    python bench/bench_write_files.py [--megabytes 100] [--repeat 3] [--rounds 3]
                                      [--write-files build/bench/write_files]

Writes one generated file per format (bench/generate_mmcif.py,
bench/generate_pdb.py) and, in the same run and on the same file, times:

- korvalin (the `write_files` program, one process per round): `write_stream`
  as mmCIF and as PDB into an output sink, the bare canonical writer and PDB
  renderer on the same kind of sink, and draining `open_structure_batches` at
  8192 rows and 4194304 bytes per batch on one thread;
- gemmi (from Python, one process per round): `make_mmcif_document().write_file`,
  `write_pdb` and `read_structure` of the same file.

Prints the best wall time of each and the ratios: the facade's overhead over
the bare writer, gemmi's time over korvalin's.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import generate_pdb  # noqa: E402

GEMMI_CHILD = """
import sys, time, gemmi
path, out, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
def best(fn):
    b = float("inf")
    for _ in range(repeat):
        s = time.perf_counter(); fn(); b = min(b, time.perf_counter() - s)
    return b * 1000
read = best(lambda: gemmi.read_structure(path))
st = gemmi.read_structure(path)
st.setup_entities()
mmcif = best(lambda: st.make_mmcif_document().write_file(out + ".cif"))
pdb = best(lambda: st.write_pdb(out + ".pdb"))
print(f"read {read:.3f}\\nmmcif {mmcif:.3f}\\npdb {pdb:.3f}")
"""

DEFAULT_WRITE_FILES = os.path.join(HERE, "..", "build", "bench", "write_files")


def parse(text: str) -> dict[str, float]:
    return {k: float(v) for k, v in (line.split() for line in text.strip().splitlines())}


def bench_file(args: argparse.Namespace, path: str, label: str, tmp: str) -> None:
    size = os.path.getsize(path)
    ours: dict[str, float] = {}
    peer: dict[str, float] = {}
    for _ in range(args.rounds):
        mine = parse(subprocess.run([args.write_files, "--repeat", str(args.repeat), path, tmp], check=True,
                                    capture_output=True, text=True).stdout)
        for k, v in mine.items():
            ours[k] = v if k in ("atoms", "rows") or v < 0 else min(ours.get(k, float("inf")), v)
        try:
            theirs = parse(subprocess.run([sys.executable, "-c", GEMMI_CHILD, path, os.path.join(tmp, "gemmi"),
                                           str(args.repeat)], check=True, capture_output=True, text=True).stdout)
            for k, v in theirs.items():
                peer[k] = min(peer.get(k, float("inf")), v)
        except subprocess.CalledProcessError as exc:
            print(f"gemmi could not run ({exc.stderr.strip()[-200:]}); pip install -r bench/requirements.txt")
    print(f"{label}: {size / 1e6:.1f} MB, {int(ours['atoms'])} atoms, batches gave {int(ours['rows'])} rows")
    for fmt in ("mmcif", "pdb"):
        stream, bare = ours[f"{fmt}-stream"], ours[f"{fmt}-bare"]
        if stream < 0 or bare < 0:
            # The PDB writer refuses what its columns cannot hold (long chain
            # names, say), where gemmi writes them anyway.
            print(f"  write {fmt:5s} refused by korvalin's writer (see write_files' message)")
            continue
        line = (f"  write {fmt:5s} write_stream {stream:9.1f} ms  bare {bare:9.1f} ms  "
                f"overhead {100.0 * (stream - bare) / bare:+5.1f} %")
        if fmt in peer:
            line += f"  gemmi {peer[fmt]:9.1f} ms  gemmi/korvalin {peer[fmt] / stream:5.2f}x"
        print(line)
    line = f"  batches (1 worker)    {ours['batches']:9.1f} ms"
    if "read" in peer:
        line += f"  gemmi read_structure {peer['read']:9.1f} ms  gemmi/korvalin {peer['read'] / ours['batches']:5.2f}x"
    print(line)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--formats", default="mmcif,pdb")
    parser.add_argument("--write-files", default=DEFAULT_WRITE_FILES)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for fmt in args.formats.split(","):
            path = generate_pdb.write_generated(tmp, fmt, args.megabytes)
            bench_file(args, path, fmt, tmp)
            os.remove(path)


if __name__ == "__main__":
    main()
