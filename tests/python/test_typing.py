"""The package's stubs as a type checker reads them.

mypy (under --strict) and pyright accept the stubs themselves, stubtest finds them true to the
built module (but for the entries of stubtest_allowlist.txt, each with its
reason), a script that uses korvalin as documented checks clean, and each
typical mistake of typecheck/typical_mistakes.py is reported on its line, by
both checkers.
"""

import json
import os
import pathlib
import re
import subprocess
import sys
import types

import pytest

import korvalin

HERE = pathlib.Path(__file__).parent
PACKAGE = pathlib.Path(korvalin.__file__).parent
SCRIPTS = HERE / "typecheck"
ALLOWLIST = SCRIPTS / "stubtest_allowlist.txt"


def run(tmp_path, *arguments):
    # pyright's wrapper would ask PyPI whether a newer release exists; a test reaches no network.
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent), MYPYPATH=str(PACKAGE.parent),
               PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    command = [sys.executable, "-m", *arguments]
    return subprocess.run(command, capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600)


def mypy_errors(tmp_path, files):
    # The package's Python sources that the stubs import are the checker's to read as well.
    files = [str(PACKAGE / "errors.py"), str(PACKAGE / "_records.py"), *files]
    out = run(tmp_path, "mypy", "--strict", "--no-error-summary", "--show-error-codes", "--hide-error-context",
              "--cache-dir", str(tmp_path / "cache"), "--python-version", f"{sys.version_info[0]}.{sys.version_info[1]}",
              *files)
    errors = {}
    for line in out.stdout.splitlines():
        found = re.match(r"(.+?):(\d+): error: (.*)", line)
        if found:
            errors.setdefault(pathlib.Path(found.group(1)).name, []).append((int(found.group(2)), found.group(3)))
    assert out.returncode in (0, 1) and (errors or out.returncode == 0), out.stdout + out.stderr
    return errors


def pyright_errors(tmp_path, files):
    # pyright reads korvalin.errors for its types as it reads any installed
    # source, without reporting on it; its own checks are mypy's run.
    out = run(tmp_path, "pyright", "--outputjson", "--pythonpath", sys.executable, *files)
    assert out.returncode in (0, 1), out.stdout[-4000:] + out.stderr[-2000:]
    errors = {}
    for found in json.loads(out.stdout)["generalDiagnostics"]:
        if found["severity"] == "error":
            line = found["range"]["start"]["line"] + 1
            errors.setdefault(pathlib.Path(found["file"]).name, []).append((line, found["message"]))
    return errors


@pytest.fixture(scope="module", params=[mypy_errors, pyright_errors], ids=["mypy", "pyright"])
def checked(request, tmp_path_factory):
    """A type checker's errors over the stubs and both scripts, in one run: {file name: [(line, text)]}."""
    stubs = sorted(str(p) for p in PACKAGE.glob("*.pyi"))
    files = [*stubs, str(SCRIPTS / "correct_use.py"), str(SCRIPTS / "typical_mistakes.py")]
    return request.param(tmp_path_factory.mktemp("checked"), files)


def test_the_stubs_pass_the_checker(checked):
    assert {name: found for name, found in checked.items() if name.endswith((".pyi", "errors.py", "_records.py"))} == {}


def test_a_correct_script_checks_clean(checked):
    assert checked.get("correct_use.py", []) == []


def test_every_typical_mistake_is_reported_on_its_line(checked):
    lines = (SCRIPTS / "typical_mistakes.py").read_text(encoding="utf-8").splitlines()
    marked = {number for number, text in enumerate(lines, 1) if re.search(r"\S  # error: ", text)}
    assert len(marked) >= 8
    reported = {number for number, _ in checked.get("typical_mistakes.py", [])}
    assert reported == marked, checked.get("typical_mistakes.py")


def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path):
    # nanobind marks no class @disjoint_base (PEP 800), though none can be a second base.
    out = run(tmp_path, "mypy.stubtest", "korvalin", "--allowlist", str(ALLOWLIST), "--ignore-disjoint-bases")
    assert out.returncode == 0, out.stdout[-6000:] + out.stderr[-2000:]


def test_every_allowlist_entry_gives_its_reason():
    entries = [line for line in ALLOWLIST.read_text(encoding="utf-8").splitlines()
               if line.strip() and not line.lstrip().startswith("#")]
    # An entry is a pattern with its reason after "#" on the same line.
    assert all(re.match(r"^\S+\s+#\s*\S", line) for line in entries), entries


def test_pyright_resolves_every_submodule_from_source(tmp_path):
    # Each submodule is a module of the native extension; its module file is
    # what lets pyright (and editors) find it as a source beside its stub.
    words = sorted(word for word, value in vars(korvalin).items() if isinstance(value, types.ModuleType)
                   and value.__name__ == f"korvalin.{word}" and not word.startswith("_"))
    script = tmp_path / "submodules.py"
    script.write_text("".join(f"from korvalin import {word}\nimport korvalin.{word}\nprint({word}.__name__)\n"
                              for word in words), encoding="utf-8")
    out = run(tmp_path, "pyright", "--outputjson", "--pythonpath", sys.executable, str(script))
    assert out.returncode == 0, out.stdout[-4000:] + out.stderr[-2000:]
    found = [(d["severity"], d["message"]) for d in json.loads(out.stdout)["generalDiagnostics"]]
    assert len(words) == 19 and found == []
