"""korvalin.formats.write and open_structure_batches from Python, beside gemmi,
in one process on the same file.

    python bench/bench_python_write.py [--megabytes 200] [--repeat 3] [--rounds 2]
                                       [--files N]

Generates one mmCIF file (bench/generate_mmcif.py), reads it once with each
library (untimed), then times in alternating rounds:
- `formats.write(structure, "out.cif")` and `formats.write(structure, "out.pdb")`
  beside gemmi's `make_mmcif_document().write_file` and `write_pdb` of the
  same structure;
- draining `open_structure_batches(path)` (8192 rows, 4194304 bytes per batch,
  the positions of every batch touched) beside a whole `gemmi.read_structure`;
and the same on up to --files typical mmCIF and PDB entries of the
MDAnalysisTests data (0.5-5 MB). Prints the best wall time of each and gemmi's
time over korvalin's (above 1 means korvalin is faster).
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_mmcif import write as write_mmcif  # noqa: E402
from timing import alternating_rounds, best_of  # noqa: E402

import korvalin  # noqa: E402
from korvalin import errors  # noqa: E402
import mdadata  # noqa: E402

formats = korvalin._native.formats
open_structure_batches = korvalin._native.open_structure_batches


def data_files(limit: int) -> list[str]:
    root = mdadata.data_dir()
    if root is None or limit == 0:
        return []
    chosen = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith((".cif", ".pdb")) and 500_000 <= os.path.getsize(path) <= 5_000_000:
                chosen.append(path)
    return sorted(chosen)[:limit]


def drain(path: str) -> int:
    rows = 0
    for batch in open_structure_batches(path):
        rows += batch.positions.shape[0]
    return rows


def bench(path: str, tmp: str, args: argparse.Namespace) -> None:
    import gemmi

    ours_structure = korvalin.read(path, options=korvalin._native.ReadOptions(perceive=False))
    theirs = gemmi.read_structure(path)
    theirs.setup_entities()
    # gemmi refuses chain names longer than two characters in PDB; it writes
    # a copy with shortened names.
    theirs_pdb = theirs.clone()
    theirs_pdb.shorten_chain_names()
    out = os.path.join(tmp, "out")
    # PDB holds one-character chain names and five-digit serials: chain names
    # are folded onto 62 characters and large numbers written in hybrid-36,
    # so that korvalin writes every atom where gemmi writes its best effort.
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    fold = {}
    for i, chain in enumerate(ours_structure.chains):
        for name in (chain.label, chain.auth_label):
            if name and len(name) > 1:
                fold[name] = alphabet[i % len(alphabet)]
    options = {"cif": {}, "pdb": {"chain_map": fold, "hybrid36": True}}

    def ours() -> dict[str, float]:
        times = {}
        for suffix in ("cif", "pdb"):
            try:
                times[suffix] = best_of(
                    args.repeat, lambda: formats.write(ours_structure, f"{out}.{suffix}", **options[suffix]))
            except errors.KorvalinError as exc:
                print(f"  korvalin refused .{suffix}: {str(exc)[:120]}")
                times[suffix] = float("nan")
        times["batches"] = best_of(args.repeat, lambda: drain(path))
        return times

    peer_calls = {
        "cif": (lambda: theirs.make_mmcif_document().write_file(out + "-gemmi.cif"), args.repeat),
        "pdb": (lambda: theirs_pdb.write_pdb(out + "-gemmi.pdb"), args.repeat),
        "batches": (lambda: gemmi.read_structure(path), args.repeat),
    }
    mine, peers = alternating_rounds(args.rounds, ours, peer_calls)
    rows = drain(path)
    size = os.path.getsize(path) / 1e6
    print(f"{os.path.basename(path)}: {size:.1f} MB, {ours_structure.atom_count} atoms, batches gave {rows} rows")
    labels = {"cif": "write .cif", "pdb": "write .pdb", "batches": "batches vs read"}
    for key, label in labels.items():
        print(f"  {label:<16} korvalin {mine[key] * 1000:9.1f} ms   gemmi {peers[key] * 1000:9.1f} ms"
              f"   gemmi/korvalin {peers[key] / mine[key]:5.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--files", type=int, default=4)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        generated = os.path.join(tmp, "generated.cif")
        write_mmcif(generated, args.megabytes, 1)
        for path in [generated] + data_files(args.files):
            bench(path, tmp, args)


if __name__ == "__main__":
    main()
