"""BinaryCIF copies of the real mmCIF entries of a folder, written by biotite.

    python bench/bcif_corpus.py [--data DIR] [--out bench/data/bcif]

The MDAnalysisTests data folder holds no BinaryCIF file. This writes every
mmCIF file of the folder (*.cif, *.mmcif, plain or .gz) as BinaryCIF, the way
a user gets one from a peer: biotite reads the text file, each category is
converted column for column (integers or floats where a column reads whole
as numbers, texts otherwise, "." and "?" as masks) and written through
biotite's `compress`, which picks its encodings per column. Files biotite
cannot read are skipped with a note. A file already written is kept, so the
conversion runs once; the output folder (bench/data/, not committed) can be
deleted at any time. Imported by bench_corpus.py, which calls `ensure`.
"""

from __future__ import annotations

import argparse
import gzip
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "data", "bcif")
CIF_SUFFIXES = (".cif", ".mmcif")


def mmcif_files(folder: str) -> list[str]:
    found = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            plain = name[:-3] if name.lower().endswith(".gz") else name
            if plain.lower().endswith(CIF_SUFFIXES):
                found.append(os.path.join(root, name))
    return sorted(found)


def bcif_name(folder: str, path: str) -> str:
    """The output name: the path inside the folder, "/" as "_", suffixes as .bcif."""
    rel = os.path.relpath(path, folder).replace(os.sep, "_")
    if rel.lower().endswith(".gz"):
        rel = rel[:-3]
    return os.path.splitext(rel)[0] + ".bcif"


def typed(values):
    """The column as integers or floats when every present value reads so, else texts."""
    import numpy as np

    for kind in (np.int64, np.float64):
        try:
            return np.array([kind(v) for v in values])
        except ValueError:
            pass
    return np.array(values, dtype=str)


def convert(path: str, out_path: str) -> None:
    import numpy as np
    import biotite.structure.io.pdbx as pdbx

    with open(path, "rb") as f:
        raw = f.read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    text = pdbx.CIFFile.read(io.StringIO(raw.decode("utf-8", errors="replace")))
    out = pdbx.BinaryCIFFile()
    for block_name, block in text.items():
        categories = {}
        for category_name, category in block.items():
            columns = {}
            for column_name, column in category.items():
                values = column.as_array(str)
                mask = column.mask.array if column.mask is not None else None
                present = values if mask is None else [v if m == 0 else "0" for v, m in zip(values, mask)]
                data = typed(present)
                if data.dtype.kind == "U" and mask is not None:
                    data = np.array([v if m == 0 else "" for v, m in zip(values, mask)], dtype=str)
                columns[column_name] = pdbx.BinaryCIFColumn(
                    pdbx.BinaryCIFData(data), None if mask is None else pdbx.BinaryCIFData(mask.astype(np.uint8)))
            categories[category_name] = pdbx.BinaryCIFCategory(columns)
        out[block_name] = pdbx.BinaryCIFBlock(categories)
    part = out_path + ".part"
    pdbx.compress(out).write(part)
    os.replace(part, out_path)


def ensure(folder: str, out_dir: str = DEFAULT_OUT, quiet: bool = False) -> list[str]:
    """The BinaryCIF copies of the folder's mmCIF files, written where missing."""
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for path in mmcif_files(folder):
        out_path = os.path.join(out_dir, bcif_name(folder, path))
        if out_path in written:  # the same entry plain and compressed
            continue
        if not os.path.exists(out_path):
            try:
                convert(path, out_path)
            except Exception as exc:  # biotite refuses some files; they are left out
                if not quiet:
                    print(f"skipped {os.path.relpath(path, folder)}: {type(exc).__name__}: {exc}"[:160])
                continue
        written.append(out_path)
    return written


def main() -> int:
    sys.path.insert(0, HERE)
    from bench_corpus import default_data_dir

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None, help="folder to convert (default: MDAnalysisTests data)")
    parser.add_argument("--out", default=DEFAULT_OUT)
    args = parser.parse_args()
    folder = args.data or default_data_dir()
    if not folder or not os.path.isdir(folder):
        print("no data folder: pip install -r bench/requirements.txt, or pass --data DIR")
        return 2
    for path in ensure(folder, args.out):
        print(f"{os.path.getsize(path) / 1e6:8.3f} MB  {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
