"""The structure-source capsule, read the way a foreign extension reads it:
through its C header and callbacks, here by ctypes."""
import ctypes
import pathlib

import pytest

import korvalin
from korvalin import _testing

_native = korvalin._native
PDB = pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb" / "two_chains.pdb"
NAME = b"korvalin.StructureSource.v2"

SELECT = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                          ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t)
ENCODE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
DESCRIBE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32), ctypes.c_void_p,
                            ctypes.c_size_t)


class Header(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("reserved", ctypes.c_uint32), ("generation", ctypes.c_uint64),
                ("coordinates", ctypes.POINTER(ctypes.c_float)), ("coordinate_count", ctypes.c_uint64),
                ("atoms", ctypes.POINTER(ctypes.c_uint8)), ("atom_count", ctypes.c_uint64),
                ("residue_offsets", ctypes.POINTER(ctypes.c_uint32)), ("residue_offsets_length", ctypes.c_uint64),
                ("chain_offsets", ctypes.POINTER(ctypes.c_uint32)), ("chain_offsets_length", ctypes.c_uint64),
                ("model_offsets", ctypes.POINTER(ctypes.c_uint32)), ("model_offsets_length", ctypes.c_uint64),
                ("bonds", ctypes.POINTER(ctypes.c_uint8)), ("bond_count", ctypes.c_uint64),
                ("select", ctypes.c_void_p), ("encode_bcif", ctypes.c_void_p), ("describe_failure", ctypes.c_void_p)]


assert ctypes.sizeof(Header) == 136


class Source:
    def __init__(self, structure):
        self.capsule = structure._korvalin_source_v2()
        get = ctypes.pythonapi.PyCapsule_GetPointer
        get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
        self.address = get(self.capsule, NAME)
        self.header = Header.from_address(self.address)
        self.select_fn = SELECT(self.header.select)
        self.encode_fn = ENCODE(self.header.encode_bcif)
        self.describe_fn = DESCRIBE(self.header.describe_failure)

    def offsets(self, which):
        pointer = getattr(self.header, which + "_offsets")
        return [pointer[i] for i in range(getattr(self.header, which + "_offsets_length"))]

    def select(self, text, capacity=None):
        if capacity is None:
            return self.select_fn(self.address, text, len(text), None, 0), None
        buffer = (ctypes.c_uint32 * capacity)(*([7777] * capacity))
        return self.select_fn(self.address, text, len(text), buffer, capacity), list(buffer)

    def counters(self):
        return _testing.source_counters(self.capsule)


@pytest.fixture(scope="module")
def structure():
    return korvalin.read(str(PDB))


def test_header_and_arrays(structure):
    source = Source(structure)
    assert ctypes.c_uint32.from_address(source.address).value == 3
    h = source.header
    assert h.generation == 0 and h.atom_count == structure.atom_count == h.coordinate_count
    assert [h.coordinates[i] for i in range(3)] == pytest.approx([1.1, 0.5, -0.25])
    atoms = ctypes.string_at(h.atoms, 8 * h.atom_count)
    assert atoms[0:2] == (7).to_bytes(2, "little") and atoms[8:10] == (6).to_bytes(2, "little")
    residue_of = [int.from_bytes(atoms[8 * i + 4:8 * i + 8], "little") for i in range(h.atom_count)]
    assert residue_of == [0] * 4 + [1] * 4 + [2] * 4 + [3]
    assert source.offsets("residue") == [0, 4, 8, 12, 13]
    assert source.offsets("chain")[0] == 0 and source.offsets("chain")[-1] == 4
    assert source.offsets("model") == [0, len(source.offsets("chain")) - 1]


def test_empty_structure():
    source = Source(_testing.chains_structure([]))
    h = source.header
    assert (h.atom_count, h.coordinate_count, h.bond_count) == (0, 0, 0)
    for which in ("residue", "chain", "model"):
        assert getattr(h, which + "_offsets_length") == 1 and getattr(h, which + "_offsets")[0] == 0
    assert h.atoms and h.bonds and h.coordinates


def test_empty_residue_and_bond_flags():
    source = Source(_testing.source_fixture())
    assert source.offsets("residue") == [0, 2, 2, 3]
    assert source.offsets("chain") == [0, 3] and source.offsets("model") == [0, 1]
    bonds = ctypes.string_at(source.header.bonds, 12 * source.header.bond_count)
    assert list(bonds[8:12]) == [1, 5, 0, 0]
    assert list(bonds[20:24]) == [0, 1, 1, 0]


def test_select_return_codes(structure):
    source = Source(structure)
    address = source.address
    assert source.select(b"") == (-3, None)
    assert source.select(b"name \xff") == (-2, None)
    assert source.select_fn(address, None, 0, None, 0) == -1
    assert source.select_fn(None, b"all", 3, None, 0) == -1
    assert source.select_fn(address, b"all", 3, None, 5) == -1
    assert source.select(b"$name") == (-3, None)
    assert source.select(b"name CA") == (3, None)
    assert source.select(b"name CA", 3) == (3, [1, 5, 9])
    assert source.select(b"name CA", 2) == (-4, [7777, 7777])


def test_two_step_select_evaluates_once(structure):
    source = Source(structure)
    assert source.select(b"name N") == (3, None)
    assert source.counters() == (1, 1)
    assert source.select(b"name N", 4) == (3, [0, 4, 8, 7777])
    assert source.counters() == (1, 1)
    # A too-small buffer empties the slot, so the next call evaluates again.
    assert source.select(b"name N") == (3, None)
    assert source.select(b"name N", 1)[0] == -4
    assert source.select(b"name N", 3) == (3, [0, 4, 8])
    assert source.counters() == (1, 3)


def test_query_cache_keeps_64_texts(structure):
    source = Source(structure)
    texts = [b"index %d" % i for i in range(65)]
    for text in texts[:64]:
        assert source.select(text, 13)[0] >= 0
    assert source.select(texts[1], 13)[0] >= 0  # used again: now the most recent
    assert source.counters()[0] == 64
    source.select(texts[64], 13)  # evicts texts[0], the least recently used
    assert source.counters()[0] == 65
    source.select(texts[1], 13)
    assert source.counters()[0] == 65
    source.select(texts[0], 13)
    assert source.counters()[0] == 66


def test_encoding_gives_the_bcif_bytes(structure):
    source = Source(structure)
    size = source.encode_fn(source.address, None, 0)
    assert size > 0 and source.encode_fn(source.address, None, 0) == size
    first = ctypes.create_string_buffer(size)
    second = ctypes.create_string_buffer(size)
    assert source.encode_fn(source.address, first, size) == size
    assert source.encode_fn(source.address, second, size) == size
    assert first.raw == second.raw and first.raw.startswith(b"\x83\xa7version")
    assert source.encode_fn(source.address, ctypes.create_string_buffer(size - 1), size - 1) == -1
    code = ctypes.c_uint32(0)
    assert source.describe_fn(source.address, ctypes.byref(code), None, 0) == -1
    assert source.encode_fn(None, None, 0) == -1 and source.describe_fn(None, None, None, 0) == -1


def test_the_capsule_keeps_the_structure_alive():
    source = Source(korvalin.read(str(PDB)))
    assert source.select(b"name O", 4) == (4, [3, 7, 11, 12])
    assert source.header.coordinates[3 * 12] == pytest.approx(9.0)


def test_encoding_reports_a_failed_transport_copy():
    source = Source(_testing.source_fixture())
    assert source.encode_fn(source.address, None, 0) == -1
    code = ctypes.c_uint32(0)
    room = ctypes.create_string_buffer(200)
    n = source.describe_fn(source.address, ctypes.byref(code), room, 200)
    assert code.value == 3001 and n > 0 and room.raw[:n].decode().startswith(("chain lacks", "residue lacks"))
