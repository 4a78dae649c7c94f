import gc
import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors
from untyped import first_line, untyped

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CIF = DATA / "cif" / "two_chains.cif"
PDB = DATA / "pdb" / "two_chains.pdb"

open_structure_batches = korvalin._native.open_structure_batches
ExecutionContext = korvalin._native.ExecutionContext


def generated_pdb(path, n):
    lines = []
    for i in range(n):
        occupancy = "      " if i == 1 else "  1.00"
        lines.append("%-6s%5d  CA  ALA %s%4d    %8.3f%8.3f%8.3f%s 10.00           C"
                     % ("HETATM" if i % 7 == 0 else "ATOM", i + 1, "AB"[i // 500], i // 4 + 1, i * 0.01, 1.0, 2.0,
                        occupancy))
    path.write_text("\n".join(lines) + "\nEND\n")
    return path


def test_defaults_are_8192_rows_and_4_mib():
    assert untyped(first_line(open_structure_batches)) == untyped(
        "open_structure_batches(path, *, rows=8192, bytes=4194304, options=None, context=None)")


@pytest.mark.parametrize("path", [CIF, PDB, DATA / "bcif" / "two_chains.bcif",
                                  DATA / "bcif" / "two_chains.compressed.bcif"])
def test_batches_cover_the_atom_rows_in_file_order(path):
    whole = korvalin.read(str(path), options=korvalin._native.ReadOptions(perceive=False))
    batches = open_structure_batches(path, rows=2)
    assert iter(batches) is batches
    lengths, ids, names, positions = [], [], [], []
    for batch in batches:
        lengths.append(len(batch))
        ids.extend(batch.atom_site_ids.tolist())
        names.extend(batch.atom_names)
        positions.append(batch.positions)
    assert sum(lengths) == whole.atom_count and max(lengths) <= 2
    assert ids == sorted(ids)
    assert names == [atom.name for atom in whole.atoms]
    np.testing.assert_allclose(np.concatenate(positions), whole.coordinates)
    with pytest.raises(StopIteration):
        next(batches)


def test_large_file_batches_and_column_types(tmp_path):
    path = generated_pdb(tmp_path / "big.pdb", 1000)
    batches = list(open_structure_batches(path, rows=300))
    assert [len(b) for b in batches] == [300, 300, 300, 100]
    first = batches[0]
    assert first.positions.shape == (300, 3) and first.positions.dtype == np.float32
    assert (first.elements.dtype, first.atom_site_ids.dtype, first.heterogens.dtype) == (np.uint8, np.uint32, np.uint8)
    assert (first.models.dtype, first.sequences.dtype) == (np.int32, np.int32)
    assert first.heterogens[:8].tolist() == [1, 0, 0, 0, 0, 0, 0, 1]
    assert math.isnan(first.occupancies[1]) and first.occupancies[0] == 1.0
    assert set(batches[-1].chains) == {"B"} and first.components[0] == "ALA"
    assert first.elements[0] == 6 and first.diagnostics == []


@pytest.mark.parametrize("name, content", [
    ("x.sdf", "\n  made\n\n  0  0  0  0  0  0  0  0  0  0999 V2000\nM  END\n$$$$\n"),
    ("x.mmtf", "\x82\xa4data\x00"),
])
def test_formats_without_a_batch_reader_are_refused_at_open(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content.encode("latin-1"))
    with pytest.raises(errors.ParseError) as info:
        open_structure_batches(path)
    assert info.value.code == "KORVALIN-E1001"
    assert "format has no bounded structural batch reader" in str(info.value)


def test_columns_are_kept_or_built_per_access():
    batch = next(open_structure_batches(PDB))
    assert batch.models is batch.models and batch.positions is batch.positions
    assert batch.chains == batch.chains and batch.chains is not batch.chains
    batch.models[0] = 42
    assert batch.models[0] == 42


@pytest.mark.parametrize("kwargs, exception, word", [
    ({"rows": None}, TypeError, "rows"),
    ({"bytes": None}, TypeError, "bytes"),
    ({"rows": -1}, OverflowError, "rows"),
    ({"context": 3}, TypeError, ""),
])
def test_argument_errors(kwargs, exception, word):
    with pytest.raises(exception) as info:
        open_structure_batches(PDB, **kwargs)
    assert word in str(info.value)
    if word:
        assert getattr(info.value, "__notes__", [f"while processing '{word}'"]) == [f"while processing '{word}'"]


def test_bytes_path_is_refused():
    with pytest.raises(TypeError) as info:
        open_structure_batches(bytes(str(PDB), "utf-8"))
    assert "path" in str(info.value)


def test_cancelled_context_stops_the_next_batch(tmp_path):
    context = ExecutionContext()
    batches = open_structure_batches(generated_pdb(tmp_path / "c.pdb", 100), rows=10, context=context)
    assert len(next(batches)) == 10
    context.cancel()
    with pytest.raises(errors.Cancelled):
        next(batches)


def test_a_kept_batch_outlives_its_iterator():
    batches = open_structure_batches(CIF)
    batch = next(batches)
    del batches
    gc.collect()
    assert len(batch) == 6
    assert batch.components == ["GLY", "GLY", "GLY", "ALA", "ALA", "HOH"]
    assert batch.positions[5].tolist() == [9.0, 9.0, 9.0]


def test_classes_have_no_constructor():
    for cls in (korvalin._native.StructureBatch, korvalin._native.StructureBatches):
        with pytest.raises(TypeError):
            cls()


CIF_HEAD = ("data_x\n_entry.id X\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.Cartn_x\n"
            "_atom_site.Cartn_y\n_atom_site.Cartn_z\n1 C 0 0 0\n")


@pytest.mark.parametrize("closed, code", [(False, "KORVALIN-E1102"), (True, "KORVALIN-E7001")])
def test_a_text_field_past_the_window_is_a_parse_error_unless_it_is_closed(tmp_path, closed, code):
    # A field of 6 MiB, past the 4 MiB window: never closed, it is the parse
    # error at its line; closed, it is only too long for the window.
    path = tmp_path / "field.cif"
    path.write_text(CIF_HEAD + "2 C\n;\n" + ("y" * 79 + "\n") * (6 * 1024 * 1024 // 80) + (";\n0 0\n" if closed else ""))
    with pytest.raises(errors.KorvalinError) as info:
        for _ in open_structure_batches(path):
            pass
    assert info.value.code == code
    if not closed:
        assert info.value.findings[0].message == "multiline CIF value was not terminated"
        assert "11:1" in str(info.value)
