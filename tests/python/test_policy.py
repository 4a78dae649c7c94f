import math
import re

import pytest

from korvalin import _native, errors

import printed

P = _native.AnalysisPolicy
FINGERPRINT = re.compile(r"fnv1a64:[0-9a-f]{16}")


def test_default_policy():
    p = P()
    assert repr(p) == "AnalysisPolicy(profile=korvalin-default-1.0)"
    assert p.profile == "korvalin-default-1.0"
    assert FINGERPRINT.fullmatch(p.fingerprint)
    assert (p.assembly, p.model, p.altloc, p.identifiers, p.missing_atoms, p.hydrogens) == (
        "asymmetric_unit", "first", "conformer_consistent", "auth", "report", "explicit_only")
    assert (p.atom_equivalence, p.symmetry, p.alignment, p.precision, p.periodic, p.vdw_radii) == (
        "ccd", "none", "none", "f64", "none", "bondi")
    assert p.contact_def == "distance:0.5"
    assert p.float_tolerance == (1e-09, 1e-12)
    assert P.__module__ == "korvalin"
    assert P.__text_signature__.startswith("(*, identifiers=None, altloc=None,")


def test_underscore_and_hyphen_are_one_word():
    a, b = P(altloc="keep_all"), P(altloc="keep-all")
    assert a == b and not (a != b)
    assert a.profile is None
    assert re.fullmatch(r"AnalysisPolicy\(fingerprint=fnv1a64:[0-9a-f]{16}\)", repr(a))
    assert a.fingerprint != P().fingerprint
    assert P(precision="f64") == P() and P(precision="f64").profile == "korvalin-default-1.0"


@pytest.mark.parametrize(
    "kwargs, attribute, shown",
    [
        (dict(assembly="crystal:5.0"), "assembly", "crystal:5"),
        (dict(assembly="biological:1"), "assembly", "biological:1"),
        (dict(model="index:4294967295"), "model", "index:4294967295"),
        (dict(model="ensemble"), "model", "ensemble"),
        (dict(altloc="label:A"), "altloc", "label:A"),
        (dict(altloc="highest_occupancy_per_residue"), "altloc", "highest_occupancy_per_residue"),
        (dict(alignment="explicit:chain A and name CA"), "alignment", "explicit:chain A and name CA"),
        (dict(contact_def="distance:0"), "contact_def", "distance:0"),
        (dict(contact_def="surface:1.4"), "contact_def", "surface:1.4"),
        (dict(periodic="minimum-image"), "periodic", "minimum_image"),
        (dict(symmetry="biological_assembly"), "symmetry", "biological_assembly"),
        (dict(vdw_radii="amber-united"), "vdw_radii", "amber_united"),
        (dict(hydrogens="include-inferred"), "hydrogens", "include_inferred"),
        (dict(identifiers="label"), "identifiers", "label"),
        (dict(float_tolerance=(0.0, -0.0)), "float_tolerance", (0.0, 0.0)),
        (dict(float_tolerance=(1, 2)), "float_tolerance", (1.0, 2.0)),
    ],
)
def test_words_read_back_and_round_trip(kwargs, attribute, shown):
    p = P(**kwargs)
    assert getattr(p, attribute) == shown
    assert P(**{attribute: getattr(p, attribute)}) == p


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(precision="f16"), "invalid policy value for precision: f16 (expected f32, f64)"),
        (dict(altloc="Keep-All"), "invalid policy value for altloc: Keep-All (expected keep-all, conformer-consistent, "
                                  "first, highest-occupancy-per-residue, highest-occupancy-per-atom or label:<id>)"),
        (dict(altloc="label:"), "invalid policy value for altloc: label: (expected a value after 'label:')"),
        (dict(assembly="crystal:0"), "invalid policy value for assembly: crystal:0 (expected a finite positive number)"),
        (dict(assembly="crystal:-1"), "invalid policy value for assembly: crystal:-1 (expected a finite positive number)"),
        (dict(assembly="crystal:inf"),
         "invalid policy value for assembly: crystal:inf (expected a finite positive number)"),
        (dict(contact_def="surface:0"),
         "invalid policy value for contact_def: surface:0 (expected a finite positive number)"),
        (dict(model="index:4294967296"),
         "invalid policy value for model: index:4294967296 (expected index:<non-negative integer>)"),
        (dict(model="index:-1"), "invalid policy value for model: index:-1 (expected index:<non-negative integer>)"),
        (dict(model="last"), "invalid policy value for model: last (expected first, all, ensemble or index:<n>)"),
        # a bad assembly word is reported before a bad altloc word
        (dict(altloc="x", assembly="y"),
         "invalid policy value for assembly: y (expected asymmetric-unit, biological:<id> or crystal:<radius>)"),
        # identifiers come after the tolerance, the set words last
        (dict(identifiers="x", periodic="y"), "invalid policy value for periodic: y (expected none, pbc, minimum-image)"),
    ],
)
def test_refused_words(kwargs, message):
    with pytest.raises(errors.PolicyError) as info:
        P(**kwargs)
    assert printed.message(info.value) == message
    assert info.value.code == "KORVALIN-E6104"


@pytest.mark.parametrize("pair", [(-1, 0), (0, -1e-300), (math.inf, 0), (0, math.nan)])
def test_bad_tolerance_numbers(pair):
    with pytest.raises(errors.KorvalinValueError) as info:
        P(float_tolerance=pair)
    assert str(info.value) == "float_tolerance must be two finite non-negative numbers (relative, absolute)"


def test_bad_tolerance_is_reported_before_identifiers_but_after_periodic():
    with pytest.raises(errors.KorvalinValueError):
        P(float_tolerance=(-1, 0), identifiers="nope")
    with pytest.raises(errors.PolicyError):
        P(float_tolerance=(-1, 0), periodic="nope")


def test_argument_errors():
    with pytest.raises(TypeError):
        P(float_tolerance=[0, 0])
    with pytest.raises(ValueError):
        P(float_tolerance=(0, 0, 0))
    with pytest.raises(TypeError):
        P(float_tolerance=("a", 0))
    # a non-str word is an argument error, before any word is parsed
    with pytest.raises(TypeError):
        P(altloc=3, assembly="nope")
    with pytest.raises(TypeError):
        P("auth")


def test_equality_hash_and_ordering():
    p = P()
    assert (p == 3) is False and (p != 3) is True
    assert p == P() and p != P(periodic="pbc")
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(TypeError):
        p < P()
