"""A signature's text without its annotations, for tests that check the
parameters (their names, kinds, order and defaults) and leave the types to
the type checker (test_typing.py)."""

import ast


def untyped(text):
    """'name(a: int, *, b: str = "x") -> T' (or '(a, ...)') as 'name(a, *, b='x')', annotations dropped."""
    name, _, rest = text.partition("(")
    function = ast.parse(f"def f({rest}: ...").body[0]
    for argument in ast.walk(function.args):
        if isinstance(argument, ast.arg):
            argument.annotation = None
    function.returns = None
    return name + "(" + ast.unparse(function.args) + ")"


def first_line(function):
    """The signature line that a native function's docstring starts with."""
    return getattr(function, "__wrapped__", function).__doc__.split("\n", 1)[0]
