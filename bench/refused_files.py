"""Which real structure files korvalin's default read refuses, and why; and whether gemmi reads them.

    python bench/refused_files.py [--data DIR] [--mode permissive|strict|recover] [--all]

Reads every structure file of the MDAnalysisTests data folder (or DIR) with
`korvalin.read(path)` (default options; `--mode` changes only the parse mode)
and lists each file the read refuses, with the error's code and message and the
first finding of the worst kind (its position and context), beside whether
gemmi reads the same file (`gemmi.read_structure`; PQR and PDBQT read as PDB,
bzip2 files decompressed first, since gemmi does not take them; MMTF, PDBML,
MOL/SDF and MOL2 are no gemmi formats). `--all` lists the files read too.

Structure files are those named *.pdb, *.ent, *.pqr, *.pdbqt, *.cif, *.mmcif,
*.pdbx, *.bcif, *.mmtf, *.xml, *.mol, *.sdf or *.mol2, plain or compressed
(.gz, .bz2, .zst). The folder is found without importing MDAnalysisTests
(pip install -r bench/requirements.txt). This is a survey, not a test: it
prints and exits 0 whatever it finds.
"""

from __future__ import annotations

import argparse
import bz2
import gzip
import os
import sys
import mdadata

SUFFIXES = (".pdb", ".ent", ".pqr", ".pdbqt", ".cif", ".mmcif", ".pdbx", ".bcif", ".mmtf", ".xml", ".mol",
            ".sdf", ".mol2")
COMPRESSIONS = (".gz", ".bz2", ".zst")
GEMMI_PDB = (".pdb", ".ent", ".pqr", ".pdbqt")
GEMMI_CIF = (".cif", ".mmcif", ".pdbx")


def default_data_dir() -> str | None:
    return mdadata.data_dir()


def split_name(name: str) -> tuple[str, str]:
    """(the name's structure suffix, its compression suffix), lower case; '' where none."""
    lower = name.lower()
    compression = next((c for c in COMPRESSIONS if lower.endswith(c)), "")
    plain = lower[: len(lower) - len(compression)]
    suffix = next((s for s in SUFFIXES if plain.endswith(s)), "")
    return suffix, compression


def corpus(folder: str) -> list[str]:
    found = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            if split_name(name)[0]:
                found.append(os.path.join(root, name))
    return sorted(found)


def plain_bytes(path: str) -> bytes | None:
    """The file's bytes after decompression; None when this script cannot decompress them."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        if data[:2] == b"\x1f\x8b":
            return gzip.decompress(data)
        if data[:3] == b"BZh":
            return bz2.decompress(data)
    except (OSError, ValueError, EOFError):
        return None
    return None if data[:4] == b"\x28\xb5\x2f\xfd" else data


def describe_finding(finding, path: str) -> str:
    parts = [f"{finding.code} {finding.message}"]
    if finding.span is not None:
        data = plain_bytes(path)
        offset = finding.span[0]
        if data is not None and offset <= len(data):
            line = data.count(b"\n", 0, offset) + 1
            text = data[offset:].split(b"\n", 1)[0][:80].decode("utf-8", "replace")
            parts.append(f"at line {line} {text!r}")
        else:
            parts.append(f"at byte {offset}")
    if finding.context:
        parts.append("(" + ", ".join(f"{k}={v}" for k, v in finding.context.items()) + ")")
    return " ".join(parts)


def korvalin_verdict(korvalin, path: str, mode: str) -> tuple[bool, str]:
    """(read, what was read or why not)."""
    options = korvalin.ReadOptions(mode=mode)
    try:
        structure = korvalin.read(path, options=options)
    except Exception as exc:  # the refusal is the result
        reason = f"{type(exc).__name__}: {exc}".replace("\n", " ")
        findings = getattr(exc, "findings", ()) or ()
        # The first finding, when it says more than the message: where, and its context.
        if findings and (findings[0].span is not None or findings[0].context):
            reason += "\n    first finding: " + describe_finding(findings[0], path)
        return False, reason
    if structure.is_ragged_ensemble:
        # A ragged ensemble has no atom count of its own: its models' add up.
        atoms = sum(m.atom_count for m in structure.ragged_models)
        return True, f"{atoms} atoms, {len(structure.ragged_models)} model(s) of different atoms"
    return True, f"{structure.atom_count} atoms, {structure.model_count} model(s)"


def gemmi_verdict(gemmi, path: str) -> str:
    suffix, compression = split_name(os.path.basename(path))
    if suffix not in GEMMI_PDB + GEMMI_CIF:
        return "no gemmi format"
    try:
        if compression == ".bz2":
            with bz2.open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            fmt = gemmi.CoorFormat.Pdb if suffix in GEMMI_PDB else gemmi.CoorFormat.Mmcif
            st = gemmi.read_structure_string(text, format=fmt)
            how = "reads (after bunzip2)"
        elif compression == ".zst":
            return "no zstd in gemmi"
        else:
            if suffix in GEMMI_PDB:
                st = gemmi.read_structure(path, format=gemmi.CoorFormat.Pdb)
            else:
                st = gemmi.read_structure(path)
            how = "reads"
        atoms = sum(len(r) for m in st for c in m for r in c)
        return f"{how}: {len(st)} model(s), {atoms} atoms"
    except Exception as exc:  # gemmi refuses some files; that is a result too
        return f"refuses: {str(exc).splitlines()[0] if str(exc) else type(exc).__name__}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=None, help="folder to read (default: MDAnalysisTests data)")
    parser.add_argument("--mode", default="permissive", choices=("permissive", "strict", "recover"))
    parser.add_argument("--all", action="store_true", help="list the files read too")
    args = parser.parse_args()
    folder = args.data or default_data_dir()
    if folder is None or not os.path.isdir(folder):
        print("no data folder: install MDAnalysisTests (bench/requirements.txt) or pass --data", file=sys.stderr)
        return 2
    import korvalin

    try:
        import gemmi
    except ImportError:
        gemmi = None
    files = corpus(folder)
    refused = []
    for path in files:
        name = os.path.relpath(path, folder)
        read, what = korvalin_verdict(korvalin, path, args.mode)
        peer = gemmi_verdict(gemmi, path) if gemmi is not None else "gemmi not installed"
        if not read:
            refused.append((name, what, peer))
        elif args.all:
            print(f"read     {name}: {what}")
    print(f"korvalin {korvalin.__version__}, gemmi {gemmi.__version__ if gemmi else '-'}, mode {args.mode}, "
          f"folder {folder}")
    print(f"{len(files)} structure files, {len(refused)} refused, "
          f"{sum(1 for r in refused if r[2].startswith('reads'))} of them read by gemmi")
    for name, why, peer in refused:
        print(f"\n{name}\n  korvalin: {why}\n  gemmi:    {peer}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
