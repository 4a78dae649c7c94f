import gc
import json
import os

import numpy as np
import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

import korvalin
from korvalin import errors, _testing

import printed
from untyped import first_line, untyped

ATOM_FIELDS = [
    "atom_index", "residue_index", "chain_id", "label_asym_id", "resname", "coordinates", "element",
    "element_symbol", "atom_name", "altloc", "occupancy", "occupancy_unknown", "b_factor", "b_factor_unknown",
    "model",
]
UNITS = '{"coordinates":"angstrom","b_factor":"angstrom^2","occupancy":"fraction","plddt":"score_0_100"}'


def structure(residues, atoms_per_residue=1, chain_per_residue=False, **options):
    return _testing.atom_table_structure(residues, atoms_per_residue, chain_per_residue, options)


def batches(obj):
    return list(pa.RecordBatchReader.from_stream(obj))


class Capsule:
    def __init__(self, capsule):
        self.capsule = capsule

    def __arrow_c_stream__(self, requested_schema=None):
        return self.capsule


def atom_window(s, start, end):
    return batches(Capsule(_testing.atom_table_window(s, start, end)))


@pytest.mark.parametrize("plddt, fields", [(None, 15), ("real", 16), ("integer", 15)])
def test_atom_schema_fields_and_metadata(plddt, fields):
    s = structure(3, **({"plddt": plddt} if plddt else {}))
    table = pa.table(s.atoms)
    assert table.schema.names == (ATOM_FIELDS + ["plddt"])[:fields]
    meta = table.schema.metadata
    assert meta[b"korvalin:schema_version"] == b"3"
    assert meta[b"korvalin:table"] == b"atoms"
    assert meta[b"korvalin:atom_count"] == b"3" and meta[b"korvalin:model_count"] == b"1"
    assert meta[b"korvalin:units"] == UNITS.encode() and len(UNITS) == 95
    coords = table.schema.field("coordinates")
    assert coords.metadata[b"korvalin:export_cost"] == b"zero-copy"
    assert coords.metadata[b"korvalin:unit"] == b"angstrom"
    if plddt == "real":
        assert table.column("plddt").to_pylist() == [0.5, 1.5, 2.5]


def test_one_chunk_coordinates_are_the_structure_memory():
    s = structure(10)
    coords = s.coordinates
    batch = batches(s.atoms)[0]
    values = batch.column(5).values
    assert values.buffers()[1].address == coords.__array_interface__["data"][0]
    np.testing.assert_array_equal(values.to_numpy().reshape(-1, 3), coords)


def chunked():
    # 5000 residues of 1 atom: chunks close at the first residue change after 4096 rows.
    return structure(3 * 4097 + 10)


def test_windows_cut_the_first_and_last_chunk():
    s = chunked()
    got = atom_window(s, 10, 20)
    assert [b.num_rows for b in got] == [10]
    assert got[0].column(0).to_pylist() == list(range(10, 20))
    all_chunks = batches(s.atoms)
    sizes = [b.num_rows for b in all_chunks]
    # A window from inside chunk 1 to inside chunk 3 (counting from 0: chunks 1, 2, 3).
    b1 = sizes[0]
    start, end = b1 + 5, b1 + sizes[1] + sizes[2] + 7
    got = atom_window(s, start, end)
    assert [b.num_rows for b in got] == [sizes[1] - 5, sizes[2], 7]
    assert got[0].column(0)[0].as_py() == start


def test_window_bounds_and_the_error_raised_from_python():
    s = structure(4)
    assert sum(b.num_rows for b in atom_window(s, 0, 4)) == 4
    with pytest.raises(errors.InternalError) as info:
        _testing.atom_table_window(s, 0, 5)
    assert str(info.value) == "Invalid argument error: row window lies outside the table"
    assert atom_window(structure(0), 0, 0) == []


def test_occupancy_presence_altloc_and_element_symbols():
    s = structure(4, occupancy={1: "unknown", 2: "absent"}, element={3: 120}, altloc={0: "B"})
    t = pa.table(s.atoms)
    assert t.column("occupancy").to_pylist() == [0.5, None, None, 0.5]
    assert t.column("occupancy_unknown").to_pylist() == [False, True, False, False]
    assert t.column("altloc").to_pylist() == ["B", None, None, None]
    assert t.column("element").to_pylist() == [6, 6, 6, 120]
    assert t.column("element_symbol").to_pylist() == ["C", "C", "C", ""]


def test_batches_share_identical_dictionaries():
    s = structure(2 * 4097, element={5000: 8})
    got = batches(s.atoms)
    assert len(got) >= 2
    for name in ["element_symbol", "atom_name", "resname", "chain_id"]:
        first = got[0].column(name).dictionary
        assert all(batch.column(name).dictionary.equals(first) for batch in got)
    assert got[0].column("element_symbol").dictionary.to_pylist() == ["C", "O"]


def test_residue_table_batches_windows_and_numbers():
    s = structure(70_000, label_seq={0: None, 1: 0})
    got = batches(s.residues)
    assert [b.num_rows for b in got] == [65_536, 4_464]
    assert got[1].column("residue_index")[0].as_py() == 65_536
    assert got[0].column("label_seq_id").to_pylist()[:3] == [None, 0, 3]
    assert [b.num_rows for b in batches(Capsule(_testing.residue_table_window(s, 65_530, 65_540)))] == [6, 4]
    assert pa.table(s.residues).schema.metadata is None


def test_residue_batch_index_errors():
    empty = structure(0)
    assert batches(empty.residues) == []
    assert _testing.table_batch_error("residues", empty, 0) == "Invalid argument error: table batch index is out of bounds"
    assert _testing.table_batch_error("residues", empty, 2**48) == "Invalid argument error: table batch index overflows"


def test_residues_of_one_chain_stream_only_that_chain():
    s = structure(3, chain_per_residue=True)
    chain = s.chains[1]
    t = pa.table(chain.residues)
    assert t.column("residue_index").to_pylist() == [1]
    assert t.column("chain_index").to_pylist() == [1]
    assert pa.table(s.chains).column("first_residue").to_pylist() == [0, 1, 2]


def test_bonds_without_bonds():
    s = structure(2)
    assert repr(s.bonds) == "BondTable(bonds=0)" and len(s.bonds) == 0
    reader = pa.RecordBatchReader.from_stream(s.bonds)
    assert reader.schema.names == ["bond_index", "atom_a", "atom_b", "order", "provenance", "kind"]
    assert list(reader) == []


def test_bond_batches_orders_and_kinds():
    s = structure(65_538, bond_count=65_537)
    got = batches(s.bonds)
    assert [b.num_rows for b in got] == [65_536, 1]
    assert got[1].column("bond_index").to_pylist() == [65_536]
    s = structure(3, bonds=[(0, 1, 4, "covale"), (1, 2, 6, None), (0, 2, 0, "a-kind-longer-than-twelve")])
    t = pa.table(s.bonds)
    assert t.schema.field("kind").type == pa.string_view()
    assert t.column("order").to_pylist() == [5, 1, 7]
    assert t.column("kind").to_pylist() == ["covale", "a-kind-longer-than-twelve", None]
    assert t.column("provenance").to_pylist() == [1, 1, 1]
    codes = {k: json.loads(v) for k, v in t.schema.metadata.items()}
    assert codes[b"korvalin:order_codes"]["5"] == "aromatic" and codes[b"korvalin:order_codes"]["7"] == "unknown"
    assert codes[b"korvalin:provenance_codes"] == {"1": "file", "2": "component_dictionary",
                                                   "3": "inferred_distance", "4": "user"}
    assert "6 polymer\nlink" in korvalin.BondTable.__doc__


def test_bond_stream_outlives_its_table_and_structure():
    s = structure(3, bond_count=2)
    bonds = s.bonds
    capsule = bonds.__arrow_c_stream__(pa.schema([]))
    del bonds, s
    gc.collect()
    reader = pa.RecordBatchReader._import_from_c_capsule(capsule)
    assert reader.read_all().column("atom_a").to_pylist() == [0, 1]


def test_ipc_file_layout_and_content(tmp_path):
    s = chunked()
    path = tmp_path / "atoms.arrow"
    korvalin.interop.write_atoms_ipc(s, path)
    data = path.read_bytes()
    assert data[:6] == b"ARROW1" and data[6:64] == bytes(58) and data.endswith(b"ARROW1")
    reader = ipc.open_file(path)
    assert reader.num_record_batches == len(batches(s.atoms)) == 4
    assert reader.read_all().equals(pa.table(s.atoms))


def test_parquet_file_rows_metadata_and_compression(tmp_path):
    s = chunked()
    path = tmp_path / "atoms.parquet"
    korvalin.interop.write_atoms_parquet(s, str(path))
    back = pq.read_table(path)
    expected = pa.table(s.atoms)
    assert back.column("atom_index").to_pylist() == list(range(s.atom_count))
    for name in expected.schema.names:
        assert back.column(name).to_pylist() == expected.column(name).to_pylist(), name
    meta = pq.ParquetFile(path).metadata
    assert list(meta.metadata) == [b"ARROW:schema"]
    assert "required group field_id=-1 arrow_schema {" in str(pq.ParquetFile(path).schema)
    assert pq.ParquetFile(path).schema_arrow.metadata[b"korvalin:table"] == b"atoms"
    for g in range(meta.num_row_groups):
        for c in range(meta.num_columns):
            assert meta.row_group(g).column(c).compression == "UNCOMPRESSED"
    assert path.read_bytes()[:4] == b"PAR1" and path.read_bytes()[-4:] == b"PAR1"


def test_files_of_a_structure_without_atoms(tmp_path):
    s = structure(0)
    korvalin.interop.write_atoms_ipc(s, tmp_path / "e.arrow")
    korvalin.interop.write_atoms_parquet(s, tmp_path / "e.parquet")
    reader = ipc.open_file(tmp_path / "e.arrow")
    assert reader.num_record_batches == 0 and reader.schema.names == ATOM_FIELDS
    assert pq.ParquetFile(tmp_path / "e.parquet").metadata.num_row_groups == 0
    assert pq.read_table(tmp_path / "e.parquet").num_rows == 0


@pytest.mark.parametrize("write, read", [
    (korvalin.interop.write_atoms_ipc, lambda p: ipc.open_file(p).schema.metadata),
    (korvalin.interop.write_atoms_parquet, lambda p: pq.ParquetFile(p).schema_arrow.metadata),
])
def test_file_metadata_is_merged_into_the_schema(tmp_path, write, read):
    s = structure(2)
    path = tmp_path / "f"
    write(s, path, metadata={"x": "y", "korvalin_table": "mine"})
    meta = read(path)
    assert meta[b"x"] == b"y" and meta[b"korvalin_table"] == b"mine"
    assert meta[b"korvalin:atom_count"] == b"2" and meta[b"korvalin:table"] == b"atoms"
    # The table's own keys cannot be overwritten; nothing is written then.
    for key in ("korvalin:atom_count", "korvalin:"):
        with pytest.raises(ValueError, match=f"^metadata key '{key}' is in the reserved"):
            write(s, tmp_path / "refused", metadata={"x": "y", key: "7"})
    assert not (tmp_path / "refused").exists()
    write(s, path)
    assert read(path)[b"korvalin:table"] == b"atoms" and b"x" not in read(path)


@pytest.mark.parametrize("write", [korvalin.interop.write_atoms_ipc, korvalin.interop.write_atoms_parquet])
def test_file_writer_failures(tmp_path, write):
    s = structure(2)
    with pytest.raises(TypeError):
        write(s, tmp_path / "x", metadata=None)
    with pytest.raises(TypeError):
        write(s, tmp_path / "x", metadata={"x": 1})
    with pytest.raises(TypeError):
        write(s, bytes(tmp_path / "x"))
    missing = tmp_path / "missing" / "x"
    with pytest.raises(errors.KorvalinIOError) as info:
        write(s, missing)
    assert info.value.code == "KORVALIN-E7901"
    assert str(info.value).startswith("table file I/O failed: ")
    assert str(missing) in str(info.value)
    assert not missing.parent.exists()
    existing = tmp_path / "existing"
    existing.write_bytes(b"keep me")
    with pytest.raises(errors.KorvalinIOError) as info:
        write(structure(2, encoded_occupancy=True), existing)
    assert printed.message(info.value) == ("Arrow export failed: Invalid argument error: occupancies require decode\n"
                               f"  = path: {existing}")
    assert existing.read_bytes() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == ["existing"]


def test_atoms_of_one_residue_stream_only_its_rows():
    s = structure(3, atoms_per_residue=2, chain_per_residue=True)
    t = pa.table(s.residues[1].atoms)
    assert t.column("atom_index").to_pylist() == [2, 3]
    assert t.column("chain_id").to_pylist() == ["C1", "C1"]


@pytest.mark.parametrize("cls", [korvalin.Atoms, korvalin.Residues, korvalin.Chains, korvalin.BondTable])
def test_stream_docstrings_start_with_the_text_signature(cls):
    assert untyped(first_line(cls.__arrow_c_stream__)) == "__arrow_c_stream__(self, _requested_schema=None)"


def test_writer_docstrings():
    for name, kind in [("write_atoms_ipc", "an Arrow IPC"), ("write_atoms_parquet", "a Parquet")]:
        signature, _, doc = getattr(korvalin.interop, name).__wrapped__.__doc__.partition("\n\n")
        assert untyped(signature) == f"{name}(structure, path, *, metadata={{}})"
        assert doc == (f"Writes the atom table as {kind} file, one record batch at a time.\n\n"
                       "`metadata` is stored in the file's schema; keys starting \"korvalin:\" are refused\n"
                       "(ValueError), as they are the table's own. Every model's rows are written, model\n"
                       "after model, with the model number in the \"model\" column; \"korvalin:model_count\"\n"
                       "says how many models there are.")


@pytest.mark.parametrize("requested", [(), (None,), (object(),), (pa.schema([("x", pa.int8())]),)])
def test_requested_schema_is_ignored(requested):
    s = structure(2, bond_count=1)
    capsule = s.bonds.__arrow_c_stream__(*requested)
    reader = pa.RecordBatchReader._import_from_c_capsule(capsule)
    assert reader.schema.names == ["bond_index", "atom_a", "atom_b", "order", "provenance", "kind"]


@pytest.mark.slow
def test_parquet_row_groups_hold_at_most_2_20_rows(tmp_path):
    s = structure(1_048_576 + 10)
    path = tmp_path / "big.parquet"
    korvalin.interop.write_atoms_parquet(s, path)
    meta = pq.ParquetFile(path).metadata
    assert [meta.row_group(g).num_rows for g in range(meta.num_row_groups)] == [1_048_576, 10]
    stats = meta.row_group(0).column(0).statistics
    assert (stats.min, stats.max, stats.null_count) == (0, 1_048_575, 0)
    back = pq.read_table(path, columns=["atom_index", "coordinates"])
    assert back.column("atom_index").to_numpy().tolist() == list(range(1_048_586))
    flat = back.column("coordinates").combine_chunks().flatten().to_numpy()
    np.testing.assert_array_equal(flat.reshape(-1, 3), s.coordinates)


@pytest.mark.parametrize("write", [korvalin.interop.write_atoms_ipc, korvalin.interop.write_atoms_parquet])
def test_written_files_take_the_umask_and_refuse_bad_paths(tmp_path, write):
    old = os.umask(0o027)
    try:
        write(structure(1), tmp_path / "f")
    finally:
        os.umask(old)
    assert (tmp_path / "f").stat().st_mode & 0o777 == 0o640
    for bad in [str(tmp_path / "a\0b"), tmp_path]:
        with pytest.raises(errors.KorvalinIOError, match="^table file I/O failed: "):
            write(structure(1), bad)
    assert sorted(os.listdir(tmp_path)) == ["f"]


def test_a_changed_dictionary_fails_ipc_and_falls_back_to_plain_parquet_pages(tmp_path):
    # Two tables of one schema, each with its own dictionaries.
    first = structure(3, altloc={0: "B"})
    second = structure(2, altloc={1: "Z"}, element={0: 8})
    message = _testing.write_atom_batches("ipc", [first, second], str(tmp_path / "x.arrow"))
    assert message.startswith("Invalid argument error: Dictionary replacement detected")
    assert _testing.write_atom_batches("parquet", [first, second], str(tmp_path / "x.parquet")) is None
    back = pq.read_table(tmp_path / "x.parquet")
    assert back.column("altloc").to_pylist() == ["B", None, None, None, "Z"]
    assert back.column("element_symbol").to_pylist() == ["C", "C", "C", "O", "C"]
    meta = pq.ParquetFile(tmp_path / "x.parquet").metadata
    stats = meta.row_group(0).column(ATOM_FIELDS.index("altloc")).statistics
    assert (stats.min, stats.max, stats.null_count) == ("B", "Z", 3)


def test_unimported_capsules_release_their_streams():
    s = structure(3, bond_count=2)
    before = _testing.arrow_live_streams()
    capsules = [s.bonds.__arrow_c_stream__(), s.atoms.__arrow_c_stream__(), s.residues.__arrow_c_stream__(),
                s.chains.__arrow_c_stream__()]
    assert _testing.arrow_live_streams() == before + 4
    del capsules
    gc.collect()
    assert _testing.arrow_live_streams() == before


def test_residue_names_only_the_structure_holds_export_their_interned_ids(tmp_path):
    path = tmp_path / "two.pdb"
    path.write_text(
        "ATOM      1  CA  GLY A   1       1.000   2.000   3.000  1.00 10.00           C\n"
        "HETATM    2  C1  QQ7 A   2       4.000   5.000   6.000  1.00 10.00           C\n"
        "END\n")
    names = pa.table(korvalin.read(path).residues).column("label_comp_id")
    ids = names.chunk(0).indices.to_pylist()
    assert ids[0] < 255 <= ids[1] and names.to_pylist() == ["GLY", "QQ7"]


def test_ipc_messages_schema_then_one_dictionary_per_field_then_batches(tmp_path):
    s = chunked()
    path = tmp_path / "atoms.arrow"
    korvalin.interop.write_atoms_ipc(s, path)
    data = path.read_bytes()
    footer_length = int.from_bytes(data[-10:-6], "little")
    # The stream part: from byte 64 up to the end-of-stream marker before the footer.
    stream = data[64:len(data) - 10 - footer_length]
    assert stream[-8:] == b"\xff\xff\xff\xff\x00\x00\x00\x00"
    reader = pa.ipc.MessageReader.open_stream(pa.BufferReader(stream))
    kinds = []
    while True:
        try:
            message = reader.read_next_message()
        except StopIteration:
            break
        if message is None:
            break
        kinds.append(message.type)
        assert message.metadata_version == pa.ipc.MetadataVersion.V5
        assert (8 + message.metadata.size) % 64 == 0 and message.body.size % 64 == 0
    dictionary_fields = 6
    assert kinds == ["schema"] + ["dictionary"] * dictionary_fields + ["record batch"] * 4


def test_parquet_statistics_are_cut_to_64_bytes(tmp_path):
    s = structure(2, altloc={0: "x" * 70, 1: "b"})
    path = tmp_path / "long.parquet"
    korvalin.interop.write_atoms_parquet(s, path)
    stats = pq.ParquetFile(path).metadata.row_group(0).column(ATOM_FIELDS.index("altloc")).statistics
    assert stats.min == "b"
    assert stats.max == "x" * 63 + "y"
    assert pq.read_table(path).column("altloc").to_pylist() == ["x" * 70, "b"]


def test_atoms_without_positions_have_null_coordinates_in_every_form(tmp_path):
    s = structure(5, no_position=[1, 3])
    expected = [[0.0, 0.0, 0.0], None, [2.0, 4.0, 6.0], None, [4.0, 8.0, 12.0]]
    assert pa.table(s.atoms).column("coordinates").to_pylist() == expected
    korvalin.interop.write_atoms_ipc(s, tmp_path / "c.arrow")
    korvalin.interop.write_atoms_parquet(s, tmp_path / "c.parquet")
    assert ipc.open_file(tmp_path / "c.arrow").read_all().column("coordinates").to_pylist() == expected
    assert pq.read_table(tmp_path / "c.parquet").column("coordinates").to_pylist() == expected


def test_residue_and_chain_tables_read_as_text(tmp_path):
    path = tmp_path / "two.pdb"
    path.write_text(
        "ATOM      1  CA  GLY A   1       1.000   2.000   3.000  1.00 10.00           C\n"
        "ATOM      2  CA  GLY A   1A      4.000   2.000   3.000  1.00 10.00           C\n"
        "HETATM    3  C1  QQ7 A   2       4.000   5.000   6.000  1.00 10.00           C\n"
        "END\n")
    s = korvalin.read(path)
    residues = pa.table(s.residues)
    names = residues.column("label_comp_id")
    # The keys are the symbol ids; the dictionary gives their texts.
    ids = names.chunk(0).indices.to_pylist()
    assert ids[0] == ids[1] < 255 <= ids[2]
    assert names.to_pylist() == ["GLY", "GLY", "QQ7"]
    assert residues.column("pdbx_PDB_ins_code").to_pylist() == [None, "A", None]
    assert residues.schema.field("label_comp_id").metadata[b"ARROW:extension:name"] == b"korvalin.symbol_id"
    chains = pa.table(s.chains)
    assert chains.column("label_asym_id").to_pylist() == [c.label for c in s.chains]
    assert chains.column("auth_asym_id").to_pylist() == [c.auth_label for c in s.chains] == ["A"] * s.chain_count
    # pandas, where it is installed, shows the texts as well.
    pandas = pytest.importorskip("pandas")
    assert isinstance(residues.to_pandas(), pandas.DataFrame)
    assert residues.to_pandas()["label_comp_id"].tolist() == ["GLY", "GLY", "QQ7"]
    assert pa.table(s.chains).to_pandas()["label_asym_id"].tolist() == [c.label for c in s.chains]


def three_models():
    # Model numbers 2, 5 and 9; each model has its own positions.
    from structure_text import atom_line, pdb
    lines = []
    for model in (2, 5, 9):
        lines.append(f"MODEL     {model:>4}")
        lines += [atom_line(i + 1, "CA", "GLY", "A", i + 1, (float(i), float(model), 0.0), "C") for i in range(2)]
        lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


def stream_table(s, path):
    return pa.RecordBatchReader.from_stream(s.atoms).read_all()


@pytest.mark.parametrize("export", [
    lambda s, p: pa.table(s.atoms),
    stream_table,
    lambda s, p: korvalin.interop.write_atoms_ipc(s, p) or ipc.open_file(p).read_all(),
    lambda s, p: korvalin.interop.write_atoms_parquet(s, p) or pq.read_table(p),
])
def test_every_atom_export_of_several_models_holds_every_model(tmp_path, export):
    import warnings
    s = three_models()
    assert (s.model_count, s.atom_count) == (3, 2)
    assert [m.number for m in s.models] == [2, 5, 9]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = export(s, tmp_path / "t")
    assert table.num_rows == 6
    assert table.schema.field("model").type == pa.int32()
    assert table.column("model").to_pylist() == [2, 2, 5, 5, 9, 9]
    assert table.column("atom_index").to_pylist() == [0, 1] * 3
    assert table.column("residue_index").to_pylist() == [0, 1] * 3
    positions = np.asarray(table.column("coordinates").to_pylist(), dtype=np.float32)
    np.testing.assert_array_equal(positions.reshape(3, 2, 3), s.model_coordinates())
    assert table.column("atom_name").to_pylist() == ["CA"] * 6
    assert table.column("b_factor").to_pylist() == [a.b_factor for a in s.atoms] * 3
    assert table.schema.metadata[b"korvalin:model_count"] == b"3"
    assert table.schema.metadata[b"korvalin:atom_count"] == b"2"
    assert b"korvalin:model_number" not in table.schema.metadata


def test_a_part_of_the_atoms_of_several_models_holds_every_model():
    import warnings
    s = three_models()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = pa.table(s.chains[0].residues[1].atoms)
        one = pa.table(s.models[1].chains[0].residues[1].atoms)
        selected = pa.table(s.residues[0].atoms)
    # Reached from the structure: the part's rows of every model.
    assert table.column("model").to_pylist() == [2, 5, 9]
    assert table.column("atom_index").to_pylist() == [1, 1, 1]
    assert table.column("coordinates").to_pylist() == [[1.0, 2.0, 0.0], [1.0, 5.0, 0.0], [1.0, 9.0, 0.0]]
    assert selected.column("atom_index").to_pylist() == [0, 0, 0]
    # Reached through a model: that model's rows.
    assert one.column("model").to_pylist() == [5]
    assert one.column("coordinates").to_pylist() == [[1.0, 5.0, 0.0]]


def test_atom_tables_hold_each_models_b_factors_and_occupancies(tmp_path):
    from test_model_values import B, OCCUPANCY, ensemble_text
    s = korvalin.read(ensemble_text(), format="pdb")
    flat = lambda rows: [None if v != v else v for row in rows for v in row]
    for table in (pa.table(s.atoms),
                  korvalin.interop.write_atoms_parquet(s, tmp_path / "t.parquet") or pq.read_table(tmp_path / "t.parquet"),
                  korvalin.interop.write_atoms_ipc(s, tmp_path / "t.arrow") or ipc.open_file(tmp_path / "t.arrow").read_all()):
        assert table.column("model").to_pylist() == [1, 1, 2, 2, 3, 3]
        assert table.column("b_factor").to_pylist() == flat(B)
        assert table.column("occupancy").to_pylist() == flat(OCCUPANCY)
        assert table.column("b_factor_unknown").to_pylist() == [False] * 6
    # A part through a model, and a part of every model.
    part = pa.table(s.models[2].chains[0].residues[1].atoms)
    assert part.column("b_factor").to_pylist() == [None] and part.column("occupancy").to_pylist() == [1.0]
    part = pa.table(s.residues[0].atoms)
    assert part.column("b_factor").to_pylist() == [10.0, 20.5, 10.0]
    assert part.column("occupancy").to_pylist() == [1.0, 1.0, 0.5]


def test_one_model_exports_without_a_warning(tmp_path):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        korvalin.interop.write_atoms_parquet(structure(2), tmp_path / "one")
        pa.table(structure(2).atoms)


@pytest.mark.parametrize("export, what", [
    (lambda s: korvalin.interop.coordinates(s), "the coordinate tensor holds the positions of"),
    (lambda s: korvalin.interop.graph(s, nodes="atoms", edges="bonds", direction="undirected"),
     "the graph places its nodes at the positions of"),
])
def test_exports_of_one_geometry_name_the_other_models(export, what):
    import warnings
    message = (f"^the structure has 3 models and {what} the first one only; "
               r"model= chooses another, Structure.model_coordinates\(\) gives every model's positions$")
    with pytest.warns(UserWarning, match=message):
        export(three_models())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        export(structure(2))
