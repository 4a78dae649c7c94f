"""Bytes that no text holds, and text damaged at its end.

A NUL byte is refused by every text reader at its line and column, as
invalid UTF-8 is; a text field never closed is the parse error at its line
however long it is, on every road; a line of many megabytes is read.
"""

import tarfile

import pytest

import korvalin
from korvalin import chemistry, errors, formats, open_structure_batches

ATOM = "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\n"
CIF = ("data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
       "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n"
       "_atom_site.Cartn_y\n_atom_site.Cartn_z\nATOM 1 C CB ALA A 1 1.0 2.0 3.0\n")
SDF = ("water\n  made by hand\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n"
       "    0.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\nM  END\n$$$$\n")
PDBML = ('<?xml version="1.0"?>\n<PDBx:datablock datablockName="x" xmlns:PDBx="http://pdbml.pdb.org/schema/pdbx-v50.xsd">'
         "\n<PDBx:entryCategory><PDBx:entry id=\"X\"/></PDBx:entryCategory>\n</PDBx:datablock>\n")


def _refused_nul(error, line, column):
    assert error.code == "KORVALIN-E1201"
    assert "input holds a NUL byte, which no text does" in str(error)
    assert "a NUL byte stands where a character should" in str(error)
    if line is not None:
        assert str(error).splitlines()[1].endswith(f"{line}:{column}")


# (file name, its text holding a NUL byte, the NUL's line and column)
NUL_CASES = [
    ("atom.cif", CIF.replace("CB", "C\0B"), 13, 11),
    ("atom.pdb", ATOM.replace(" N   ", " N\0  "), 1, 15),
    ("water.sdf", SDF.replace(" O ", " O\0"), 5, 33),
    ("entry.xml", PDBML.replace('id="X"', 'id="X\0"'), None, None),
]


@pytest.mark.parametrize("name, text, line, column", NUL_CASES, ids=[c[0] for c in NUL_CASES])
def test_a_nul_byte_is_refused_where_it_stands(tmp_path, name, text, line, column):
    path = tmp_path / name
    path.write_bytes(text.encode())
    for source, keywords in ((path, {}), (text.encode(), {"format": name.rsplit(".", 1)[1]})):
        with pytest.raises(errors.ParseError) as info:
            korvalin.read(source, **keywords)
        if name.endswith(".xml"):
            # PDBML names the byte offset of the NUL, as for invalid UTF-8.
            assert info.value.code == "KORVALIN-E1102"
            assert info.value.findings[0].context["decoder"] == "PDBML input holds a NUL byte, which no text does"
            assert info.value.findings[0].context["offset"] == str(text.index("\0"))
        else:
            _refused_nul(info.value, line, column)
    if name.endswith(".sdf"):
        for read in (chemistry.read_sdf, chemistry.read_mol, lambda p: chemistry.read_mol(p.read_text())):
            with pytest.raises(errors.ParseError) as info:
                read(path)
            _refused_nul(info.value, line, column)
    if name.endswith((".cif", ".pdb")):
        # The batch readers refuse it too (a CIF value at its byte offset).
        with pytest.raises(errors.ParseError) as info:
            for _ in open_structure_batches(path):
                pass
        _refused_nul(info.value, None, None)
        if name.endswith(".cif"):
            assert info.value.findings[0].context["offset"] == str(text.index("\0"))
        # Nothing with a NUL is ever written back.
        with pytest.raises(errors.ParseError):
            formats.preserve_mmcif(path, tmp_path / "out.cif") if name.endswith(".cif") else korvalin.read(path)
        assert not (tmp_path / "out.cif").exists()


def test_a_tar_archive_under_a_text_name_is_named_as_one(tmp_path):
    # Such files are about (MDAnalysis ships one named .pdb.gz): its header
    # block of NUL-padded fields comes before the member's text.
    member = tmp_path / "inner.pdb"
    member.write_text(ATOM)
    archive = tmp_path / "entry.pdb"
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        tar.add(member, arcname="inner.pdb")
    with pytest.raises(errors.ParseError) as info:
        korvalin.read(archive)
    assert info.value.code == "KORVALIN-E1201"
    assert info.value.remedy == 'the file is a tar archive, not text: extract its member "inner.pdb" from it and read that'


def _unterminated(path, field_bytes, in_loop):
    # A text field opened at the end of the file and never closed: as the
    # last value of the atom_site loop, or as the value of an item after it.
    lines = ("y" * 79 + "\n") * (field_bytes // 80)
    head = CIF if in_loop else CIF + "#\n_note.text\n"
    path.write_text(head + ";" + lines)
    return head.count("\n") + 1


@pytest.mark.parametrize("in_loop", [True, False], ids=["in-the-atom-loop", "after-it"])
@pytest.mark.parametrize("field_bytes", [1000, 100 << 20], ids=["1-KB", "100-MB"])
def test_an_unterminated_text_field_is_a_parse_error_at_its_line_on_every_road(tmp_path, field_bytes, in_loop):
    path = tmp_path / "field.cif"
    line = _unterminated(path, field_bytes, in_loop)
    roads = {
        "read path": lambda: korvalin.read(path),
        "read bytes": lambda: korvalin.read(path.read_bytes(), format="cif"),
        "read one worker": lambda: korvalin.read(path, context=korvalin.ExecutionContext(workers=1,
                                                                                         memory_budget=64 << 20)),
        "batches": lambda: [len(b) for b in open_structure_batches(path)],
        "preserve_mmcif": lambda: formats.preserve_mmcif(path, tmp_path / "out.cif"),
    }
    for road, call in roads.items():
        with pytest.raises(errors.ParseError) as info:
            call()
        assert info.value.code == "KORVALIN-E1102", road
        assert f"{line}:1" in str(info.value), road
    assert not (tmp_path / "out.cif").exists()


@pytest.mark.parametrize("fill", [" ", "x"], ids=["blank", "letters"])
def test_a_line_of_64_mb_is_read_past(tmp_path, fill):
    # A line of 64 MB between two atoms (a tail blank- or junk-filled after
    # a crash), on one worker and with helpers, whose windows of the text
    # nearly all fall inside that line.
    path = tmp_path / "long.pdb"
    path.write_text(ATOM + "REMARK 999 " + fill * (64 << 20) + "\n" + ATOM.replace("   1  ", "   2  ", 1))
    for workers in (1, 4):
        s = korvalin.read(path, context=korvalin.ExecutionContext(workers=workers))
        assert s.atom_count == 2
        assert [a.serial for a in s.atoms] == [1, 2]
