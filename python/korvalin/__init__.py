"""korvalin: read, analyse, compare and write molecular structures and trajectories."""

import sys as _sys
import types as _types

from . import _native
from ._native import *  # noqa: F401,F403

__version__ = _native.__version__


def _register_submodules():
    # The submodules of the native module (geometry, crystal, ...) are plain
    # module objects held as its attributes. Enter each into the interpreter's
    # module table under its dotted name, so that `import korvalin.geometry`
    # and `from korvalin.crystal import UnitCell` work as in any package.
    for word, value in vars(_native).items():
        if isinstance(value, _types.ModuleType) and not word.startswith("_"):
            globals()[word] = value
            _sys.modules[f"{__name__}.{word}"] = value


_register_submodules()


def __getattr__(name):
    try:
        return getattr(_native, name)
    except AttributeError:
        raise AttributeError(f"module 'korvalin' has no attribute {name!r}") from None
