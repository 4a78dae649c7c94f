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

    python bench/bench_bcif_read.py --corpus [--pairs 150] [--data DIR] [--bcif-dir bench/data/bcif]

instead times the BinaryCIF copies of the real mmCIF entries (written once by
bench/bcif_corpus.py) at one worker: `korvalin.read(path)` with perception off
and with default options, and biotite's `BinaryCIFFile.read` plus
`get_structure(model=1)`, the three calls one after the other --pairs times
(each coming first in turn), and prints the shortest time of each and
biotite's time over korvalin's (the minimum of many interleaved calls, so
that the noise of a shared machine falls on both sides alike). Pin it with
`taskset -c CORE`.

    python bench/bench_bcif_read.py --large [--pairs 150] [--data DIR] [--bcif-dir DIR]

does the same on the entries bench/bcif_large.py generates (many models,
an `_atom_site_anisotrop` table of 14,773 rows; from biotite, gemmi and
korvalin), adds the time per atom site of the default read, and for the
mmCIF text of the anisotropy entry times biotite's `CIFFile` and gemmi's
`read_structure` in its place (gemmi's time over korvalin's in brackets).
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


def biotite_text_read(path: str):
    import biotite.structure.io.pdbx as pdbx

    return pdbx.get_structure(pdbx.CIFFile.read(path), model=1)


def gemmi_read(path: str):
    import gemmi

    return gemmi.read_structure(path)


def corpus(args) -> None:
    from bcif_corpus import DEFAULT_OUT, ensure
    from bench_corpus import default_data_dir

    folder = args.data or default_data_dir()
    paths = ensure(folder, args.bcif_dir or DEFAULT_OUT, quiet=True) if folder else []
    if not paths:
        print("no BinaryCIF copies: pip install -r bench/requirements.txt, or pass --data DIR")
        return
    interleaved(paths, args.pairs)


def large(args) -> None:
    from bcif_large import DEFAULT_OUT, ensure

    folder = args.bcif_dir or DEFAULT_OUT
    paths = ensure(folder, args.data)
    with open(os.path.join(folder, "generated_by.txt")) as f:
        print(f.read().strip())
    interleaved(paths, args.pairs, per_site=True)


def interleaved(paths: list[str], pairs: int, per_site: bool = False) -> None:
    import time

    one = korvalin.ExecutionContext(workers=1)
    plain = korvalin.ReadOptions(perceive=False)
    head = f"{'file':32} {'atoms':>7} {'no perception':>14} {'default':>9} {'biotite':>9} {'x plain':>8} {'x default':>9}"
    print(head + (f" {'ns/site':>8}  {'gemmi':>9}" if per_site else ""))
    for path in paths:
        text = path.endswith(".cif")
        calls = {
            "no perception": lambda p: korvalin.read(p, options=plain, context=one),
            "default": lambda p: korvalin.read(p, context=one),
            "biotite": biotite_text_read if text else biotite_read,
        }
        if text:
            calls["gemmi"] = gemmi_read
        try:
            read = korvalin.read(path, options=plain, context=one)
            # A ragged ensemble has no atom count of its own: its models' add up.
            atoms = sum(m.atom_count for m in read.ragged_models) if read.is_ragged_ensemble else read.atom_count
            sites = sum(m.atom_count for m in read.ragged_models) if read.is_ragged_ensemble else (
                read.atom_count * read.model_count)
            calls["biotite"](path)
        except Exception as exc:  # a side that refuses the file
            print(f"{os.path.basename(path):32} refused: {type(exc).__name__}"[:100])
            continue
        best = {name: float("inf") for name in calls}
        order = list(calls.items())
        for round_ in range(pairs):
            # The calls take turns at coming first, so that none always runs
            # on the caches the other side left behind.
            shift = round_ % len(order)
            for name, call in order[shift:] + order[:shift]:
                start = time.perf_counter()
                call(path)
                best[name] = min(best[name], time.perf_counter() - start)
        peer = best["biotite"]
        line = (f"{os.path.basename(path):32} {atoms:7d} {best['no perception'] * 1e3:11.3f} ms "
                f"{best['default'] * 1e3:6.3f} ms {peer * 1e3:6.3f} ms {peer / best['no perception']:8.2f} "
                f"{peer / best['default']:9.2f}")
        if per_site:
            line += f" {best['default'] / sites * 1e9:8.0f}"
            if "gemmi" in best:
                line += f"  {best['gemmi'] * 1e3:6.3f} ms ({best['gemmi'] / best['default']:.2f}x)"
        print(line)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--corpus", action="store_true", help="time the BinaryCIF copies of the real entries")
    parser.add_argument("--large", action="store_true", help="time the generated multi-model and anisotropy entries")
    parser.add_argument("--pairs", type=int, default=150)
    parser.add_argument("--data", default=None)
    parser.add_argument("--bcif-dir", default=None)
    args = parser.parse_args()
    if args.corpus:
        corpus(args)
        return
    if args.large:
        large(args)
        return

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
