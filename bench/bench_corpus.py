"""The default read of real files from Python: korvalin beside gemmi and biotite.

    python bench/bench_corpus.py [--data DIR] [--rounds 5] [--repeat 3] [--min-megabytes 0]
                                 [--max-megabytes M] [--no-bcif] [--bcif-dir bench/data/bcif]

The folder defaults to the data folder of the MDAnalysisTests package
(pip install -r bench/requirements.txt), found without importing it. Every
file named *.pdb, *.ent, *.pqr, *.pdbqt, *.cif or *.mmcif, plain or .gz, is
read, and, unless --no-bcif, the BinaryCIF copies of the folder's mmCIF
entries that bench/bcif_corpus.py writes with biotite (once, into
bench/data/bcif/, not committed). All in this process, as a user calls them:

- korvalin: `korvalin.read(path)` with default options (bonds, component
  chemistry and secondary structure included), with
  `ExecutionContext(workers=1)` and with the default context (every core);
- gemmi: `gemmi.read_structure(path)` (PQR and PDBQT read as PDB, which is
  what gemmi offers for them; gemmi reads no BinaryCIF);
- biotite: the file class's `read` and `get_structure(file, model=1)`
  (`PDBFile`, `PDBQTFile`, `CIFFile`, `BinaryCIFFile`; PQR read as PDB; a
  gzip-compressed file opened through gzip).

Each side reports the best of --repeat calls, the result dropped outside the
timing; for every file the sides take turns (korvalin with 1 worker, gemmi,
biotite, korvalin with every core), --rounds times, and the best of all
rounds is kept, so that every side sees the same machine load. Prints one
line per file (size after decompression, atoms, the times, and gemmi's and
biotite's time divided by korvalin's with 1 worker, or the failure of a
side), then the median ratios over all files, over the files above 0.1 MB
and over those of at most 0.1 MB (text files to gemmi, BinaryCIF files to
biotite), the text files below 1.5x gemmi (the small ones counted apart),
the BinaryCIF files below 2x biotite, and the load average before and after.
"""

from __future__ import annotations

import argparse
import gzip
import io
import os
import statistics
import sys
import time
import mdadata

HERE = os.path.dirname(os.path.abspath(__file__))
SUFFIXES = (".pdb", ".ent", ".pqr", ".pdbqt", ".cif", ".mmcif")
TEXT_TARGET = 1.5  # korvalin over gemmi, text files above TARGET_BYTES
BCIF_TARGET = 2.0  # korvalin over biotite, BinaryCIF files
TARGET_BYTES = 100_000


def default_data_dir() -> str | None:
    return mdadata.data_dir()


def corpus(folder: str, suffixes: tuple[str, ...] = SUFFIXES) -> list[str]:
    found = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            plain = name[:-3] if name.lower().endswith(".gz") else name
            if plain.lower().endswith(suffixes):
                found.append(os.path.join(root, name))
    return sorted(found)


def raw_bytes(path: str) -> bytes:
    """The bytes after decompression (the content decides, as the readers do)."""
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def kind_of(path: str) -> str:
    """pdb, pqr, pdbqt, cif or bcif, by the name without its .gz."""
    plain = path[:-3] if path.lower().endswith(".gz") else path
    ext = os.path.splitext(plain)[1].lower()
    return {".ent": "pdb", ".mmcif": "cif"}.get(ext, ext.lstrip("."))


def best_ms(repeat: int, call) -> tuple[float, object]:
    """(best ms of `repeat` calls, the last result's atom count or the failure text)."""
    best = float("inf")
    outcome: object = None
    for _ in range(repeat):
        try:
            start = time.perf_counter()
            result = call()
            elapsed = time.perf_counter() - start
        except Exception as exc:  # a refused file is a result too
            return float("nan"), f"failed: {type(exc).__name__}: {exc}".replace("\n", " ")
        best = min(best, elapsed)
        outcome = result
        del result
    return best * 1000.0, outcome


def atoms_of(structure) -> int:
    """The atom count, the models' counts added up for a ragged ensemble."""
    if structure.is_ragged_ensemble:
        return sum(model.atom_count for model in structure.ragged_models)
    return structure.atom_count


class Sides:
    """The read calls of every side for one file."""

    def __init__(self, korvalin, gemmi, biotite_modules):
        self.korvalin = korvalin
        self.one = korvalin.ExecutionContext(workers=1)
        self.gemmi = gemmi
        self.pdb, self.pdbqt, self.pdbx = biotite_modules

    def korvalin_read(self, path: str, one: bool):
        if one:
            return lambda: atoms_of(self.korvalin.read(path, context=self.one))
        return lambda: atoms_of(self.korvalin.read(path))

    def gemmi_read(self, path: str):
        kind = kind_of(path)
        if kind == "bcif":
            return None
        fmt = self.gemmi.CoorFormat.Pdb if kind in ("pqr", "pdbqt") else self.gemmi.CoorFormat.Unknown

        def call():
            st = self.gemmi.read_structure(path, format=fmt)
            return st[0].count_atom_sites() if len(st) else 0

        return call

    def biotite_read(self, path: str):
        kind = kind_of(path)
        with open(path, "rb") as f:
            gz = f.read(2) == b"\x1f\x8b"

        def source(text: bool):
            if not gz:
                return path
            return gzip.open(path, "rt") if text else io.BytesIO(gzip.open(path, "rb").read())

        if kind == "bcif":
            cls, module = self.pdbx.BinaryCIFFile, self.pdbx
        elif kind == "cif":
            cls, module = self.pdbx.CIFFile, self.pdbx
        elif kind == "pdbqt":
            cls, module = self.pdbqt.PDBQTFile, self.pdbqt
        else:
            cls, module = self.pdb.PDBFile, self.pdb

        def call():
            f = cls.read(source(kind != "bcif"))
            return module.get_structure(f, model=1).array_length()

        return call


def median(values: list[float]) -> str:
    return f"{statistics.median(values):.2f}x" if values else "-"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=None, help="folder to read (default: MDAnalysisTests data)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--min-megabytes", type=float, default=0.0, help="skip smaller files")
    parser.add_argument("--max-megabytes", type=float, default=None, help="skip larger files")
    parser.add_argument("--no-bcif", action="store_true", help="leave out the BinaryCIF copies")
    parser.add_argument("--bcif-dir", default=os.path.join(HERE, "data", "bcif"))
    args = parser.parse_args()

    folder = args.data or default_data_dir()
    if not folder or not os.path.isdir(folder):
        print("no data folder: pip install -r bench/requirements.txt, or pass --data DIR")
        return 2
    try:
        import gemmi
        import biotite
        import biotite.structure.io.pdb as bt_pdb
        import biotite.structure.io.pdbqt as bt_pdbqt
        import biotite.structure.io.pdbx as bt_pdbx
    except ImportError:
        print("gemmi or biotite is missing: pip install -r bench/requirements.txt")
        return 2
    import korvalin

    paths = corpus(folder)
    if not args.no_bcif:
        sys.path.insert(0, HERE)
        from bcif_corpus import ensure

        paths += ensure(folder, args.bcif_dir)
    sizes = {p: len(raw_bytes(p)) for p in paths}
    paths = [p for p in paths if sizes[p] >= args.min_megabytes * 1e6 and
             (args.max_megabytes is None or sizes[p] <= args.max_megabytes * 1e6)]
    load_before = os.getloadavg()
    print(f"{len(paths)} files from {folder}" + ("" if args.no_bcif else f" and {args.bcif_dir}") +
          f"; {os.cpu_count()} cores; korvalin {korvalin.__version__}, gemmi {gemmi.__version__}, "
          f"biotite {biotite.__version__}; best of {args.repeat} calls x {args.rounds} rounds; "
          f"load average {load_before[0]:.1f} {load_before[1]:.1f} {load_before[2]:.1f}")

    sides = Sides(korvalin, gemmi, (bt_pdb, bt_pdbqt, bt_pdbx))
    names = ("one", "gemmi", "biotite", "all")
    best: dict[tuple[str, str], tuple[float, object]] = {}
    for _ in range(args.rounds):
        for path in paths:
            calls = {
                "one": sides.korvalin_read(path, True),
                "gemmi": sides.gemmi_read(path),
                "biotite": sides.biotite_read(path),
                "all": sides.korvalin_read(path, False),
            }
            for name in names:
                if calls[name] is None:
                    continue
                ms, outcome = best_ms(args.repeat, calls[name])
                old = best.get((path, name))
                if old is None or not (old[0] <= ms):
                    best[(path, name)] = (ms, outcome)
    load_after = os.getloadavg()

    def rel(path: str) -> str:
        return os.path.relpath(path, folder) if path.startswith(folder) else "bcif/" + os.path.basename(path)

    print(f"{'file':40} {'MB':>6} {'atoms':>7} {'1 worker':>9} {'all':>8} {'gemmi':>8} {'biotite':>8} "
          f"{'x gemmi':>8} {'x biotite':>9}")
    ratios: dict[str, list[float]] = {"gemmi": [], "biotite": [], "gemmi_big": [], "gemmi_small": [],
                                      "biotite_bcif": []}
    short: list[str] = []
    short_small: list[str] = []
    failures: list[str] = []
    nan = float("nan")
    for path in paths:
        name = rel(path)
        ms1, atoms = best.get((path, "one"), (nan, "no result"))
        msn = best.get((path, "all"), (nan, None))[0]
        cells = {}
        for peer in ("gemmi", "biotite"):
            ms, outcome = best.get((path, peer), (nan, None))
            cells[peer] = ms
            if isinstance(outcome, str):
                failures.append(f"{name}: {peer} {outcome[:110]}")
        if isinstance(atoms, str):
            failures.append(f"{name}: korvalin {atoms[:110]}")
        ok = not isinstance(atoms, str)
        x = {peer: (cells[peer] / ms1 if ok and cells[peer] == cells[peer] and ms1 > 0 else nan)
             for peer in ("gemmi", "biotite")}
        print(f"{name[:40]:40} {sizes[path] / 1e6:6.2f} {atoms if ok else '-':>7} {ms1:9.2f} {msn:8.2f} "
              f"{cells['gemmi']:8.2f} {cells['biotite']:8.2f} {x['gemmi']:8.2f} {x['biotite']:9.2f}")
        bcif = kind_of(path) == "bcif"
        for peer in ("gemmi", "biotite"):
            if x[peer] == x[peer]:
                ratios[peer].append(x[peer])
        if x["gemmi"] == x["gemmi"] and sizes[path] > TARGET_BYTES:
            ratios["gemmi_big"].append(x["gemmi"])
            if x["gemmi"] < TEXT_TARGET:
                short.append(f"{name} ({x['gemmi']:.2f}x gemmi)")
        elif x["gemmi"] == x["gemmi"]:
            ratios["gemmi_small"].append(x["gemmi"])
            if x["gemmi"] < TEXT_TARGET:
                short_small.append(f"{name} ({x['gemmi']:.2f}x)")
        if bcif and x["biotite"] == x["biotite"]:
            ratios["biotite_bcif"].append(x["biotite"])
            if x["biotite"] < BCIF_TARGET:
                short.append(f"{name} ({x['biotite']:.2f}x biotite)")
    print(f"median, korvalin with 1 worker over the peer: gemmi {median(ratios['gemmi'])} over "
          f"{len(ratios['gemmi'])} files, {median(ratios['gemmi_big'])} over the {len(ratios['gemmi_big'])} above "
          f"{TARGET_BYTES / 1e6:.1f} MB, {median(ratios['gemmi_small'])} over the {len(ratios['gemmi_small'])} "
          f"of at most {TARGET_BYTES / 1e6:.1f} MB; biotite {median(ratios['biotite'])} over {len(ratios['biotite'])} files, "
          f"{median(ratios['biotite_bcif'])} over the {len(ratios['biotite_bcif'])} BinaryCIF files")
    print(f"below target (text files above {TARGET_BYTES / 1e6:.1f} MB: {TEXT_TARGET}x gemmi; BinaryCIF: "
          f"{BCIF_TARGET}x biotite): {', '.join(short) if short else 'none'}")
    print(f"text files of at most {TARGET_BYTES / 1e6:.1f} MB below {TEXT_TARGET}x gemmi: {len(short_small)} of "
          f"{len(ratios['gemmi_small'])}{': ' + ', '.join(short_small) if short_small else ''}")
    for line in failures:
        print(f"refused: {line}")
    print(f"load average after: {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
