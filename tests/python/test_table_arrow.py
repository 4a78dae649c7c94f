import gc

import numpy as np
import pyarrow as pa
import pytest

from korvalin import errors, _native, _testing

import printed
from untyped import first_line, untyped


def table(*columns, rows=None):
    """A Table whose columns are the given (name, object) pairs, stored as they are."""
    if rows is None:
        rows = len(columns[0][1]) if columns else 0
    return _testing.table_for_tests(rows, [(name, "object", value) for name, value in columns], {})


EVERY_KIND = [
    ("u8", np.array([0, 255], dtype=np.uint8), pa.uint8()),
    ("u32", np.array([4_000_000_000, 1], dtype=np.uint32), pa.uint32()),
    ("i32", np.array([-7, 7], dtype=np.int32), pa.int32()),
    ("i64", np.array([-(2**40), 3], dtype=np.int64), pa.int64()),
    ("f32", np.array([0.5, -1.25], dtype=np.float32), pa.float32()),
    ("f64", np.array([np.nan, 1e300], dtype=np.float64), pa.float64()),
]


def test_schema_types_metadata_and_values_of_every_kind():
    t = table(*[(name, values) for name, values, _ in EVERY_KIND])
    result = pa.table(t)
    assert result.schema.names == [name for name, _, _ in EVERY_KIND]
    assert result.schema.types == [arrow_type for _, _, arrow_type in EVERY_KIND]
    assert result.schema.metadata is None
    for field in result.schema:
        assert not field.nullable
        assert field.metadata == {b"korvalin:export_cost": b"copy"}
    for name, values, _ in EVERY_KIND:
        np.testing.assert_array_equal(result.column(name).to_numpy(), values)


def test_builder_columns_export_in_column_order():
    t = _testing.table_for_tests(2, [("x", "f64", [1.0, 2.5]), ("y", "f32", [0.5, 1.5]), ("i", "u32", [3, 7])], {})
    result = pa.table(t)
    assert result.schema.types == [pa.float64(), pa.float32(), pa.uint32()]
    assert result.to_pydict() == {"x": [1.0, 2.5], "y": [0.5, 1.5], "i": [3, 7]}


def test_the_whole_table_is_one_batch():
    t = table(("a", np.arange(100_000, dtype=np.int64)))
    batches = list(pa.RecordBatchReader.from_stream(t))
    assert [b.num_rows for b in batches] == [100_000]


@pytest.mark.parametrize("requested", [(), (None,), (pa.schema([("a", pa.string())]),), (42,)])
def test_requested_schema_is_ignored(requested):
    t = table(("a", np.array([1, 2], dtype=np.int32)))
    capsule = t.__arrow_c_stream__(*requested)
    result = pa.RecordBatchReader._import_from_c_capsule(capsule).read_all()
    assert result.schema.types == [pa.int32()]
    kw = pa.RecordBatchReader._import_from_c_capsule(t.__arrow_c_stream__(_requested_schema=object())).read_all()
    assert kw.equals(result)


def test_docstring_starts_with_the_text_signature():
    doc = _native.Table.__arrow_c_stream__.__doc__
    assert untyped(first_line(_native.Table.__arrow_c_stream__)) == "__arrow_c_stream__(self, _requested_schema=None)"
    assert doc.endswith("The columns as an Arrow stream, copied once.")


@pytest.mark.parametrize(
    "column",
    [
        [1.0, 2.0],
        np.zeros((2, 2)),
        np.array([True, False]),
        np.array([1, 2], dtype=">i4"),
        np.array([1, 2], dtype=np.int8),
        np.array([1, 2], dtype=np.uint16),
        np.array([1, 2], dtype=np.uint64),
        np.array([1, 2], dtype=np.float16),
        np.float64(1.0),
    ],
    ids=["list", "2d", "bool", "big-endian", "int8", "uint16", "uint64", "float16", "scalar"],
)
def test_unsupported_columns_raise_type_error(column):
    t = table(("ok", np.array([1.0, 2.0])), ("bad", column), rows=2)
    with pytest.raises(errors.KorvalinTypeError) as info:
        t.__arrow_c_stream__()
    assert str(info.value) == "a column has an element type that Arrow export does not carry"
    assert info.value.findings == ()


def test_first_failing_column_ends_the_export_before_the_table_check():
    # The second column is refused before the duplicate name is looked at.
    t = table(("a", np.zeros(2)), ("b", [1, 2]), ("a", np.zeros(3)), rows=2)
    with pytest.raises(errors.KorvalinTypeError):
        t.__arrow_c_stream__()


@pytest.mark.parametrize(
    "columns, message",
    [
        ([("a", np.zeros(2)), ("a", np.zeros(2))], "duplicate column name: a"),
        ([("a", np.zeros(2)), ("a", np.zeros(5))], "duplicate column name: a"),
        ([("a", np.zeros(4)), ("b", np.zeros(3))], "column b has 3 values, expected 4"),
        ([("a", np.zeros(4)), ("b", np.zeros(3)), ("a", np.zeros(4))], "column b has 3 values, expected 4"),
    ],
)
def test_table_check_failures_raise_the_class_of_code_5102(columns, message):
    t = table(*columns, rows=4)
    with pytest.raises(errors.GeometryError) as info:
        t.__arrow_c_stream__()
    assert printed.message(info.value) == message
    assert info.value.code == "KORVALIN-E5102"
    assert len(info.value.findings) == 1
    assert info.value.findings[0].code == "KORVALIN-E5102"


def test_names_differing_in_case_are_distinct():
    assert pa.table(table(("A", np.zeros(1)), ("a", np.ones(1)))).schema.names == ["A", "a"]


def test_tables_without_rows_stream_their_fields_and_no_batch():
    t = table(("a", np.zeros(0)), ("b", np.zeros(0, dtype=np.uint32)), ("c", np.zeros(0, dtype=np.float32)))
    reader = pa.RecordBatchReader.from_stream(t)
    assert reader.schema.names == ["a", "b", "c"]
    assert list(reader) == []
    empty = pa.RecordBatchReader.from_stream(table(rows=3))
    assert len(empty.schema) == 0 and list(empty) == []


def _packed_field():
    records = np.zeros(4, dtype=np.dtype([("a", "<f8"), ("b", "u1")], align=False))
    records["a"] = [1.5, -2.0, 3.25, 4.0]
    return records["a"]  # stride 9: neither contiguous nor aligned


@pytest.mark.parametrize(
    "view",
    [
        lambda: np.arange(10, dtype=np.int64)[::2],
        lambda: np.arange(10, dtype=np.float32)[::-3],
        _packed_field,
    ],
    ids=["every-second", "reversed", "unaligned-field"],
)
def test_strided_views_export_exactly_the_viewed_elements(view):
    column = view()
    result = pa.table(table(("v", column)))
    np.testing.assert_array_equal(result.column("v").to_numpy(), column)


def test_values_are_copied_when_the_stream_is_made():
    source = np.array([1.0, 2.0, 3.0])
    capsule = table(("x", source)).__arrow_c_stream__()
    source[:] = -1.0
    result = pa.RecordBatchReader._import_from_c_capsule(capsule).read_all()
    assert result.column("x").to_pylist() == [1.0, 2.0, 3.0]


def test_unimported_capsule_releases_its_stream():
    before = _testing.arrow_live_streams()
    capsule = table(("x", np.zeros(3))).__arrow_c_stream__()
    assert _testing.arrow_live_streams() == before + 1
    del capsule
    gc.collect()
    assert _testing.arrow_live_streams() == before


def test_imported_stream_outlives_the_table_and_is_released_by_its_consumer():
    before = _testing.arrow_live_streams()
    t = table(("x", np.arange(5, dtype=np.uint8)))
    capsule = t.__arrow_c_stream__()
    del t
    gc.collect()
    reader = pa.RecordBatchReader._import_from_c_capsule(capsule)
    del capsule  # moved out: the capsule no longer owns the stream
    gc.collect()
    assert _testing.arrow_live_streams() == before + 1
    assert reader.read_all().column("x").to_pylist() == [0, 1, 2, 3, 4]
    del reader
    gc.collect()
    assert _testing.arrow_live_streams() == before
