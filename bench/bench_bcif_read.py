"""BinaryCIF read time: korvalin beside biotite, from Python.

    python bench/bench_bcif_read.py [--megabytes 50] [--repeat 3]

Writes two mmCIF files with bench/generate_mmcif.py, a typical entry (2 MB of
text, about 23,000 atoms) and a large one (--megabytes), and converts each
once to BinaryCIF with biotite (the category-for-category conversion of
tools/generate_bcif_fixtures.py, then `compress`). Then times, in one run and
on the same files, at one worker (ExecutionContext(workers=1)) and with every
worker:

- `korvalin.read` of the file's bytes held in memory, perception off (the
  facade's buffer read),
- `korvalin.read` of the path, as users call it (perception on),
- draining `korvalin.open_structure_batches(path)` (8,192 rows a batch),
- biotite's `BinaryCIFFile.read(path)` plus `get_structure(file, model=1)`,

and prints the best time of each and korvalin's speed-up over biotite.
Needs biotite from bench/requirements.txt.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from generate_mmcif import write as write_mmcif  # noqa: E402
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402


def to_bcif(cif_path: str, out_path: str) -> None:
    import biotite.structure.io.pdbx as pdbx
    from generate_bcif_fixtures import converted

    pdbx.compress(converted(cif_path)).write(out_path)


def biotite_read(path: str):
    import biotite.structure.io.pdbx as pdbx

    return pdbx.get_structure(pdbx.BinaryCIFFile.read(path), model=1)


def drain(path: str, context) -> int:
    rows = 0
    for batch in korvalin.open_structure_batches(path, context=context):
        rows += len(batch)
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for label, megabytes in (("typical", 2), ("large", args.megabytes)):
            cif = os.path.join(tmp, f"{label}.cif")
            write_mmcif(cif, megabytes, 1)
            bcif = os.path.join(tmp, f"{label}.bcif")
            to_bcif(cif, bcif)
            files[label] = bcif

        print(f"{'file':8} {'atoms':>9} {'workers':>7} {'read_buffer':>12} {'read':>9} {'drain':>9} "
              f"{'biotite':>9} {'x buffer':>9} {'x read':>8} {'x drain':>8}")
        for label, path in files.items():
            data = open(path, "rb").read()
            atoms = biotite_read(path).array_length()
            peer = best_of(args.repeat, lambda: biotite_read(path))
            for workers in (1, None):
                context = korvalin.ExecutionContext(workers=workers) if workers else korvalin.ExecutionContext()
                plain = korvalin.ReadOptions(perceive=False)
                structure = korvalin.read(data, name="entry.bcif", options=plain, context=context)
                assert structure.atom_count == atoms, (structure.atom_count, atoms)
                assert drain(path, context) == atoms
                buffer = best_of(args.repeat, lambda: korvalin.read(data, name="entry.bcif", options=plain,
                                                                    context=context))
                whole = best_of(args.repeat, lambda: korvalin.read(path, context=context))
                drained = best_of(args.repeat, lambda: drain(path, context))
                print(f"{label:8} {atoms:9d} {workers or os.cpu_count():7d} {buffer:12.4f} {whole:9.4f} "
                      f"{drained:9.4f} {peer:9.4f} {peer / buffer:9.1f} {peer / whole:8.1f} {peer / drained:8.1f}")


if __name__ == "__main__":
    main()
