"""korvalin: read, analyse, compare and write molecular structures and trajectories."""

from . import _native
from ._native import *  # noqa: F401,F403

__version__ = _native.__version__


def __getattr__(name):
    # Submodules of the native module (geometry, analysis, ...) are plain
    # attributes there; expose them here too.
    try:
        return getattr(_native, name)
    except AttributeError:
        raise AttributeError(f"module 'korvalin' has no attribute {name!r}") from None
