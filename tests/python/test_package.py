import pytest

import korvalin
from korvalin import errors


def test_version():
    assert korvalin.__version__ == "0.6.4"
    assert korvalin._native.__version__ == "0.6.4"


@pytest.mark.parametrize(
    "name, builtin",
    [
        ("KorvalinIndexError", IndexError),
        ("KorvalinValueError", ValueError),
        ("KorvalinKeyError", KeyError),
        ("KorvalinTypeError", TypeError),
        ("KorvalinIOError", OSError),
        ("MemoryBudgetError", MemoryError),
    ],
)
def test_error_classes_match_builtins(name, builtin):
    cls = getattr(errors, name)
    assert issubclass(cls, errors.KorvalinError)
    assert issubclass(cls, builtin)
    with pytest.raises(builtin):
        raise cls("boom", code="KORVALIN-E0001", remedy="r", span=None, findings=())


def test_error_keywords_and_plain_key_message():
    d = errors.Diagnostic("KORVALIN-E7101", "cannot read", "check the path", (0, 4), "error", {"path": "x"})
    e = errors.KorvalinKeyError("x", findings=(d,))
    assert str(e) == "x"
    assert e.findings == (d,) and e.code is None
    e = errors.ParseError("bad", code="KORVALIN-E1001", remedy="fix", span=(1, 2), findings=[d])
    assert (e.code, e.remedy, e.span, e.findings) == ("KORVALIN-E1001", "fix", (1, 2), (d,))
    assert isinstance(e, errors.KorvalinError)


def test_query_warning_is_a_warning():
    assert issubclass(errors.QueryWarning, Warning)
