"""Ragged ensembles (models holding different atoms): every view and analysis
answers for each model or refuses with the error that names `ragged_models`,
never with an empty answer."""

import warnings

import pytest

import korvalin
from korvalin import errors
from structure_text import ATOM_SITE

HEADER = "data_RAGG\n" + ATOM_SITE

RESIDUES = (
    ("N", "N", 0.000, 0.000, 0.000), ("C", "CA", 1.458, 0.000, 0.000), ("C", "C", 2.009, 1.420, 0.000),
    ("O", "O", 1.251, 2.390, 0.000), ("C", "CB", 1.988, -0.773, -1.199),
)


def model(number, atoms):
    rows = []
    for serial, (element, name, x, y, z) in enumerate(RESIDUES[:atoms], start=1):
        shift = 0.1 * (number - 1)
        rows.append(f"ATOM {serial} {element} {name} . ALA A 1 1 ? {x + shift:.3f} {y:.3f} {z:.3f} 1.00 "
                    f"{10 * number}.00 1 A ALA {name} {number}")
    rows.append(f"HETATM {atoms + 1} O O . HOH B 2 . ? 9.000 9.000 9.000 1.00 30.00 101 A HOH O {number}")
    return "\n".join(rows) + "\n"


ASSEMBLY = """#
loop_
_pdbx_struct_oper_list.id
_pdbx_struct_oper_list.type
_pdbx_struct_oper_list.matrix[1][1]
_pdbx_struct_oper_list.matrix[1][2]
_pdbx_struct_oper_list.matrix[1][3]
_pdbx_struct_oper_list.vector[1]
_pdbx_struct_oper_list.matrix[2][1]
_pdbx_struct_oper_list.matrix[2][2]
_pdbx_struct_oper_list.matrix[2][3]
_pdbx_struct_oper_list.vector[2]
_pdbx_struct_oper_list.matrix[3][1]
_pdbx_struct_oper_list.matrix[3][2]
_pdbx_struct_oper_list.matrix[3][3]
_pdbx_struct_oper_list.vector[3]
1 'identity operation' 1 0 0 0 0 1 0 0 0 0 1 0
2 'translation' 1 0 0 40 0 1 0 0 0 0 1 0
#
_pdbx_struct_assembly.id 1
_pdbx_struct_assembly.details author_defined_assembly
#
_pdbx_struct_assembly_gen.assembly_id 1
_pdbx_struct_assembly_gen.oper_expression 1,2
_pdbx_struct_assembly_gen.asym_id_list A,B
#
"""

# Model 1 holds five atoms of ALA A 1 and a water, model 2 four and a water.
TEXT = HEADER + model(1, 5) + model(2, 4) + ASSEMBLY


@pytest.fixture(scope="module")
def ragged():
    s = korvalin.read(TEXT.encode(), format="mmcif")
    assert s.is_ragged_ensemble
    return s


def assert_names_ragged_models(info):
    assert info.value.code == "KORVALIN-E6003"
    assert "ragged_models" in info.value.findings[0].context.get("reason", "")


@pytest.mark.parametrize("member", [
    "atom_count", "residue_count", "chain_count", "bond_count", "atoms", "residues", "chains", "elements",
    "occupancies", "b_factors", "secondary_structure", "secondary_source", "bonds", "anisotropy", "annotations",
    "entities", "coordinates",
])
def test_atom_axis_members_refuse_the_shell(ragged, member):
    with pytest.raises(errors.PolicyError) as info:
        getattr(ragged, member)
    assert_names_ragged_models(info)


def test_the_models_answer_each_for_itself(ragged):
    models = ragged.ragged_models
    assert [m.atom_count for m in models] == [6, 5]
    assert ragged.model_count == 2 and len(ragged.models) == 2
    # A model view of the shell reads that model's own chains.
    for view, member in zip(ragged.models, models):
        assert len(view.chains) == member.chain_count == 2
        assert [c.label for c in view.chains] == ["A", "B"]
        assert len(view.chains[0].residues[0].atoms) == member.atom_count - 1
    assert list(models[0].b_factors) == [10.0] * 5 + [30.0]
    assert ragged.metadata is not None and repr(ragged).startswith("Structure(models=2, ragged=True")


@pytest.mark.parametrize("call", [
    lambda s: korvalin.analysis.dssp(s),
    lambda s: korvalin.validation.clashscore(s),
    lambda s: korvalin.chemistry.vdw_radii(s),
    lambda s: korvalin.chemistry.molecule(s),
    lambda s: korvalin.chemistry.carbohydrates(s),
    lambda s: korvalin.geometry.internal_coordinates(s),
    lambda s: korvalin.geometry.backbone_torsions(s),
    lambda s: korvalin.crystal.assembly(s, "1"),
    lambda s: korvalin.crystal.assembly_chunks(s, "1"),
    lambda s: korvalin.crystal.ncs_structure(s),
    lambda s: s.select("protein"),
], ids=["dssp", "clashscore", "vdw_radii", "molecule", "carbohydrates", "internal_coordinates", "backbone_torsions", "assembly",
        "assembly_chunks", "ncs_structure", "select"])
def test_analyses_refuse_the_shell(ragged, call):
    with pytest.raises(errors.PolicyError) as info:
        call(ragged)
    assert_names_ragged_models(info)


def test_atom_table_files_refuse_the_shell(ragged, tmp_path):
    with pytest.raises(errors.PolicyError) as info:
        korvalin.interop.write_atoms_ipc(ragged, str(tmp_path / "atoms.arrow"))
    assert_names_ragged_models(info)
    assert not (tmp_path / "atoms.arrow").exists()


def test_annotate_answers_for_every_model(ragged):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        annotated = korvalin.chemistry.annotate(ragged)
    assert annotated.is_ragged_ensemble
    assert [m.atom_count for m in annotated.ragged_models] == [6, 5]


def test_assembly_of_a_ragged_entry(ragged):
    for member in ragged.ragged_models:
        assert korvalin.crystal.assemblies(member) == ["1"]
        assert [i.chains for i in korvalin.crystal.assembly(member, "1")] == [["A", "B"], ["A", "B"]]
    built = korvalin.crystal.assembly_structure(ragged, "1")
    assert built.is_ragged_ensemble
    assert [m.atom_count for m in built.ragged_models] == [12, 10]
    first = built.ragged_models[0].coordinates
    assert first[6:, 0].tolist() == pytest.approx((first[:6, 0] + 40).tolist())
