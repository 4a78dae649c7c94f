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
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
DEFAULT_OUT = os.path.join(HERE, "data", "bcif")


def mmcif_files(folder: str) -> list[str]:
    """The folder's mmCIF files, as bench_corpus.py finds them."""
    from bench_corpus import corpus, kind_of

    return [path for path in corpus(folder) if kind_of(path) == "cif"]


def bcif_name(folder: str, path: str) -> str:
    """The output name: the path inside the folder, "/" as "_", suffixes as .bcif."""
    rel = os.path.relpath(path, folder).replace(os.sep, "_")
    if rel.lower().endswith(".gz"):
        rel = rel[:-3]
    return os.path.splitext(rel)[0] + ".bcif"


def convert(path: str, out_path: str) -> None:
    """The category-for-category conversion of tools/generate_bcif_fixtures.py, then `compress`."""
    import biotite.structure.io.pdbx as pdbx
    from generate_bcif_fixtures import converted

    with open(path, "rb") as f:
        raw = f.read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    text = io.StringIO(raw.decode("utf-8", errors="replace"))
    part = out_path + ".part"
    pdbx.compress(converted(text)).write(part)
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
