"""Dumps what the default read of every real file gives, to compare two builds.

    PYTHONPATH=BUILD_A/python python bench/dump_reads.py OUT_A [--data DIR] [--no-bcif]
    PYTHONPATH=BUILD_B/python python bench/dump_reads.py OUT_B
    python bench/dump_reads.py --compare OUT_A OUT_B

Reads the files bench_corpus.py times (every PDB, PQR, PDBQT and mmCIF file of
the MDAnalysisTests data folder, plain or .gz, and the BinaryCIF copies that
bench/bcif_corpus.py writes; with --large also those of bench/bcif_large.py,
and any --extra files, such as the large tiles bench_read_growth.py makes,
which are read with helpers) with `korvalin.read(path)` and default options,
once with one worker and once with every core, and writes for each file
OUT/<path with "/" as "_">.txt: the atom, residue, chain and bond tables, every
annotation (kind, values, presence), the per-residue secondary structure
with its source, the entities, metadata, cell and anisotropy, a SHA-256 of
every model's positions and of the `to_pdb` and `to_mmcif` text, and the
findings of `read_with_diagnostics` (each model of a ragged ensemble dumped
on its own), or the refusal; last it prints one SHA-256 over all dumps. The two reads of one build must give the same
text (a difference is printed). --compare lists the files whose dumps differ
between two folders and the first differing line of each; the exit status is
1 when any differs or is missing on one side.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def dump_text(korvalin, path: str, context) -> str:
    try:
        s = korvalin.read(path, context=context)
    except Exception as exc:  # a refusal is a result to compare too
        return f"refused: {type(exc).__name__}: {exc}\n"
    if getattr(s, "is_ragged_ensemble", False):
        # Models with different atoms: each is dumped as a structure of its own.
        parts = [f"ragged ensemble of {len(s.ragged_models)} models\n"]
        parts += [dump_structure(korvalin, m) for m in s.ragged_models]
        return "".join(parts) + findings_text(korvalin, path, context)
    return dump_structure(korvalin, s) + findings_text(korvalin, path, context)


def findings_text(korvalin, path: str, context) -> str:
    try:
        findings = korvalin.read_with_diagnostics(path, context=context)[1]
        return f"findings {[(str(d), d.span) for d in findings]}\n"
    except Exception as exc:
        return f"findings refused: {type(exc).__name__}\n"


def dump_structure(korvalin, s) -> str:
    import pyarrow as pa

    out = [f"atoms {s.atom_count} residues {s.residue_count} chains {s.chain_count} models {s.model_count} "
           f"bonds {s.bond_count}"]
    for name in ("atoms", "residues", "chains", "bonds"):
        table = pa.table(getattr(s, name))
        out.append(f"[{name}] {table.schema}")
        for column in table.column_names:
            out.append(f"{name}.{column} {table.column(column).to_pylist()}")
    annotations = s.annotations
    for name in sorted(annotations.names):
        a = annotations[name]
        out.append(f"annotation {name} {a.kind} {list(a.values)} {list(a.present)}")
    out.append(f"secondary {[str(x) for x in s.secondary_structure]}")
    out.append(f"source {[str(x) for x in s.secondary_source]}")
    entities = s.entities
    for i in range(len(entities)):
        e = entities[i]
        out.append(f"entity {e.id} {e.kind} {e.description!r} {e.sequence!r} {list(e.chains)}")
    meta = s.metadata
    out.append(f"metadata {meta.id!r} {meta.title!r} {meta.method!r} {meta.resolution!r} {meta.space_group!r}")
    try:
        out.append(f"cell {s.cell!r}")
    except Exception as exc:  # a degenerate cell is refused as an object
        out.append(f"cell refused: {type(exc).__name__}: {exc}")
    anisotropy = s.anisotropy
    out.append(f"anisotropy {None if anisotropy is None else pa.table(anisotropy).to_pydict()}")
    try:
        models = s.model_coordinates()
        out.append(f"models {models.shape} {hashlib.sha256(models.tobytes()).hexdigest()}")
    except Exception as exc:  # a ragged ensemble may refuse one array
        out.append(f"models refused: {type(exc).__name__}: {exc}")
    for writer in ("to_pdb", "to_mmcif"):
        try:
            text = getattr(korvalin.formats, writer)(s)
            text = text.encode() if isinstance(text, str) else bytes(text)
            out.append(f"{writer} {len(text)} {hashlib.sha256(text).hexdigest()}")
        except Exception as exc:  # a structure PDB cannot hold is refused
            out.append(f"{writer} refused: {type(exc).__name__}: {exc}")
    return "\n".join(out) + "\n"


def dump(out_dir: str, folder: str | None, bcif: bool, large: bool = False, extra: list[str] | None = None) -> int:
    sys.path.insert(0, HERE)
    from bench_corpus import corpus, default_data_dir

    import korvalin

    folder = folder or default_data_dir()
    if not folder or not os.path.isdir(folder):
        print("no data folder: pip install -r bench/requirements.txt, or pass --data DIR")
        return 2
    paths = corpus(folder)
    if bcif:
        from bcif_corpus import ensure

        paths += ensure(folder, quiet=True)
    if large:
        from bcif_large import ensure as ensure_large

        paths += ensure_large(quiet=True)
    paths += extra or []
    os.makedirs(out_dir, exist_ok=True)
    one = korvalin.ExecutionContext(workers=1)
    status = 0
    for path in paths:
        if path.startswith(folder):
            rel = os.path.relpath(path, folder)
        else:
            rel = ("extra/" if path in (extra or []) else "bcif/") + os.path.basename(path)
        text = dump_text(korvalin, path, one)
        if dump_text(korvalin, path, None) != text:
            print(f"{rel}: one worker and every core differ")
            status = 1
        with open(os.path.join(out_dir, rel.replace("/", "_") + ".txt"), "w") as f:
            f.write(text)
    print(f"{len(paths)} files dumped into {out_dir}; {digest(out_dir)}")
    return status


def digest(folder: str) -> str:
    """One SHA-256 over every dump of a folder, in name order."""
    total = hashlib.sha256()
    names = sorted(os.listdir(folder))
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            total.update(name.encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return f"sha256 of {len(names)} dumps {total.hexdigest()}"


def compare(a: str, b: str) -> int:
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    differ = 0
    for name in names:
        pa_, pb = os.path.join(a, name), os.path.join(b, name)
        if not (os.path.exists(pa_) and os.path.exists(pb)):
            print(f"{name}: only in {a if os.path.exists(pa_) else b}")
            differ += 1
            continue
        with open(pa_) as fa, open(pb) as fb:
            la, lb = fa.read().splitlines(), fb.read().splitlines()
        if la != lb:
            differ += 1
            line = next((i for i, (x, y) in enumerate(zip(la, lb)) if x != y), min(len(la), len(lb)))
            print(f"{name}: differs at line {line + 1}: {(la[line] if line < len(la) else '')[:120]!r} "
                  f"vs {(lb[line] if line < len(lb) else '')[:120]!r}")
    print(f"{len(names)} dumps compared, {differ} differ")
    return 1 if differ else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", nargs="?", help="folder to write the dumps into")
    parser.add_argument("--data", default=None, help="folder to read (default: MDAnalysisTests data)")
    parser.add_argument("--no-bcif", action="store_true", help="leave out the BinaryCIF copies")
    parser.add_argument("--large", action="store_true",
                        help="also the many-model and anisotropy entries bench/bcif_large.py generates")
    parser.add_argument("--extra", nargs="+", default=[], metavar="FILE",
                        help="also these files (large ones read with helpers, e.g. bench_read_growth.py's tiles)")
    parser.add_argument("--compare", nargs=2, metavar=("A", "B"), help="compare two dump folders")
    args = parser.parse_args()
    if args.compare:
        return compare(*args.compare)
    if not args.out:
        parser.error("give an output folder or --compare A B")
    return dump(args.out, args.data, not args.no_bcif, args.large, [os.path.abspath(p) for p in args.extra])


if __name__ == "__main__":
    sys.exit(main())
