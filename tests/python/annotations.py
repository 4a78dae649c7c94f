"""The stubs' annotations, evaluated, and whether a live value is of the type
one names (for the tests that hold the stubs to the objects)."""

import ast
import collections.abc
import functools
import importlib
import pathlib
import types
import typing

import numpy as np

import korvalin

PACKAGE = pathlib.Path(korvalin.__file__).parent


class Member(typing.NamedTuple):
    """A function, method or property of a stub, with its return annotation."""

    name: str  # "korvalin.Structure.resolve_altlocs", "korvalin.analysis.contacts"
    kind: str  # "function", "method" or "property"
    required: int  # parameters without a default, self and cls not counted
    returns: object  # the evaluated annotation; typing.Any where it has none
    text: str  # the annotation as the stub writes it


def _namespace(tree, module):
    """The names a stub's annotations use: the runtime module's, and those the stub imports."""
    names = dict(vars(module))
    for node in tree.body:
        if isinstance(node, ast.Import):
            for alias in node.names:
                root = importlib.import_module(alias.name.split(".")[0])
                importlib.import_module(alias.name)
                names[alias.asname or alias.name.split(".")[0]] = (
                    importlib.import_module(alias.name) if alias.asname else root)
        elif isinstance(node, ast.ImportFrom) and node.module:
            source = importlib.import_module(node.module)
            for alias in node.names:
                value = getattr(source, alias.name, None)
                if value is None:
                    value = importlib.import_module(f"{node.module}.{alias.name}")
                names[alias.asname or alias.name] = value
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Call):
            # A TypeVar of the stub alone (Analysis's _Value).
            for target in node.targets:
                if isinstance(target, ast.Name):
                    names[target.id] = typing.Any
    return names


def _evaluate(node, names):
    if node is None:
        return typing.Any
    return eval(compile(ast.Expression(node), "<stub>", "eval"), names)  # noqa: S307 (the package's own stubs)


def _required(arguments, bound):
    positional = arguments.posonlyargs + arguments.args
    count = len(positional) - len(arguments.defaults) - (1 if bound else 0)
    return max(count, 0) + sum(default is None for default in arguments.kw_defaults)


@functools.cache
def members():
    """{qualified name: Member} of every stub of the package."""
    found = {}
    for path in sorted(PACKAGE.glob("*.pyi")):
        module_name = "korvalin" if path.stem == "__init__" else f"korvalin.{path.stem}"
        module = importlib.import_module(module_name)
        tree = ast.parse(path.read_text(encoding="utf-8"))
        names = _namespace(tree, module)

        def visit(body, prefix, in_class):
            for node in body:
                if isinstance(node, ast.ClassDef):
                    visit(node.body, f"{prefix}.{node.name}", True)
                elif isinstance(node, ast.FunctionDef):
                    decorators = {ast.unparse(d) for d in node.decorator_list}
                    if "overload" in decorators or "typing.overload" in decorators:
                        continue  # an overloaded callable has no one return type
                    kind = "property" if "property" in decorators else "method" if in_class else "function"
                    bound = in_class and "staticmethod" not in decorators
                    found[f"{prefix}.{node.name}"] = Member(
                        f"{prefix}.{node.name}", kind, _required(node.args, bound),
                        _evaluate(node.returns, names), ast.unparse(node.returns) if node.returns else "")

        visit(tree.body, module_name, False)
    return found


def annotation(qualified):
    return members()[qualified].returns


def _dtype_of(array_type):
    """The scalar type an NDArray annotation names (numpy.generic for Any)."""
    args = typing.get_args(array_type)
    if len(args) == 2:
        scalar = typing.get_args(args[1])
        if scalar and scalar[0] is not typing.Any:
            return typing.get_origin(scalar[0]) or scalar[0]
    return np.generic


def mismatch(value, expected, where="value"):
    """None when `value` is of the type `expected` names, else a line saying where it is not.

    Containers are checked element by element; an Analysis by its value when it
    has one; a TypedDict by its keys and their values; an NDArray by its dtype.
    """
    if expected is typing.Any or expected is object:
        return None
    if expected is None or expected is type(None):
        return None if value is None else f"{where}: {type(value).__name__} where None"
    if isinstance(expected, typing.TypeVar):
        return None
    origin, args = typing.get_origin(expected), typing.get_args(expected)
    if origin in (typing.Union, types.UnionType):
        found = [mismatch(value, option, where) for option in args]
        return None if None in found else f"{where}: {type(value).__name__} is none of {expected}"
    if origin is typing.Literal:
        return None if value in args else f"{where}: {value!r} is not one of {args}"
    if typing.is_typeddict(expected):
        hints = typing.get_type_hints(expected)
        if not isinstance(value, dict):
            return f"{where}: {type(value).__name__} where a dict {expected.__name__}"
        if set(value) != set(hints):
            return f"{where}: keys {sorted(value)} where {expected.__name__} has {sorted(hints)}"
        return next((m for key, hint in hints.items() if (m := mismatch(value[key], hint, f"{where}[{key!r}]"))), None)
    if origin is np.ndarray or expected is np.ndarray:
        if not isinstance(value, np.ndarray):
            return f"{where}: {type(value).__name__} where an array"
        scalar = _dtype_of(expected)
        # A concrete scalar type by its dtype (C's unsigned long and unsigned
        # long long are both uint64), an abstract one (numpy.integer) by kind.
        try:
            same = value.dtype == np.dtype(scalar)
        except TypeError:
            same = np.issubdtype(value.dtype, scalar)
        return None if same else f"{where}: dtype {value.dtype} where {scalar.__name__}"
    if origin is korvalin.Analysis:
        if not isinstance(value, korvalin.Analysis):
            return f"{where}: {type(value).__name__} where an Analysis"
        return mismatch(value.value, args[0], f"{where}.value") if value.is_determinate else None
    if origin in (list, tuple, dict, set, frozenset):
        if not isinstance(value, origin):
            return f"{where}: {type(value).__name__} where a {origin.__name__}"
        if origin is dict:
            return next((m for key, item in value.items()
                         if (m := mismatch(key, args[0], f"{where} key") or mismatch(item, args[1], f"{where}[{key!r}]"))),
                        None)
        if origin is tuple and args and args[-1] is not Ellipsis:
            if len(value) != len(args):
                return f"{where}: {len(value)} items where {len(args)}"
            pairs = zip(value, args)
        else:
            pairs = ((item, args[0] if args else typing.Any) for item in value)
        return next((m for index, (item, hint) in enumerate(pairs) if (m := mismatch(item, hint, f"{where}[{index}]"))),
                    None)
    if origin is not None:
        # Iterator[...], Sequence[...], Callable[...]: the kind of object, not its items.
        return None if isinstance(value, origin) else f"{where}: {type(value).__name__} where {expected}"
    if expected is float:
        # A float annotation accepts an int, as type checkers do; NumPy's float32 is not a float.
        return None if isinstance(value, (float, int)) else f"{where}: {type(value).__name__} where float"
    if expected is collections.abc.Callable:
        return None if callable(value) else f"{where}: not callable"
    if isinstance(expected, type):
        return None if isinstance(value, expected) else f"{where}: {type(value).__name__} where {expected.__name__}"
    return None
