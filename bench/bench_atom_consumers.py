#!/usr/bin/env python3
"""The atom tables of real files as the four dataframe libraries a user
would pick read them: pyarrow, pandas, polars and duckdb.

    python3 bench/bench_atom_consumers.py [--repeat 5] [--workdir DIR] [NAME ...]

Each NAME (default: a few files of the MDAnalysisTests data package, found,
not imported) is read with korvalin.read and written once with
korvalin.interop.write_atoms_parquet. Each library then reads the Parquet
file, and the Arrow C stream of `Structure.atoms` where it takes one, and
computes the same three answers: the sum of `atom_index`, the sum of the
element numbers cast to 64-bit integers and the mean x coordinate.

The index, element, coordinate and `*_unknown` columns carry Arrow
extension types. pyarrow, pandas and duckdb read them as their storage;
polars keeps them as extension columns, which it neither sums nor casts, so
its road takes their storage first, as `help(korvalin.interop)` says:

    df = df.with_columns(pl.col(n).ext.storage() for n, t in df.schema.items() if t.is_extension())

The script prints each road's best time with the three answers, fails when
a road disagrees with pyarrow's, and shows what polars says without the
storage step. Report `uptime` beside the figures.
"""

import argparse
import pathlib
import sys
import tempfile

from timing import best_of
import mdadata

DEFAULT_FILES = ["adk_open.pdb", "mmcif/3KPR.cif.gz", "mmcif/1BD2.cif.gz", "1hvr.pdb"]


def data_folder():
    return pathlib.Path(mdadata.require_data_dir())


def roads(structure, parquet):
    """{road: callable giving (sum of atom_index, sum of elements, mean x)}."""
    import duckdb
    import pandas as pd
    import polars as pl
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.parquet as pq

    def arrow_answers(table):
        x = pc.list_flatten(table["coordinates"]).to_numpy()[0::3]
        return (pc.sum(table["atom_index"]).as_py(), pc.sum(pc.cast(table["element"], pa.int64())).as_py(),
                float(x.mean()))

    def pandas_answers(frame):
        x = [position[0] for position in frame["coordinates"]]
        return int(frame["atom_index"].sum()), int(frame["element"].astype("int64").sum()), sum(x) / len(x)

    def polars_answers(frame):
        frame = frame.with_columns(pl.col(n).ext.storage() for n, t in frame.schema.items() if t.is_extension())
        return (frame["atom_index"].sum(), frame["element"].cast(pl.Int64).sum(),
                frame["coordinates"].arr.get(0).mean())

    def duckdb_answers():
        return duckdb.sql(f"select sum(atom_index)::bigint, sum(element::bigint)::bigint, avg(coordinates[1]) "
                          f"from read_parquet('{parquet}')").fetchall()[0]

    return {
        "pyarrow parquet": lambda: arrow_answers(pq.read_table(parquet)),
        "pyarrow stream": lambda: arrow_answers(pa.table(structure.atoms)),
        "pandas parquet": lambda: pandas_answers(pd.read_parquet(parquet)),
        "pandas stream": lambda: pandas_answers(pa.table(structure.atoms).to_pandas()),
        "polars parquet": lambda: polars_answers(pl.read_parquet(parquet)),
        "polars stream": lambda: polars_answers(pl.DataFrame(structure.atoms)),
        "duckdb parquet": duckdb_answers,
    }


def without_storage(parquet):
    """What polars says when the extension columns are used as they come."""
    import polars as pl

    frame = pl.read_parquet(parquet)
    try:
        frame["atom_index"].sum()
        return "sums atom_index as it comes"
    except Exception as error:  # noqa: BLE001 (the message is what is shown)
        return f"{type(error).__name__}: {error}".splitlines()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("names", nargs="*", default=DEFAULT_FILES)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--workdir")
    args = parser.parse_args()

    import korvalin

    folder = data_folder()
    workdir = pathlib.Path(args.workdir or tempfile.mkdtemp(prefix="korvalin-consumers-"))
    failed = False
    for name in args.names:
        path = folder / name
        if not path.exists():
            print(f"{name}: not in the data package")
            continue
        structure = korvalin.read(path)
        parquet = workdir / (path.name.split(".")[0] + ".parquet")
        korvalin.interop.write_atoms_parquet(structure, parquet)
        print(f"{name}: {structure.atom_count} atoms")
        expected = None
        for road, call in roads(structure, parquet).items():
            answers = call()
            seconds = best_of(args.repeat, call)
            if expected is None:
                expected = answers
            same = answers[:2] == tuple(expected[:2]) and abs(answers[2] - expected[2]) <= 1e-4 * abs(expected[2])
            failed |= not same
            print(f"  {road:16} {seconds * 1e3:8.2f} ms  sums {answers[0]} {answers[1]}  mean x {answers[2]:.4f}"
                  f"{'' if same else '  DIFFERS'}")
        print(f"  polars without the storage step: {without_storage(parquet)}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
