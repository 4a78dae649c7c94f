"""The governed structural analyses: chain interface, half-sphere exposure, nucleic torsions, native contacts."""

import json
import struct

import numpy as np
import pytest

import korvalin
from korvalin import errors
from structure_text import atom_line, backbone_chain, pdb, read_atoms

import printed

A = korvalin.analysis
Policy = korvalin.AnalysisPolicy


def parameter(analysis, name):
    text = json.loads(analysis.provenance)["parameter." + name]
    kind, _, bits = text.partition(":")
    return struct.unpack(">d", bytes.fromhex(bits))[0] if kind == "float" else bits


def two_chains(gap):
    """Chains A and B of two residues each, B shifted `gap` Å along y."""
    atoms = backbone_chain(["ALA", "GLY"], chain="A")
    atoms += [(n, r, "B", k, (x, y + gap, z), e) for n, r, _, k, (x, y, z), e in backbone_chain(["SER", "GLY"])]
    return read_atoms(atoms)


def line(count, spacing=1.0, models=1):
    """`count` CA atoms along x, 1 Å apart, in `models` identical models."""
    lines = []
    for m in range(models):
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [atom_line(i + 1, "CA", "GLY", "A", i + 1, (i * spacing, 0.0, 0.0), "C") for i in range(count)]
        lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


# --- chain_interface and half_sphere_exposure --------------------------------


def test_chain_interface():
    apart = A.chain_interface(two_chains(30.0), first_chain="A", second_chain="B", cutoff=4.2)
    assert apart.value.names == ["residue"] and len(apart.value) == 0
    assert apart.value["residue"].dtype == np.uint32
    assert parameter(apart, "cutoff") == 4.2
    assert (parameter(apart, "first_chain"), parameter(apart, "second_chain")) == ("A", "B")
    touching = A.chain_interface(two_chains(3.0), first_chain="label:A", second_chain="B", cutoff=5)
    residues = touching.value["residue"].tolist()
    assert residues == sorted(set(residues)) and {0, 1} & set(residues) and {2, 3} & set(residues)
    with pytest.raises(errors.ConversionError) as info:
        A.chain_interface(two_chains(3.0), first_chain="A", second_chain="label:A", cutoff=4.0)
    assert info.value.code == "KORVALIN-E4002"
    assert printed.message(info.value) == "the two chain selectors resolve to the same chain\n  = interface: invalid_selection"


def test_backend_words_and_argument_order():
    s = two_chains(3.0)
    assert len(A.chain_interface(s, first_chain="A", second_chain="B", cutoff=5.0, backend="kd_tree").value) > 0
    with pytest.raises(errors.PolicyError) as info:
        A.chain_interface(s, first_chain="A", second_chain="B", cutoff=5.0, backend="Auto")
    assert info.value.code == "KORVALIN-E6104"
    # Arguments are read before the backend word is parsed.
    with pytest.raises(TypeError):
        A.half_sphere_exposure(s, radius=13.0, backend="nope", policy="strict")
    with pytest.raises(TypeError):
        A.nucleic_torsions(s, backend="auto")


def test_half_sphere_exposure_without_roles_is_indeterminate():
    run = A.half_sphere_exposure(two_chains(3.0), radius=13.0)
    assert run.status == "indeterminate" and "alpha and a beta carbon" in run.indeterminacy
    with pytest.raises(errors.IndeterminateError):
        run.value


def two_chain_models(gaps):
    lines = []
    for m, gap in enumerate(gaps):
        atoms = backbone_chain(["ALA"], chain="A") + [
            (n, r, "B", k, (x, y + gap, z), e) for n, r, _, k, (x, y, z), e in backbone_chain(["SER"])]
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [atom_line(i + 1, *a) for i, a in enumerate(atoms)]
        lines.append("ENDMDL")
    return korvalin.read(pdb(lines), format="pdb")


def test_model_decisions():
    s = two_chain_models([3.0, 30.0, 3.0])
    listed = A.chain_interface(s, first_chain="A", second_chain="B", cutoff=4.0, policy=Policy(model="all")).value
    assert isinstance(listed, list) and [len(t) for t in listed] == [2, 0, 2]
    one = A.chain_interface(two_chains(3.0), first_chain="A", second_chain="B", cutoff=4.0,
                            policy=Policy(model="ensemble")).value
    assert isinstance(one, list) and len(one) == 1
    with pytest.raises(errors.PolicyError) as info:
        A.chain_interface(two_chain_models([3.0, 3.0]), first_chain="A", second_chain="B", cutoff=4.0,
                          policy=Policy(model="index:5"))
    assert info.value.code == "KORVALIN-E6003"


# --- nucleic_torsions --------------------------------------------------------


def test_nucleic_torsions_need_role_annotations():
    bare = read_atoms(backbone_chain(["DA", "DC"]), options=korvalin.ReadOptions(perceive=False))
    with pytest.raises(errors.PolicyError) as info:
        A.nucleic_torsions(bare)
    assert info.value.code == "KORVALIN-E6103"
    assert printed.message(info.value) == "nucleic torsions require explicit CCD polymer atom-role annotations"


# --- native_contacts ---------------------------------------------------------


def test_native_contacts_values():
    s = line(5)
    same = A.native_contacts(s, s, cutoff=1.5)
    assert list(same.value) == ["native", "kept", "fraction", "matched_atoms"]
    assert same.value["native"] == same.value["kept"] == 4 and same.value["fraction"] == 1.0
    assert same.value["matched_atoms"] == 5
    assert parameter(A.native_contacts(s, s, cutoff=4.2), "cutoff") == 4.2
    assert parameter(same, "correspondence") == "index"
    none = A.native_contacts(line(5, spacing=3.0), s, cutoff=1.5).value
    assert (none["native"], none["kept"], none["fraction"]) == (0, 0, 1.0)
    # The stretched target keeps no contact; a tolerance brings them back.
    stretched = line(5, spacing=1.4)
    assert A.native_contacts(s, stretched, cutoff=1.2).value["kept"] == 0
    assert A.native_contacts(s, stretched, cutoff=1.2, tolerance=0.3).value["kept"] == 4
    # An explicit mapping takes precedence over any `match` text; only its pairs count.
    mapped = A.native_contacts(s, s, cutoff=1.5, match="anything", mapping=[(0, 0), (1, 1)])
    assert mapped.value == {"native": 1, "kept": 1, "fraction": 1.0, "matched_atoms": 2}
    assert (parameter(mapped, "correspondence"), parameter(mapped, "correspondence_pairs")) == ("explicit", "2")


@pytest.mark.parametrize("mapping", [[[0, 0]], [(0, 0, 0)], [(-1, 0)], "00", np.array([[0, 0]])])
def test_native_contacts_refused_mappings(mapping):
    s = line(3)
    with pytest.raises((TypeError, OverflowError, ValueError)) as info:
        A.native_contacts(s, s, cutoff=1.5, mapping=mapping)
    assert "mapping" in "".join(getattr(info.value, "__notes__", [])) + str(info.value)


def test_native_contacts_failures():
    s = line(3)
    with pytest.raises(ValueError) as info:
        A.native_contacts(s, s, cutoff=1.5, match="Index")
    assert type(info.value) is ValueError
    assert str(info.value) == "match must be 'index' or 'names', not 'Index'"
    with pytest.raises(errors.GeometryError) as info:
        A.native_contacts(line(10), line(12), cutoff=1.5)
    assert info.value.code == "KORVALIN-E5102" and printed.message(info.value) == "reference has 10 atoms but target has 12"
    with pytest.raises(errors.GeometryError) as info:
        A.native_contacts(line(12), line(10), cutoff=1.5)
    assert str(info.value).startswith("source atom index 10 is absent from target with 10 atoms; ")
    with pytest.raises(errors.PolicyError) as info:
        A.native_contacts(s, s, cutoff=1.5, policy=Policy(model="all"))
    assert info.value.code == "KORVALIN-E6103"
    assert printed.message(info.value) == "native-contact comparison requires one target model"
