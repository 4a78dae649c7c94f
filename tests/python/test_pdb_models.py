"""Models of PDB files as simulation tools write them: frames closed by END,
a CRYST1 before each model, serials that shift from model to model, the
placeholder cell of zero lengths; and ragged models written back."""

import pathlib
import warnings

import numpy as np
import pytest

import korvalin
from structure_text import atom_line, mda_file

BACKBONE = [("N", "N"), ("CA", "C"), ("C", "C")]
DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


def frames_text(counts, *, separator="END", serial_step=0, cells=None, model_records=False):
    """Frames of GLY atoms (the first `count` of N, CA, C, then waters), one per count."""
    lines = []
    for f, count in enumerate(counts):
        if cells is not None:
            a = cells[f]
            lines.append(f"CRYST1{a:9.3f}{a:9.3f}{a:9.3f}  90.00  90.00  90.00 P 1           1")
        if model_records:
            lines.append("MODEL        1")
        for i in range(count):
            name, element = BACKBONE[i] if i < len(BACKBONE) else ("O", "O")
            resname, resseq = ("GLY", 1) if i < len(BACKBONE) else ("HOH", i)
            lines.append(atom_line(i + 1 + f * serial_step, name, resname, "A", resseq,
                                   (float(i), float(f), 0.0), element))
        lines.append(separator)
    return ("\n".join(lines) + "\n").encode()


def messages(findings):
    return [f.message for f in findings]


def trajectory_of(tmp_path, text):
    path = tmp_path / "frames.pdb"
    path.write_bytes(text)
    return korvalin.trajectory.read(str(path))


def test_frames_closed_by_end_are_models(tmp_path):
    structure, findings = korvalin.read_with_diagnostics(frames_text([3, 3, 3]), format="pdb")
    assert (structure.model_count, structure.atom_count, structure.chain_count) == (3, 3, 1)
    assert not structure.is_ragged_ensemble
    assert [m.number for m in structure.models] == [1, 2, 3]
    np.testing.assert_array_equal(structure.model_coordinates()[:, 0, 1], [0.0, 1.0, 2.0])
    assert messages(findings).count("atom records after END start a new model") == 1
    frames = trajectory_of(tmp_path, frames_text([3, 3, 3]))
    assert (frames.n_frames, frames.n_atoms) == (3, 3)


def test_frames_closed_by_end_that_differ_are_ragged_models():
    structure, findings = korvalin.read_with_diagnostics(frames_text([3, 4]), format="pdb")
    assert structure.is_ragged_ensemble
    assert [m.atom_count for m in structure.ragged_models] == [3, 4]
    assert [m.number for m in structure.models] == [1, 2]
    assert messages(findings).count("atom records after END start a new model") == 1


def test_a_final_end_and_end_inside_model_blocks_open_no_model():
    text = frames_text([3, 3], separator="ENDMDL\nEND", model_records=True).replace(b"MODEL        1\n", b"", 1)
    structure = korvalin.read(frames_text([3]), format="pdb")
    assert structure.model_count == 1
    structure, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert structure.model_count == 2
    assert [m.number for m in structure.models] == [1, 2]


def test_first_model_only_stops_at_the_first_end():
    structure = korvalin.read(frames_text([3, 3, 3]), format="pdb",
                              options=korvalin.ReadOptions(first_model_only=True))
    assert (structure.model_count, structure.atom_count) == (1, 3)


def test_shifted_serials_make_one_dense_ensemble(tmp_path):
    text = frames_text([3, 3, 3], separator="ENDMDL", serial_step=3, model_records=True)
    structure, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert not structure.is_ragged_ensemble
    assert (structure.model_count, structure.atom_count) == (3, 3)
    assert "atom serials differ between models of the same atoms; model 1's serials are kept" in messages(findings)
    frames = trajectory_of(tmp_path, text)
    assert (frames.n_frames, frames.n_atoms) == (3, 3)


def test_placeholder_cell_of_zero_lengths_is_no_cell():
    text = (b"CRYST1    0.000    0.000    0.000  90.00  90.00  90.00 P 1           1\n"
            + frames_text([3]))
    structure, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert structure.cell is None
    assert "CRYST1 gives no positive cell lengths; the structure has no cell" in messages(findings)


def test_each_ragged_model_keeps_its_own_cell():
    text = frames_text([3, 4, 5], separator="ENDMDL", cells=[10.0, 11.0, 12.0], model_records=True)
    structure = korvalin.read(text, format="pdb")
    assert structure.is_ragged_ensemble
    assert [round(m.cell.lengths[0], 3) for m in structure.ragged_models] == [10.0, 11.0, 12.0]
    assert round(structure.cell.lengths[0], 3) == 10.0


def cells_text(counts, placement):
    """Frames with cell edges 10, 11, ..., written where `placement` says."""
    cells = [10.0 + f for f in range(len(counts))]
    if placement == "after each ENDMDL":
        text = frames_text(counts, separator="ENDMDL", model_records=True).decode()
        blocks = text.split("ENDMDL\n")
        lines = [block + "ENDMDL\n" + f"CRYST1{a:9.3f}{a:9.3f}{a:9.3f}  90.00  90.00  90.00 P 1           1\n"
                 for block, a in zip(blocks, cells)]
        return "".join(lines).encode()
    model_records = placement == "before each MODEL"
    return frames_text(counts, separator="ENDMDL" if model_records else "END", cells=cells,
                       model_records=model_records)


PLACEMENTS = ["before each MODEL", "after each ENDMDL", "before each END frame"]


def edges(cells):
    return [None if c is None else round(float(c.lengths[0]), 3) for c in cells]


@pytest.mark.parametrize("placement", PLACEMENTS)
@pytest.mark.parametrize("counts", [[3, 3, 3], [3, 4, 5]], ids=["dense", "ragged"])
def test_each_model_keeps_the_cell_written_for_it(tmp_path, placement, counts):
    text = cells_text(counts, placement)
    structure, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert structure.is_ragged_ensemble == (counts[0] != counts[1])
    assert edges(m.cell for m in structure.models) == [10.0, 11.0, 12.0]
    assert round(structure.cell.lengths[0], 3) == 10.0
    assert not any("CRYST1" in m for m in messages(findings))
    if not structure.is_ragged_ensemble:
        frames = trajectory_of(tmp_path, text)
        np.testing.assert_allclose(frames.cells[:, 0], [10.0, 11.0, 12.0])


@pytest.mark.parametrize("counts", [[3, 3, 3], [3, 4, 5]], ids=["dense", "ragged"])
def test_cells_of_models_are_written_with_them(tmp_path, counts):
    structure = korvalin.read(cells_text(counts, "before each MODEL"), format="pdb")
    text = korvalin.formats.to_pdb(structure)
    # Each model's CRYST1 before its MODEL record; none of them before the first.
    records = [line[:6].strip() for line in text.splitlines() if line.startswith(("CRYST1", "MODEL", "SCALE"))]
    assert records == ["CRYST1", "MODEL"] * 3
    back = korvalin.read(text.encode(), format="pdb")
    assert edges(m.cell for m in back.models) == [10.0, 11.0, 12.0]
    # The CIF family keeps one cell, and says so.
    for suffix in ("cif", "bcif"):
        out = tmp_path / ("cells." + suffix)
        with pytest.warns(korvalin.errors.WriteWarning, match="the cells of 2 of 3 models differ") as caught:
            korvalin.formats.write(structure, str(out))
        assert {w.message.code for w in caught} == {"KORVALIN-W4101"} and len(caught) == 2  # and the kept headers
        assert edges(m.cell for m in korvalin.read(str(out)).models) == [10.0, 10.0, 10.0]


def test_one_cell_for_every_model_is_written_once():
    text = frames_text([3, 3], separator="ENDMDL", cells=[10.0, 10.0], model_records=True)
    written = korvalin.formats.to_pdb(korvalin.read(text, format="pdb"))
    assert [line[:6] for line in written.splitlines()].count("CRYST1") == 1
    assert written.index("CRYST1") < written.index("MODEL")


def test_a_cryst1_after_the_atoms_of_one_model_is_reported():
    text = frames_text([3], cells=[10.0]) + b"CRYST1   20.000   20.000   20.000  90.00  90.00  90.00 P 1\n"
    structure, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert round(structure.cell.lengths[0], 3) == 10.0
    assert "a CRYST1 after the atoms differs from the cell before them; the first cell is kept" in messages(findings)


def test_a_simulation_box_per_frame_reads_and_writes_with_its_frame(tmp_path):
    # GROMACS: TITLE, REMARK and CRYST1 before each MODEL; VMD: CRYST1, atoms, END.
    structure = korvalin.read(DATA / "pdb" / "cells_per_model.pdb")
    assert edges(m.cell for m in structure.models) == [30.0, 30.5, 30.5]
    for suffix in ("pdb", "cif", "bcif"):
        out = tmp_path / ("frames." + suffix)
        korvalin.formats.write(structure, str(out))
        expected = [30.0, 30.5, 30.5] if suffix == "pdb" else [30.0] * 3
        assert edges(m.cell for m in korvalin.read(str(out)).models) == expected
        np.testing.assert_allclose(korvalin.trajectory.read(str(out)).cells[:, 0], expected)
    frames = korvalin.trajectory.read(str(DATA / "pdb" / "end_frames_cells.pdb"))
    np.testing.assert_allclose(frames.cells[:, 0], [40.0, 41.0, 42.0])


@pytest.mark.parametrize("name", ["cryst_then_model.pdb", "model_then_cryst.pdb"])
def test_simulation_files_keep_a_cell_per_model(tmp_path, name):
    path = mda_file(name)
    if path is None:
        pytest.skip("MDAnalysisTests data is not installed")
    structure = korvalin.read(str(path))
    assert edges(m.cell for m in structure.models) == [80.0, 70.0, 60.0]
    out = tmp_path / "back.pdb"
    korvalin.formats.write(structure, str(out))
    assert edges(m.cell for m in korvalin.read(str(out)).models) == [80.0, 70.0, 60.0]
    np.testing.assert_allclose(korvalin.trajectory.read(str(out)).cells[:, 0], [80.0, 70.0, 60.0])


@pytest.mark.parametrize("suffix", [".cif", ".bcif", ".pdb"])
def test_ragged_models_all_named_model_1_are_written_as_separate_models(tmp_path, suffix):
    text = frames_text([3, 4], separator="ENDMDL", model_records=True)
    structure = korvalin.read(text, format="pdb")
    assert structure.is_ragged_ensemble and [m.number for m in structure.models] == [1, 2]
    out = tmp_path / ("ragged" + suffix)
    korvalin.formats.write(structure, str(out))
    back = korvalin.read(str(out))
    assert back.is_ragged_ensemble
    assert [m.atom_count for m in back.ragged_models] == [3, 4]
    assert [m.number for m in back.models] == [1, 2]


def microheterogeneity():
    """Residue 22 is PRO in alternate location A and SER in B."""
    lines = [atom_line(1, "N", "PRO", "A", 22, (0.0, 0.0, 0.0), "N", "A", 0.5),
             atom_line(2, "CA", "PRO", "A", 22, (1.5, 0.0, 0.0), "C", "A", 0.5),
             atom_line(3, "N", "SER", "A", 22, (0.0, 0.2, 0.0), "N", "B", 0.5),
             atom_line(4, "CA", "SER", "A", 22, (1.5, 0.2, 0.0), "C", "B", 0.5),
             atom_line(5, "OG", "SER", "A", 22, (2.0, 1.2, 0.0), "O", "B", 0.5),
             atom_line(6, "N", "GLY", "A", 23, (3.8, 0.0, 0.0), "N")]
    return korvalin.read(("\n".join(lines) + "\nEND\n").encode(), format="pdb")


@pytest.mark.parametrize("query, atoms", [
    ("resname SER and resid 22", [2, 3, 4]),
    ("resname PRO", [0, 1]),
    ("label_resname SER", [2, 3, 4]),
    ("auth_resname SER", [2, 3, 4]),
    ("resname PRO SER", [0, 1, 2, 3, 4]),
    ("resname GLY", [5]),
])
def test_alternate_residue_identities_select_by_their_own_name(query, atoms):
    structure = microheterogeneity()
    assert structure.residue_count == 2
    assert structure.select(query).indices.tolist() == atoms


def test_alternate_residue_identities_in_the_atom_table():
    pa = pytest.importorskip("pyarrow")
    table = pa.table(microheterogeneity().atoms)
    assert table.column("resname").to_pylist() == ["PRO", "PRO", "SER", "SER", "SER", "GLY"]


def segment_text(chain=" "):
    """Two CHARMM segments, PROA and PROB, both numbered from 1."""
    lines = []
    serial = 1
    for segment in ("PROA", "PROB"):
        for resseq in (1, 2):
            line = atom_line(serial, "CA", "ALA", chain, resseq, (float(serial), 0.0, 0.0), "C")
            lines.append(line[:72] + f"{segment:<4}" + line[76:])
            serial += 1
    return ("\n".join(lines) + "\nEND\n").encode()


def test_segments_of_blank_chains_are_chains_and_annotations():
    structure = korvalin.read(segment_text(), format="pdb")
    assert (structure.chain_count, structure.residue_count) == (2, 4)
    assert structure.select("segid PROA").indices.tolist() == [0, 1]
    assert structure.select("segid PROB").indices.tolist() == [2, 3]


def test_segments_keep_a_given_chain_whole():
    structure = korvalin.read(segment_text("A"), format="pdb")
    assert structure.chain_count == 1 and structure.residue_count == 4
    assert structure.select("segid PROB").indices.tolist() == [2, 3]


@pytest.mark.parametrize("chain", [" ", "A"])
def test_segments_are_written_to_their_columns_and_read_back(chain):
    structure = korvalin.read(segment_text(chain), format="pdb")
    text = korvalin.formats.to_pdb(structure)
    atoms = [line for line in text.splitlines() if line.startswith("ATOM")]
    assert [line[72:76] for line in atoms] == ["PROA", "PROA", "PROB", "PROB"]
    back = korvalin.read(text.encode(), format="pdb")
    assert back.select("segid PROB").indices.tolist() == [2, 3]
    assert back.chain_count == structure.chain_count


def test_atoms_without_a_segment_leave_its_columns_blank():
    text = korvalin.formats.to_pdb(korvalin.read(frames_text([3]), format="pdb"))
    assert {line[72:76] for line in text.splitlines() if line.startswith("ATOM")} == {"    "}


def vmd_text(count, start=1):
    """Waters numbered as VMD numbers them: decimal to 99999, then hexadecimal."""
    lines = []
    for serial in range(start, start + count):
        field = str(serial) if serial <= 99999 else format(serial, "x")
        line = atom_line(1, "OH2", "HOH", "W", serial % 10000, (float(serial % 100), 0.0, 0.0), "O")
        lines.append(line[:6] + f"{field:>5}" + line[11:])
    return ("\n".join(lines) + "\nEND\n").encode()


def test_hexadecimal_serials_past_99999_are_read_as_vmd_writes_them():
    # From 99990 to 0x18710: past "186a0" (100000) the fields "18700" to
    # "18709" are hexadecimal made only of digits.
    structure, findings = korvalin.read_with_diagnostics(vmd_text(0x18710 - 99990 + 1, start=99990), format="pdb")
    serials = [a.serial for a in structure.atoms]
    assert serials == list(range(99990, 0x18710 + 1))
    assert messages(findings).count("atom serials past 99999 are read as hexadecimal, as VMD writes them") == 1


def test_decimal_serials_past_99999_stay_decimal():
    # Hybrid-36 ("A0000" after 99999) and plain decimal numbering take no
    # hexadecimal reading.
    lines = [atom_line(99999, "O", "HOH", "W", 1, (0.0, 0.0, 0.0), "O"),
             atom_line(1, "O", "HOH", "W", 2, (1.0, 0.0, 0.0), "O")]
    lines[1] = lines[1][:6] + "A0000" + lines[1][11:]
    structure, findings = korvalin.read_with_diagnostics(("\n".join(lines) + "\nEND\n").encode(), format="pdb")
    assert [a.serial for a in structure.atoms] == [99999, 100000]
    assert not any("hexadecimal" in m for m in messages(findings))
    structure = korvalin.read(vmd_text(20, start=1), format="pdb")
    assert [a.serial for a in structure.atoms] == list(range(1, 21))


def test_hexadecimal_residue_numbers_past_9999_are_read_as_vmd_writes_them():
    # 9997 to 9999, then "2710" (10000, digits only) to "271c" (10012).
    structure, findings = korvalin.read_with_diagnostics(DATA / "pdb" / "hexadecimal_residues.pdb")
    assert [r.auth_number for r in structure.residues] == list(range(9997, 10013))
    assert messages(findings).count("residue numbers past 9999 are read as hexadecimal, as VMD writes them") == 1
    # Written back in hybrid-36, they read as the same numbers.
    back = korvalin.read(korvalin.formats.to_pdb(structure, hybrid36=True).encode(), format="pdb")
    assert [r.auth_number for r in back.residues] == list(range(9997, 10013))


@pytest.mark.parametrize("numbers, expected", [
    (["9998", "9999", "A000", "A001"], [9998, 9999, 10000, 10001]),  # hybrid-36
    (["9998", "9999", "2710", "2711"], [9998, 9999, 10000, 10001]),  # hexadecimal of digits only
    (["2709", "2710", "2711", "2712"], [2709, 2710, 2711, 2712]),  # decimal below 9999
    (["9999", "1000", "1001", "1002"], [9999, 1000, 1001, 1002]),  # a new numbering, not the next number
])
def test_residue_numbers_read_hexadecimal_only_where_they_count_on_past_9999(numbers, expected):
    lines = [atom_line(k + 1, "O", "HOH", "W", number, (3.0 * k, 0.0, 0.0), "O") for k, number in enumerate(numbers)]
    structure = korvalin.read(("\n".join(lines) + "\nEND\n").encode(), format="pdb")
    assert [r.auth_number for r in structure.residues] == expected


def test_blank_residue_numbers_are_read_as_absent():
    # Two models of a ligand with blank chain and residue numbers: UNK then LIG.
    structure, findings = korvalin.read_with_diagnostics(DATA / "pdb" / "blank_residue_numbers.pdb")
    assert structure.model_count == 2 and not structure.is_ragged_ensemble
    assert [(r.name, r.auth_number, len(r.atoms)) for r in structure.residues] == [("UNK", None, 3), ("LIG", None, 2)]
    assert sum(m.startswith("residue numbers are blank") for m in messages(findings)) == 1


def test_atom_lines_left_out_are_the_cause_a_failed_read_names():
    # Every atom line has a residue number that does not read: the error names
    # that, not "no coordinate records".
    text = b"HETATM    1  O   UNK  ab@!      52.512   0.000   0.000  1.00  0.00           O\nEND\n"
    with pytest.raises(korvalin.errors.KorvalinError) as info:
        korvalin.read(text, format="pdb")
    assert info.value.findings[0].message == "residue number could not be read"
    assert not any(f.code == "KORVALIN-E1001" for f in info.value.findings)

@pytest.mark.parametrize("name, group", [("173D.mmtf", "F 2 2 2"), ("5KIH.mmtf.gz", "P 1"), ("6QYR.mmtf.gz", None)])
def test_mmtf_space_group_reaches_the_metadata_and_pdb(tmp_path, name, group):
    path = mda_file(name)
    if path is None:
        pytest.skip("MDAnalysisTests data not installed")
    structure = korvalin.read(str(path))
    assert structure.metadata.space_group == group
    if group is None:
        return
    out = tmp_path / "entry.pdb"
    korvalin.formats.write(structure, str(out))
    # A CRYST1 is written where the entry has a cell other than the unit cube.
    cryst1 = [line for line in out.read_text().splitlines() if line.startswith("CRYST1")]
    assert [line[55:66].strip() for line in cryst1] == ([group] if structure.cell is not None else [])
    if structure.cell is not None:
        assert korvalin.read(str(out)).metadata.space_group == group


def test_mmtf_space_group_gives_the_symmetry():
    path = mda_file("173D.mmtf")
    if path is None:
        pytest.skip("MDAnalysisTests data not installed")
    group = korvalin.crystal.space_group(korvalin.read(str(path)))
    assert group is not None and group.hermann_mauguin == "F 2 2 2"


def placements(structure, assembly):
    """Chains and translation of each placement of an assembly."""
    return [(p.chains, [round(v, 2) for v in p.matrix[12:15]]) for p in korvalin.crystal.assembly(structure, assembly)]


def test_mmtf_assemblies_are_the_structures_and_are_written_back(tmp_path):
    path = mda_file("173D.mmtf")
    if path is None:
        pytest.skip("MDAnalysisTests data not installed")
    structure, findings = korvalin.read_with_diagnostics(str(path))
    # As the entry's mmCIF lists them: assembly 1 is chains B, F, D, H and
    # their copy by the two-fold axis at (a/2, b/2).
    assert korvalin.crystal.assemblies(structure) == ["1", "2"]
    assert placements(structure, "1") == [(["B", "F", "D", "H"], [0.0, 0.0, 0.0]),
                                          (["B", "F", "D", "H"], [34.95, 30.7, 0.0])]
    assert [p.chains for p in korvalin.crystal.assembly(structure, "2")] == [["A", "E", "C", "G"]] * 2
    placed = sum(len(r.atoms) for c in structure.chains if c.label in ("B", "F", "D", "H") for r in c.residues)
    assert korvalin.crystal.assembly_structure(structure, "1").atom_count == 2 * placed
    out = tmp_path / "173D.mmtf"
    korvalin.formats.write(structure, str(out))
    back = korvalin.read(str(out))
    assert korvalin.crystal.assemblies(back) == ["1", "2"]
    assert placements(back, "1") == placements(structure, "1")


@pytest.mark.parametrize("suffix", ["pdb", "cif", "bcif"])
def test_segments_are_written_or_named_as_dropped(tmp_path, suffix):
    structure = korvalin.read(DATA / "pdb" / "segments.pdb")
    assert structure.select("segid PROB").indices.tolist() == list(range(6, 12))
    out = tmp_path / ("segments." + suffix)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        korvalin.formats.write(structure, str(out))
    dropped = [w for w in caught if "segment identifiers" in str(w.message)]
    back = korvalin.read(str(out))
    if suffix == "pdb":
        assert not dropped
        assert back.select("segid PROB").indices.tolist() == list(range(6, 12))
    else:
        assert [str(w.message) for w in dropped] == [
            "warning[KORVALIN-W4101]: the segment identifiers of 12 atoms (PROA, PROB) have no place in mmCIF or BinaryCIF "
            "and are not written (write PDB to keep them, in columns 73-76)"]
        assert dropped[0].category is korvalin.errors.WriteWarning
    assert back.chain_count == structure.chain_count == 2



ZERO_CELL = b"CRYST1    0.000    0.000    0.000  90.00  90.00  90.00 P 1           1\n"


@pytest.mark.parametrize("text", [
    ZERO_CELL + frames_text([3]),  # the placeholder cell
    frames_text([3, 3]),  # frames closed by END
    frames_text([3, 3], separator="ENDMDL", model_records=True),  # MODEL 1 twice
    frames_text([3, 3], separator="ENDMDL", serial_step=3, model_records=True),  # shifted serials
    b"MODEL\n" + frames_text([3], separator="ENDMDL"),  # MODEL without a serial
    (DATA / "pdb" / "hexadecimal_residues.pdb").read_bytes(),
    (DATA / "pdb" / "blank_residue_numbers.pdb").read_bytes(),
], ids=["zero cell", "END frames", "repeated MODEL", "shifted serials", "bare MODEL", "hexadecimal",
        "blank numbers"])
def test_findings_of_warning_severity_carry_warning_codes(text):
    _, findings = korvalin.read_with_diagnostics(text, format="pdb")
    warned = [(f.code, f.message) for f in findings if f.severity == "warning"]
    assert warned and all(code.startswith("KORVALIN-W") for code, _ in warned), warned
