import json

import numpy as np
import pytest

from korvalin import errors, _native, _testing

import printed

make = _testing.analysis_for_tests


def test_determinate_result():
    a = make(2.5, coverage=(4, 3, 1, 0), estimand="mean distance", policy_reads=["model", "altloc"],
             atom_origin=[0, 2, 5])
    assert repr(a) == "Analysis(status=complete, coverage=0.750 (3/4))"
    assert a.value == 2.5 and a.value is a.value
    assert a.is_determinate and a.indeterminacy is None
    assert a.estimand == "mean distance"
    assert a.policy_reads == ["altloc", "model"]
    assert a.profile == "korvalin-default-1.0"
    origin = a.atom_origin
    assert origin.dtype == np.uint32 and origin.tolist() == [0, 2, 5]
    assert origin is not a.atom_origin
    with pytest.raises(ValueError):
        origin[0] = 1
    record = json.loads(a.provenance)
    assert record["profile"] == "korvalin-default-1.0"
    assert type(a).__module__ == "korvalin"


@pytest.mark.parametrize("status, word", [(0, "complete"), (1, "partial"), (2, "ambiguous")])
def test_status_words(status, word):
    assert make(1.0, status=status).status == word


def test_coverage_copy_and_text():
    a = make(1.0, coverage=(4, 3, 1, 0))
    c = a.coverage
    assert (c.intended, c.used, c.missing, c.ambiguous, c.fraction) == (4, 3, 1, 0, 0.75)
    assert repr(c) == "Coverage(used=3, intended=4, missing=1, ambiguous=0)"
    assert a.coverage is not c
    zero = make(1.0, coverage=(0, 0, 0, 0))
    assert zero.coverage.fraction == 1.0
    assert repr(zero) == "Analysis(status=complete, coverage=0/0)"  # nothing counted
    with pytest.raises(TypeError):
        _native.Coverage()


def test_indeterminate_result():
    a = make(None, reason="the policy rejects 2 missing and 0 ambiguous inputs", coverage=(5, 3, 2, 0))
    assert a.status == "indeterminate" and not a.is_determinate
    assert a.indeterminacy == "the policy rejects 2 missing and 0 ambiguous inputs"
    with pytest.raises(errors.IndeterminateError) as info:
        a.value
    assert printed.message(info.value) == "the policy rejects 2 missing and 0 ambiguous inputs"
    assert info.value.code == "KORVALIN-E6105" and "policy" in info.value.remedy
    assert a.coverage.used == 3
    with pytest.raises(errors.IndeterminateError) as info:
        make(None).value
    assert printed.message(info.value) == "no defensible answer"


def test_optional_fields_are_none():
    a = make(1.0, estimand=7)  # a non-text estimand is not shown
    assert (a.estimand, a.policy_reads, a.atom_origin) == (None, None, None)
    assert make(1.0, policy_reads=[]).policy_reads == []


@pytest.mark.parametrize("kwargs", [{"policy_reads": ["no such field"]},
                                    {"assumptions": [("no such field", "x", 0, "inert")]}])
def test_unknown_policy_field_is_a_value_error(kwargs):
    with pytest.raises(errors.KorvalinValueError, match="no such field"):
        make(1.0, **kwargs)


def test_warning_and_assumption_lines():
    a = make(1.0, warnings=[(6003, True, None, None, [], None), (5102, False, "lengths differ", None, [], None)],
             assumptions=[("altloc", "first conformer", 1, "inert"),
                          ("model", "model 1", 0, "measured", 0.5),
                          ("vdw_radii", "bondi radii", 2, "unmeasured")])
    assert a.warnings[0].startswith("warning[KORVALIN-W6003]: ")
    assert len(a.warnings[0]) > len("warning[KORVALIN-W6003]: ")
    assert a.warnings[1] == "error[KORVALIN-E5102]: lengths differ"
    assert a.assumptions == [
        "Altloc = first conformer (ProfileDefault, Inert impact)",
        'Model = model 1 (Explicit, Measured(MeasuredImpact { metric: "rmsd", change: 0.5, comparisons: 3 }) impact)',
        "VdwRadii = bondi radii (Inferred, Unmeasured impact)",
    ]
    assert a.warnings is not a.warnings


def test_no_python_constructor():
    with pytest.raises(TypeError):
        _native.Analysis()
