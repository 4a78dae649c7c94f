import pytest

import korvalin
from korvalin import errors, _testing


CHARMM = """format: 1
name: charmm
version: test
source: a two-element table registered by the test
licence: MIT

C 1.9
N 1.8
"""


@pytest.fixture(scope="module", autouse=True)
def charmm_table():
    _testing.insert_table("charmm", "radii", CHARMM)


def test_radii_under_policy_and_request():
    assert _testing.radii_under(None, None) == _testing.radius_source(None)
    assert _testing.radii_under(None, korvalin.AnalysisPolicy(vdw_radii="charmm")) == "charmm"
    assert _testing.radii_under(None, korvalin.AnalysisPolicy()) == "bondi"
    # A requested table must agree with the policy's set, but only when a policy is given.
    with pytest.raises(errors.PolicyError) as info:
        _testing.radii_under("charmm", korvalin.AnalysisPolicy())
    assert info.value.code == "KORVALIN-E7103"
    assert _testing.radii_under("charmm", None) == "charmm"
    assert _testing.radii_under("charmm", korvalin.AnalysisPolicy(vdw_radii="charmm")) == "charmm"


@pytest.mark.parametrize("call", [
    lambda: _testing.radii_under("no-such-radii", None),
    lambda: _testing.radius_source("no-such-radii"),
])
def test_unknown_table_names(call):
    with pytest.raises(errors.ResourceError) as info:
        call()
    assert info.value.code == "KORVALIN-E7102"


def test_covalent_radii_of_the_profile():
    assert _testing.covalent_radii()
