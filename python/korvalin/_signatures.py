"""Call signatures of the native functions and constructors, for `inspect`.

nanobind's function objects answer neither ``__signature__`` nor
``__text_signature__``, and cannot be pickled. Each public function of the
package is therefore a small Python function that calls the native one
(kept as its ``__wrapped__``): `inspect.signature` gets the parameters nanobind
states in ``__nb_signature__`` (parsed on first use), and pickle finds the
function by its module and name (a few functions called in tight loops are
`_Direct` objects instead, which answer the same with no Python frame). A
native class gets its constructor's signature the same way. Functions with overloads stay native: no one
signature describes them.
"""

import functools
import inspect
import re
import types

_Parameter = inspect.Parameter

# A default in nanobind's signature text: "\N" for the N-th default object,
# "\=N" for a default given as text.
_DEFAULT = re.compile(r"\\(=?)(\d+)")


def _is_native(value, kind):
    tp = type(value)
    return tp.__module__ == "nanobind" and tp.__name__ == kind


class _Text:
    """An annotation or default shown as nanobind writes it."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def _parse(native, bound):
    """The inspect.Signature of a native function's only overload; `bound`
    drops its first parameter (self) and its return annotation."""
    import ast

    ((text, _, defaults),) = native.__nb_signature__
    source = _DEFAULT.sub(lambda m: f"{'__text' if m.group(1) else '__value'}{m.group(2)}", text)
    function = ast.parse(source + ": ...").body[0]

    def default(node):
        if node is None:
            return _Parameter.empty
        if isinstance(node, ast.Name) and node.id.startswith("__value"):
            return defaults[int(node.id[len("__value"):])]
        if isinstance(node, ast.Name) and node.id.startswith("__text"):
            node = ast.parse(defaults[int(node.id[len("__text"):])], mode="eval").body
        try:
            value = ast.literal_eval(node)
        except ValueError:
            value = ...
        # "..." stands for a default nanobind does not show.
        return _Text(ast.unparse(node)) if value is ... else value

    def annotation(node):
        return _Parameter.empty if node is None else _Text(ast.unparse(node))

    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    positional_defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    parameters = []
    for index, (argument, value) in enumerate(zip(positional, positional_defaults)):
        kind = _Parameter.POSITIONAL_ONLY if index < len(arguments.posonlyargs) else _Parameter.POSITIONAL_OR_KEYWORD
        parameters.append(_Parameter(argument.arg, kind, default=default(value),
                                     annotation=annotation(argument.annotation)))
    if arguments.vararg:
        parameters.append(_Parameter(arguments.vararg.arg, _Parameter.VAR_POSITIONAL,
                                     annotation=annotation(arguments.vararg.annotation)))
    for argument, value in zip(arguments.kwonlyargs, arguments.kw_defaults):
        parameters.append(_Parameter(argument.arg, _Parameter.KEYWORD_ONLY, default=default(value),
                                     annotation=annotation(argument.annotation)))
    if arguments.kwarg:
        parameters.append(_Parameter(arguments.kwarg.arg, _Parameter.VAR_KEYWORD,
                                     annotation=annotation(arguments.kwarg.annotation)))
    if bound:
        return inspect.Signature(parameters[1:])
    return inspect.Signature(parameters, return_annotation=annotation(function.returns))


class _NativeSignature(inspect.Signature):
    """A Signature whose parameters are parsed from nanobind's text when first
    asked for, so that importing the package parses none."""

    __slots__ = ("_native", "_bound")

    def __init__(self, native, bound=False):
        self._native = native
        self._bound = bound

    def _load(self):
        parsed = _parse(self._native, self._bound)
        self._parameters = parsed.parameters
        self._return_annotation = parsed.return_annotation

    def _loaded(self, slot):
        try:
            return getattr(self, slot)
        except AttributeError:
            self._load()
            return getattr(self, slot)

    @property
    def parameters(self):
        return self._loaded("_parameters")

    @property
    def return_annotation(self):
        return self._loaded("_return_annotation")

    def __reduce__(self):
        return inspect.Signature, (tuple(self.parameters.values()),), {"_return_annotation": self.return_annotation}

    def replace(self, **changes):
        # A plain Signature: inspect drops `self` from a bound method's this way.
        plain = inspect.Signature(tuple(self.parameters.values()), return_annotation=self.return_annotation)
        return plain.replace(**changes)

    __replace__ = replace


class _Direct(functools.partial):
    """A public function that calls its native one with no Python frame
    between them, for functions called in tight loops (the frame costs as
    much as a small call). Arguments are checked, and refused, by the native
    function alone, as through the Python form; `inspect`, `help` and pickle
    see a function."""

    __slots__ = ()

    def __get__(self, instance, owner=None):
        # Like a built-in function, it binds to no instance.
        return self

    def __reduce__(self):
        return self.__qualname__

    def __repr__(self):
        return f"<function {self.__qualname__} at {id(self):#x}>"


# The module functions called through `_Direct`, by qualified name (a class
# member never is: it binds its instance).
_DIRECT = frozenset({"korvalin.chemistry.smarts", "korvalin.read", "korvalin.trajectory.rmsd"})


def _function(native, module, member=False):
    def function(*args, **kwargs):
        __tracebackhide__ = True  # noqa: F841 (pytest and IPython leave this frame out)
        return native(*args, **kwargs)

    name = native.__name__
    if not member and f"{module}.{name}" in _DIRECT:
        function = _Direct(native)
    else:
        # Tracebacks name the frame after the function.
        function.__code__ = function.__code__.replace(co_name=name)
    function.__name__ = function.__qualname__ = name
    function.__module__ = module
    # nanobind's docstring starts with the signature, which `help` shows
    # from `inspect` already.
    doc = native.__doc__ or ""
    if doc.startswith(name + "("):
        doc = doc.partition("\n\n")[2]
    function.__doc__ = doc or None
    function.__wrapped__ = native
    function.__nb_signature__ = native.__nb_signature__
    function.__signature__ = _NativeSignature(native)
    return function


# The files of the package's Python forms of native callables: the native
# module passes over their frames when it issues a warning, which then points
# at the caller's line.
WRAPPER_FILES = {__file__}


def _split_top_level(text):
    """The comma-separated parts of a parameter list, commas inside brackets and quotes left alone."""
    parts, depth, quote, start = [], 0, None, 0
    for index, char in enumerate(text):
        if quote:
            if char == quote:
                quote = None
        elif char in "'\"":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(text[start:index].strip())
            start = index + 1
    parts.append(text[start:].strip())
    return [part for part in parts if part]


def _plain_parameters(native):
    """(names, positional-only count) of a native method whose parameters are
    all required and positional, from nanobind's text; None for any other."""
    ((text, _, _),) = native.__nb_signature__
    head = f"def {native.__name__}("
    close = text.rfind(") ->") if ") ->" in text else text.rfind(")")
    if not text.startswith(head) or close < len(head):
        return None
    inner = text[len(head):close]
    if "=" in inner or "*" in inner:
        return None  # defaults, keyword-only parameters, *args or **kwargs
    names, posonly = [], 0
    plain_text = not any(char in inner for char in "[('\"")
    for part in (p.strip() for p in inner.split(",")) if plain_text else _split_top_level(inner):
        if part == "/":
            posonly = len(names)
        else:
            names.append(part.partition(":")[0].strip())
    if not names or not all(name.isidentifier() for name in names) or len(set(names)) != len(names):
        return None
    return tuple(names), posonly


def _templates():
    # The code of `f(a0, ..., a<n-1>)` calling the free variable __native with
    # its arguments, for n = 1 to 6: the body of a method's Python form, whose
    # parameter names replace a0, ... (defined here rather than compiled at
    # import, so that the package's compiled file holds them).
    __native = None

    def f1(a0):
        __tracebackhide__ = True  # noqa: F841
        return __native(a0)

    def f2(a0, a1):
        __tracebackhide__ = True  # noqa: F841
        return __native(a0, a1)

    def f3(a0, a1, a2):
        __tracebackhide__ = True  # noqa: F841
        return __native(a0, a1, a2)

    def f4(a0, a1, a2, a3):
        __tracebackhide__ = True  # noqa: F841
        return __native(a0, a1, a2, a3)

    def f5(a0, a1, a2, a3, a4):
        __tracebackhide__ = True  # noqa: F841
        return __native(a0, a1, a2, a3, a4)

    def f6(a0, a1, a2, a3, a4, a5):
        __tracebackhide__ = True  # noqa: F841
        return __native(a0, a1, a2, a3, a4, a5)

    return {f.__code__.co_argcount: f.__code__ for f in (f1, f2, f3, f4, f5, f6)}


_TEMPLATES = _templates()


def _method(native, cls):
    """The Python form of a native method of `cls`, with its signature for
    `inspect`. A method of required positional parameters alone (the small
    ones called in loops: `is_helix()`, `d_spacing(hkl)`, `score(a, b)`) is a
    function with those parameters, whose frame costs a few tens of
    nanoseconds; any other passes *args and **kwargs on, which costs about
    150 ns more."""
    plain = _plain_parameters(native)
    if plain is None or len(plain[0]) not in _TEMPLATES:
        method = _function(native, cls.__module__, member=True)
    else:
        names, posonly = plain
        template = _TEMPLATES[len(names)]
        code = template.replace(co_name=native.__name__, co_posonlyargcount=posonly,
                                co_varnames=names + template.co_varnames[len(names):])
        method = types.FunctionType(code, globals(), native.__name__, None, (types.CellType(native),))
        method.__module__ = cls.__module__
        doc = native.__doc__ or ""
        if doc.startswith(native.__name__ + "("):
            doc = doc.partition("\n\n")[2]
        method.__doc__ = doc or None
        method.__wrapped__ = native
        method.__nb_signature__ = native.__nb_signature__
        method.__signature__ = _NativeSignature(native)
    method.__qualname__ = f"{cls.__qualname__}.{native.__name__}"
    return method


class _ConstructorSignature:
    """`__signature__` of a native class: its constructor's parameters,
    answered for the class itself (not its instances or subclasses)."""

    def __init__(self, cls, init):
        self._cls = cls
        self._signature = _NativeSignature(init, bound=True)

    def __get__(self, instance, owner):
        if instance is not None or owner is not self._cls:
            raise AttributeError("__signature__")
        return self._signature


def install(namespace, module):
    """Gives the public native functions and classes of `namespace` (a dict,
    or a module object) their signatures; functions are replaced in place by
    their Python forms, named as members of `module`."""
    items = vars(namespace) if isinstance(namespace, types.ModuleType) else namespace
    classes = []
    for name, value in list(items.items()):
        if name.startswith("_"):
            continue
        if _is_native(value, "nb_func") and len(value.__nb_signature__) == 1:
            items[name] = _function(value, module)
        elif _is_native(value, "nb_type"):
            init = value.__dict__.get("__init__")
            if _is_native(init, "nb_method") and len(init.__nb_signature__) == 1 and "__call__" not in value.__dict__:
                value.__signature__ = _ConstructorSignature(value, init)
            classes.append(value)
    _install_methods(classes)


def _install_methods(classes):
    """Replaces the public native methods and static methods of native classes
    by their Python forms (a class the package exports under two names is met
    once: its members are no longer native the second time)."""
    for cls in classes:
        for name, member in list(vars(cls).items()):
            kind = type(member)
            if name[0] == "_" or kind.__module__ != "nanobind" or len(member.__nb_signature__) != 1:
                continue  # a special or private member, a property, or overloads no one signature describes
            if kind.__name__ == "nb_method":
                setattr(cls, name, _method(member, cls))
            elif kind.__name__ == "nb_func":
                static = _function(member, cls.__module__, member=True)
                static.__qualname__ = f"{cls.__qualname__}.{name}"
                setattr(cls, name, staticmethod(static))
