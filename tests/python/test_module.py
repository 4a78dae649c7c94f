import os
import pathlib
import pydoc
import subprocess
import sys
import types

import pytest

import korvalin
from korvalin import _native, _testing

SUBMODULES = [
    "geometry", "analysis", "sel", "query", "crystal", "compare", "surface", "sequence",
    "chemistry", "data", "validation", "spatial", "trajectory", "motif", "audit", "interop",
    "formats", "modelcif",
]
ROOT_CLASSES = [
    "Structure", "ExecutionContext", "StructureEditor", "CoordinateEditor", "BondTable",
    "SecondaryStructure", "SecondarySource", "EntryMetadata", "Annotations", "Annotation",
    "Entity", "Entities", "Atom", "Atoms", "Residue", "ResidueSelection", "Residues", "Chain",
    "Chains", "Model", "Models", "Selection", "AnalysisPolicy", "Analysis", "Coverage", "Table",
    "Query", "QueryAliases", "Reader", "ReadOptions", "StructureBatch", "StructureBatches",
    "ContactTable", "Workflow", "WorkflowNode", "CompiledWorkflow",
]
ROOT_FUNCTIONS = ["read", "read_with_diagnostics", "open_structure_batches"]


def test_version():
    assert _native.__version__ == "0.6.4"


def test_public_names_in_registration_order():
    expected = ["__version__"] + ROOT_CLASSES + ROOT_FUNCTIONS + SUBMODULES
    present = [name for name in vars(_native) if name in expected]
    assert present == [name for name in expected if hasattr(_native, name)]
    assert [name for name in present if name in SUBMODULES] == SUBMODULES


def test_submodules_are_modules_named_under_the_package():
    for word in SUBMODULES:
        sub = getattr(_native, word)
        assert isinstance(sub, types.ModuleType)
        assert sub.__name__ == f"korvalin.{word}"
        assert sys.modules[f"korvalin.{word}"] is sub
        assert f"korvalin._native.{word}" not in sys.modules
        # A docstring of a few lines: what the submodule holds and where to start.
        assert sub.__doc__ and len(sub.__doc__.strip().splitlines()) >= 2, word
        assert getattr(korvalin, word) is sub
    assert "module korvalin.analysis" in pydoc.render_doc(korvalin.analysis)


def test_submodule_classes_declare_their_submodule():
    for word in SUBMODULES:
        sub = getattr(_native, word)
        for name, value in vars(sub).items():
            # The typed dictionaries of dict-valued results are Python classes
            # of their own module, entered in the submodule that returns them.
            if isinstance(value, type) and value is not _native.ContactTable and value.__module__ != "korvalin._records":
                assert value.__module__ == f"korvalin.{word}", (word, name)


def test_test_hooks_live_only_in_the_private_submodule():
    hooks = [name for name in vars(_testing) if not name.startswith("__")]
    assert hooks and _testing.__name__ == "korvalin._testing" and _testing.__doc__
    private = [name for name in vars(_native) if name.startswith("_") and not name.startswith("__")]
    assert private == ["_testing"]
    for name in hooks:
        for owner in [korvalin, _native] + [getattr(_native, word) for word in SUBMODULES]:
            for spelling in (name, "_" + name):
                assert not hasattr(owner, spelling), (owner.__name__, spelling)
    assert "_testing" not in dir(korvalin) or korvalin._testing is _testing


ERRORS_AT_IMPORT = """
import sys
import korvalin
assert "korvalin.errors" in sys.modules
print(korvalin.errors.ParseError.__name__)
"""


def test_errors_are_there_before_any_error_is_raised():
    package_root = str(pathlib.Path(korvalin.__file__).parent.parent)
    env = dict(os.environ, PYTHONPATH=package_root)
    out = subprocess.run([sys.executable, "-c", ERRORS_AT_IMPORT], capture_output=True, text=True, env=env,
                         cwd=package_root)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ParseError"


# Run in a fresh interpreter, so that the dotted imports are the first thing
# to load korvalin: every submodule by its dotted name, and every public name
# of each through "from korvalin.<submodule> import <name>".
DOTTED_IMPORTS = """
import importlib, sys, types
import korvalin.geometry
from korvalin.crystal import UnitCell
assert UnitCell is korvalin.crystal.UnitCell
native = sys.modules["korvalin._native"]
for word, sub in vars(native).items():
    if not isinstance(sub, types.ModuleType) or word.startswith("_"):
        continue
    assert importlib.import_module("korvalin." + word) is sub, word
    assert sys.modules["korvalin." + word] is sub, word
    namespace = {}
    exec(f"import korvalin.{word} as alias", namespace)
    assert namespace["alias"] is sub, word
    for name in dir(sub):
        if not name.startswith("_"):
            exec(f"from korvalin.{word} import {name}", namespace)
            assert namespace[name] is getattr(sub, name), (word, name)
    print(word)
"""


def test_every_submodule_imports_by_its_dotted_name():
    package_root = str(pathlib.Path(korvalin.__file__).parent.parent)
    env = dict(os.environ, PYTHONPATH=package_root)
    out = subprocess.run([sys.executable, "-c", DOTTED_IMPORTS], capture_output=True, text=True, env=env,
                         cwd=package_root)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == SUBMODULES


def test_contact_table_is_one_class_under_two_names():
    if not hasattr(_native, "ContactTable"):
        pytest.skip("ContactTable is not bound yet")
    assert _native.analysis.ContactTable is _native.ContactTable


def test_root_classes_declare_module_korvalin():
    for name in ("SecondaryStructure", "SecondarySource", "Table", "ExecutionContext",
                 "AnalysisPolicy", "Analysis", "Coverage"):
        if hasattr(_native, name):
            cls = getattr(_native, name)
            assert cls.__module__ == "korvalin", name
            assert repr(cls) == f"<class 'korvalin.{name}'>"
