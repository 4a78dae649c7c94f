"""Writing real entries as mmCIF and BinaryCIF: korvalin beside gemmi and
biotite, from Python, in one process.

    python bench/bench_entry_writes.py [--repeat 5] [--rounds 3] [--min-mb 0.2] [--max-mb 5]

Takes the mmCIF and PDB entries of the MDAnalysisTests data (gzip ones
decompressed into a temporary folder) whose text is 0.2-5 MB, reads each once
with korvalin (default options) and with gemmi (entities set up), then times
in alternating rounds, best of `--repeat` calls per round:

- `korvalin.formats.to_mmcif(structure)` beside gemmi's
  `make_mmcif_document().as_string()`;
- `korvalin.formats.write(structure, "out.cif")` beside gemmi's
  `make_mmcif_document().write_file("out.cif")`.

The writers run on the calling thread; each figure is taken with the process
pinned to one core ("1 core") and with every core ("all cores"). Prints
gemmi's time over korvalin's (above 1: korvalin is faster).

Then, for the same entries, the BinaryCIF sizes: korvalin's `to_bcif`; its
atom_site category alone; biotite's file of the same atoms (`set_structure`
and `compress`, which writes atom_site only) and its atom_site; and biotite's
`compress` of korvalin's own file (the same categories, encoded biotite's
way). biotite checks that korvalin's coordinates, occupancies and B factors
read back as the mmCIF text gives them (as 32-bit floats). Needs gemmi and
biotite (bench/requirements.txt).
"""

from __future__ import annotations

import argparse
import gzip
import warnings
import io
import os
import shutil
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import alternating_rounds, best_of  # noqa: E402

import korvalin  # noqa: E402
from korvalin import errors  # noqa: E402
import mdadata  # noqa: E402


def data_folder() -> str | None:
    return mdadata.data_dir()


def entries(tmp: str, low: float, high: float) -> list[str]:
    """The entries of 0.2-5 MB of text, decompressed into `tmp`; one file
    per entry name (the mmCIF one where both forms exist)."""
    root = data_folder()
    if root is None:
        return []
    chosen: dict[str, str] = {}
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".cif", ".cif.gz", ".pdb", ".pdb.gz")):
                continue
            source = os.path.join(folder, name)
            plain = os.path.join(tmp, name.removesuffix(".gz"))
            if name.endswith(".gz"):
                try:
                    with gzip.open(source) as f, open(plain, "wb") as g:
                        shutil.copyfileobj(f, g)
                except (OSError, EOFError):  # a file named .gz that is not
                    continue
            else:
                shutil.copyfile(source, plain)
            if not low * 1e6 <= os.path.getsize(plain) <= high * 1e6:
                os.remove(plain)
                continue
            entry = name.split(".")[0].upper()
            if entry not in chosen or plain.endswith(".cif"):
                chosen[entry] = plain
    return sorted(chosen.values())


def pinned(cores: set[int] | None):
    if cores is not None and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, cores)


def time_entry(path: str, tmp: str, args) -> tuple[dict, dict] | None:
    import gemmi

    try:
        ours = korvalin.read(path)
    except errors.KorvalinError as exc:
        print(f"  korvalin does not read {os.path.basename(path)}: {str(exc)[:100]}")
        return None
    theirs = gemmi.read_structure(path)
    theirs.setup_entities()
    out = os.path.join(tmp, "out")

    def mine() -> dict[str, float]:
        return {
            "to_mmcif": best_of(args.repeat, lambda: korvalin.formats.to_mmcif(ours)),
            "write": best_of(args.repeat, lambda: korvalin.formats.write(ours, out + ".cif")),
        }

    peers = {
        "to_mmcif": (lambda: theirs.make_mmcif_document().as_string(), args.repeat),
        "write": (lambda: theirs.make_mmcif_document().write_file(out + "-gemmi.cif"), args.repeat),
    }
    return alternating_rounds(args.rounds, mine, peers)


def category_bytes(data: bytes, name: str) -> int:
    import msgpack

    file = msgpack.unpackb(data, raw=False)
    for category in file["dataBlocks"][0]["categories"]:
        if category["name"] == name:
            return len(msgpack.packb(category))
    return 0


def sizes(path: str) -> dict[str, object]:
    import biotite
    import biotite.structure as struc
    import biotite.structure.io.pdbx as pdbx

    structure = korvalin.read(path)
    ours = korvalin.formats.to_bcif(structure)
    fields = ["b_factor", "occupancy"]
    # Every model and every alternate location, as korvalin writes them; the
    # models of a ragged ensemble (which biotite cannot stack) one after the
    # other.
    if path.endswith(".cif"):
        def every_model(file):
            try:
                return pdbx.get_structure(file, extra_fields=fields, altloc="all")
            except biotite.InvalidFileError:
                count = pdbx.get_model_count(file)
                return struc.concatenate([pdbx.get_structure(file, model=m, extra_fields=fields, altloc="all")
                                          for m in range(1, count + 1)])

        atoms = every_model(pdbx.CIFFile.read(path))
        back = every_model(pdbx.BinaryCIFFile.read(io.BytesIO(ours)))
        for field in ("coord", "occupancy", "b_factor"):
            a = getattr(atoms, field).astype(numpy.float32)
            b = getattr(back, field).astype(numpy.float32)
            assert numpy.array_equal(a, b), (path, field)
    else:
        import biotite.structure.io.pdb as pdb

        atoms = pdb.PDBFile.read(path).get_structure(extra_fields=fields, altloc="all")
    file = pdbx.BinaryCIFFile()
    pdbx.set_structure(file, atoms)
    buffer = io.BytesIO()
    pdbx.compress(file).write(buffer)
    theirs = buffer.getvalue()
    buffer = io.BytesIO()
    pdbx.compress(pdbx.BinaryCIFFile.read(io.BytesIO(ours))).write(buffer)
    return {"korvalin": len(ours), "korvalin atom_site": category_bytes(ours, "_atom_site"),
            "biotite": len(theirs), "biotite atom_site": category_bytes(theirs, "_atom_site"),
            "biotite same categories": len(buffer.getvalue())}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--min-mb", type=float, default=0.2)
    parser.add_argument("--max-mb", type=float, default=5.0)
    args = parser.parse_args()
    import gemmi

    warnings.simplefilter("ignore")  # biotite's notes on guessed elements
    print(f"load {os.getloadavg()[0]:.1f}, korvalin {getattr(korvalin, '__version__', '?')}, gemmi {gemmi.__version__}")
    all_cores = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
    one_core = {min(all_cores)} if all_cores else None
    with tempfile.TemporaryDirectory() as tmp:
        paths = entries(tmp, args.min_mb, args.max_mb)
        if not paths:
            print("no MDAnalysisTests entries of that size")
            return
        print(f"{'entry':24} {'MB':>5} {'atoms':>6} {'cores':>9} {'to_mmcif':>9} {'gemmi':>9} {'ratio':>6}"
              f" {'write':>9} {'gemmi':>9} {'ratio':>6}")
        for path in paths:
            for label, cores in (("1 core", one_core), ("all cores", all_cores)):
                pinned(cores)
                timed = time_entry(path, tmp, args)
                if timed is None:
                    break
                mine, peers = timed
                read = korvalin.read(path)
                atoms = sum(m.atom_count for m in read.ragged_models) if read.is_ragged_ensemble else read.atom_count
                print(f"{os.path.basename(path):24} {os.path.getsize(path) / 1e6:5.2f} {atoms:6d} {label:>9}"
                      f" {mine['to_mmcif'] * 1e3:7.2f}ms {peers['to_mmcif'] * 1e3:7.2f}ms"
                      f" {peers['to_mmcif'] / mine['to_mmcif']:5.2f}x"
                      f" {mine['write'] * 1e3:7.2f}ms {peers['write'] * 1e3:7.2f}ms"
                      f" {peers['write'] / mine['write']:5.2f}x")
        pinned(all_cores)
        print()
        print(f"{'entry':24} {'korvalin':>9} {'atom_site':>9} {'biotite':>9} {'atom_site':>9} {'same cats':>9}")
        for path in paths:
            try:
                s = sizes(path)
            except errors.KorvalinError:
                continue
            print(f"{os.path.basename(path):24} {s['korvalin']:9d} {s['korvalin atom_site']:9d} {s['biotite']:9d}"
                  f" {s['biotite atom_site']:9d} {s['biotite same categories']:9d}")


if __name__ == "__main__":
    main()
