"""Models of PDB files as simulation tools write them: frames closed by END,
a CRYST1 before each model, serials that shift from model to model, the
placeholder cell of zero lengths; and ragged models written back."""

import numpy as np
import pytest

import korvalin
from structure_text import atom_line, mda_file

BACKBONE = [("N", "N"), ("CA", "C"), ("C", "C")]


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


def test_a_dense_ensemble_keeps_the_first_models_cell():
    text = frames_text([3, 3], separator="ENDMDL", cells=[10.0, 11.0], model_records=True)
    structure, findings = korvalin.read_with_diagnostics(text, format="pdb")
    assert not structure.is_ragged_ensemble and structure.model_count == 2
    assert round(structure.cell.lengths[0], 3) == 10.0
    assert any(m.startswith("a later model's CRYST1 differs") for m in messages(findings))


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
