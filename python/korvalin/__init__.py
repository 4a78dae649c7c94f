"""korvalin: read, analyse, compare and write molecular structures and trajectories."""

import os as _os
import sys as _sys
import types as _types

from . import _native, _signatures, errors  # noqa: F401
from ._native import *  # noqa: F401,F403

__version__ = _native.__version__


def _register_submodules():
    # The submodules of the native module (geometry, crystal, ...) are module
    # objects named "korvalin.<word>" and held as its attributes. Enter each
    # into the interpreter's module table under that name, so that
    # `import korvalin.geometry` and `from korvalin.crystal import UnitCell`
    # work as in any package; the private `_testing` too, for the test suite.
    for word, value in vars(_native).items():
        if isinstance(value, _types.ModuleType) and value.__name__ == f"{__name__}.{word}":
            if not word.startswith("_"):
                globals()[word] = value
            _sys.modules[value.__name__] = value


_register_submodules()


def _enter_records():
    # The typed dictionaries of dict-valued analysis results, in the submodule
    # of the function that returns each.
    from . import _records

    for word, classes in _records.HOMES.items():
        for cls in classes:
            setattr(getattr(_native, word), cls.__name__, cls)


_enter_records()

# Signatures for `inspect` and functions that pickle by name, on the package's
# functions and those of its submodules; the stub generator reads the native
# objects themselves.
if not _os.environ.get("NB_STUBGEN"):
    _signatures.install(globals(), __name__)
    for _module in [value for word, value in globals().items() if isinstance(value, _types.ModuleType)
                    and value.__name__ == f"{__name__}.{word}" and not word.startswith("_") and value is not errors]:
        _signatures.install(_module, _module.__name__)
    del _module


def __getattr__(name):
    try:
        return getattr(_native, name)
    except AttributeError:
        raise AttributeError(f"module 'korvalin' has no attribute {name!r}") from None
