import pytest

import korvalin
from korvalin import errors

import printed


def test_version():
    assert korvalin.__version__ == "0.6.4"
    assert korvalin._native.__version__ == "0.6.4"


# Each class with the standard exception classes it derives from (besides
# Exception): what a caller's `except` clause may name.
STANDARD_BASES = [
    ("KorvalinError", ()),
    ("ParseError", (ValueError,)),
    ("SchemaError", (ValueError,)),
    ("ConsistencyError", ()),
    ("ConversionError", (ValueError,)),
    ("GeometryError", (ValueError,)),
    ("PolicyError", (ValueError,)),
    ("ResourceError", ()),
    ("InternalError", ()),
    ("MemoryBudgetError", (MemoryError,)),
    ("Cancelled", ()),
    ("KorvalinIOError", (OSError,)),
    ("KorvalinFileNotFoundError", (FileNotFoundError, OSError)),
    ("KorvalinFileExistsError", (FileExistsError, OSError)),
    ("KorvalinIsADirectoryError", (IsADirectoryError, OSError)),
    ("KorvalinNotADirectoryError", (NotADirectoryError, OSError)),
    ("KorvalinPermissionError", (PermissionError, OSError)),
    ("KorvalinInterruptedError", (InterruptedError, OSError)),
    ("KorvalinTimeoutError", (TimeoutError, OSError)),
    ("KorvalinValueError", (ValueError,)),
    ("KorvalinIndexError", (IndexError, LookupError)),
    ("KorvalinKeyError", (KeyError, LookupError)),
    ("KorvalinTypeError", (TypeError,)),
    ("IndeterminateError", ()),
    ("QueryError", (ValueError,)),
]


def test_every_exported_error_class_is_in_the_table():
    exported = {name for name in errors.__all__ if isinstance(getattr(errors, name), type)
                and issubclass(getattr(errors, name), errors.KorvalinError)}
    assert exported == {name for name, _ in STANDARD_BASES}


@pytest.mark.parametrize("name, bases", STANDARD_BASES, ids=[name for name, _ in STANDARD_BASES])
def test_error_classes_derive_from_the_standard_classes(name, bases):
    cls = getattr(errors, name)
    standard = {base for base in cls.__mro__ if base.__module__ == "builtins"} - {Exception, BaseException, object}
    assert standard == set(bases)
    assert issubclass(cls, errors.KorvalinError)
    with pytest.raises(bases[0] if bases else errors.KorvalinError) as info:
        raise cls("boom", code="KORVALIN-E0001", remedy="r", span=None, findings=())
    assert type(info.value) is cls and printed.message(info.value) == "boom" and info.value.code == "KORVALIN-E0001"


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
