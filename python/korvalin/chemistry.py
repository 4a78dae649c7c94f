"""The submodule korvalin.chemistry, a module of the native extension (see _submodule.py)."""

from ._submodule import enter

enter(__name__)
