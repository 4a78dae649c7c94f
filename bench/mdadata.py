"""The MDAnalysisTests data folder, found without importing the package.

Importing MDAnalysisTests imports MDAnalysis, which takes seconds and pulls in
much of the scientific stack; the benches only need the folder its files sit
in, so they find the package's location instead.
"""

from __future__ import annotations

import importlib.util
import os


def data_dir() -> str | None:
    """The package's data folder, or None when MDAnalysisTests is not installed."""
    spec = importlib.util.find_spec("MDAnalysisTests")
    if spec is None or not spec.submodule_search_locations:
        return None
    return os.path.join(list(spec.submodule_search_locations)[0], "data")


def require_data_dir(message: str = "MDAnalysisTests is not installed") -> str:
    """The package's data folder; exits with `message` when it is not installed."""
    folder = data_dir()
    if folder is None:
        raise SystemExit(message)
    return folder


def data_file(name: str, message: str = "MDAnalysisTests is not installed") -> str:
    """The path of `name` (relative to the data folder); exits with `message` when the package is missing."""
    return os.path.join(require_data_dir(message), name)
