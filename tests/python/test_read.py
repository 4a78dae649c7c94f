import _thread
import bz2
import gzip
import hashlib
import lzma
import math
import os
import pathlib
import signal
import subprocess
import sys
import threading
import traceback

import numpy as np
import pytest

import korvalin
from korvalin import errors
from forked import forked_exit_code
from small_stack import on_small_stack
from structure_text import atom_line, mda_file, pdb

import printed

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
        "auto", "permissive", True, "infer_from_atom_name", "reject", "keep")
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
    assert printed.message(info.value) == "invalid policy value for mode: Strict (expected strict, permissive, recover)"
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


def test_a_stray_byte_in_a_pdbml_tag_is_a_parse_error_naming_its_offset():
    text = (b'<PDBx:datablock datablockName="X" xmlns:PDBx="http://pdbml.pdb.org/schema/pdbx-v50.xsd">'
            b'<PDBx:entryCategory><PDBx:entry id="X"></PDBx:entr\xffy></PDBx:entryCategory></PDBx:datablock>')
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(text, format="pdbml")
    at = text.index(b"</PDBx:entr\xffy>")
    assert "end tag </PDBx:entr\\xffy> does not match the open tag <PDBx:entry> at byte %d" % at in str(info.value)


@pytest.mark.parametrize("markup", [b"<!-- a \xff comment -->", b"<?note \xff?>"])
def test_a_stray_byte_in_pdbml_markup_passed_over_is_a_parse_error_naming_its_offset(markup):
    text = (b'<PDBx:datablock datablockName="X" xmlns:PDBx="http://pdbml.pdb.org/schema/pdbx-v50.xsd">' + markup +
            b'<PDBx:entryCategory><PDBx:entry id="X"></PDBx:entry></PDBx:entryCategory></PDBx:datablock>')
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(text, format="pdbml")
    # As a byte of an element's text is refused.
    finding = info.value.findings[0]
    assert (finding.code, finding.message) == ("KORVALIN-E1102", "PDBML/XML could not be decoded")
    assert finding.context == {"decoder": "PDBML input is not valid UTF-8", "offset": str(text.index(b"\xff")),
                               "remedy": finding.remedy}
    # Its remedy is about XML, not the CIF text fields that share its code.
    assert finding.remedy.startswith("check that the file is complete, well-formed XML in UTF-8")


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


def test_a_file_name_that_is_not_utf8_reads_as_listed(tmp_path):
    # os.listdir gives such a name as a str with surrogate escapes; it names
    # the file's own bytes, as for open().
    raw = os.fsencode(tmp_path) + b"/entry\xff.pdb"
    try:
        with open(raw, "wb") as out:
            out.write(PDB.read_bytes())
    except OSError:
        pytest.skip("the file system refuses names that are not UTF-8")
    (listed,) = os.listdir(tmp_path)
    assert korvalin.read(os.path.join(tmp_path, listed)).atom_count == korvalin.read(PDB).atom_count
    with pytest.raises(errors.KorvalinIOError) as info:
        korvalin.read(os.fsdecode(b"/nonexistent/\xff.pdb"))
    assert "/nonexistent/\ufffd.pdb" in str(info.value)


class _Text(str):
    pass


class _FsPath:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


def test_every_form_of_a_path_names_the_file_and_its_name_sets_the_format(tmp_path):
    # PQR lines alone read as PDB: only the file name's extension makes the
    # charges of the PQR columns, so the name must reach detection intact.
    lines = ("ATOM      1  N   ALA A   1      11.104   6.134  -6.504 -0.30 1.85\n"
             "ATOM      2  CA  ALA A   1      12.104   6.134  -6.504  0.10 1.90\nEND\n")
    for name, charges in (("plain.pqr", [-0.3, 0.1]), ("\u00e9t\u00e9 \u6587.pqr", [-0.3, 0.1]),
                          ("plain.pdb", None)):
        path = tmp_path / name
        path.write_text(lines, encoding="utf-8")
        for source in (str(path), _Text(str(path)), path, _FsPath(str(path))):
            s = korvalin.read(source)
            assert s.atom_count == 2, (name, type(source))
            got = list(s.annotations["charge"].values) if "charge" in s.annotations else None
            assert got == charges, (name, type(source))
    # A path-like object that gives bytes is neither a path nor content.
    with pytest.raises(TypeError, match="^expected a path, bytes or bytearray as source, not "):
        korvalin.read(_FsPath(os.fsencode(tmp_path / "plain.pqr")))
    # A missing file is named in the error whatever form named it.
    for source in (str(tmp_path / "gone \u00e9.pdb"), _Text(str(tmp_path / "gone \u00e9.pdb")),
                   tmp_path / "gone \u00e9.pdb"):
        with pytest.raises(errors.KorvalinIOError) as info:
            korvalin.read(source)
        assert f"path: {tmp_path}/gone \u00e9.pdb\n" in str(info.value)
    # A NUL byte would cut the path short at the system: the file before it
    # is neither read nor written.
    (tmp_path / "cut").write_text(lines, encoding="utf-8")
    with pytest.raises(errors.KorvalinIOError, match="path holds a NUL byte"):
        korvalin.read(str(tmp_path / "cut\0.pdb"))
    with pytest.raises(errors.KorvalinIOError, match="path holds a NUL byte"):
        korvalin.formats.write(korvalin.read(str(tmp_path / "plain.pdb")), str(tmp_path / "cut\0.pdb"))
    assert (tmp_path / "cut").read_text(encoding="utf-8") == lines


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


@pytest.fixture(scope="module")
def large_inputs(tmp_path_factory):
    """A plain PDB file of over 64 MiB (one atom, then remarks) and its gzip."""
    folder = tmp_path_factory.mktemp("large")
    plain = folder / "padded.pdb"
    padding = ("REMARK 999 " + "x" * 68 + "\n") * (64 * 1024 * 1024 // 80 + 10)
    plain.write_text(atom_lines(1).replace("END\n", "") + padding + "END\n")
    packed = folder / "padded.pdb.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes(), 1))
    return plain, packed


@pytest.mark.parametrize("where", ["missing", "a file", "read-only"])
def test_large_reads_need_no_usable_temporary_directory(large_inputs, tmp_path, monkeypatch, where):
    folder = tmp_path / "scratch"
    if where == "a file":
        folder.write_text("not a folder")
    elif where == "read-only":
        folder.mkdir(mode=0o500)
    monkeypatch.setenv("TMPDIR", str(folder))
    for path in large_inputs:
        assert korvalin.read(path).atom_count == 1


def test_a_file_cut_while_it_is_read_is_refused_or_read_whole(tmp_path):
    # However the cut falls against the read, the outcome is the file as it
    # stood before it, as it stood after it (cut at a line's end), or a coded
    # error: never a crash, never a part of the file as if it were all of it.
    path = tmp_path / "cut.pdb"
    text = atom_lines(200_000).replace("END\n", "")
    line = len(text) // 200_000
    full = text.encode()
    for delay in (0.0, 0.001, 0.004, 0.015, 0.05):
        path.write_bytes(full)
        cutter = threading.Timer(delay, os.truncate, (path, 50_000 * line))
        cutter.start()
        try:
            atoms = korvalin.read(path).atom_count
        except errors.KorvalinIOError as exc:
            assert exc.code == "KORVALIN-E7101"
            assert exc.findings[0].message in (
                "input was truncated while it was read",
                "input was changed while it was read",
            )
        else:
            assert atoms in (200_000, 50_000)
        finally:
            cutter.join()


def test_read_with_diagnostics_of_a_clean_file():
    s, findings = korvalin.read_with_diagnostics(CIF)
    assert s.atom_count == 6 and findings == []


# Small reads run on the calling threads without the interpreter lock, each
# with its own context: reads from many threads at once, one of them of a
# file that is missing, give what a loop gives.
def test_reads_from_threads_match_a_loop(tmp_path):
    import concurrent.futures

    sources = [PDB, CIF, RAGGED, DATA / "pdb" / "segments.pdb", DATA / "pdb" / "ligand.pdbqt.gz"] * 8
    sources.insert(17, tmp_path / "missing.pdb")

    def outcome(source):
        try:
            s = korvalin.read(source)
        except errors.KorvalinError as e:
            return e.code, str(source)
        return [(m.atom_count, m.coordinates.tobytes(), m.elements.tobytes(), m.bond_count)
                for m in s.ragged_models or [s]]

    expected = [outcome(p) for p in sources]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(outcome, sources)) == expected
    assert expected[17][0] == "KORVALIN-E7101"  # no such file


def test_cancelled_context():
    c = korvalin.ExecutionContext()
    c.cancel()
    with pytest.raises(errors.Cancelled) as info:
        korvalin.read(CIF, context=c)
    assert info.value.code == "KORVALIN-E1904"
    # Without enrichment only the reader can notice: the context reaches the parse.
    with pytest.raises(errors.Cancelled):
        korvalin.read(PDB, context=c, options=ReadOptions(coordinates_only=True))


# A large file is read on a worker while the caller waits for signals; a small
# one on the calling thread, after which the interpreter sees the interrupt.
@pytest.mark.parametrize("atoms, reads", [(200_000, 1000), (10, 1_000_000)])
def test_interrupt_during_reads_raises_keyboard_interrupt(tmp_path, atoms, reads):
    path = tmp_path / "big.pdb"
    path.write_text(atom_lines(atoms))
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        timer = threading.Timer(0.05, _thread.interrupt_main)
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            for _ in range(reads):
                korvalin.read(path)
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)


# More than 1 MiB of text (read on a worker) and few atoms.
WORKER_ATOMS = 14_000


def test_dropped_structures_read_on_workers_leave_shared_payloads_alone(tmp_path):
    big = tmp_path / "big.pdb"
    big.write_text(atom_lines(WORKER_ATOMS))
    assert big.stat().st_size > 1024 * 1024
    small = tmp_path / "small.pdb"
    small.write_text(atom_lines(10))
    structures = [korvalin.read(big) for _ in range(20)]
    expected = structures[0].coordinates.copy()
    # A selection holds the payload itself, so dropping its structure frees nothing.
    selections = [s.select("name CA") for s in structures[:3]]
    views = [structures[3].coordinates, structures[4].b_factors]
    del structures
    for source in (small, big, big, small, big):
        assert korvalin.read(source).atom_count in (10, WORKER_ATOMS)
    for selection in selections:
        assert np.array_equal(selection.to_coordinates(), expected)
    assert np.array_equal(views[0], expected)
    assert views[1].shape == (WORKER_ATOMS,) and np.all(views[1] == 10.0)


def test_small_structures_let_go_leave_shared_payloads_alone(tmp_path):
    # A small structure let go is freed at its thread's next call that
    # releases the lock, or when the thread ends; what shares its payload
    # keeps it.
    path = tmp_path / "small.pdb"
    path.write_text(atom_lines(40))
    expected = korvalin.read(path).coordinates.copy()
    shared = []

    def reads_and_drops():
        structures = [korvalin.read(path) for _ in range(10)]  # more than a thread keeps
        shared.extend([structures[0].coordinates, structures[1].select("name CA"), structures[2]])
        del structures  # the thread ends with some kept

    def only_drops(structure):
        del structure  # a thread that never releases the lock

    worker = threading.Thread(target=reads_and_drops)
    worker.start()
    worker.join()
    dropper = threading.Thread(target=only_drops, args=(shared.pop(),))
    dropper.start()
    dropper.join()
    for _ in range(6):
        assert korvalin.read(path).atom_count == 40
    view, selection = shared
    assert np.array_equal(view, expected)
    assert np.array_equal(selection.to_coordinates(), expected)
    # What the main thread keeps at exit is freed after the interpreter has ended.
    code = ("import korvalin, sys; s = korvalin.read(sys.argv[1]); c = s.coordinates; del s; "
            "t = korvalin.read(sys.argv[1]); assert (c == t.coordinates).all(); del t")
    done = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_reads_after_its_parent_dropped_a_structure(tmp_path):
    big = tmp_path / "big.pdb"
    big.write_text(atom_lines(WORKER_ATOMS))
    korvalin.read(big)  # read on a worker and dropped at once

    def child():
        # One worker: the threads of the process-wide pool stay with the parent.
        one = korvalin.ExecutionContext(workers=1)
        return 0 if [korvalin.read(big, context=one).atom_count for _ in range(3)] == [WORKER_ATOMS] * 3 else 1

    assert forked_exit_code(child) == 0
    assert korvalin.read(big).atom_count == WORKER_ATOMS


@pytest.mark.parametrize("atoms", [10, WORKER_ATOMS, 20_000])
def test_every_source_of_one_file_reads_alike(tmp_path, atoms):
    # Small inputs are read on the caller, large ones on a worker; a gzip file
    # small on disk may decode to a large input.
    text = atom_lines(atoms).encode()
    plain = tmp_path / "plain.pdb"
    plain.write_bytes(text)
    packed = tmp_path / "packed.pdb.gz"
    packed.write_bytes(gzip.compress(text))
    expected = korvalin.read(plain)
    assert expected.atom_count == atoms
    for source in (str(plain), packed, text, bytearray(text), gzip.compress(text)):
        s, findings = korvalin.read_with_diagnostics(source)
        assert s.atom_count == atoms
        assert np.array_equal(s.coordinates, expected.coordinates)
        assert np.array_equal(s.b_factors, expected.b_factors)
    with pytest.raises(errors.KorvalinIOError):
        korvalin.read(tmp_path / "absent.pdb")


def test_reads_from_several_threads_at_once(tmp_path):
    # Small reads run on their callers, large ones on workers of their own.
    sources = {}
    for atoms in (10, WORKER_ATOMS):
        sources[atoms] = tmp_path / f"atoms{atoms}.pdb"
        sources[atoms].write_text(atom_lines(atoms))
    expected = {atoms: korvalin.read(path).coordinates.copy() for atoms, path in sources.items()}
    failures = []

    def reads(order):
        try:
            for _ in range(5):
                for atoms in order:
                    if not np.array_equal(korvalin.read(sources[atoms]).coordinates, expected[atoms]):
                        failures.append(atoms)
        except BaseException as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    threads = [threading.Thread(target=reads, args=(order,))
               for order in [(10, WORKER_ATOMS), (WORKER_ATOMS, 10)] * 3]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_small_reads_on_a_thread_with_a_small_stack(tmp_path):
    # Too small a stack for a read: such a thread's small reads go to a worker too.
    path = tmp_path / "small.pdb"
    path.write_text(atom_lines(12))
    expected = korvalin.read(path).coordinates.copy()

    def reads():
        outcome = [np.array_equal(korvalin.read(source).coordinates, expected)
                   for source in (path, str(path), path.read_bytes())]
        with pytest.raises(errors.KorvalinIOError):
            korvalin.read(path.with_name("absent.pdb"))
        return outcome + [True]

    assert on_small_stack(reads) == [True] * 4


def test_findings_error():
    e = korvalin._testing.findings_error([])
    assert type(e) is errors.KorvalinError and str(e) == "no findings"
    e = korvalin._testing.findings_error([(7101, False, "no such file", None, [], None), (2001, False, None, None, [], None),
                                          (2001, False, None, None, [], None)])
    assert isinstance(e, errors.KorvalinIOError)
    assert printed.message(e) == "error[KORVALIN-E7101]: no such file (and 2 more)"


# --- files as their writers meant them --------------------------------------------------

NO_PERCEPTION = ReadOptions(perceive=False)


# The bond table the default read of adk_open.pdb gave when bonds were
# perceived during the read: its length and a digest of its columns.
ADK_OPEN_BONDS = (3367, "2735cd590950c7d2ac28673a33f36595f2185fe19d6df0f459bb846a0fb26f26")


def bond_digest(s):
    import pyarrow as pa

    table = pa.table(s.bonds)
    digest = hashlib.sha256()
    for name in table.schema.names:
        digest.update(repr(table.column(name).to_pylist()).encode())
    return s.bond_count, digest.hexdigest()


def adk_open():
    path = mda_file("adk_open.pdb")
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    return path


@pytest.mark.parametrize("workers", [1, None])
def test_default_read_bonds_are_those_perceived_before(workers):
    context = korvalin.ExecutionContext(workers=workers) if workers else None
    s = korvalin.read(adk_open(), context=context)
    assert bond_digest(s) == ADK_OPEN_BONDS


def test_first_bond_access_from_several_threads_gives_one_table():
    s = korvalin.read(adk_open())
    start = threading.Barrier(6)
    seen = []

    def first_access(index):
        start.wait()
        seen.append(bond_digest(s) if index % 2 else (len(s.bonds), bond_digest(s)[1]))

    threads = [threading.Thread(target=first_access, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [ADK_OPEN_BONDS] * 6


# The secondary structure the default read gave when it was assigned during
# the read: the residues, a digest of every view of it (the structure's lists
# and bytes, each residue's), and a digest of analysis.dssp on the structure.
# adk_open.pdb has no HELIX or SHEET records; 1a28.pdb.gz has, and keeps them.
READ_SECONDARY = {
    "adk_open.pdb": (
        214,
        "15904cd689b78a410c6ebe9ed33865cbd114ca792b1aa8cb538c52d246649a79",
        "cb130677b587ae723e2f4b17575065643ed4821dc21fcce761aa02729a147b06",
    ),
    "1a28.pdb.gz": (
        682,
        "777890ba5c5ea94827f0367e6d16d30a8427cf5b6251713e8036f98141d89772",
        "c9efeb78f03ce9f0368a47c6396d44b4de917a4a79f941a1bfa97eb42b6c82e7",
    ),
}


def secondary_digest(s):
    digest = hashlib.sha256()
    digest.update(s._korvalin_secondary_structure())
    digest.update(s._korvalin_secondary_source())
    digest.update(repr([str(x) for x in s.secondary_structure]).encode())
    digest.update(repr([str(x) for x in s.secondary_source]).encode())
    residues = [(str(r.secondary_structure), str(r.secondary_source)) for r in s.residues]
    digest.update(repr(residues).encode())
    return len(s.secondary_source), digest.hexdigest()


def dssp_digest(s):
    return hashlib.sha256(repr(korvalin.analysis.dssp(s).to_dict()).encode()).hexdigest()


@pytest.mark.parametrize("name", sorted(READ_SECONDARY))
@pytest.mark.parametrize("workers", [1, None])
def test_default_read_secondary_structure_is_that_assigned_before(name, workers):
    context = korvalin.ExecutionContext(workers=workers) if workers else None
    s = korvalin.read(real_file(name), context=context)
    residues, views, dssp = READ_SECONDARY[name]
    # analysis.dssp first on one copy, the views first on the other.
    assert dssp_digest(s) == dssp
    assert secondary_digest(s) == (residues, views)
    again = korvalin.read(real_file(name), context=context)
    assert secondary_digest(again) == (residues, views)
    assert dssp_digest(again) == dssp


def test_first_secondary_access_from_several_threads_gives_one_assignment():
    name = "1a28.pdb.gz"
    s = korvalin.read(real_file(name))
    residues, views, dssp = READ_SECONDARY[name]
    start = threading.Barrier(6)
    seen = []

    def first_access(index):
        start.wait()
        if index % 3 == 0:
            seen.append((secondary_digest(s), dssp_digest(s)))
        elif index % 3 == 1:
            s.residues[5].secondary_source  # a residue's view first
            seen.append((secondary_digest(s), dssp_digest(s)))
        else:
            first = dssp_digest(s)
            seen.append((secondary_digest(s), first))

    threads = [threading.Thread(target=first_access, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [((residues, views), dssp)] * 6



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
            ("KORVALIN-W1202", "warning", "the previous model")] * 2
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(path, options=ReadOptions(mode="strict"))
    assert info.value.code == "KORVALIN-E1202"
    assert str(info.value).startswith("error[KORVALIN-E1202]: MODEL serial is absent or outside the supported range")


def test_pqr_lines_as_pdb2pqr_writes_them():
    s = korvalin.read(DATA / "pdb" / "pdb2pqr.pqr")
    assert [(r.name, r.auth_number, r.is_hetero) for r in s.residues] == [("MET", 1, False), ("GLY", 14, False),
                                                                            ("TIP", 585, True)]
    assert [a.name for a in s.atoms] == ["N", "CA", "C", "O", "OH2", "H1"]
    assert [a.serial for a in s.atoms] == [1, 2, 3, 4, 5365, 5366]
    assert np.allclose(s.coordinates[4], [14.634, 25.092, 17.889])
    assert list(s.annotations["charge"].values) == [-0.3, 0.21, 0.51, -0.51, -0.834, 0.417]
    assert list(s.annotations["radius"].values) == [1.85, 2.275, 2.0, 1.7, 1.7682, 0.2245]


def test_the_two_pqr_lines_users_meet():
    # A line cut short is refused, or left out alone under recover; a line
    # ending in an element symbol gives its charge, radius and element.
    short = b"HETATM 1235  O   HOH  1055       7.838  42.380  2\n"
    trailing = b"ATOM 1 O1G gtp 1 -5.019 -2.528 14.700 -0.9526 1.5000 O\n"
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(trailing + short, format="pqr")
    assert str(info.value).startswith(
        "error[KORVALIN-E1202]: PQR charge or radius could not be read; the line is left out")
    s = korvalin.read(trailing + short + trailing.replace(b" 1 -5.019", b" 2 -4.019"), format="pqr",
                      options=ReadOptions(mode="recover"))
    assert [(a.name, a.residue.name, a.residue.auth_number, a.element) for a in s.atoms] == [
        ("O1G", "gtp", 1, "O"), ("O1G", "gtp", 2, "O")]
    assert list(s.annotations["charge"].values) == [-0.9526, -0.9526]
    assert list(s.annotations["radius"].values) == [1.5, 1.5]


def test_an_ambiguous_residue_boundary_names_the_option_that_reads_it():
    text = "\n".join([
        "data_X", "loop_", *[f"_atom_site.{item}" for item in (
            "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_entity_id",
            "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "auth_seq_id", "auth_asym_id")],
        "HETATM 1 O O HOH B 2 . 0 0 0 5 A", "HETATM 2 O O HOH B 2 . 3 0 0 5 A", ""]).encode()
    with pytest.raises(errors.ConsistencyError) as info:
        korvalin.read(text, format="mmcif")
    assert info.value.code == "KORVALIN-E3015"
    assert 'ReadOptions(ambiguous_residue_boundary="infer-from-file-order")' in info.value.remedy
    # The traceback shows the remedy as the closing help line.
    shown = "".join(traceback.format_exception_only(info.value)).rstrip("\n").split("\n")
    assert shown[-1] == "  = help: " + info.value.remedy and shown[0].endswith(info.value.message.split("\n")[0])
    options = ReadOptions(ambiguous_residue_boundary="infer-from-file-order")
    assert korvalin.read(text, format="mmcif", options=options).residue_count == 2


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
# --- one entry as PDB and as mmCIF ---------------------------------------------


def tiny_entry_atoms():
    """A GLY-ALA-GLY chain of ideal geometry, a zinc, a three-atom NAG and two
    waters, all of author chain A: (record, name, residue, number, label,
    entity, xyz, element) tuples."""
    g, r = korvalin.geometry, math.radians
    n, ca, c = [0.0, 0.0, 0.0], [1.458, 0.0, 0.0], [2.009, 1.42, 0.0]
    atoms = []
    for k, residue in enumerate(("GLY", "ALA", "GLY")):
        next_n = g.place_atom(n, ca, c, 1.329, r(116.2), r(-45.0))
        o = g.place_atom(n, ca, c, 1.231, r(120.5), r(135.0))
        named = [("N", n), ("CA", ca), ("C", c), ("O", o)]
        if residue == "ALA":
            named.append(("CB", g.place_atom(c, n, ca, 1.53, r(110.5), r(-122.5))))
        if k == 2:
            named.append(("OXT", g.place_atom(n, ca, c, 1.25, r(117.0), r(-45.0))))
        atoms += [("ATOM", name, residue, k + 1, "A", 1, tuple(xyz), name[0]) for name, xyz in named]
        next_ca = g.place_atom(ca, c, next_n, 1.458, r(121.7), r(180.0))
        next_c = g.place_atom(c, next_n, next_ca, 1.525, r(111.2), r(-60.0))
        n, ca, c = next_n, next_ca, next_c
    atoms.append(("HETATM", "ZN", "ZN", 101, "B", 2, (8.0, 6.0, 0.0), "ZN"))
    for name, xyz in (("C1", (12.0, 0.0, 4.0)), ("C2", (13.5, 0.0, 4.0)), ("O5", (11.3, 1.2, 4.0))):
        atoms.append(("HETATM", name, "NAG", 102, "C", 3, xyz, name[0]))
    atoms.append(("HETATM", "O", "HOH", 201, "D", 4, (0.0, 9.0, 3.0), "O"))
    atoms.append(("HETATM", "O", "HOH", 202, "D", 4, (3.0, 9.0, 3.0), "O"))
    return atoms


def tiny_entry_pdb():
    atoms = tiny_entry_atoms()
    lines = ["REMARK 350 BIOMOLECULE: 1", "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A"]
    for row, shift in enumerate((0.0, 0.0, 0.0)):
        lines.append(f"REMARK 350   BIOMT{row + 1}   1" + "".join(f"{float(row == j):10.6f}" for j in range(3))
                     + f"{shift:15.5f}")
    for row, shift in enumerate((30.0, 0.0, 0.0)):
        lines.append(f"REMARK 350   BIOMT{row + 1}   2" + "".join(f"{float(row == j):10.6f}" for j in range(3))
                     + f"{shift:15.5f}")
    for serial, vector, given in ((1, (0.0, 0.0, 0.0), "1"), (2, (0.0, 40.0, 0.0), " ")):
        for row in range(3):
            lines.append(f"MTRIX{row + 1} {serial:3d}" + "".join(f"{float(row == j):10.6f}" for j in range(3))
                         + f"     {vector[row]:10.5f}    {given}")
    for i, (record, name, residue, number, _, _, xyz, element) in enumerate(tiny_entry_atoms()):
        lines.append(atom_line(i + 1, name, residue, "A", number, xyz, element, record=record))
        if i + 1 < len(atoms) and record == "ATOM" and atoms[i + 1][0] == "HETATM":
            lines.append("TER")
    return pdb(lines)


def tiny_entry_cif():
    rows = []
    for i, (record, name, residue, number, label, entity, (x, y, z), element) in enumerate(tiny_entry_atoms()):
        seq = number if entity == 1 else "."
        rows.append(f"{record} {i + 1} {element} {name} {residue} {label} {entity} {seq} {x:.3f} {y:.3f} {z:.3f} "
                    f"1.00 10.00 {number} {residue} A {name} 1")
    identity = "1 0 0 0 1 0 0 0 1"
    return "\n".join([
        "data_TINY", "_entry.id TINY",
        "loop_", "_entity.id", "_entity.type",
        "1 polymer", "2 non-polymer", "3 non-polymer", "4 water",
        "loop_", "_atom_site.group_PDB", "_atom_site.id", "_atom_site.type_symbol", "_atom_site.label_atom_id",
        "_atom_site.label_comp_id", "_atom_site.label_asym_id", "_atom_site.label_entity_id",
        "_atom_site.label_seq_id", "_atom_site.Cartn_x", "_atom_site.Cartn_y", "_atom_site.Cartn_z",
        "_atom_site.occupancy", "_atom_site.B_iso_or_equiv", "_atom_site.auth_seq_id", "_atom_site.auth_comp_id",
        "_atom_site.auth_asym_id", "_atom_site.auth_atom_id", "_atom_site.pdbx_PDB_model_num",
        *rows,
        "_pdbx_struct_assembly.id 1",
        "_pdbx_struct_assembly_gen.assembly_id 1",
        "_pdbx_struct_assembly_gen.oper_expression '1,2'",
        "_pdbx_struct_assembly_gen.asym_id_list A,B,C,D",
        "loop_", "_pdbx_struct_oper_list.id", "_pdbx_struct_oper_list.type",
        *[f"_pdbx_struct_oper_list.matrix[{i}][{j}]" for i in (1, 2, 3) for j in (1, 2, 3)],
        *[f"_pdbx_struct_oper_list.vector[{i}]" for i in (1, 2, 3)],
        f"1 'identity operation' {identity} 0 0 0",
        f"2 'crystal symmetry operation' {identity} 30 0 0",
        "loop_", "_struct_ncs_oper.id", "_struct_ncs_oper.code",
        *[f"_struct_ncs_oper.matrix[{i}][{j}]" for i in (1, 2, 3) for j in (1, 2, 3)],
        *[f"_struct_ncs_oper.vector[{i}]" for i in (1, 2, 3)],
        f"1 given {identity} 0 0 0",
        f"2 generate {identity} 0 40 0",
        "",
    ]).encode()


def test_a_pdb_entry_reads_as_its_mmcif_does():
    from_pdb = korvalin.read(tiny_entry_pdb(), format="pdb")
    from_cif = korvalin.read(tiny_entry_cif(), format="mmcif")
    for s in (from_pdb, from_cif):
        assert [(c.label, c.auth_label, len(c.residues)) for c in s.chains] == [
            ("A", "A", 3), ("B", "A", 1), ("C", "A", 1), ("D", "A", 2)]
        assert [e.kind for e in s.entities] == ["polymer", "non_polymer", "non_polymer", "water"]
    n = from_pdb.atom_count
    # The assembly and the NCS expansion hold the ligands and waters too.
    for s in (from_pdb, from_cif):
        assert korvalin.crystal.assembly_structure(s, "1").atom_count == 2 * n
        assert korvalin.crystal.ncs_structure(s).atom_count == 2 * n
    expected = {"water": 2, "ion": 1, "ligand": 4, "protein": 14, "backbone": 12, "sidechain": 1}
    for query, count in expected.items():
        picked = [list(s.select(query).indices) for s in (from_pdb, from_cif)]
        assert picked[0] == picked[1] and len(picked[0]) == count, query
    # Backbone torsions and cis peptides on the structures as read.
    tables = [korvalin.geometry.backbone_torsions(s) for s in (from_pdb, from_cif)]
    for name in ("residue", "phi", "psi", "omega"):
        np.testing.assert_allclose(np.asarray(tables[0][name]), np.asarray(tables[1][name]), atol=1e-3)
    assert np.asarray(tables[0]["phi"])[1:] == pytest.approx([-60.0, -60.0], abs=0.5)
    for s in (from_pdb, from_cif):
        assert korvalin.validation.cis_peptides(s, threshold_degrees=30.0).status == "complete"


def test_a_residue_has_one_number_from_the_pdb_and_the_mmcif_file():
    # A tag of four residues (numbered -2 to 1 by the author) is not modelled;
    # the first observed residue is author number 2, the fifth of the
    # sequence, with a gap after it.
    seqres = "SEQRES   1 A    8  MET HIS HIS HIS GLY SER ALA LYS"
    observed = [("GLY", 2, 5), ("ALA", 4, 7), ("LYS", 5, 8)]
    lines = [seqres] + [atom_line(k + 1, "CA", name, "A", author, (3.8 * k, 0.0, 0.0), "C")
                        for k, (name, author, _) in enumerate(observed)]
    lines.append(atom_line(4, "O", "HOH", "A", 101, (0.0, 9.0, 0.0), "O", record="HETATM"))
    from_pdb = korvalin.read(pdb(lines), format="pdb")
    rows = [f"ATOM {k + 1} C CA {name} A 1 {label} {3.8 * k:.3f} 0.000 0.000 {author} A"
            for k, (name, author, label) in enumerate(observed)]
    from_cif = korvalin.read("\n".join([
        "data_X", "loop_", "_entity.id", "_entity.type", "1 polymer", "2 water",
        "loop_", "_entity_poly_seq.entity_id", "_entity_poly_seq.num", "_entity_poly_seq.mon_id",
        *[f"1 {k + 1} {name}" for k, name in enumerate(seqres.split()[4:])],
        "loop_", *[f"_atom_site.{item}" for item in (
            "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_entity_id",
            "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "auth_seq_id", "auth_asym_id")],
        *rows, "HETATM 4 O O HOH B 2 . 0.000 9.000 0.000 101 A", ""]).encode(), format="mmcif")
    for s in (from_pdb, from_cif):
        assert [(r.name, r.number, r.auth_number) for r in s.residues] == [
            ("GLY", 5, 2), ("ALA", 7, 4), ("LYS", 8, 5), ("HOH", None, 101)]
    assert list(from_pdb.select("resid 4").indices) == list(from_cif.select("resid 4").indices) == [1]


def test_simulation_water_and_ions_as_written_by_md_programs():
    lines = [atom_line(1, "CA", "ALA", " ", 1, (0.0, 0.0, 0.0), "C")]
    serial = 2
    # TIP3 as CHARMM writes it, in columns 18-21.
    for k, (residue, chain) in enumerate((("SOL", " "), ("WAT", " "), ("TIP3", ""), ("HOH", " "))):
        for name, dx in (("OW", 0.0), ("HW1", 0.8), ("HW2", -0.8)):
            lines.append(atom_line(serial, name, residue, chain, k + 2, (10.0 * k + dx, 5.0, 0.0), name[0]))
            serial += 1
    for k, (residue, element) in enumerate((("NA+", "NA"), ("CL-", "CL"), ("SOD", "NA"), ("MG", "MG"))):
        lines.append(atom_line(serial, element, residue, " ", k + 10, (10.0 * k, -5.0, 0.0), element))
        serial += 1
    s = korvalin.read(pdb(lines), format="pdb")
    assert len(s.select("water")) == 12 and len(s.select("not protein and not water and not ion")) == 0
    assert list(s.select("ion").indices) == list(range(13, 17))
    assert [r.name for r in s.residues if r.name.startswith("TIP")] == ["TIP3"]
    assert len(s.select("resname TIP3")) == 3


@pytest.mark.parametrize("name, residue", [("analysis/1k5i_c36.pdb.gz", "TIP3"),
                                           ("gromos11/gromos11_traj_vac.pdb.gz", "LYSH")])
def test_four_character_residue_names_of_real_files(name, residue):
    path = real_file(name)
    text = gzip.decompress(path.read_bytes()).decode()
    first_model = text.split("ENDMDL")[0].splitlines()
    written = sum(line.startswith(("ATOM", "HETATM")) and line[17:21] == residue for line in first_model)
    s = korvalin.read(path)
    assert written > 0 and len(s.select(f"resname {residue}")) == written
    kind = "water" if residue == "TIP3" else "protein"
    assert set(s.select(f"resname {residue}").indices) <= set(s.select(kind).indices)


def real_file(name):
    path = mda_file(name)
    if path is None:
        pytest.skip(f"{name} is not in the MDAnalysisTests data")
    return path


def test_real_pdb_and_mmcif_entry_agree():
    from_pdb, from_cif = (korvalin.read(real_file("mmcif/3PWP" + ext)) for ext in (".pdb.gz", ".cif.gz"))
    chains = [[(c.label, c.auth_label, c.entity, c.polymer_kind) for c in s.chains] for s in (from_pdb, from_cif)]
    assert chains[0] == chains[1]
    entities = [[(e.id, e.kind, [str(m) for m in e.sequence]) for e in s.entities] for s in (from_pdb, from_cif)]
    assert entities[0] == entities[1]
    for s in (from_pdb, from_cif):
        assert korvalin.crystal.assembly_structure(s, "1").atom_count == 6757
    for query in ("water", "ion", "ligand", "backbone", "sidechain", "nucleicbackbone"):
        assert list(from_pdb.select(query).indices) == list(from_cif.select(query).indices), query
    assert (len(from_pdb.select("water")), len(from_pdb.select("ligand"))) == (66, 47)
    # Residues in two alternate conformations are measured in the first.
    tables = [korvalin.geometry.backbone_torsions(s) for s in (from_pdb, from_cif)]
    for name in ("residue", "phi", "psi", "omega"):
        np.testing.assert_allclose(np.asarray(tables[0][name]), np.asarray(tables[1][name]), atol=1e-3)
    cis = [korvalin.validation.cis_peptides(s, threshold_degrees=30.0) for s in (from_pdb, from_cif)]
    assert cis[0].status == cis[1].status == "ambiguous"  # determinate, over alternate conformations


def test_mtrix_expansion_of_a_real_entry_copies_ligands_and_waters(tmp_path):
    text = gzip.decompress(real_file("1a28.pdb.gz").read_bytes()).decode()
    # Column 60 blank: the operator is to be applied, not already applied.
    lines = [line[:59] + " " + line[60:] if line.startswith("MTRIX") else line for line in text.splitlines()]
    s = korvalin.read("\n".join(lines).encode(), format="pdb")
    assert s.atom_count == 4262
    expanded = korvalin.crystal.ncs_structure(s)
    assert expanded.atom_count == 2 * 4262
    assert len(expanded.select("water")) == 2 * len(s.select("water"))
    assert len(expanded.select("ligand")) == 2 * len(s.select("ligand")) == 4 * 23


def test_reference_rows_without_alignment_positions_cost_only_themselves():
    # As some writers leave seq_align_beg and seq_align_end unknown.
    text = CIF.read_text() + (
        "loop_\n_struct_ref_seq.align_id\n_struct_ref_seq.ref_id\n_struct_ref_seq.seq_align_beg\n"
        "_struct_ref_seq.seq_align_end\n_struct_ref_seq.db_align_beg\n_struct_ref_seq.db_align_end\n"
        "1 1 ? ? 1 99\n")
    s, findings = korvalin.read_with_diagnostics(text.encode(), format="mmcif")
    assert s.atom_count > 0
    assert [(f.code, f.severity, f.context) for f in findings if f.code == "KORVALIN-E2001"] == [
        ("KORVALIN-E2001", "warning", {"category": "struct_ref_seq", "row": "0"})]
    with pytest.raises(errors.KorvalinError) as info:
        korvalin.read(text.encode(), format="mmcif", options=ReadOptions(mode="strict"))
    assert info.value.code == "KORVALIN-E2001"


def test_an_atom_site_without_whole_rows_names_its_own_remedy():
    # Items given once each, outside a loop_, and no coordinates: nothing is repeated.
    text = b"data_x\n_atom_site.id 1\n_atom_site.type_symbol C\n"
    with pytest.raises(errors.KorvalinError) as info:
        korvalin.read(text, format="mmcif")
    assert info.value.code == "KORVALIN-E1104"
    assert info.value.findings[0].message == "atom_site does not contain complete coordinate rows"
    assert "repeated item" not in info.value.remedy and "one loop_" in info.value.remedy
