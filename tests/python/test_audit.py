"""korvalin.audit: policy spaces, plans, outcome metrics and the audit run."""

import json
import math

import pytest

import korvalin
from korvalin import audit, errors, _testing

Space = audit.PolicySpace
ALTLOC = ("altloc", ["first", "keep-all"])
HYDROGENS = ("hydrogens", ["explicit-only", "exclude"])


def square():
    return Space().vary(*ALTLOC).vary(*HYDROGENS)


def analysis(value, reads=("altloc", "hydrogens"), estimand="contacts", policy=None, source="input.pdb"):
    return _testing.analysis_for_tests(value, None if reads is None else list(reads), estimand, policy, source)


def answers(values, reads=("altloc", "hydrogens"), **kw):
    """An analyse callable answering values[i] at run i (None: indeterminate)."""
    it = iter(values)
    return lambda policy: analysis(next(it), reads, policy=policy, **kw)


def code(exc):
    return exc.value.code


# ---- policy space and plan ------------------------------------------------


def test_square_space_plans_every_combination_in_order():
    base = Space()
    s = base.vary(*ALTLOC)
    s2 = s.vary(*HYDROGENS)
    assert (repr(base), base.cost) == ("PolicySpace(varies=[])", 1)
    assert (repr(s), s.cost) == ("PolicySpace(varies=[altloc])", 2)  # receiver unchanged
    assert (repr(s2), s2.cost) == ("PolicySpace(varies=[altloc, hydrogens])", 4)
    plan = s2.plan()
    assert (len(plan), plan.cost, plan.fields, plan.balanced) == (4, 4, ["altloc", "hydrogens"], True)
    assert plan.coordinates == [[0, 0], [0, 1], [1, 0], [1, 1]]
    words = [(p.altloc, p.hydrogens) for p in plan.policies]
    assert words == [("first", "explicit_only"), ("first", "exclude"), ("keep_all", "explicit_only"),
                     ("keep_all", "exclude")]
    first, second = plan.policies, plan.policies
    assert first[0] == second[0] and first[0] is not second[0]


def test_empty_space_plans_the_default_policy():
    plan = Space().plan()
    assert (len(plan), plan.fields, plan.coordinates, plan.decisions, plan.balanced) == (1, [], [[]], [], True)
    assert plan.policies == [korvalin.AnalysisPolicy()]
    with pytest.raises(errors.MemoryBudgetError, match="policy space needs 1 runs, exceeding limit 0"):
        Space(max_runs=0).plan()
    assert Space(max_runs=0).cost == 1


def test_decisions_carry_class_and_case():
    s = Space().vary("precision", ["f32", "f64"], rationale="why", evidence="tests").vary("model", ["first", "all"])
    got = [(d.field, d.uncertainty, d.rationale, d.evidence) for d in s.plan().decisions]
    assert got == [("precision", "numerical", "why", "tests"), ("model", "structural", "", "")]


@pytest.mark.parametrize("name", ["Altloc", "missing-atoms", "x"])
def test_unknown_decision_names_are_refused(name):
    with pytest.raises(errors.KorvalinValueError, match=f'^"{name}" is not a policy decision; the decisions are '):
        Space().vary(name, ["first"])
    with pytest.raises(errors.KorvalinValueError):
        Space().forbid((name, "first"), ("hydrogens", "exclude"))


def test_value_words_are_checked_when_given():
    for ok in (["1e-9,1e-12"], [" 0 , 0 "]):
        assert Space().vary("float_tolerance", ok).cost == 1
    for bad in ("1e-9", "-1,0", "inf,0"):
        with pytest.raises(errors.PolicyError) as e:
            Space().vary("float_tolerance", [bad])
        assert code(e) == "KORVALIN-E6104"
    with pytest.raises(errors.PolicyError):
        Space().vary("altloc", ["first", "sometimes"])
    with pytest.raises(errors.PolicyError):
        Space().forbid(("altloc", "first"), ("hydrogens", "never"))
    with pytest.raises(TypeError):
        Space().vary("altloc", "first")  # a lone str is not a list of values
    with pytest.raises(TypeError):
        Space(baseline=3)


def test_degenerate_dimensions_fail_cost_and_plan():
    empty = Space().vary("altloc", [])
    twice = Space().vary("model", ["first"]).vary("model", ["all"])
    for space, message in ((empty, "altloc has no alternatives"), (twice, "model is varied twice")):
        for call in (lambda: space.cost, space.plan):
            with pytest.raises(errors.GeometryError, match=message) as e:
                call()
            assert code(e) == "KORVALIN-E5101"


def test_run_limit():
    big = Space().vary("model", ["first"] * 4097)
    assert big.cost == 4097
    with pytest.raises(errors.MemoryBudgetError, match="policy space needs 4097 runs, exceeding limit 4096") as e:
        big.plan()
    assert code(e) == "KORVALIN-E7001"
    assert len(Space().vary("model", ["first"] * 4096).plan()) == 4096


def test_forbidden_pairs():
    s = square().forbid(("altloc", "first"), ("hydrogens", "exclude"))
    with pytest.raises(errors.PolicyError, match="run 1 combines decisions that contradict each other") as e:
        s.plan()
    assert code(e) == "KORVALIN-E6004"
    plan = s.plan(constrained=True)
    assert (plan.coordinates, plan.balanced) == ([[0, 0], [1, 0], [1, 1]], False)
    assert square().plan(constrained=True).balanced is True
    everything = Space().vary("altloc", ["first"]).forbid(("altloc", "first"), ("altloc", "first"))
    with pytest.raises(errors.PolicyError, match="every combination is contradictory or forbidden"):
        everything.plan(constrained=True)


def test_plan_classes_have_no_constructor():
    for cls in (audit.AuditPlan, audit.Decision, audit.AuditResult, audit.Effect, audit.Interaction,
                audit.Attribution):
        with pytest.raises(TypeError):
            cls()


# ---- outcome metrics --------------------------------------------------------

PAIR = Space().vary("altloc", ["first", "keep-all"]).plan()


@pytest.mark.parametrize(
    "metric, a, b, distance",
    [
        ("set", ["a", "b"], ["b", "a", "a"], 0.0),
        ("set", ["a"], ["b"], 1.0),
        ("set", [1], [1.0], 1.0),
        ("absolute", 2.0, 5.0, 3.0),
        ("absolute", math.nan, math.nan, 0.0),
        ("absolute", math.inf, 1.0, math.inf),
        ("relative", 2, -2, 2.0),
        ("relative", 1.0, 4.0, 0.75),
        ("rms", [0, 0], [3, 4], math.sqrt(12.5)),
        ("rms", [1, 2], [1, 2, 3], math.inf),
        ("correlation", [1, 2, 3], [3, 2, 1], 2.0),
        ("ranking", ["a", "b"], ["c", "d"], 5 / 6),
        ("graph_nodes", (["x", "y"], [("x", "y")]), (["x", "y"], [("y", "x")]), 0.0),
        ("graph-edges", (["x", "y"], [("x", "y")]), (["x", "y"], [("y", "x")]), 1.0),
        ("graph", (["x", "y"], [("x", "y")]), (["x", "y"], [("y", "x")]), 0.5),
        ("flip", 1, True, 1.0),
        ("flip", "yes", "yes", 0.0),
    ],
)
def test_metric_distances(metric, a, b, distance):
    result = audit.run(PAIR, answers([a, b], reads=["altloc"]), metric=metric)
    assert result.max_distance == pytest.approx(distance) if math.isfinite(distance) else result.max_distance == distance
    assert result.agreement_with_first == (1.0 if distance == 0.0 else 0.5)


@pytest.mark.parametrize(
    "metric, value, error",
    [
        ("set", 3, TypeError),
        ("absolute", "x", TypeError),
        ("rms", "12", TypeError),
        ("graph", ([], [], []), TypeError),
        ("graph", ([], [("a",)]), TypeError),
    ],
)
def test_projection_failures_propagate(metric, value, error):
    with pytest.raises(error):
        audit.run(PAIR, answers([value, value], reads=["altloc"]), metric=metric)


# ---- the audit run ----------------------------------------------------------


def test_metric_names():
    with pytest.raises(errors.KorvalinValueError, match='^metric "Set" is not one of set, absolute, relative, rms, '
                       'correlation, ranking, graph, graph-nodes, graph-edges or flip$'):
        audit.run(PAIR, answers([[], []]), metric="Set")
    with pytest.raises(errors.KorvalinValueError, match='metric "foo-bar"'):
        audit.run(PAIR, answers([[], []]), metric="foo_bar")
    with pytest.raises(TypeError):
        audit.run(Space(), answers([[]]), metric="set")


def test_analyse_must_return_an_analysis():
    with pytest.raises(errors.KorvalinTypeError, match="^analyse must return an Analysis$"):
        audit.run(PAIR, lambda policy: 3, metric="set")

    def boom(policy):
        raise KeyError("mine")

    with pytest.raises(KeyError, match="mine"):
        audit.run(PAIR, boom, metric="set")


def test_unread_decisions_and_estimands():
    calls = []

    def silent(policy):
        calls.append(policy)
        return analysis([1], reads=None)

    with pytest.raises(errors.PolicyError, match="the analysis never reads altloc, so varying it would report "
                       "stability it has not earned") as e:
        audit.run(square().plan(), silent, metric="set")
    assert code(e) == "KORVALIN-E6103" and len(calls) == 1
    assert len(audit.run(Space().plan(), silent, metric="set").runs) == 1

    estimands = iter(["contacts", "bonds"])
    with pytest.raises(ValueError, match="^run 1 declares a different estimand; compare answers to the same "
                       "question$"):
        audit.run(PAIR, lambda p: analysis([1], reads=["altloc"], estimand=next(estimands)), metric="set")


def test_one_indeterminate_run_of_four():
    projected = []

    def project(a):
        projected.append(a)
        return a.value

    result = audit.run(square().plan(), answers([["a"], None, ["a"], ["b"]]), metric="set", project=project)
    assert len(projected) == 3
    assert (result.indeterminate, result.indeterminate_fraction) == ([1], 0.25)
    for name in ("effects", "balanced", "shapley", "by_class", "interactions", "higher_order", "total_variation",
                 "mean_distance", "max_distance", "agreement_with_first"):
        assert getattr(result, name) is None, name
    assert result.read == ["altloc", "hydrogens"] and len(result.policies) == 4
    measured = json.loads(result.certificate)["@graph"][-1]["variableMeasured"]
    assert measured[-1]["name"] == "agreement_with_first" and measured[-1]["value"] is None
    assert repr(result) == "AuditResult(runs=4, metric=jaccard-distance, indeterminate=1)"


def test_determinate_audit_and_certificate():
    values = [["a", "b"], ["a", "b"], ["a"], ["c"]]
    result = audit.run(square().plan(), answers(values), metric="set")
    assert repr(result) == "AuditResult(runs=4, metric=jaccard-distance, indeterminate=0)"
    assert result.agreement_with_first == 0.5
    assert result.balanced is True
    assert sum(a.share for a in result.shapley) == pytest.approx(1.0)
    assert [e.field for e in result.effects] == ["altloc", "hydrogens"]
    assert [(i.first, i.second) for i in result.interactions] == [("altloc", "hydrogens")]
    assert [a.name for a in result.by_class] == ["interpretive"]
    assert result.max_distance == 1.0
    first, second = result.runs, result.runs
    assert all(x is y for x, y in zip(first, second))
    assert [r.value for r in first] == values
    assert result.policies[0] is not result.policies[0]

    text = result.certificate
    assert text.startswith('{"@context":"https://w3id.org/ro/crate/1.1/context","@graph":[')
    graph = json.loads(text)["@graph"]
    assert [e["@id"] for e in graph[-2:]] == ["#audit", "#findings"]
    assert graph[-2]["object"][:4] == [{"@id": f"#universe-{i}"} for i in range(4)]
    names = [p["name"] for p in graph[-1]["variableMeasured"]]
    assert names[:7] == ["metric", "universes", "plan_balanced", "plan_skipped_combinations",
                         "indeterminate_fraction", "inputs_without_sha256", "agreement_with_first"]
    assert "shapley.altloc" in names and names[-1] == "class.interpretive"


def test_constrained_plan_result_is_unbalanced():
    plan = square().forbid(("altloc", "first"), ("hydrogens", "exclude")).plan(constrained=True)
    result = audit.run(plan, answers([1.0, 2.0, 4.0]), metric="absolute")
    assert result.balanced is False and len(result.runs) == 3
    measured = {p["name"]: p["value"] for p in json.loads(result.certificate)["@graph"][-1]["variableMeasured"]}
    assert measured["plan_skipped_combinations"] == 1 and measured["plan_balanced"] is False


def test_audit_of_a_governed_analysis():
    from structure_text import altloc_structure

    s = altloc_structure()
    plan = square().plan()
    result = audit.run(plan, lambda p: korvalin.analysis.leaflets(s, "all", connection_distance=1.6, policy=p),
                       metric="set", project=lambda a: a.value["site"].tolist())
    # Keeping both conformers adds an atom; the hydrogen decision changes nothing here.
    assert result.agreement_with_first == 0.5
    assert [(e.field, e.share) for e in result.effects] == [("altloc", 1.0), ("hydrogens", 0.0)]
    assert {"altloc", "hydrogens"} <= set(result.read)


def test_certificate_states_the_inputs_date_and_their_digests(tmp_path, monkeypatch):
    # RO-Crate 1.1 requires datePublished: the newest modification day of the
    # inputs found as files (the provenance names them as read, here from the
    # working directory), so that the same inputs give the same certificate.
    import os

    monkeypatch.chdir(tmp_path)
    from structure_text import atom_line, pdb

    path = tmp_path / "pair.pdb"
    path.write_bytes(pdb([atom_line(1, "CA", "ALA", "A", 1, (0.0, 0.0, 0.0), "C"),
                          atom_line(2, "CA", "GLY", "A", 2, (3.8, 0.0, 0.0), "C")]))
    os.utime(path, (1715000000, 1715000000))  # 2024-05-06 12:53 UTC
    space = Space().vary(*HYDROGENS)
    for options, digest in [(None, False), (korvalin.ReadOptions(digest_input=True), True)]:
        s = korvalin.read("pair.pdb", options=options) if options else korvalin.read("pair.pdb")
        result = audit.run(space.plan(), lambda policy: korvalin.analysis.sasa(s, policy=policy), metric="absolute",
                           project=lambda a: float(sum(a.value)))
        graph = json.loads(result.certificate)["@graph"]
        assert graph[1]["@id"] == "./" and graph[1]["datePublished"] == "2024-05-06"
        inputs = [e for e in graph if e["@id"].startswith("#input-")]
        assert ("additionalProperty" in inputs[0]) is digest
    # Inputs held in memory have no date of their own.
    s = korvalin.read(path.read_bytes(), format="pdb")
    result = audit.run(space.plan(), lambda policy: korvalin.analysis.sasa(s, policy=policy), metric="absolute",
                       project=lambda a: float(sum(a.value)))
    assert json.loads(result.certificate)["@graph"][1]["datePublished"] == "1970-01-01"
