"""Exception classes, the query warning and the diagnostic record of korvalin.

The native module never defines exception classes of its own: it imports this
module once, looks classes up by name and calls them with a message and the
keywords ``code``, ``remedy``, ``span`` and ``findings``.

Every class derives from `KorvalinError`, and from the standard class a Python
caller would catch for the same failure: the data and argument errors
(`ParseError`, `SchemaError`, `ConversionError`, `GeometryError`,
`PolicyError`, `QueryError`, `KorvalinValueError`) are `ValueError`s, and a
file that cannot be opened, read or written raises a `KorvalinIOError` that is
also the `OSError` subclass its errno calls for (`FileNotFoundError`,
`PermissionError`, `IsADirectoryError`, ...), with `errno`, `strerror` and
`filename` set.
"""

from __future__ import annotations

import os as _os
import re as _re
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

__all__ = [
    "Diagnostic",
    "KorvalinError",
    "ParseError",
    "SchemaError",
    "ConsistencyError",
    "ConversionError",
    "GeometryError",
    "PolicyError",
    "ResourceError",
    "InternalError",
    "MemoryBudgetError",
    "Cancelled",
    "KorvalinIOError",
    "KorvalinFileNotFoundError",
    "KorvalinFileExistsError",
    "KorvalinIsADirectoryError",
    "KorvalinNotADirectoryError",
    "KorvalinPermissionError",
    "KorvalinInterruptedError",
    "KorvalinTimeoutError",
    "KorvalinValueError",
    "KorvalinIndexError",
    "KorvalinKeyError",
    "KorvalinTypeError",
    "IndeterminateError",
    "QueryError",
    "QueryWarning",
    "AnalysisWarning",
    "TrajectoryWarning",
    "WriteWarning",
    "CrystalWarning",
]


class Diagnostic:
    """One finding: code text, message, remedy, byte span, severity word, context."""

    __slots__ = ("code", "message", "remedy", "span", "severity", "context")

    code: str
    message: str
    remedy: str | None
    span: tuple[int, int] | None
    severity: str
    context: dict[str, str]

    def __init__(self, code: str, message: str, remedy: str | None, span: tuple[int, int] | None, severity: str,
                 context: Mapping[str, str] | None) -> None:
        self.code = code
        self.message = message
        self.remedy = remedy
        self.span = span
        self.severity = severity
        self.context = dict(context) if context is not None else {}

    def __repr__(self) -> str:
        return (
            f"Diagnostic(code={self.code!r}, severity={self.severity!r}, "
            f"message={self.message!r})"
        )

    def __str__(self) -> str:
        # The one-line form, then the context items, each value quoted so that
        # an empty one shows (a W3203 finding whose "inferred" is "" says that
        # no element was inferred).
        line = f"{self.severity}[{self.code}]: {self.message}"
        if not self.context:
            return line
        items = ", ".join(f"{key}: {_quoted(value)}" for key, value in self.context.items())
        return f"{line} ({items})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Diagnostic):
            return NotImplemented
        return all(getattr(self, k) == getattr(other, k) for k in self.__slots__)

    __hash__ = None  # type: ignore[assignment]  # equal by value, so not hashable


def _quoted(value: object) -> str:
    text = str(value)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class KorvalinError(Exception):
    """Base class of every error korvalin raises."""

    def __init__(self, message: str = "", *, code: str | None = None, remedy: str | None = None,
                 span: tuple[int, int] | None = None, findings: Iterable[Diagnostic] | None = ()) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.remedy = remedy
        self.span = span
        self.findings = tuple(findings) if findings is not None else ()

    def __str__(self) -> str:
        # What a traceback prints: the message, then the remedy as the help
        # line that ends a rendered finding (unless the message states it).
        text = self.message if isinstance(self.message, str) else str(self.message)
        remedy = self.remedy
        if isinstance(remedy, str) and remedy.strip() and remedy not in text:
            text += "\n  = help: " + remedy
        return text


class ParseError(KorvalinError, ValueError):
    """Input text or bytes could not be parsed or decoded (codes 1xxx)."""


class SchemaError(KorvalinError, ValueError):
    """Schema or dictionary violation (codes 2xxx)."""


class ConsistencyError(KorvalinError):
    """Structure model or chemistry inconsistency (codes 3xxx)."""


class ConversionError(KorvalinError, ValueError):
    """Selection language or writer capacity failure (codes 4xxx)."""


class GeometryError(KorvalinError, ValueError):
    """Geometry or numerics failure (codes 5xxx)."""


class PolicyError(KorvalinError, ValueError):
    """Policy, symmetry, assembly, workflow or execution-context failure (codes 6xxx)."""


class ResourceError(KorvalinError):
    """Resource limit, I/O or reference-table failure (codes 7xxx, 1901, 1903)."""


class InternalError(KorvalinError):
    """An internal invariant failed; please report it."""


class MemoryBudgetError(ResourceError, MemoryError):
    """The memory budget of the execution context was exceeded."""


class Cancelled(KorvalinError):
    """The operation was cancelled."""


class KorvalinIOError(ResourceError, OSError):
    """Opening, reading or writing a file failed.

    An instance is also the subclass of `OSError` that Python chooses for its
    errno (a missing file is a `FileNotFoundError`, an unreadable one a
    `PermissionError`, a directory an `IsADirectoryError`); `errno`,
    `strerror` (the operating system's words) and `filename` come from the
    failure's first finding, and are None where the failure is not the
    operating system's.
    """

    def __new__(cls, message: str = "", *args: object, **kwargs: Any) -> KorvalinIOError:
        chosen: type[KorvalinIOError] = cls
        if cls is KorvalinIOError:
            number, _ = _os_failure(message, kwargs.get("findings"))
            if number is not None:
                chosen = _IO_SUBCLASSES.get(type(OSError(number, "")), cls)
        return super().__new__(chosen, message)

    def __init__(self, message: str = "", **kwargs: Any) -> None:
        ResourceError.__init__(self, message, **kwargs)
        number, filename = _os_failure(message, self.findings)
        self.errno = number
        self.strerror = _os.strerror(number) if number is not None else None
        self.filename = filename

    def __str__(self) -> str:
        return KorvalinError.__str__(self)

    def __reduce__(self) -> tuple[type[KorvalinIOError], tuple[str], dict[str, Any]]:
        # OSError's own form would call the class with (errno, strerror,
        # filename); rebuild from the message and put the attributes back.
        state = dict(self.__dict__, errno=self.errno, strerror=self.strerror, filename=self.filename)
        return type(self), (self.message,), state


class KorvalinFileNotFoundError(KorvalinIOError, FileNotFoundError):
    """A file or directory that does not exist (ENOENT)."""


class KorvalinFileExistsError(KorvalinIOError, FileExistsError):
    """A file that already exists (EEXIST)."""


class KorvalinIsADirectoryError(KorvalinIOError, IsADirectoryError):
    """A directory where a file was expected (EISDIR)."""


class KorvalinNotADirectoryError(KorvalinIOError, NotADirectoryError):
    """A file where a directory was expected in a path (ENOTDIR)."""


class KorvalinPermissionError(KorvalinIOError, PermissionError):
    """Access denied by the file's permissions (EACCES, EPERM)."""


class KorvalinInterruptedError(KorvalinIOError, InterruptedError):
    """A system call interrupted by a signal (EINTR)."""


class KorvalinTimeoutError(KorvalinIOError, TimeoutError):
    """A system call that timed out (ETIMEDOUT)."""


_IO_SUBCLASSES: dict[type[OSError], type[KorvalinIOError]] = {
    FileNotFoundError: KorvalinFileNotFoundError,
    FileExistsError: KorvalinFileExistsError,
    IsADirectoryError: KorvalinIsADirectoryError,
    NotADirectoryError: KorvalinNotADirectoryError,
    PermissionError: KorvalinPermissionError,
    InterruptedError: KorvalinInterruptedError,
    TimeoutError: KorvalinTimeoutError,
}

# The operating system's reason ends "(os error N)" in korvalin's messages.
_OS_ERROR_NUMBER = _re.compile(r"\(os error (\d+)\)")
_numbers_by_text: dict[str, int] = {}


def _os_failure(message: str, findings: Sequence[Diagnostic] | None) -> tuple[int | None, str | None]:
    """(errno, file name) of an I/O failure: the number its reason or message
    states, else the one whose operating-system text ends the reason or the
    message; the name is the first finding's "path"."""
    context = getattr(findings[0], "context", None) if findings else None
    context = context if isinstance(context, dict) else {}
    texts = [text for text in (context.get("reason"), message) if isinstance(text, str)]
    number = None
    for text in texts:
        found = _OS_ERROR_NUMBER.search(text)
        if found:
            number = int(found.group(1))
            break
    else:
        if not _numbers_by_text:
            _numbers_by_text.update((_os.strerror(n), n) for n in range(1, 256))
        for text in texts:
            # The reason itself, or the end of the message's first line.
            number = _numbers_by_text.get(text.partition("\n")[0].rsplit(": ", 1)[-1])
            if number is not None:
                break
    return number, context.get("path")


class KorvalinValueError(KorvalinError, ValueError):
    """An argument has the right type but an invalid value."""


class KorvalinIndexError(KorvalinError, IndexError):
    """An index is out of range."""


class KorvalinKeyError(KorvalinError, KeyError):
    """A key is not present. Shows its plain message, not the key's repr."""

    def __str__(self) -> str:
        return KorvalinError.__str__(self)


class KorvalinTypeError(KorvalinError, TypeError):
    """An argument has the wrong type."""


class IndeterminateError(KorvalinError):
    """An analysis has no defensible answer under its policy."""


class QueryError(KorvalinError, ValueError):
    """An atom-selection query could not be parsed or evaluated."""


class AnalysisWarning(UserWarning):
    """A finding about an analysis that did not stop it: a unit cell the
    policy leaves unused."""

    def __init__(self, message: str, *, code: str | None = None, remedy: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.remedy = remedy


class QueryWarning(UserWarning):
    """A finding about an atom-selection query that did not stop it."""

    def __init__(self, message: str, *, code: str | None = None, remedy: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.remedy = remedy


class WriteWarning(UserWarning):
    """A finding about a write that did not stop it: what the target format
    drops or rewrites (W4101, W4102)."""

    def __init__(self, message: str, *, code: str | None = None, remedy: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.remedy = remedy


class TrajectoryWarning(UserWarning):
    """A finding about a trajectory file that did not stop the read: a file
    that ends inside a frame, frames that hold no positions."""

    def __init__(self, message: str, *, code: str | None = None, remedy: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.remedy = remedy


class CrystalWarning(UserWarning):
    """A finding about a crystallographic file that did not stop the read: a
    symmetry operation listed twice, a map whose data section is longer than
    its header says."""

    def __init__(self, message: str, *, code: str | None = None, remedy: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.remedy = remedy
