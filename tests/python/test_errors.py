import subprocess
import sys
import traceback

import pytest

from korvalin import errors, _testing

import printed

REMEDY = "raise the memory budget: ExecutionContext(memory_budget=...), or set environment variable KORVALIN_MEMORY_BUDGET"


def spec(number, warning=False, message=None, span=None, context=(), severity=None):
    return (number, warning, message, span, list(context), severity)


@pytest.mark.parametrize(
    "number, cls",
    [
        (1001, "ParseError"), (1901, "ResourceError"), (1902, "MemoryBudgetError"),
        (1903, "ResourceError"), (1904, "Cancelled"), (2001, "SchemaError"),
        (3201, "ConsistencyError"), (4001, "ConversionError"), (5102, "GeometryError"),
        (6102, "PolicyError"), (7001, "MemoryBudgetError"), (7002, "ResourceError"),
        (7101, "KorvalinIOError"), (7103, "PolicyError"), (7901, "KorvalinIOError"),
        (9001, "InternalError"), (8000, "InternalError"), (42, "InternalError"),
        (999, "InternalError"), (65535, "InternalError"),
    ],
)
def test_code_to_class_table(number, cls):
    assert _testing.class_for_code(number) == cls
    for warning in (False, True):
        with pytest.raises(getattr(errors, cls)) as info:
            _testing.raise_diagnostic(spec(number, warning, message="boom"))
        assert type(info.value) is getattr(errors, cls)


def test_raised_error_carries_code_remedy_span_and_findings():
    with pytest.raises(errors.GeometryError) as info:
        _testing.raise_diagnostic(spec(5102, message="column b has 2 values, expected 3", span=(4, 9),
                                       context=[("row", "1"), ("column", "b"), ("row", "7")]))
    e = info.value
    # The context the message does not show yet follows it as labelled lines;
    # a span without a counted line has no location line.
    assert printed.message(e) == "column b has 2 values, expected 3\n  = row: 1\n  = row: 7"
    assert e.code == "KORVALIN-E5102"
    assert e.span == (4, 9)
    assert isinstance(e.remedy, str) and e.remedy
    assert isinstance(e.findings, tuple) and len(e.findings) == 1
    d = e.findings[0]
    assert isinstance(d, errors.Diagnostic)
    assert (d.code, d.message, d.remedy, d.span, d.severity) == (
        "KORVALIN-E5102", "column b has 2 values, expected 3", e.remedy, (4, 9), "error")
    assert d.context == {"row": "7", "column": "b"}
    assert list(d.context) == ["row", "column"]


@pytest.mark.parametrize("context, own", [((), False), ([("remedy", "pass an even count")], True)])
def test_printed_error_ends_with_the_help_line_of_its_remedy(context, own):
    # The code's hint, or the failure's own remedy where it has one, closes
    # the printed text once, as a rendered finding's help line.
    with pytest.raises(errors.GeometryError) as info:
        _testing.raise_diagnostic(spec(5102, message="odd count", context=context))
    e = info.value
    assert (e.remedy == "pass an even count") is own and e.remedy
    assert str(e).endswith("\n  = help: " + e.remedy) and str(e).count("= help: ") == 1
    assert traceback.format_exception_only(e)[-1].rstrip("\n").endswith("  = help: " + e.remedy)
    assert printed.message(e) == e.message and "help" not in e.message.replace(e.remedy, "")


def test_an_error_without_a_remedy_or_stating_it_prints_its_message_alone():
    assert str(errors.GeometryError("plain")) == "plain"
    assert str(errors.GeometryError("do this: x", remedy="x")) == "do this: x"
    assert str(errors.GeometryError("m", remedy="")) == "m"


def test_code_text_padding_kind_and_unregistered_fallbacks():
    (w, e, u) = _testing.diagnostic_list([spec(3201, warning=True), spec(42), spec(42, severity=4)])
    assert w.code == "KORVALIN-W3201" and w.severity == "warning"
    assert e.code == "KORVALIN-E0042"
    assert (e.message, e.remedy, e.span, e.context) == (
        "unregistered diagnostic code", "report this as a korvalin bug", None, {})
    assert u.severity == "error"


@pytest.mark.parametrize("severity, word", [(0, "note"), (1, "warning"), (2, "warning"), (3, "error"), (4, "error")])
def test_severity_words(severity, word):
    (d,) = _testing.diagnostic_list([spec(1001, severity=severity)])
    assert d.severity == word


def test_no_span_gives_none_keyword():
    with pytest.raises(errors.PolicyError) as info:
        _testing.raise_diagnostic(spec(6102, message="execution worker budget must be non-zero"))
    assert info.value.span is None and info.value.findings[0].span is None
    assert info.value.code == "KORVALIN-E6102"


def test_memory_budget_remedy():
    with pytest.raises(errors.MemoryBudgetError) as info:
        _testing.raise_diagnostic(spec(7001, message="execution memory budget must be non-zero"))
    assert printed.message(info.value) == "execution memory budget must be non-zero; " + REMEDY
    assert isinstance(info.value, MemoryError)
    kept = "budget too small; set KORVALIN_MEMORY_BUDGET"
    with pytest.raises(errors.MemoryBudgetError) as info:
        _testing.raise_diagnostic(spec(7001, message=kept))
    assert printed.message(info.value) == kept
    # Only the number counts, not the kind; other codes are left alone.
    with pytest.raises(errors.MemoryBudgetError) as info:
        _testing.raise_diagnostic(spec(7001, warning=True, message="x"))
    assert printed.message(info.value) == "x; " + REMEDY
    with pytest.raises(errors.MemoryBudgetError) as info:
        _testing.raise_diagnostic(spec(1902, message="x"))
    assert printed.message(info.value) == "x"


def test_findings_list_uses_first_code_and_empty_list_gives_base_class():
    with pytest.raises(errors.ParseError) as info:
        _testing.raise_findings([spec(1001, message="a"), spec(7101, message="b")], "two problems")
    assert printed.message(info.value) == "two problems"
    assert [d.message for d in info.value.findings] == ["a", "b"]
    assert info.value.code == "KORVALIN-E1001"
    with pytest.raises(errors.KorvalinError) as info:
        _testing.raise_findings([], "nothing specific")
    assert type(info.value) is errors.KorvalinError
    assert info.value.findings == () and info.value.code is None


def test_plain_passes_only_findings():
    with pytest.raises(errors.KorvalinValueError) as info:
        _testing.raise_plain("KorvalinValueError", "bad value")
    assert str(info.value) == "bad value"
    assert (info.value.code, info.value.remedy, info.value.span, info.value.findings) == (None, None, None, ())
    with pytest.raises(IndexError):
        _testing.raise_plain("KorvalinIndexError", "index 9 out of range")


def test_missing_class_falls_back_to_runtime_error():
    with pytest.raises(RuntimeError) as info:
        _testing.raise_plain("NoSuchError", "msg")
    assert type(info.value) is RuntimeError
    assert str(info.value) == "msg (AttributeError: module 'korvalin.errors' has no attribute 'NoSuchError')"


BROKEN_BRIDGE = r"""
import sys
from korvalin import _testing
spec = (7001, False, "zero", None, [], None)
sys.modules["korvalin.errors"] = None
try:
    _testing.raise_diagnostic(spec)
except Exception as e:
    print(type(e).__name__)
    print(e)
del sys.modules["korvalin.errors"]
try:
    _testing.raise_diagnostic(spec)
except Exception as e:
    print(type(e).__name__)
"""


def test_unimportable_errors_module_gives_runtime_error_then_recovers():
    out = subprocess.run([sys.executable, "-c", BROKEN_BRIDGE], capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    assert lines[0] == "RuntimeError"
    assert lines[1] == ("zero; " + REMEDY + " (ModuleNotFoundError: import of korvalin.errors halted; "
                        "None in sys.modules)")
    assert lines[2] == "MemoryBudgetError"
