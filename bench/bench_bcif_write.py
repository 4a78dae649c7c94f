"""BinaryCIF write time: korvalin beside biotite, from Python.

    python bench/bench_bcif_write.py [--atoms 1000000] [--repeat 3]

Writes two mmCIF files with bench/generate_mmcif.py, a typical entry (2 MB of
text, about 23,000 atoms) and a large one of about --atoms atoms, and reads
each once with each tool. korvalin's BinaryCIF of each is first checked with
biotite (atom count and coordinates). Then times, in one run and on the same
structures:

- `korvalin.formats.to_bcif(structure)` (the bytes in memory),
- `korvalin.formats.write(structure, "out.bcif")` (streamed to a file),
- biotite's `set_structure` + `compress` + `write` (its compressed BinaryCIF),
- biotite's `set_structure` + `write` (uncompressed),

and prints the best time of each, korvalin's speed-up over biotite's
compressed write, the ratio to its uncompressed write and the file sizes.
Needs biotite from bench/requirements.txt.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_mmcif import BYTES_PER_ATOM, write as write_mmcif  # noqa: E402
from timing import best_of  # noqa: E402

import korvalin  # noqa: E402


def biotite_write(array, path: str, compressed: bool) -> None:
    import biotite.structure.io.pdbx as pdbx

    file = pdbx.BinaryCIFFile()
    pdbx.set_structure(file, array)
    if compressed:
        file = pdbx.compress(file)
    file.write(path)


def main() -> None:
    import biotite.structure.io.pdbx as pdbx

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'file':8} {'atoms':>9} {'to_bcif':>9} {'write':>9} {'bt compr':>9} {'bt plain':>9} "
              f"{'x compr':>8} {'x plain':>8} {'kv bytes':>11} {'bt bytes':>11} {'bt plain':>11}")
        for label, megabytes in (("typical", 2), ("large", max(1, args.atoms * BYTES_PER_ATOM // 1_000_000))):
            cif = os.path.join(tmp, f"{label}.cif")
            write_mmcif(cif, megabytes, 1)
            structure = korvalin.read(cif)
            array = pdbx.get_structure(pdbx.CIFFile.read(cif), model=1)

            ours = os.path.join(tmp, f"{label}.bcif")
            korvalin.formats.write(structure, ours)
            check = pdbx.get_structure(pdbx.BinaryCIFFile.read(ours), model=1)
            assert check.array_length() == array.array_length(), (check.array_length(), array.array_length())
            assert numpy.array_equal(check.coord, array.coord)

            to_bytes = best_of(args.repeat, lambda: korvalin.formats.to_bcif(structure))
            streamed = best_of(args.repeat, lambda: korvalin.formats.write(structure, ours))
            theirs = os.path.join(tmp, f"{label}.biotite.bcif")
            plain = os.path.join(tmp, f"{label}.biotite.plain.bcif")
            compressed = best_of(args.repeat, lambda: biotite_write(array, theirs, True))
            uncompressed = best_of(args.repeat, lambda: biotite_write(array, plain, False))
            print(f"{label:8} {structure.atom_count:9d} {to_bytes:9.4f} {streamed:9.4f} {compressed:9.4f} "
                  f"{uncompressed:9.4f} {compressed / streamed:8.1f} {uncompressed / streamed:8.1f} "
                  f"{os.path.getsize(ours):11d} {os.path.getsize(theirs):11d} {os.path.getsize(plain):11d}")


if __name__ == "__main__":
    main()
