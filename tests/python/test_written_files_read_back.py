"""Every structure file the suite reads, written in every format korvalin
writes, reads back as the same residues, atoms, positions, hetero flags, cells
per model, file bonds per model and segment identifiers; a format that cannot
hold the structure refuses it with a coded error, and one that cannot hold a
part of it says so with a WriteWarning, never a file that reads back as
something else without a word."""

import pathlib
import warnings

import numpy as np
import pyarrow as pa
import pytest

import korvalin
from korvalin import errors
from structure_text import MDA_DATA

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
SUFFIXES = (".pdb", ".ent", ".cif", ".bcif", ".mmtf", ".pqr", ".pdbqt", ".mol2", ".sdf")
# Every writer, with what its records carry: residues and names, or (SDF)
# elements and positions only; and the decimals its coordinates keep.
WRITERS = [("cif", True, None), ("bcif", True, None), ("pdb", True, 3), ("pqr", True, 3), ("pdbqt", True, 3),
           ("mmtf", True, None), ("sdf", False, 4)]

REFUSALS = ("KORVALIN-E4101", "KORVALIN-E4103", "KORVALIN-E4104", "KORVALIN-E4105", "KORVALIN-E3001")


def structure_files():
    found = []
    for root in (DATA, MDA_DATA):
        if root is None or not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            name = path.name.lower()
            for packed in (".gz", ".bz2"):
                name = name.removesuffix(packed)
            if path.is_file() and name.endswith(SUFFIXES):
                found.append(pytest.param(path, id=str(path.relative_to(root))))
    return found


def models_of(structure):
    return structure.ragged_models if structure.is_ragged_ensemble else [structure]


def residues_of(model):
    """Name, atom count and number (the author's, else the label's) of each residue."""
    return [(r.name, len(r.atoms), r.auth_number if r.auth_number is not None else r.number) for r in model.residues]


def cells_of(structure):
    """Each model's cell, to the decimals CRYST1 keeps (None: no cell)."""
    return [None if m.cell is None else (tuple(np.round(m.cell.lengths, 3)), tuple(np.round(m.cell.angles, 2)))
            for m in structure.models]


def file_bonds(model):
    """The bonds the file gave (provenance code 1), as sorted atom pairs with their kind."""
    table = pa.table(model.bonds).to_pydict()
    return sorted((min(a, b), max(a, b), kind)
                  for a, b, p, kind in zip(table["atom_a"], table["atom_b"], table["provenance"], table["kind"]) if p == 1)


def segments_of(model):
    return list(model.annotations["segid"].values) if "segid" in model.annotations else None


def atoms_of(model, named):
    if not named:
        return [a.element for a in model.atoms]
    # An atom's own name is its author name: a name repeated within its
    # residue is written with a label of its own beside it.
    return [(a.auth_name or a.name, a.element, a.altloc) for a in model.atoms]


# Files of several records (MOL2, SDF) read as their first, with a warning.
@pytest.mark.filterwarnings("ignore:the file holds")
@pytest.mark.parametrize("path", structure_files())
def test_every_written_format_reads_back(path, tmp_path):
    try:
        structure = korvalin.read(str(path))
    except errors.KorvalinError as error:
        pytest.skip(f"the file itself does not read: {error.findings[0].code if error.findings else error}")
    written = 0
    for suffix, named, decimals in WRITERS:
        out = tmp_path / ("back." + suffix)
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                korvalin.formats.write(structure, str(out))
        except (errors.ConversionError, errors.ConsistencyError) as error:
            # A refusal names what the format cannot hold: a value past its
            # fields, an item it needs (charges, chemistry, one model), an
            # element (SDF has no atom of unknown element).
            assert error.findings and error.findings[0].code in REFUSALS, (suffix, error)
            continue
        said = " ".join(str(w.message) for w in caught if issubclass(w.category, errors.WriteWarning))
        written += 1
        back = korvalin.read(str(out))
        assert len(models_of(back)) == len(models_of(structure)), suffix
        # Each model's cell, or a W4101 for the cells the format cannot keep.
        given_cells, read_cells = cells_of(structure), cells_of(back)
        if "the unit cell is not written" in said:
            assert read_cells == [None] * len(read_cells), suffix
        elif "models differ from the first model's and are not written" in said:
            assert read_cells == [given_cells[0]] * len(given_cells), suffix
        else:
            assert read_cells == given_cells, suffix
        for given, read in zip(models_of(structure), models_of(back)):
            if named:
                assert residues_of(read) == residues_of(given), suffix
                assert [a.is_hetero for a in read.atoms] == [a.is_hetero for a in given.atoms], suffix
            assert atoms_of(read, named) == atoms_of(given, named), suffix
            tolerance = 0.0 if decimals is None else 0.6 * 10.0 ** -decimals
            assert np.allclose(read.coordinates, given.coordinates, rtol=0.0, atol=tolerance, equal_nan=True), suffix
            # The file's bonds of every model, or a W4101 for those left out.
            if suffix in ("cif", "bcif", "pdb") and "connections" not in said:
                assert file_bonds(read) == file_bonds(given), suffix
            if suffix in ("pqr", "pdbqt") and file_bonds(given):
                assert "bond(s) the file gave are not written" in said, suffix
            # Segment identifiers, or a W4101 naming them.
            if segments_of(given) is not None and named:
                if "segment identifiers" in said:
                    assert segments_of(read) is None, suffix
                else:
                    assert [segments_of(read)] == [segments_of(given)], suffix
    assert written >= 1
