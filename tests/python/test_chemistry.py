import math
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors

import printed

c = korvalin.chemistry

# Two residues: LIG (defined by the dictionary below) and QQQ (not defined),
# whose second atom has no element.
PDB = """\
HETATM    1  C1  LIG A   1       0.000   0.000   0.000  1.00  0.00           C
HETATM    2  C2  LIG A   1       1.500   0.000   0.000  1.00  0.00           C
HETATM    3  C3  LIG A   1       3.000   0.000   0.000  1.00  0.00           C
HETATM    4  O1  QQQ A   2       6.000   0.000   0.000  1.00  0.00           O
HETATM    5  X1  QQQ A   2       7.000   0.000   0.000  1.00  0.00
END
"""

CCD = """\
data_LIG
_chem_comp.id LIG
_chem_comp.name 'test component'
_chem_comp.type 'NON-POLYMER'
loop_
_chem_comp_atom.comp_id
_chem_comp_atom.atom_id
_chem_comp_atom.type_symbol
_chem_comp_atom.charge
_chem_comp_atom.pdbx_aromatic_flag
_chem_comp_atom.pdbx_leaving_atom_flag
_chem_comp_atom.pdbx_stereo_config
LIG C1 C 0 N N N
LIG C2 C 0 N N N
LIG C3 C 0 N N N
loop_
_chem_comp_bond.comp_id
_chem_comp_bond.atom_id_1
_chem_comp_bond.atom_id_2
_chem_comp_bond.value_order
_chem_comp_bond.pdbx_aromatic_flag
_chem_comp_bond.pdbx_stereo_config
LIG C1 C2 SING N N
LIG C2 C3 SING N N
"""


@pytest.fixture
def structure():
    return korvalin.read(PDB.encode(), format="pdb")


@pytest.fixture
def ccd(tmp_path):
    path = tmp_path / "components.cif"
    path.write_text(CCD)
    return path


def test_all_lists_the_registered_names_in_order():
    assert c.__all__ == [
        "SnfgSymbol", "RingGeometry", "Monosaccharide", "CarbohydrateLink", "CarbohydrateReport",
        "snfg_symbol", "carbohydrates", "PartialCharges", "partial_charges", "PolymerLinkRule",
        "PolymerLinkPolicy", "Molecule", "read_sdf", "read_mol", "write_sdf", "molecule", "SmartsPattern", "smarts",
        "polymer_atom_roles",
        "PolymerRoleRule", "PolymerRoleReport", "apply_polymer_role_profile", "ElementProperties",
        "element", "vdw_radius", "vdw_radii", "annotate",
    ]
    for name in c.__all__:
        assert hasattr(c, name)
    assert c.ElementProperties.__module__ == "korvalin.chemistry"


@pytest.mark.parametrize("symbol", [" fe ", "FE", "Fe", "fe"])
def test_element_iron(symbol):
    e = c.element(symbol)
    assert repr(e) == "ElementProperties(Fe)"
    assert (e.symbol, e.atomic_number, e.period, e.group, e.valence_electrons) == ("Fe", 26, 4, 8, 8)
    assert e.atomic_weight == 55.845
    assert e.electronegativity == float(np.float32(1.83))


@pytest.mark.parametrize(
    "symbol, group, valence, electronegativity",
    [
        ("He", 18, 2, None),
        ("Ne", 18, 8, None),
        ("Kr", 18, 8, None),
        ("Xe", 18, 8, 2.5999999046325684),
        ("La", 3, 3, float(np.float32(1.1))),
        ("Ce", None, 4, float(np.float32(1.12))),
        ("Lu", None, 17, 1.0),
        ("Th", None, 4, float(np.float32(1.3))),
        ("Hf", 4, 4, float(np.float32(1.3))),
        ("Nh", 13, 3, None),
        ("Og", 18, 8, None),
    ],
)
def test_element_table(symbol, group, valence, electronegativity):
    e = c.element(symbol)
    assert (e.group, e.valence_electrons, e.electronegativity) == (group, valence, electronegativity)


def test_element_periods_and_aliases():
    assert [c.element(s).period for s in ("H", "Li", "Na", "K", "Rb", "Cs", "Fr")] == [1, 2, 3, 4, 5, 6, 7]
    assert c.element("D").symbol == "H"
    assert c.element("t").symbol == "H"


@pytest.mark.parametrize("symbol, message", [("Xx", 'unknown element "Xx"'), ("", 'unknown element ""'),
                                             ('a"\n', 'unknown element "a\\"\\n"')])
def test_unknown_element(symbol, message):
    with pytest.raises(errors.KorvalinValueError) as caught:
        c.element(symbol)
    assert str(caught.value) == message
    with pytest.raises(TypeError):
        c.element(5)


def test_vdw_radius_reports_a_missing_table_before_the_symbol():
    assert c.vdw_radius("C") == float(np.float32(1.7))
    with pytest.raises(errors.KorvalinValueError):
        c.vdw_radius("Xx")
    with pytest.raises(errors.KorvalinError) as caught:
        c.vdw_radius("Xx", radii="missing")
    assert "missing" in str(caught.value)
    assert not isinstance(caught.value, errors.KorvalinValueError)


def test_vdw_radii_gives_nan_without_an_element(structure):
    radii = c.vdw_radii(structure)
    assert radii.dtype == np.float32 and radii.flags.writeable and radii.flags.c_contiguous
    assert radii[:4].tolist() == [float(np.float32(x)) for x in (1.7, 1.7, 1.7, 1.52)]
    assert math.isnan(radii[4])
    with pytest.raises(TypeError):
        c.vdw_radii("not a structure")


def test_vdw_radii_feed_sasa_without_copying_the_coordinates(structure):
    radii = c.vdw_radii(structure)
    coordinates = structure.coordinates
    assert not coordinates.flags.writeable
    with pytest.raises(errors.GeometryError) as caught:
        korvalin.surface.sasa(coordinates, radii)
    assert caught.value.code == "KORVALIN-E5101"
    assert printed.message(caught.value) == "every radius must be finite and non-negative"
    finite = np.nan_to_num(radii, nan=1.5)
    areas = korvalin.surface.sasa(coordinates, finite)
    assert areas.dtype == np.float64 and areas.shape == (5,) and (areas > 0).all()


# Polymer link rules and policies


@pytest.mark.parametrize("kinds", [(8, 0), (0, 8), (-1, 0), (0, -1)])
def test_link_rule_kind_range(kinds):
    with pytest.raises(errors.KorvalinValueError, match="^invalid component kind code$"):
        c.PolymerLinkRule(kinds[0], "C", kinds[1], "N")


def test_link_rule_codes_read_back():
    for code in range(8):
        rule = c.PolymerLinkRule(code, " C ", 7 - code, "")
        assert (rule.left_kind, rule.left_atom, rule.right_kind, rule.right_atom) == (code, " C ", 7 - code, "")


def test_link_policy(structure):
    rule = c.PolymerLinkRule(1, "C", 1, "N")
    policy = c.PolymerLinkPolicy(1.8, [rule, rule])
    first, second = policy.rules, policy.rules
    assert first is not second and first[0] is not second[0]
    assert [(r.left_kind, r.left_atom) for r in first] == [(1, "C"), (1, "C")]
    with pytest.raises(TypeError):
        c.PolymerLinkPolicy(1.8, "CN")
    with pytest.raises(TypeError):
        c.PolymerLinkPolicy(1.8, [1])
    empty = c.PolymerLinkPolicy(1.8, [])
    assert empty.angstrom == 1.7999999523162842 and empty.rules == []
    for bad in (empty, c.PolymerLinkPolicy(0.0, [rule]), c.PolymerLinkPolicy(float("nan"), [rule]),
                c.PolymerLinkPolicy(-1, [rule]), c.PolymerLinkPolicy(float("inf"), [rule])):
        with pytest.raises(errors.ConversionError) as caught:
            c.annotate(structure, polymer_links=bad)
        assert caught.value.code == "KORVALIN-E4003"
        assert "required" in caught.value.findings[0].context


def test_annotate_warns_once_about_components_without_definition(structure, ccd):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        annotated = c.annotate(structure, ccd)
    assert len(seen) == 1 and seen[0].category is UserWarning
    text = str(seen[0].message)
    assert text.startswith("1 component finding(s); no definition for component(s) QQQ: pass the full wwPDB")
    assert "; e.g. " not in text
    assert isinstance(annotated, korvalin.Structure) and annotated is not structure
    assert "formalcharge" in str(annotated.annotations)
    assert "formalcharge" not in str(structure.annotations)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            c.annotate(structure, ccd)


def test_annotate_shows_other_findings_as_examples(ccd):
    # LIG without its C3: the definition's atom is missing, every component is defined.
    partial = korvalin.read("\n".join(PDB.splitlines()[:2] + ["END", ""]).encode(), format="pdb")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        c.annotate(partial, ccd)
    assert len(seen) == 1
    text = str(seen[0].message)
    assert text.startswith("1 component finding(s); e.g. ") and "KORVALIN-W3301" in text
    assert "no definition" not in text


# C1=O1 and C1-C2 by the dictionary; the file states C1-C2 (CONECT, no order).
CARBONYL_PDB = """\
HETATM    1  C1  LGD A   1       0.000   0.000   0.000  1.00  0.00           C
HETATM    2  O1  LGD A   1       1.230   0.000   0.000  1.00  0.00           O
HETATM    3  C2  LGD A   1      -1.500   0.000   0.000  1.00  0.00           C
CONECT    1    3
END
"""

CARBONYL_CCD = CCD.replace("LIG", "LGD").replace("LGD C3 C 0 N N N", "LGD O1 O 0 N N N").replace(
    "LGD C1 C2 SING N N\nLGD C2 C3 SING N N", "LGD C1 O1 DOUB N N\nLGD C1 C2 DOUB N N")


@pytest.mark.parametrize("perceive", [False, True])
def test_annotate_gives_perceived_bonds_the_dictionary_order(tmp_path, perceive):
    # Whether the read perceived C1-O1 (single, from the distance) or not,
    # the dictionary's double bond is the one kept; the bond the file states
    # keeps its own record.
    import pyarrow as pa

    path = tmp_path / "lgd.cif"
    path.write_text(CARBONYL_CCD)
    read = korvalin.read(CARBONYL_PDB.encode(), format="pdb", options=korvalin.ReadOptions(perceive=perceive))
    bonds = pa.table(c.annotate(read, path).bonds).to_pydict()
    rows = dict(zip(zip(bonds["atom_a"], bonds["atom_b"]), zip(bonds["order"], bonds["provenance"])))
    double, unknown, file, dictionary = 2, 7, 1, 2
    assert rows == {(0, 1): (double, dictionary), (0, 2): (unknown, file)}


def test_annotate_arguments(structure, tmp_path):
    with pytest.raises(TypeError):
        c.annotate(structure, version=None)
    with pytest.raises(TypeError):
        c.annotate(structure, polymer_links=1.8)
    with pytest.raises(errors.KorvalinError) as caught:
        c.annotate(structure, tmp_path / "absent.cif")
    assert len(caught.value.findings) == 1


# Polymer atom roles


def test_polymer_atom_roles():
    roles = c.polymer_atom_roles()
    assert len(roles) == 23 and roles is not c.polymer_atom_roles()
    names = list(roles)
    assert names == sorted(names) and names[0] == "nucleic_backbone" and names[-1] == "unknown"
    assert roles["unknown"] == 0 and roles["protein_backbone"] == 15
    assert roles["protein_beta_carbon"] == 131072
    singles = [v for v in roles.values() if v and v & (v - 1) == 0]
    assert len(singles) == 18
    total = 0
    for v in singles:
        total |= v
    assert total == 262143
    assert roles["nucleic_backbone"] == 2016 and roles["nucleic_sugar"] == 15104
    assert roles["nucleic_base_group"] == 114688


@pytest.mark.parametrize(
    "role, kind, message",
    [(262144, None, "invalid polymer role bits"), (-1, None, "invalid polymer role bits"),
     (2, 8, "invalid component kind code"), (-1, 9, "invalid polymer role bits")],
)
def test_role_rule_ranges(role, kind, message):
    with pytest.raises(errors.KorvalinValueError, match=f"^{message}$"):
        c.PolymerRoleRule("CA", role, component_kind=kind)


def test_role_rule_reads_back():
    rule = c.PolymerRoleRule("", 0)
    assert (rule.atom_name, rule.role, rule.component_id, rule.component_kind) == ("", 0, None, None)
    rule = c.PolymerRoleRule("CA", 262143, component_id="ALA", component_kind=0)
    assert (rule.role, rule.component_id, rule.component_kind) == (262143, "ALA", 0)


def test_apply_polymer_role_profile(structure, ccd):
    roles = c.polymer_atom_roles()
    rules = [c.PolymerRoleRule("C2", roles["protein_alpha_carbon"], component_id="LIG"),
             c.PolymerRoleRule("C2", roles["protein_backbone"], component_kind=5)]
    report = c.apply_polymer_role_profile(structure, ccd, rules, profile_id="lig")
    assert report.unresolved_components == ["QQQ"]
    assert (report.dictionary_version, report.profile_id) == ("unversioned", "lig")
    first, second = report.structure, report.structure
    assert first is not second
    column = first.annotations["polymer_atom_role"]
    assert column.values[1] == 15
    report = c.apply_polymer_role_profile(structure, str(ccd), rules, profile_id="lig", version="v2")
    assert report.dictionary_version == "v2"


@pytest.mark.parametrize("rules, profile", [([], "p"), ([c.PolymerRoleRule("C2", 2, component_id="LIG")], ""),
                                            ([c.PolymerRoleRule("C2", 0)], "p")])
def test_apply_polymer_role_profile_refuses_empty_profiles(structure, ccd, rules, profile):
    with pytest.raises(errors.ConversionError) as caught:
        c.apply_polymer_role_profile(structure, ccd, rules, profile_id=profile)
    assert caught.value.code == "KORVALIN-E4003"
    assert "required" in caught.value.findings[0].context


def test_apply_polymer_role_profile_arguments(structure, tmp_path):
    with pytest.raises(TypeError):
        c.apply_polymer_role_profile(structure, None, [], profile_id="p")
    with pytest.raises(TypeError):
        c.apply_polymer_role_profile(structure, "x.cif", "C2", profile_id="p")
    with pytest.raises(TypeError):
        c.apply_polymer_role_profile(structure, "x.cif", [])
    # The missing dictionary is reported before the empty rule list.
    with pytest.raises(errors.KorvalinError) as caught:
        c.apply_polymer_role_profile(structure, tmp_path / "absent.cif", [], profile_id="p")
    assert not isinstance(caught.value, errors.ConversionError)


# Carbohydrates


def test_snfg_symbols():
    glc = c.snfg_symbol("Glc")
    assert (glc.abbreviation, glc.name, glc.shape, glc.color, glc.secondary_color) == (
        "Glc", "Glucose", "filled_sphere", 37052, None)
    nag = c.snfg_symbol("NAG")
    assert (nag.abbreviation, nag.name, nag.shape) == ("GlcNAc", "N-Acetyl Glucosamine", "filled_cube")
    glca = c.snfg_symbol("GlcA")
    assert (glca.shape, glca.secondary_color) == ("divided_diamond", 16777215)
    assert c.snfg_symbol("glc") is None and c.snfg_symbol("") is None
    with pytest.raises(TypeError, match="component"):
        c.snfg_symbol(5)


def test_carbohydrates_without_sugars(structure, ccd):
    report = c.carbohydrates(structure)
    assert (report.monosaccharides, report.links, report.terminal_links, report.incomplete_residues) == ([], [], [], [])
    assert report.dictionary_version is None
    assert c.carbohydrates(structure, version="v9").dictionary_version is None
    assert c.carbohydrates(structure, ccd).dictionary_version == "unversioned"
    assert c.carbohydrates(structure, ccd, version="v9", spatial_fallback=False).dictionary_version == "v9"
    with pytest.raises(TypeError):
        c.carbohydrates(structure, spatial_fallback=1)
