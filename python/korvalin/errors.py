"""Exception classes, the query warning and the diagnostic record of korvalin.

The native module never defines exception classes of its own: it imports this
module once, looks classes up by name and calls them with a message and the
keywords ``code``, ``remedy``, ``span`` and ``findings``.
"""

from __future__ import annotations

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
    "KorvalinValueError",
    "KorvalinIndexError",
    "KorvalinKeyError",
    "KorvalinTypeError",
    "IndeterminateError",
    "QueryError",
    "QueryWarning",
    "TrajectoryWarning",
]


class Diagnostic:
    """One finding: code text, message, remedy, byte span, severity word, context."""

    __slots__ = ("code", "message", "remedy", "span", "severity", "context")

    def __init__(self, code, message, remedy, span, severity, context):
        self.code = code
        self.message = message
        self.remedy = remedy
        self.span = span
        self.severity = severity
        self.context = dict(context) if context is not None else {}

    def __repr__(self):
        return (
            f"Diagnostic(code={self.code!r}, severity={self.severity!r}, "
            f"message={self.message!r})"
        )

    def __str__(self):
        # The one-line form, then the context items, each value quoted so that
        # an empty one shows (a W3203 finding whose "inferred" is "" says that
        # no element was inferred).
        line = f"{self.severity}[{self.code}]: {self.message}"
        if not self.context:
            return line
        items = ", ".join(f"{key}: {_quoted(value)}" for key, value in self.context.items())
        return f"{line} ({items})"

    def __eq__(self, other):
        if not isinstance(other, Diagnostic):
            return NotImplemented
        return all(getattr(self, k) == getattr(other, k) for k in self.__slots__)

    __hash__ = None


def _quoted(value):
    text = str(value)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class KorvalinError(Exception):
    """Base class of every error korvalin raises."""

    def __init__(self, message="", *, code=None, remedy=None, span=None, findings=()):
        super().__init__(message)
        self.message = message
        self.code = code
        self.remedy = remedy
        self.span = span
        self.findings = tuple(findings) if findings is not None else ()

    def __str__(self):
        return self.message if isinstance(self.message, str) else str(self.message)


class ParseError(KorvalinError):
    """Input text or bytes could not be parsed or decoded (codes 1xxx)."""


class SchemaError(KorvalinError):
    """Schema or dictionary violation (codes 2xxx)."""


class ConsistencyError(KorvalinError):
    """Structure model or chemistry inconsistency (codes 3xxx)."""


class ConversionError(KorvalinError):
    """Selection language or writer capacity failure (codes 4xxx)."""


class GeometryError(KorvalinError):
    """Geometry or numerics failure (codes 5xxx)."""


class PolicyError(KorvalinError):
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
    """Reading or writing a file failed."""

    def __init__(self, message="", **kwargs):
        ResourceError.__init__(self, message, **kwargs)

    def __str__(self):
        return KorvalinError.__str__(self)


class KorvalinValueError(KorvalinError, ValueError):
    """An argument has the right type but an invalid value."""


class KorvalinIndexError(KorvalinError, IndexError):
    """An index is out of range."""


class KorvalinKeyError(KorvalinError, KeyError):
    """A key is not present. Shows its plain message, not the key's repr."""

    def __str__(self):
        return KorvalinError.__str__(self)


class KorvalinTypeError(KorvalinError, TypeError):
    """An argument has the wrong type."""


class IndeterminateError(KorvalinError):
    """An analysis has no defensible answer under its policy."""


class QueryError(KorvalinError, ValueError):
    """An atom-selection query could not be parsed or evaluated."""


class QueryWarning(UserWarning):
    """A finding about an atom-selection query that did not stop it."""

    def __init__(self, message, *, code=None, remedy=None):
        super().__init__(message)
        self.code = code
        self.remedy = remedy


class TrajectoryWarning(UserWarning):
    """A finding about a trajectory file that did not stop the read: a file
    that ends inside a frame, frames that hold no positions."""

    def __init__(self, message, *, code=None, remedy=None):
        super().__init__(message)
        self.code = code
        self.remedy = remedy
