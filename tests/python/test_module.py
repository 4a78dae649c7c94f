import subprocess
import sys
import types

import pytest

import korvalin
from korvalin import _native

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


def test_submodules_are_plain_attributes_with_bare_names():
    for word in SUBMODULES:
        sub = getattr(_native, word)
        assert isinstance(sub, types.ModuleType)
        assert sub.__name__ == word
        assert f"korvalin._native.{word}" not in sys.modules
        assert word not in sys.modules or sys.modules[word] is not sub
    assert _native.geometry.__name__ == "geometry"
    assert korvalin.geometry is _native.geometry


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
