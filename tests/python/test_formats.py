import gzip
import os
import importlib.util
import json
import pathlib
import subprocess
import sys

import numpy
import pytest

import korvalin
from korvalin import errors
from structure_text import ATOM_SITE, mda_file

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CIF = DATA / "cif" / "two_chains.cif"
PDB = DATA / "pdb" / "two_chains.pdb"

formats = korvalin._native.formats

AUTH_CIF = "data_NS\n#\n" + ATOM_SITE + """\
ATOM 1 N N  . GLY A 1 1 ? 1.0 0.5 -0.25 1.00 10.00 {first} X GLY N 1
ATOM 2 C CA . GLY A 1 1 ? 2.0 1.0 -0.50 1.00 10.00 {first} X GLY CA 1
ATOM 3 N N  . ALA A 1 2 ? 5.5 2.5 -1.25 1.00 10.00 11 X ALA N 1
#
"""


def auth_structure(first="10"):
    return korvalin.read(AUTH_CIF.format(first=first).encode(), name="ns.cif")


@pytest.fixture(scope="module")
def structure():
    return korvalin.read(str(PDB))


def atom_records(text):
    return [line for line in text.splitlines() if line.startswith(("ATOM", "HETATM"))]


# --- write: the format from the argument or the file name ----------------------


def test_write_chooses_format_and_compression_from_the_name(structure, tmp_path):
    formats.write(structure, tmp_path / "a.cif.gz")
    text = gzip.decompress((tmp_path / "a.cif.gz").read_bytes()).decode()
    assert text.startswith("data_") and "_atom_site." in text

    formats.write(structure, str(tmp_path / "b.PDB"))
    assert atom_records((tmp_path / "b.PDB").read_text()) == atom_records(formats.to_pdb(structure))

    formats.write(structure, tmp_path / "c.pdb.bz2")
    assert atom_records((tmp_path / "c.pdb.bz2").read_text()) == atom_records(formats.to_pdb(structure))

    formats.write(structure, tmp_path / "d.txt", format="pdb")
    assert atom_records((tmp_path / "d.txt").read_text()) == atom_records(formats.to_pdb(structure))


@pytest.mark.parametrize("name, format", [("plain", None), ("notes.txt", None), ("notes.txt", "AUTO"),
                                          ("notes.txt", "auto")])
def test_write_without_a_known_format_creates_nothing(structure, tmp_path, name, format):
    path = tmp_path / name
    with pytest.raises(errors.ParseError) as info:
        formats.write(structure, path, format=format)
    assert info.value.code == "KORVALIN-E1001"
    assert "format could not be determined" in str(info.value)
    assert info.value.findings[0].context["name"] == str(path)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", ["x.mol2", "x.xml"])
def test_write_of_a_format_without_writer_leaves_no_file(structure, tmp_path, name):
    with pytest.raises(errors.ParseError) as info:
        formats.write(structure, tmp_path / name)
    assert info.value.code == "KORVALIN-E1001"
    assert list(tmp_path.iterdir()) == []


def test_failed_write_over_an_existing_file_keeps_its_bytes(structure, tmp_path):
    path = tmp_path / "keep.mol2"
    path.write_bytes(b"precious\n")
    with pytest.raises(errors.ParseError):
        formats.write(structure, path)
    assert path.read_bytes() == b"precious\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.mol2"]


# Run in a child that mounts a 64 KiB file system of its own (a private mount
# namespace; needs the privilege to make one) and fills it but for the file
# already there; then each format is written over that file.
FULL_DISK = r"""
import ctypes, json, os, sys
import korvalin
from korvalin import errors, formats
from structure_text import backbone_chain, read_atoms

libc = ctypes.CDLL(None, use_errno=True)
root = sys.argv[1].encode()
if (libc.unshare(0x00020000) != 0 or libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) != 0
        or libc.mount(b"tmpfs", root, b"tmpfs", 0, b"size=64k") != 0):
    print(json.dumps({"skip": os.strerror(ctypes.get_errno())}))
    sys.exit(0)
# 12,800 atoms: every format's output is past the sink's 64 KiB buffer, so
# that the disk fills while the writer runs, not only when it finishes.
structure = read_atoms([a for c in "ABCD" for a in backbone_chain(["ALA", "GLY", "SER", "LEU"] * 200, chain=c)])
results = {}
for name in sys.argv[2:]:
    path = os.path.join(sys.argv[1], name)
    with open(path, "wb") as f:
        f.write(b"old")
    fill = os.open(os.path.join(sys.argv[1], "fill"), os.O_WRONLY | os.O_CREAT)
    for block in (65536, 4096, 512, 1):
        try:
            while True:
                os.write(fill, b"x" * block)
        except OSError:
            pass
    os.close(fill)
    try:
        formats.write(structure, path)
        results[name] = ["written"]
    except errors.KorvalinError as e:
        results[name] = [type(e).__name__, e.code, e.message]
    results[name].append(open(path, "rb").read().decode())
    results[name].append(sorted(os.listdir(sys.argv[1])))
    os.remove(os.path.join(sys.argv[1], "fill"))
    os.remove(path)
print(json.dumps(results))
"""

WRITTEN_FORMATS = ["out.cif", "out.pdb", "out.bcif", "out.sdf", "out.cif.gz", "out.bcif.zst"]


@pytest.mark.skipif(sys.platform != "linux", reason="needs Linux mount namespaces")
def test_every_writer_reports_a_full_disk_alike(tmp_path):
    here = pathlib.Path(__file__).resolve().parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(here), os.environ.get("PYTHONPATH")])))
    out = subprocess.run([sys.executable, "-c", FULL_DISK, str(tmp_path), *WRITTEN_FORMATS],
                         capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr
    results = json.loads(out.stdout)
    if "skip" in results:
        pytest.skip("cannot mount a small file system here: " + results["skip"])
    for name in WRITTEN_FORMATS:
        path = str(tmp_path / name)
        assert results[name] == [
            "KorvalinIOError", "KORVALIN-E7901",
            "error[KORVALIN-E7901]: output could not be written\n  = path: %s\n"
            "  = reason: No space left on device (os error 28)" % path,
            "old", ["fill", name]], name


def test_memory_limit_zero_fails_before_any_file(structure, tmp_path):
    with pytest.raises(errors.KorvalinIOError) as info:
        formats.write(structure, tmp_path / "x.cif", memory_limit=0)
    assert info.value.code == "KORVALIN-E7901"
    assert list(tmp_path.iterdir()) == []


def test_bad_format_word_is_a_policy_error(structure, tmp_path):
    with pytest.raises(errors.PolicyError) as info:
        formats.write(structure, tmp_path / "x.cif", format="cif2")
    assert info.value.code == "KORVALIN-E6104"
    assert str(info.value).startswith("invalid policy value for format: cif2 (expected auto, mmcif, pdbml")


@pytest.mark.parametrize("call, kwargs, word", [
    (lambda s, kw: formats.write(s, "/nonexistent/x.pdb", **kw), {"memory_limit": -1}, "memory_limit"),
    (lambda s, kw: formats.write(s, b"x.pdb", **kw), {}, "path"),
    (lambda s, kw: formats.to_pdb(s, **kw), {"chain_map": {"A": 1}}, "chain_map"),
    (lambda s, kw: formats.to_pdb(s, **kw), {"context": 4}, "context"),
    (lambda s, kw: formats.write(s, "/nonexistent/x.pdb", **kw), {"context": "all"}, "context"),
])
def test_argument_errors_name_the_argument(structure, call, kwargs, word):
    with pytest.raises((TypeError, OverflowError)) as info:
        call(structure, kwargs)
    assert word in str(info.value)


# --- PDB-family text on the context's workers -----------------------------------


@pytest.mark.parametrize("name, suffix", [("adk_oplsaa.pdb", ".pdb"), ("adk_open.pqr", ".pqr"),
                                          ("mmcif/multimodel_warning.cif.gz", ".pdb")])
def test_pdb_family_text_is_the_same_on_every_worker_count(name, suffix, tmp_path):
    source = mda_file(name)
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    structure = korvalin.read(str(source))
    one = korvalin.ExecutionContext(workers=1)
    text = formats.to_pdb(structure)
    assert text == formats.to_pdb(structure, context=one)
    assert text == formats.to_pdb(structure, context=korvalin.ExecutionContext(workers=3))
    # Serials run on without a gap across the stretches the workers take.
    serials = [int(line[6:11]) for line in text.splitlines()[:60000] if line.startswith(("ATOM", "HETATM", "TER"))]
    model_one = serials[: serials.index(1, 1)] if serials.count(1) > 1 else serials
    assert model_one == list(range(1, len(model_one) + 1))
    formats.write(structure, tmp_path / ("all" + suffix))
    formats.write(structure, tmp_path / ("one" + suffix), context=one)
    assert (tmp_path / ("all" + suffix)).read_bytes() == (tmp_path / ("one" + suffix)).read_bytes()


def test_pdb_writers_show_the_context_parameter():
    import inspect

    for fn in (formats.to_pdb, formats.write):
        parameter = inspect.signature(fn).parameters["context"]
        assert parameter.kind is inspect.Parameter.KEYWORD_ONLY and parameter.default is None


# --- PDB identifiers -------------------------------------------------------------


@pytest.mark.parametrize("fn", [
    lambda s: formats.to_pdb(s, namespace="Auth"),
    lambda s: formats.write(s, "/nonexistent/x.cif", namespace="Auth"),
])
def test_namespace_is_compared_exactly(structure, fn):
    with pytest.raises(ValueError) as info:
        fn(structure)
    assert type(info.value) is ValueError
    assert str(info.value) == "namespace must be 'auto', 'auth' or 'label', not \"Auth\""


def test_auto_namespace_writes_author_numbers_unless_one_residue_lacks_them():
    full = atom_records(formats.to_pdb(auth_structure()))
    assert [(line[21], line[22:26].strip()) for line in full] == [("X", "10"), ("X", "10"), ("X", "11")]
    assert atom_records(formats.to_pdb(auth_structure(), namespace="auth")) == full
    # The numbers are the labels'; every chain keeps its author name.
    partial = atom_records(formats.to_pdb(auth_structure(first="?")))
    assert [(line[21], line[22:26].strip()) for line in partial] == [("X", "1"), ("X", "1"), ("X", "2")]
    label = atom_records(formats.to_pdb(auth_structure(), namespace="label"))
    assert [(line[21], line[22:26].strip()) for line in label] == [("A", "1"), ("A", "1"), ("A", "2")]


def test_chain_map_renames_chains(structure):
    chains = {line[21] for line in atom_records(formats.to_pdb(structure, chain_map={"A": "Z", "Q": "R"}))}
    assert "Z" in chains and "A" not in chains and "B" in chains and "R" not in chains


# --- mmCIF ---------------------------------------------------------------------------


def test_to_mmcif_names_the_block(structure):
    assert formats.to_mmcif(structure, block_id="x").startswith("data_x\n")


def after_entry(text):
    """The canonical text from the first loop on: a file without entry id reads
    back with the block name as its entry id."""
    return text[text.index("loop_"):]


@pytest.mark.parametrize("transport", [False, True])
def test_to_bcif_reads_back_to_the_same_structure(structure, transport, tmp_path):
    data = formats.to_bcif(structure, transport=transport)
    assert isinstance(data, bytes) and data.startswith(b"\x83\xa7version")
    assert formats.to_bcif(structure, transport=transport) == data
    path = tmp_path / "x.bcif"
    path.write_bytes(data)
    back = korvalin.read(str(path))
    if transport:  # label_asym_id holds the transport labels
        assert back.atom_count == structure.atom_count
    else:
        assert after_entry(formats.to_mmcif(back)) == after_entry(formats.to_mmcif(structure))


def test_write_of_bcif_path_reads_back(structure, tmp_path):
    formats.write(structure, tmp_path / "x.bcif")
    assert (tmp_path / "x.bcif").read_bytes() == formats.to_bcif(structure)
    back = korvalin.read(str(tmp_path / "x.bcif"))
    assert after_entry(formats.to_mmcif(back)) == after_entry(formats.to_mmcif(structure))


def test_bcif_write_below_40_bytes_a_row_leaves_no_file(structure, tmp_path):
    rows = formats.to_mmcif(structure).count("\nATOM") + formats.to_mmcif(structure).count("\nHETATM")
    formats.write(structure, tmp_path / "ok.bcif", memory_limit=40 * rows)
    with pytest.raises(errors.KorvalinIOError) as info:
        formats.write(structure, tmp_path / "x.bcif", memory_limit=40 * rows - 1)
    assert info.value.code == "KORVALIN-E7901"
    assert info.value.findings[0].context["required"] == str(40 * rows)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["ok.bcif"]


def test_to_bcif_transport_copy_failure_is_raised():
    with pytest.raises(errors.ConsistencyError) as info:
        formats.to_bcif(korvalin._testing.source_fixture(), transport=True)
    assert info.value.code == "KORVALIN-E3001"


def test_preserve_mmcif_of_gzip_writes_plain_text(tmp_path):
    source = tmp_path / "in.cif.gz"
    source.write_bytes(gzip.compress(CIF.read_bytes()))
    destination = tmp_path / "out.cif.gz"
    formats.preserve_mmcif(source, destination)
    text = destination.read_text()
    assert text.startswith("data_TEST")
    assert korvalin.read(text.encode(), name="x.cif").atom_count == 6
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.cif.gz", "out.cif.gz"]


def test_preserve_mmcif_of_pdb_leaves_destination_untouched(tmp_path):
    destination = tmp_path / "out.cif"
    destination.write_bytes(b"old")
    with pytest.raises(errors.ParseError) as info:
        formats.preserve_mmcif(PDB, destination)
    assert info.value.code == "KORVALIN-E1001"
    assert destination.read_bytes() == b"old"


def test_preserve_mmcif_to_a_missing_directory(tmp_path):
    destination = tmp_path / "missing" / "out.cif"
    with pytest.raises(errors.KorvalinIOError) as info:
        formats.preserve_mmcif(CIF, destination)
    assert info.value.code == "KORVALIN-E7101"
    assert str(info.value).startswith(str(destination) + ": ")


BCIF = DATA / "bcif" / "small.bcif"


def biotite_components():
    """The components.bcif of the biotite wheel, found without importing biotite; None when absent."""
    spec = importlib.util.find_spec("biotite")
    if spec is None or not spec.submodule_search_locations:
        return None
    path = pathlib.Path(list(spec.submodule_search_locations)[0]) / "structure" / "info" / "components.bcif"
    return path if path.exists() else None


def test_preserve_mmcif_of_binarycif_writes_the_decoded_document(tmp_path):
    destination = tmp_path / "out.cif"
    formats.preserve_mmcif(BCIF, destination)
    text = destination.read_text()
    expected = json.loads((DATA / "bcif" / "small.json").read_text())
    assert text.startswith("data_" + expected["blocks"][0]["name"] + "\n")
    rows = {c["name"]: c["rows"] for c in expected["blocks"][0]["categories"]}
    # The copy reads back as the structure of the mmCIF file biotite encoded
    # (whose last atom has unknown coordinates, so it reads only in recovery).
    recover = korvalin.ReadOptions(mode="recover")
    original = korvalin.read(DATA / "cif" / "canonical_small.cif", options=recover)
    copy = korvalin.read(text.encode(), name="copy.cif", options=recover)
    assert copy.atom_count == original.atom_count == rows["atom_site"]
    assert numpy.array_equal(copy.coordinates, original.coordinates, equal_nan=True)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.cif"]


def test_preserve_mmcif_of_truncated_binarycif_leaves_destination_untouched(tmp_path):
    source = tmp_path / "in.bcif"
    source.write_bytes(BCIF.read_bytes()[:-40])
    destination = tmp_path / "out.cif"
    destination.write_bytes(b"old")
    with pytest.raises(errors.ParseError) as info:
        formats.preserve_mmcif(source, destination)
    assert info.value.code == "KORVALIN-E1401"
    assert str(info.value).startswith("error[KORVALIN-E1401]: IO error while reading data: ")
    assert destination.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.bcif", "out.cif"]


@pytest.mark.slow
def test_preserve_mmcif_of_the_components_dictionary_refuses_a_name_no_mmcif_form_keeps(tmp_path):
    components = biotite_components()
    if components is None:
        pytest.skip("biotite is not installed")
    destination = tmp_path / "components.cif"
    with pytest.raises(errors.ConversionError) as info:
        formats.preserve_mmcif(components, destination)
    assert info.value.code == "KORVALIN-E4105"
    assert info.value.findings[0].context["block"] == "components"
    assert info.value.findings[0].context["reason"].startswith("a text field cannot start with a line end")
    assert not destination.exists()


def test_pdb_chains_without_identifier_write_as_mmcif():
    # A blank chain column (common in simulation outputs) has no label to
    # write; the CIF family gives such chains the first free generated label.
    text = (
        "ATOM      1  N   GLY     1       1.000   2.000   3.000  1.00  0.00           N\n"
        "ATOM      2  CA  GLY     1       2.000   2.000   3.000  1.00  0.00           C\n"
        "TER\n"
        "HETATM    3  O   HOH     2       5.000   5.000   5.000  1.00  0.00           O\n"
        "END\n"
    )
    s = korvalin.read(text.encode(), name="blank.pdb")
    rows = [line.split() for line in formats.to_mmcif(s).splitlines() if line.startswith(("ATOM", "HETATM"))]
    label_asym = [row[6] for row in rows]
    assert len(rows) == 3 and all(label_asym) and "." not in label_asym and "?" not in label_asym


@pytest.mark.parametrize("name", ["1BD2.cif.gz", "1BD2_short.cif.gz", "1YJP.cif", "1YJP.cif.gz"])
def test_to_bcif_of_real_entries_reads_back(name, tmp_path):
    source = mda_file("mmcif/" + name)
    if source is None:
        pytest.skip("MDAnalysisTests data is not installed")
    structure = korvalin.read(str(source))
    path = tmp_path / "x.bcif"
    path.write_bytes(formats.to_bcif(structure))
    assert formats.to_mmcif(korvalin.read(str(path))) == formats.to_mmcif(structure)
