import _thread
import bz2
import gzip
import lzma
import pathlib
import signal
import threading

import numpy as np
import pytest

import korvalin
from structure_text import mda_file
from korvalin import errors

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CIF = DATA / "cif" / "two_chains.cif"
PDB = DATA / "pdb" / "two_chains.pdb"
RAGGED = DATA / "pdb" / "ragged_models.pdb"

ReadOptions = korvalin._native.ReadOptions
Reader = korvalin._native.Reader


def atom_lines(n):
    lines = []
    for i in range(n):
        residue = i // 4 + 1
        lines.append(
            "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00           C"
            % (i % 99999 + 1, residue % 9999 + 1, i * 0.001, 1.0, 2.0)
        )
    return "\n".join(lines) + "\nEND\n"


# --- ReadOptions ---------------------------------------------------------------


def test_read_options_defaults():
    o = ReadOptions()
    assert repr(o) == "ReadOptions(format=auto, mode=permissive)"
    assert (o.format, o.mode, o.perceive, o.missing_element, o.ambiguous_residue_boundary, o.occupancy_policy) == (
        "auto", "permissive", True, "preserve_unknown", "reject", "keep")
    assert not (o.first_model_only or o.coordinates_only or o.discard_hydrogens or o.digest_input)
    assert o.only_categories is None and o.skip_categories is None


@pytest.mark.parametrize("word, shown", [("CIF", "mmcif"), ("binarycif", "bcif"), ("ent", "pdb"), ("mol", "sdf")])
def test_format_words_print_back_canonically(word, shown):
    assert ReadOptions(format=word).format == shown


def test_policy_words():
    assert ReadOptions(missing_element="infer-from-atom-name").missing_element == "infer_from_atom_name"
    assert ReadOptions(missing_element="infer_from_atom_name").missing_element == "infer_from_atom_name"
    assert ReadOptions(ambiguous_residue_boundary="infer_from_file_order").ambiguous_residue_boundary == (
        "infer_from_file_order")
    o = ReadOptions(only_categories=("entity", "struct"), perceive=False, max_decompressed_bytes=2**64 - 1,
                    max_rows_per_category=0)
    assert o.only_categories == ["entity", "struct"] and o.perceive is False
    assert ReadOptions(skip_categories=[]).skip_categories == []


def test_read_options_refusals():
    with pytest.raises(errors.PolicyError) as info:
        ReadOptions(mode="Strict")
    assert info.value.code == "KORVALIN-E6104"
    assert str(info.value) == "invalid policy value for mode: Strict (expected strict, permissive, recover)"
    with pytest.raises(errors.KorvalinValueError) as info:
        ReadOptions(occupancy_policy="Keep")
    assert str(info.value) == 'unknown occupancy_policy "Keep"; expected keep, clamp or reject'
    with pytest.raises(errors.KorvalinValueError, match="^pass only_categories or skip_categories, not both$"):
        ReadOptions(only_categories=[], skip_categories=[])
    with pytest.raises(OverflowError):
        ReadOptions(max_nesting_depth=2**32)
    with pytest.raises((OverflowError, TypeError)):
        ReadOptions(max_compression_ratio=-1)
    for kwargs in ({"format": None}, {"perceive": None}, {"only_categories": "atom_site"}):
        with pytest.raises(TypeError):
            ReadOptions(**kwargs)
    with pytest.raises(TypeError):
        ReadOptions("pdb")


# --- read, read_with_diagnostics, Reader ---------------------------------------------


def test_read_mmcif_gzip_and_pdb(tmp_path):
    gz = tmp_path / "two_chains.cif.gz"
    gz.write_bytes(gzip.compress(CIF.read_bytes()))
    for source in (str(CIF), CIF, gz):
        s = korvalin.read(source)
        assert (s.atom_count, s.chain_count) == (6, 2)
    lines = PDB.read_text().splitlines()
    assert korvalin.read(PDB).atom_count == sum(line.startswith(("ATOM", "HETATM")) for line in lines)


@pytest.mark.parametrize("name", ["two_chains.bcif", "two_chains.compressed.bcif"])
@pytest.mark.parametrize("workers", [1, None])
def test_read_binarycif_gives_the_mmcif_structure(name, workers):
    context = korvalin.ExecutionContext(workers=workers) if workers else korvalin.ExecutionContext()
    text = korvalin.read(CIF, context=context)
    for options in (None, korvalin.ReadOptions(coordinates_only=True)):
        binary = korvalin.read(DATA / "bcif" / name, options=options, context=context)
        assert (binary.atom_count, binary.chain_count, binary.residue_count) == (6, 2, 3)
        assert np.array_equal(binary.coordinates, text.coordinates)
        assert binary.elements.tolist() == text.elements.tolist()
        assert np.array_equal(binary.b_factors, text.b_factors)
        assert binary.bond_count == (text.bond_count if options is None else 0)


def test_read_failures():
    with pytest.raises(errors.KorvalinIOError) as info:
        korvalin.read("/nonexistent/entry.cif")
    assert isinstance(info.value, OSError) and info.value.code == "KORVALIN-E7101"
    # A str is always a path, never content.
    with pytest.raises(errors.KorvalinIOError) as info:
        korvalin.read(CIF.read_text())
    assert info.value.code == "KORVALIN-E7101"
    with pytest.raises(errors.SchemaError) as info:
        korvalin.read(b"data_X\n_entry.id X\n", format="mmcif")
    assert info.value.code == "KORVALIN-E2001"
    for source in (memoryview(b"x"), 3):
        with pytest.raises(TypeError):
            korvalin.read(source)
    for kwargs in ({"name": 1}, {"format": 2}, {"options": "pdb"}, {"context": 1}):
        with pytest.raises(TypeError):
            korvalin.read(PDB, **kwargs)


def test_format_argument_and_options():
    message = "^the format is stated twice: pass format= or ReadOptions\\(format=\\), not both$"
    for word in ("pdb", "auto"):
        with pytest.raises(errors.KorvalinValueError, match=message):
            korvalin.read(PDB, format=word, options=ReadOptions(format="pdb"))
    s = korvalin.read(PDB.read_bytes(), format="pdb", options=ReadOptions())
    assert s.atom_count > 0
    # The word is refused before any file is opened.
    with pytest.raises(errors.PolicyError) as info:
        korvalin.read("/nonexistent/file", format="nope")
    assert info.value.code == "KORVALIN-E6104"


def test_bytes_and_reader():
    data = bytearray(PDB.read_bytes())
    r = Reader(data, name="x.pdb")
    data[:] = b"garbage"
    assert r.read().atom_count == korvalin.read(PDB).atom_count
    assert r.byte_length == len(PDB.read_bytes())
    assert Reader(b"abc").byte_length == 3 and Reader(b"").byte_length == 0
    first, second = r.read(), r.read(options=ReadOptions(coordinates_only=True))
    assert first is not second and first.atom_count == second.atom_count
    with pytest.raises(TypeError):
        Reader(memoryview(b"abc"))


def compressed(kind, data, tmp_path):
    if kind == "gzip":
        return gzip.compress(data)
    # zstd through korvalin's own writer, which compresses a ".zst" path.
    target = tmp_path / "two_chains.cif.zst"
    korvalin.formats.write(korvalin.read(data, format="mmcif"), target)
    return target.read_bytes()


@pytest.mark.parametrize("kind", ["gzip", "zstd"])
def test_compressed_bytes_read_as_compressed_files(kind, tmp_path):
    packed = compressed(kind, CIF.read_bytes(), tmp_path)
    expected = korvalin.read(CIF)
    for read in (lambda: korvalin.read(packed), lambda: korvalin.read(bytearray(packed)),
                 lambda: Reader(packed, name="x.cif").read()):
        s = read()
        assert (s.atom_count, s.chain_count) == (expected.atom_count, expected.chain_count)
        np.testing.assert_array_equal(s.coordinates, expected.coordinates)
    # The input limits hold for them as for files.
    with pytest.raises(errors.ResourceError):
        korvalin.read(packed, options=ReadOptions(max_decompressed_bytes=100))


@pytest.mark.parametrize("kind, pack", [("bzip2", bz2.compress), ("xz", lzma.compress)])
def test_unsupported_compressions_say_what_the_input_is(kind, pack, tmp_path):
    packed = pack(PDB.read_bytes())
    path = tmp_path / "two_chains.pdb.bz2"
    path.write_bytes(packed)
    message = f"{kind}-compressed input is not supported; decompress it first"
    for source, options in ((packed, None), (path, None), (path, ReadOptions(format="pdb"))):
        with pytest.raises(errors.ParseError) as info:
            korvalin.read(source, options=options)
        assert info.value.code == "KORVALIN-E1001" and info.value.findings[0].message == message
    frames = tmp_path / "frames.xyz.bz2"
    frames.write_bytes(packed)
    for format in (None, "xyz"):
        with pytest.raises(errors.KorvalinError, match=message):
            korvalin.trajectory.read(str(frames), format=format)


def test_a_gro_file_is_sent_to_the_trajectory_reader(tmp_path):
    path = tmp_path / "box.gro"
    path.write_text("water\n    1\n    1SOL     OW    1   0.126   1.624   1.679\n   1.0   1.0   1.0\n")
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(path)
    assert info.value.code == "KORVALIN-E1001"
    assert info.value.findings[0].message == "GRO files are read by korvalin.trajectory.read"
    assert korvalin.trajectory.read(str(path)).n_atoms == 1


def test_read_with_diagnostics_of_a_clean_file():
    s, findings = korvalin.read_with_diagnostics(CIF)
    assert s.atom_count == 6 and findings == []


def test_cancelled_context():
    c = korvalin.ExecutionContext()
    c.cancel()
    with pytest.raises(errors.Cancelled) as info:
        korvalin.read(CIF, context=c)
    assert info.value.code == "KORVALIN-E1904"
    # Without enrichment only the reader can notice: the context reaches the parse.
    with pytest.raises(errors.Cancelled):
        korvalin.read(PDB, context=c, options=ReadOptions(coordinates_only=True))


def test_interrupt_during_reads_raises_keyboard_interrupt(tmp_path):
    path = tmp_path / "big.pdb"
    path.write_text(atom_lines(200_000))
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        timer = threading.Timer(0.05, _thread.interrupt_main)
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            for _ in range(1000):
                korvalin.read(path)
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)


def test_findings_error():
    e = korvalin._native._findings_error([])
    assert type(e) is errors.KorvalinError and str(e) == "no findings"
    e = korvalin._native._findings_error([(7101, False, "no such file", None, [], None), (2001, False, None, None, [], None),
                                          (2001, False, None, None, [], None)])
    assert isinstance(e, errors.KorvalinIOError)
    assert str(e).endswith(" (and 2 more)") and str(e) == "error[KORVALIN-E7101]: no such file (and 2 more)"


# --- files as their writers meant them --------------------------------------------------

NO_PERCEPTION = ReadOptions(perceive=False)


def test_connection_records_naming_absent_atoms_cost_only_their_bonds():
    # CONECT records left after atoms 3 and 5 were deleted.
    s, findings = korvalin.read_with_diagnostics(DATA / "pdb" / "dangling_conect.pdb", options=NO_PERCEPTION)
    assert s.atom_count == 3 and s.bond_count == 2
    assert [(f.code, f.severity, f.context) for f in findings] == [
        ("KORVALIN-W3016", "warning", {"serial a": "1", "serial b": "3"}),
        ("KORVALIN-W3016", "warning", {"serial a": "4", "serial b": "5"}),
    ]
    text = (DATA / "pdb" / "dangling_conect.pdb").read_bytes()
    assert [text[f.span[0]:].split(b"\n")[0] for f in findings] == [b"CONECT    1    2    3    4", b"CONECT    4    1    5"]

    # An NMR entry's metal coordination whose zinc only the first model holds.
    s, findings = korvalin.read_with_diagnostics(DATA / "cif" / "metal_partner_in_another_model.cif",
                                                 options=NO_PERCEPTION)
    assert [(m.atom_count, m.bond_count) for m in s.ragged_models] == [(4, 1), (3, 0)]
    assert [(f.code, f.context) for f in findings] == [
        ("KORVALIN-W3016", {"ptnr2 label": "chain B, residue ZN 101, atom ZN", "category": "struct_conn", "row": "0"}),
    ]


def test_model_lines_without_a_serial_read_unless_strict():
    path = DATA / "pdb" / "bare_models.pdb"
    for mode in ("permissive", "recover"):
        s, findings = korvalin.read_with_diagnostics(path, options=ReadOptions(mode=mode))
        assert [m.number for m in s.models] == [1, 2] and s.atom_count == 4
        assert [(f.code, f.severity, f.context["taken from"]) for f in findings] == [
            ("KORVALIN-E1202", "warning", "the previous model")] * 2
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(path, options=ReadOptions(mode="strict"))
    assert info.value.code == "KORVALIN-E1202"
    assert str(info.value).startswith("error[KORVALIN-E1202]: MODEL serial is absent or outside the supported range")


def test_pqr_lines_as_pdb2pqr_writes_them():
    s = korvalin.read(DATA / "pdb" / "pdb2pqr.pqr")
    assert [(r.name, r.number, r.is_hetero) for r in s.residues] == [("MET", 1, False), ("GLY", 14, False),
                                                                       ("TIP", 585, True)]
    assert [a.name for a in s.atoms] == ["N", "CA", "C", "O", "OH2", "H1"]
    assert [a.serial for a in s.atoms] == [1, 2, 3, 4, 5365, 5366]
    assert np.allclose(s.coordinates[4], [14.634, 25.092, 17.889])
    assert list(s.annotations["charge"].values) == [-0.3, 0.21, 0.51, -0.51, -0.834, 0.417]
    assert list(s.annotations["radius"].values) == [1.85, 2.275, 2.0, 1.7, 1.7682, 0.2245]


# Files of the MDAnalysisTests data that tools wrote their own way:
# (file, atoms, models, residues).
REAL_FILES = [
    ("adk_open.pqr", 3341, 1, 214),  # PDB2PQR 1.5
    ("1A2C.pqr", 5313, 1, None),  # PDB2PQR 2.1.1
    ("RANDOM_WALK_TOPO.pdb", 100, 1, 1),  # MODEL with its serial in column 15
    ("coordinates/test_topology.pdb", 5, 1, 5),  # MODEL alone
    ("conect_error.pdb", 9, 1, 1),  # CONECT serials no atom carries
    ("sameresid_diffresname.pdb", 2, 1, 2),  # two residues under one number, 35 A apart
]


@pytest.mark.parametrize("name, atoms, models, residues", REAL_FILES)
def test_real_files_tools_wrote_their_own_way(name, atoms, models, residues):
    path = mda_file(name)
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    s = korvalin.read(path)
    assert (s.atom_count, s.model_count) == (atoms, models)
    if residues is not None:
        assert s.residue_count == residues
