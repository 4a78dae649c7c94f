"""korvalin.modelcif.read_pae_json beside json + NumPy and orjson + NumPy, in
one process on the same file.

    python bench/bench_pae_json.py [--residues 2000] [--repeat 5] [--rounds 3]

Writes an AlphaFold-style PAE JSON file (a one-element top-level list holding
"predicted_aligned_error" as n rows of n values in steps of 0.25 up to 31.75,
and "max_predicted_aligned_error"), then times in alternating rounds:
- `read_pae_json(path)` (exact layout: uint16 cells, denominator 100);
- reading the bytes, `json.loads` and `numpy.asarray(..., dtype=float32)`;
- reading the bytes, `orjson.loads` and `numpy.asarray(..., dtype=float32)`.
Every side starts from the path and ends with an n x n array in memory.
Prints the best wall time of each and the peers' time over korvalin's.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, best_of  # noqa: E402

import numpy as np  # noqa: E402

import korvalin  # noqa: E402

modelcif = korvalin._native.modelcif


def write(path: str, n: int) -> None:
    with open(path, "w") as out:
        out.write('[{"predicted_aligned_error": [')
        for i in range(n):
            row = ", ".join(str(((i * 7 + j * 13) % 128) * 0.25) for j in range(n))
            out.write(("[" if i == 0 else ", [") + row + "]")
        out.write('], "max_predicted_aligned_error": 31.75}]')


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--residues", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    import orjson

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pae.json")
        write(path, args.residues)
        size = os.path.getsize(path)

        def by_json():
            with open(path, "rb") as f:
                return np.asarray(json.loads(f.read())[0]["predicted_aligned_error"], dtype=np.float32)

        def by_orjson():
            with open(path, "rb") as f:
                return np.asarray(orjson.loads(f.read())[0]["predicted_aligned_error"], dtype=np.float32)

        matrix = modelcif.read_pae_json(path)
        reference = by_orjson()
        assert matrix.size == args.residues and matrix.is_exact
        assert np.array_equal(matrix.array() / np.float32(matrix.denominator), reference)

        def ours():
            return {"read_pae_json": best_of(args.repeat, lambda: modelcif.read_pae_json(path))}

        mine, peers = alternating_rounds(args.rounds, ours, {
            "json + numpy": (by_json, args.repeat),
            "orjson + numpy": (by_orjson, args.repeat),
        })
        print(f"{args.residues} residues, {size / 1e6:.1f} MB, {matrix!r}")
        ours_s = mine["read_pae_json"]
        print(f"  korvalin read_pae_json   {ours_s * 1e3:9.1f} ms")
        for name, seconds in peers.items():
            print(f"  {name:<24} {seconds * 1e3:9.1f} ms   {seconds / ours_s:6.1f}x")


if __name__ == "__main__":
    main()
