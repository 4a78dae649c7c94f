"""Read time of a large MMTF file: korvalin beside mmtf-python and MDAnalysis.

    python bench/bench_mmtf_read.py [--atoms 1000000] [--repeat 3]

Tiles 1ubq-less-optional.mmtf of the MDAnalysisTests data package into one
model of about --atoms atoms (every copy of the two chains shifted so that no
two copies overlap, the columns re-encoded with the file's own codecs), then
times, in one run and on the same file:

- `korvalin.read` with perception off (the MMTF reader runs on the calling
  thread: one worker),
- mmtf-python's `parse` (MessagePack and column decoding only),
- MDAnalysis `Universe` on the file,

and prints the best time of each and how many times faster korvalin is.
Needs the peers of bench/requirements.txt.
"""

from __future__ import annotations

import argparse
import math
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import best_of  # noqa: E402
import mdadata  # noqa: E402


def source_file() -> pathlib.Path:
    return pathlib.Path(mdadata.require_data_dir()) / "1ubq-less-optional.mmtf"


def chain_label(copy: int, original: str) -> str:
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    text = ""
    while True:
        text = digits[copy % 36] + text
        copy //= 36
        if copy == 0:
            break
    return (text + original)[:4]


def tiled(atoms: int) -> bytes:
    import msgpack
    from mmtf import codecs

    raw = msgpack.unpackb(source_file().read_bytes(), raw=False)
    n_atoms = raw["numAtoms"]
    copies = max(1, math.ceil(atoms / n_atoms))

    def column(key):
        field = raw[key]
        return list(codecs.decode_array(field)), int.from_bytes(field[:4], "big"), int.from_bytes(field[8:12], "big")

    def put(key, values, codec, param):
        raw[key] = codecs.encode_array(values, codec, param)

    for key in ("xCoordList", "yCoordList", "zCoordList"):
        values, codec, param = column(key)
        axis = "xyz".index(key[0])
        shifted = []
        for j in range(copies):
            offset = 60.0 * ((j % 100) if axis == 0 else (j // 100) if axis == 1 else 0)
            shifted.extend(v + offset for v in values)
        put(key, shifted, codec, param)
    for key in ("groupTypeList", "groupIdList", "sequenceIndexList"):
        values, codec, param = column(key)
        put(key, values * copies, codec, param)
    bonds, codec, param = column("bondAtomList")
    put("bondAtomList", [b + j * n_atoms for j in range(copies) for b in bonds], codec, param)
    orders, codec, param = column("bondOrderList")
    put("bondOrderList", orders * copies, codec, param)
    chains, codec, param = column("chainIdList")
    n_chains = len(chains)
    put("chainIdList", [chain_label(j, c) for j in range(copies) for c in chains], codec, param)
    raw["groupsPerChain"] = raw["groupsPerChain"] * copies
    raw["chainsPerModel"] = [n_chains * copies]
    for entity in raw["entityList"]:
        entity["chainIndexList"] = [c + j * n_chains for j in range(copies) for c in entity["chainIndexList"]]
    raw.pop("bioAssemblyList", None)
    raw["numAtoms"] = n_atoms * copies
    raw["numGroups"] *= copies
    raw["numChains"] = n_chains * copies
    raw["numBonds"] *= copies
    return msgpack.packb(raw, use_bin_type=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    import korvalin
    import mmtf

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "tiled.mmtf")
        with open(path, "wb") as out:
            out.write(tiled(args.atoms))
        options = korvalin.ReadOptions(perceive=False)
        structure = korvalin.read(path, options=options)
        print(f"file: {structure.atom_count} atoms, {os.path.getsize(path) / 1e6:.1f} MB")
        times = {
            "korvalin.read (1 worker)": best_of(args.repeat, lambda: korvalin.read(path, options=options)),
            "mmtf-python parse": best_of(args.repeat, lambda: mmtf.parse(path)),
        }
        try:
            import MDAnalysis

            times["MDAnalysis Universe"] = best_of(args.repeat, lambda: MDAnalysis.Universe(path))
        except ImportError:
            print("MDAnalysis is not installed; its time is left out")
    ours = times["korvalin.read (1 worker)"]
    for name, seconds in times.items():
        ratio = "" if seconds is ours else f"  korvalin {seconds / ours:.1f}x faster"
        print(f"{name:28s} {seconds * 1000:9.1f} ms{ratio}")


if __name__ == "__main__":
    main()
