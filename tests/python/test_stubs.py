"""The package's type stubs and call signatures.

The build writes beside the module a .pyi stub for the package, for _native
and for each submodule, and the py.typed marker: every public name has an
entry there with the parameters the native module states. The public
functions and constructors answer inspect.signature, and the functions pickle
by name.
"""

import ast
import copy
import inspect
import pathlib
import pickle
import pydoc
import re
import types
import warnings

import pytest

import korvalin
from test_smarts_unknowns import MOL2  # a molecule whose formal charges are partly unknown

PACKAGE = pathlib.Path(korvalin.__file__).parent
SUBMODULES = sorted(word for word, value in vars(korvalin).items()
                    if isinstance(value, types.ModuleType) and value.__name__ == f"korvalin.{word}"
                    and not word.startswith("_") and word != "errors")
MODULES = {"korvalin": korvalin, **{f"korvalin.{word}": getattr(korvalin, word) for word in SUBMODULES}}


def stub_file(module_name):
    if module_name == "korvalin":
        return PACKAGE / "__init__.pyi"
    stub = PACKAGE / (module_name.rsplit(".", 1)[1] + ".pyi")
    # A Python source the stubs import from (korvalin._records) is its own stub.
    return stub if stub.exists() else stub.with_suffix(".py")


_trees = {}


def entries(module_name):
    """{name: [nodes]} of the stub's top level; imported names point at the
    module they come from, as ("import", module, name)."""
    if module_name not in _trees:
        tree = ast.parse(stub_file(module_name).read_text(encoding="utf-8"))
        found = {}
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                found.setdefault(node.name, []).append(node)
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                found.setdefault(node.target.id, []).append(node)
            elif isinstance(node, ast.Assign):
                for target in node.targets:
                    if isinstance(target, ast.Name):
                        found.setdefault(target.id, []).append(node)
            elif isinstance(node, ast.ImportFrom):
                for alias in node.names:
                    found.setdefault(alias.asname or alias.name, []).append(("import", node.module, alias.name))
        _trees[module_name] = found
    return _trees[module_name]


def resolved(module_name, name):
    """The stub nodes that define `name` of a module, following re-exports."""
    nodes = entries(module_name).get(name, [])
    if nodes and isinstance(nodes[0], tuple):
        _, source, original = nodes[0]
        if f"{source}.{original}" in MODULES or source == module_name:
            return nodes  # a submodule, imported under its own name
        return resolved(source, original)
    return nodes


def parameter_list(function):
    """An ast function's parameters as names, with "/", "*" and "**" marks."""
    a = function.args
    out = [p.arg for p in a.posonlyargs] + (["/"] if a.posonlyargs else []) + [p.arg for p in a.args]
    if a.vararg:
        out.append("*" + a.vararg.arg)
    elif a.kwonlyargs:
        out.append("*")
    out += [p.arg for p in a.kwonlyargs]
    if a.kwarg:
        out.append("**" + a.kwarg.arg)
    return out


def native_parameter_lists(native):
    """The parameter lists of a native function's overloads, from nanobind's text."""
    lists = []
    for text, *_ in native.__nb_signature__:
        lists.append(parameter_list(ast.parse(re.sub(r"\\=?\d+", "...", text) + ": ...").body[0]))
    return lists


def signature_parameter_list(signature):
    out, marked = [], False
    kinds = inspect.Parameter
    for p in signature.parameters.values():
        if p.kind is kinds.VAR_POSITIONAL:
            out.append("*" + p.name)
            marked = True
            continue
        if p.kind is kinds.KEYWORD_ONLY and not marked:
            out.append("*")
            marked = True
        out.append("**" + p.name if p.kind is kinds.VAR_KEYWORD else p.name)
        if p.kind is kinds.POSITIONAL_ONLY and (
                len(out) == len(signature.parameters) or
                list(signature.parameters.values())[len(out)].kind is not kinds.POSITIONAL_ONLY):
            out.append("/")
    return out


def native(value):
    return getattr(value, "__wrapped__", value)


def is_native(value, kind):
    return type(value).__module__ == "nanobind" and type(value).__name__ == kind


def public_members(module):
    return [(name, value) for name, value in vars(module).items() if not name.startswith("_")
            and not (isinstance(value, types.ModuleType) and value.__name__ == f"{module.__name__}.{name}")]


def test_every_module_has_a_stub_that_parses_and_the_package_is_typed():
    assert (PACKAGE / "py.typed").is_file()
    names = {path.name for path in PACKAGE.glob("*.pyi")}
    assert names == {"__init__.pyi", "_native.pyi", *(f"{word}.pyi" for word in SUBMODULES)}
    for path in PACKAGE.glob("*.pyi"):
        ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
    # errors.py is read as it stands; the package stub names it and every submodule.
    for word in SUBMODULES + ["errors"]:
        assert entries("korvalin")[word] == [("import", "korvalin", word)], word
    assert isinstance(entries("korvalin")["__version__"][0], ast.AnnAssign)
    assert "__getattr__" not in entries("korvalin")


@pytest.mark.parametrize("module_name", list(MODULES))
def test_every_public_name_has_a_stub_entry_with_its_parameters(module_name):
    module = MODULES[module_name]
    missing, wrong = [], []
    for name, value in public_members(module):
        nodes = resolved(module_name, name)
        if not nodes:
            missing.append(name)
            continue
        if is_native(native(value), "nb_func"):
            stubbed = [parameter_list(node) for node in nodes if isinstance(node, ast.FunctionDef)]
            if stubbed != native_parameter_lists(native(value)):
                wrong.append((name, stubbed))
        elif isinstance(value, type) and is_native(value, "nb_type"):
            (body,) = [node for node in nodes if isinstance(node, ast.ClassDef)]
            members = {}
            for node in body.body:
                if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                    members.setdefault(node.name, []).append(node)
                elif isinstance(node, (ast.AnnAssign, ast.Assign)):
                    for target in getattr(node, "targets", [getattr(node, "target", None)]):
                        if isinstance(target, ast.Name):
                            members.setdefault(target.id, []).append(node)
            for member, attribute in vars(value).items():
                # The native method behind a public method's Python form.
                attribute = native(getattr(attribute, "__func__", attribute))
                # Of the special methods, those the native class defines itself.
                if member.startswith("_") and not (member.startswith("__") and is_native(attribute, "nb_method")):
                    continue
                if member not in members:
                    missing.append(f"{name}.{member}")
                elif is_native(attribute, "nb_method") or is_native(attribute, "nb_func"):
                    stubbed = [parameter_list(node) for node in members[member] if isinstance(node, ast.FunctionDef)]
                    if stubbed != native_parameter_lists(attribute):
                        wrong.append((f"{name}.{member}", stubbed))
    assert (missing, wrong) == ([], [])


@pytest.mark.parametrize("module_name", list(MODULES))
def test_functions_and_constructors_answer_inspect_and_pickle_by_name(module_name):
    module = MODULES[module_name]
    checked = 0
    for name, value in public_members(module):
        if is_native(native(value), "nb_func") and len(native(value).__nb_signature__) == 1:
            signature = inspect.signature(value)
            assert signature_parameter_list(signature) == native_parameter_lists(native(value))[0], name
            assert pickle.loads(pickle.dumps(value)) is value, name
            assert value.__module__ == module_name and value.__name__ == name
            checked += 1
        elif isinstance(value, type) and is_native(value.__dict__.get("__init__"), "nb_method"):
            init = value.__dict__["__init__"]
            if len(init.__nb_signature__) == 1 and "__call__" not in value.__dict__:
                signature = inspect.signature(value)
                assert ["self"] + signature_parameter_list(signature) == native_parameter_lists(init)[0], name
                checked += 1
    assert checked


def test_methods_answer_inspect_with_the_native_parameters():
    # Every public method and static method of every native class, as
    # inspect.signature shows it on the class.
    checked = set()
    for module in MODULES.values():
        for name, cls in public_members(module):
            if not (isinstance(cls, type) and is_native(cls, "nb_type")):
                continue
            for member, attribute in vars(cls).items():
                function = getattr(attribute, "__func__", attribute)
                if member.startswith("_") or not callable(function) or isinstance(function, type):
                    continue
                expected = native_parameter_lists(native(function))[0]
                assert signature_parameter_list(inspect.signature(getattr(cls, member))) == expected, (name, member)
                assert getattr(cls, member).__qualname__ == f"{cls.__qualname__}.{member}"
                checked.add((cls, member))
    assert len(checked) >= 98


def test_a_bound_method_answers_inspect_without_self_and_calls_through():
    structure = korvalin.read(b"ATOM      1  CA  GLY A   1       0.000   0.000   0.000  1.00  0.00           C\nEND\n",
                              format="pdb")
    assert str(inspect.signature(structure.select)) == (
        "(query: str | korvalin.Query, *, policy: korvalin.AnalysisPolicy | None = None, "
        "context: korvalin.ExecutionContext | None = None) -> korvalin.Selection")
    # Optional arguments reach the native method only when given.
    assert len(structure.select("name CA")) == len(structure.select("name CA", policy=None, context=None)) == 1
    assert structure.model_coordinates().shape == structure.model_coordinates([0]).shape == (1, 1, 3)
    with pytest.raises(TypeError):
        structure.select("name CA", polcy=None)
    assert korvalin.Structure.select.__wrapped__.__name__ == "select"


def test_signature_shows_annotations_and_defaults_and_help_shows_it_once():
    signature = inspect.signature(korvalin.read)
    assert str(signature) == (
        "(source: str | os.PathLike[str] | bytes | bytearray, *, name: str | None = None, format: str | None = None, "
        "options: korvalin.ReadOptions | None = None, context: korvalin.ExecutionContext | None = None) "
        "-> korvalin.Structure")
    assert signature.parameters["name"].default is None
    assert str(inspect.signature(korvalin.surface.sasa)) == (
        "(coordinates: numpy.typing.NDArray[numpy.float32], radii: numpy.typing.NDArray[numpy.float32], *, "
        "probe: float = 1.4, points: int = 960, context: korvalin.ExecutionContext | None = None) "
        "-> numpy.typing.NDArray[numpy.float64]")
    assert inspect.signature(korvalin.surface.sasa).parameters["points"].default == 960
    # A constructor's signature is the class's own, not its instances' or subclasses'.
    assert "format: str = 'auto'" in str(inspect.signature(korvalin.ReadOptions))
    assert not hasattr(korvalin.ReadOptions(), "__signature__")
    # The docstring no longer repeats the signature line that help() prints.
    assert korvalin.read.__doc__.startswith("Reads a path or bytes into a structure")
    assert korvalin.read.__wrapped__.__doc__.startswith("read(source: str | os.PathLike[str]")


def test_a_function_called_with_no_python_frame_answers_as_the_others():
    # chemistry.smarts goes straight to its native function: help still lists
    # it with its signature, it pickles and copies by name, binds to no
    # instance, and its arguments are refused with the native texts.
    smarts = korvalin.chemistry.smarts
    assert "smarts(structure: korvalin.Structure, pattern: str" in pydoc.render_doc(
        korvalin.chemistry, renderer=pydoc.plaintext)
    assert pickle.loads(pickle.dumps(smarts)) is smarts and copy.deepcopy(smarts) is smarts
    assert repr(smarts).startswith("<function smarts at ")

    class Holder:
        match = smarts

    assert Holder().match is smarts
    with pytest.raises(TypeError, match="'structure' must be a Structure"):
        smarts(1, "C")
    with pytest.raises(TypeError, match=r"^smarts\(\): incompatible function arguments"):
        smarts()


def test_every_public_callable_says_what_it_gives():
    # help() shows each function, method and class with a sentence, not a
    # bare signature (special methods aside).
    bare = []
    for module_name, module in MODULES.items():
        for name, value in public_members(module):
            if is_native(native(value), "nb_func"):
                if not all(doc for _, doc, _ in native(value).__nb_signature__):
                    bare.append(f"{module_name}.{name}")
            elif isinstance(value, type) and is_native(value, "nb_type"):
                if not (value.__doc__ or "").strip():
                    bare.append(f"{module_name}.{name}")
                for member, attribute in vars(value).items():
                    if not member.startswith("_") and is_native(attribute, "nb_method") and not all(
                            doc for _, doc, _ in attribute.__nb_signature__):
                        bare.append(f"{module_name}.{name}.{member}")
    assert bare == []


def test_every_public_property_says_what_it_holds():
    # help() shows each property with a line on what it holds, not only its type.
    bare = []
    for module in MODULES.values():
        for name, value in public_members(module):
            if isinstance(value, type) and is_native(value, "nb_type"):
                for member, attribute in vars(value).items():
                    if not member.startswith("_") and isinstance(attribute, property):
                        if not (attribute.__doc__ or "").strip() and not all(
                                doc for _, doc, _ in attribute.fget.__nb_signature__):
                            bare.append(f"{value.__module__}.{name}.{member}")
    assert bare == []


SDF_THREE = "\n".join(["m", "  korvalin", "", "  1  0  0  0  0  0  0  0  0  0999 V2000",
                       "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0", "M  END", "$$$$"] * 3)
CELL = "CRYST1   40.000   40.000   40.000  90.00  90.00  90.00 P 1           1\n"
UNL = "ATOM      1  CA  UNL A   1       1.000   1.000   1.000  1.00  0.00           C\n"
COMPONENTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "chem" / "standard_components.cif"


@pytest.mark.parametrize("form, call", [
    ("function", lambda s: korvalin.read(SDF_THREE.encode(), name="three.sdf")),
    ("method", lambda s: korvalin.Reader(SDF_THREE.encode(), name="three.sdf").read()),
    ("method", lambda s: s.select("occupancy == 0.5")),
    ("function", lambda s: korvalin.analysis.contacts(s, 4.0)),  # the cell the policy leaves unused
    ("function", lambda s: korvalin.chemistry.annotate(s, components=COMPONENTS)),  # no definition of UNL
    ("direct", lambda s: korvalin.chemistry.smarts(korvalin.read(MOL2.encode(), format="mol2"), "[+]")),
])
def test_a_warning_names_the_line_that_called_korvalin(form, call):
    # A public callable is a Python function, a Python method or a native
    # function called straight: the warning passes over the package's frames.
    structure = korvalin.read((CELL + UNL + "END\n").encode(), format="pdb")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            call(structure)
        except korvalin.errors.KorvalinError:
            pass
    assert caught and all(w.filename == __file__ for w in caught), [(w.filename, str(w.message)) for w in caught]
