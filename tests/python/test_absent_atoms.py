"""Heavy atoms a model lacks, as the missing_atoms decision of an analysis
policy sees them: counted against the component definitions after
chemistry.annotate, else taken from the file's own list (PDB REMARK 470,
mmCIF pdbx_unobs_or_zero_occ_atoms)."""

import pathlib
import warnings

import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, pdb

CCD = pathlib.Path(__file__).resolve().parent.parent / "data" / "chem" / "standard_components.cif"

REMARK_470 = """\
REMARK 470
REMARK 470 MISSING ATOM
REMARK 470 THE FOLLOWING RESIDUES HAVE MISSING ATOMS (M=MODEL NUMBER;
REMARK 470 RES=RESIDUE NAME; C=CHAIN IDENTIFIER; SSEQ=SEQUENCE NUMBER;
REMARK 470 I=INSERTION CODE):
REMARK 470   M RES CSSEQI  ATOMS
REMARK 470     LYS A   2    CG   CD   CE   NZ
"""


def entry_lines():
    """ALA 1, a lysine 2 cut back to CB, GLY 3 without its OXT (a leaving
    atom, never counted), and a water."""
    atoms = [("N", "ALA", 1, (0.0, 0.0, 0.0), "N"), ("CA", "ALA", 1, (1.46, 0.0, 0.0), "C"),
             ("C", "ALA", 1, (2.0, 1.4, 0.0), "C"), ("O", "ALA", 1, (1.3, 2.4, 0.0), "O"),
             ("CB", "ALA", 1, (2.0, -0.8, 1.2), "C"),
             ("N", "LYS", 2, (3.3, 1.5, 0.0), "N"), ("CA", "LYS", 2, (4.0, 2.8, 0.0), "C"),
             ("C", "LYS", 2, (5.5, 2.6, 0.0), "C"), ("O", "LYS", 2, (6.1, 1.5, 0.0), "O"),
             ("CB", "LYS", 2, (3.6, 3.6, 1.2), "C"),
             ("N", "GLY", 3, (6.1, 3.7, 0.0), "N"), ("CA", "GLY", 3, (7.5, 3.7, 0.0), "C"),
             ("C", "GLY", 3, (8.1, 5.1, 0.0), "C"), ("O", "GLY", 3, (7.4, 6.1, 0.0), "O")]
    lines = [atom_line(k + 1, name, res, "A", number, xyz, element)
             for k, (name, res, number, xyz, element) in enumerate(atoms)]
    lines.append(atom_line(15, "O", "HOH", "W", 1, (12.0, 0.0, 0.0), "O", record="HETATM"))
    return lines


def from_file():
    return korvalin.read((REMARK_470 + pdb(entry_lines()).decode()).encode(), format="pdb")


def from_definitions():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # hydrogens absent
        return korvalin.chemistry.annotate(korvalin.read(pdb(entry_lines()), format="pdb"), components=str(CCD))


def from_mmcif():
    rows = "\n".join(
        f"{k} 1 1 A LYS {atom} 2 ? A LYS 2 {atom}" for k, atom in enumerate(["CG", "CD", "CE", "NZ", "HZ1"], 1))
    unobserved = ("loop_\n_pdbx_unobs_or_zero_occ_atoms.id\n_pdbx_unobs_or_zero_occ_atoms.PDB_model_num\n"
                  "_pdbx_unobs_or_zero_occ_atoms.occupancy_flag\n_pdbx_unobs_or_zero_occ_atoms.auth_asym_id\n"
                  "_pdbx_unobs_or_zero_occ_atoms.auth_comp_id\n_pdbx_unobs_or_zero_occ_atoms.auth_atom_id\n"
                  "_pdbx_unobs_or_zero_occ_atoms.auth_seq_id\n_pdbx_unobs_or_zero_occ_atoms.PDB_ins_code\n"
                  "_pdbx_unobs_or_zero_occ_atoms.label_asym_id\n_pdbx_unobs_or_zero_occ_atoms.label_comp_id\n"
                  "_pdbx_unobs_or_zero_occ_atoms.label_seq_id\n_pdbx_unobs_or_zero_occ_atoms.label_atom_id\n"
                  + rows + "\n6 1 0 A LYS O 2 ? A LYS 2 O\n")  # occupancy_flag 0: modelled at zero occupancy
    text = korvalin.formats.to_mmcif(korvalin.read(pdb(entry_lines()), format="pdb")) + unobserved
    return korvalin.read(text.encode(), format="mmcif")


@pytest.mark.parametrize("make", [from_file, from_definitions, from_mmcif], ids=["remark-470", "definitions", "mmcif"])
@pytest.mark.parametrize("word, status", [("ignore", "complete"), ("report", "partial"),
                                          ("indeterminate", None), ("fail", errors.GeometryError)])
def test_missing_atoms_decide_on_the_atoms_the_model_lacks(make, word, status):
    s = make()
    policy = korvalin.AnalysisPolicy(missing_atoms=word)
    if isinstance(status, type):
        with pytest.raises(status, match="rejects 4 missing"):
            korvalin.analysis.sasa(s, policy=policy)
        return
    result = korvalin.analysis.sasa(s, policy=policy)
    coverage = result.coverage
    assert (coverage.missing, coverage.intended) == (4, coverage.used + 4)
    if status is None:
        assert not result.is_determinate
    else:
        assert result.status == status and result.is_determinate
    finding = next(str(w) for w in result.warnings if "KORVALIN-W3301" in str(w))
    assert "lacks 4 heavy atoms in 1 residue" in finding


def test_a_complete_model_lacks_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        complete = korvalin.chemistry.annotate(
            korvalin.read(pdb([line for line in entry_lines() if " LYS " not in line]), format="pdb"), str(CCD))
    result = korvalin.analysis.sasa(complete, policy=korvalin.AnalysisPolicy(missing_atoms="fail"))
    assert result.coverage.missing == 0 and result.status == "complete"
