"""What the module file of each submodule (korvalin/geometry.py, ...) runs.

The submodules are modules of the native extension, which the package's
__init__ enters in sys.modules under their names, so `import korvalin.geometry`
finds them there and never runs their files. The files exist so that type
checkers and editors find each submodule as a source beside its stub; a file
that is run all the same (importlib.util.spec_from_file_location, say) hands
over the native module.
"""

import sys

from . import _native


def enter(name):
    """Puts the native submodule `name` ("korvalin.geometry") in sys.modules."""
    sys.modules[name] = getattr(_native, name.rpartition(".")[2])
