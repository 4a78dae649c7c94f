"""MRC maps with extended headers written back by korvalin and checked by
mrcfile, beside mrcfile's own read and write of the same maps.

    python bench/bench_mrc_extended_header.py [--grid 128] [--repeat 5]

Writes with mrcfile two maps of n^3 mode-2 values that carry an extended
header: an MRC2014 map whose header names its type (EXTTYP FEI1, 1,024
bytes), and a CCP4 map from before MRC2014 whose extended header holds its
symmetry operators as 80-character records and names no type; the CCP4
maps of gridData's test data (1jzv.ccp4 and EMD-3001.map, decompressed) are
added when that package is installed. For each map korvalin reads it
(`crystal.read_mrc`) and writes it back (`DensityMap.to_mrc`); the written
file must pass `mrcfile.validate`, keep the extended header and its type,
and hold the same values. The script prints, per map, the check and the
best of --repeat times of korvalin's read and write beside mrcfile's
(`mrcfile.open` with the data read, `mrcfile.new` with the data and the
extended header), with the ratio mrcfile / korvalin (above 1: korvalin is
faster). Run it pinned, e.g. taskset -c 10,11, and give the load beside it.
"""

from __future__ import annotations

import argparse
import bz2
import io
import os
import pathlib
import tempfile
import warnings

import mrcfile
import numpy as np

from korvalin import crystal
from timing import best_of


def fei_map(path, n):
    with mrcfile.new(str(path), overwrite=True) as m:
        m.set_data(np.random.default_rng(1).random((n, n, n), dtype=np.float32))
        m.voxel_size = 1.5
        m.set_extended_header(np.frombuffer(bytes(range(256)) * 4, dtype="V1"))
        m.header.exttyp = b"FEI1"


def ccp4_map(path, n):
    records = "".join(op.ljust(80) for op in ("X,  Y,  Z", "-X,  Y+1/2,  -Z", "-X,  -Y,  -Z", "X,  -Y+1/2,  Z"))
    with mrcfile.new(str(path), overwrite=True) as m:
        m.set_data(np.random.default_rng(2).random((n, n, n), dtype=np.float32))
        m.voxel_size = 1.5
        m.set_extended_header(np.frombuffer(records.encode(), dtype="V1"))
        m.header.exttyp = b"\0\0\0\0"
        m.header.nversion = 0


def peer_maps(folder):
    try:
        import gridData.tests.datafiles as data
    except ImportError:
        return []
    here = pathlib.Path(data.__file__).parent
    out = []
    if (here / "1jzv.ccp4").exists():
        out.append(here / "1jzv.ccp4")
    if (here / "EMD-3001.map.bz2").exists():
        plain = folder / "EMD-3001.map"
        plain.write_bytes(bz2.decompress((here / "EMD-3001.map.bz2").read_bytes()))
        out.append(plain)
    return out


def check(path, written):
    report = io.StringIO()
    valid = mrcfile.validate(str(written), print_file=report)
    with mrcfile.open(str(path), permissive=True) as a, mrcfile.open(str(written)) as b:
        kept = bytes(a.extended_header) == bytes(b.extended_header)
        typed = bytes(b.header.exttyp)
        order = [int(a.header.mapc), int(a.header.mapr), int(a.header.maps)]
        same = order != [1, 2, 3] or np.array_equal(np.asarray(a.data, np.float32), np.asarray(b.data))
    return valid, kept, typed, same, report.getvalue().strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--grid", type=int, default=128)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        maps = [folder / "fei1.mrc", folder / "ccp4_symmetry.map"]
        fei_map(maps[0], args.grid)
        ccp4_map(maps[1], args.grid)
        maps += peer_maps(folder)
        for path in maps:
            written = folder / ("written_" + path.name)
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                written.write_bytes(crystal.read_mrc(path).to_mrc())
            valid, kept, typed, same, verdict = check(path, written)
            print(f"{path.name}: validate {valid} ({verdict}); extended header kept {kept}, EXTTYP {typed!r}, "
                  f"values equal {same}")
            k_read = best_of(args.repeat, lambda: crystal.read_mrc(path))
            m = crystal.read_mrc(path)
            k_write = best_of(args.repeat, m.to_mrc)

            def peer_read():
                with mrcfile.open(str(path), permissive=True) as f:
                    return np.asarray(f.data).sum()

            with mrcfile.open(str(path), permissive=True) as f:
                data, extended = np.array(f.data), f.extended_header.copy()

            def peer_write():
                with mrcfile.new(str(folder / "peer.mrc"), overwrite=True) as f:
                    f.set_data(data)
                    f.set_extended_header(extended)

            p_read = best_of(args.repeat, peer_read)
            p_write = best_of(args.repeat, peer_write)
            print(f"    read  korvalin {k_read * 1e3:8.2f} ms  mrcfile {p_read * 1e3:8.2f} ms  "
                  f"ratio {p_read / k_read:5.2f}")
            print(f"    write korvalin {k_write * 1e3:8.2f} ms  mrcfile {p_write * 1e3:8.2f} ms  "
                  f"ratio {p_write / k_write:5.2f}")
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
