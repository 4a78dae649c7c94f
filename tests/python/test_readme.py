"""The README's Python examples run as written, and the README reads as one.

Every ```python block of README.md runs, in order and in one namespace (later
examples use what earlier ones made), in a folder that holds the files the
examples name: real files of the MDAnalysisTests data package. A `print(...)`
line with a trailing comment states what it prints: the comment must be the
printed text. A block that cannot run offline from such a folder does not
belong in a ```python fence.
"""

import io
import pathlib
import re
import shutil
import tokenize

import pytest

from structure_text import mda_file

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
# The files the examples name, and the data files they are copied from.
FILES = {"adk_open.pdb": mda_file("adk_open.pdb"), "adk_dims.dcd": mda_file("adk_dims.dcd")}


def python_blocks(text):
    """(first line number, code) of every ```python block."""
    blocks = []
    for match in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M):
        first = text.count("\n", 0, match.start(1)) + 1
        blocks.append((first, match.group(1)))
    return blocks


def stated_outputs(first, code):
    """{README line: comment text} of the print lines that state their output.

    Output of several lines goes on: each further line is a comment alone on
    the next source line, its text after "# "."""
    stated = {}
    line_start = {}
    last = None  # (source row, README line) of the comment that may go on
    for token in tokenize.generate_tokens(io.StringIO(code).readline):
        row = token.start[0]
        if token.type == tokenize.NAME and row not in line_start:
            line_start[row] = token.string
        elif token.type == tokenize.COMMENT and line_start.get(row) == "print":
            stated[first + row - 1] = token.string[1:].strip()
            last = (row, first + row - 1)
        elif token.type == tokenize.COMMENT and row not in line_start and last and last[0] == row - 1:
            stated[last[1]] += "\n" + token.string[2:].rstrip()
            last = (row, last[1])
    return stated


def test_readme_examples_run_and_print_what_they_say(tmp_path, monkeypatch):
    blocks = python_blocks(README.read_text(encoding="utf-8"))
    assert blocks, "README.md has no python examples"
    if None in FILES.values():
        pytest.skip("the MDAnalysisTests data package is not installed")
    for name, source in FILES.items():
        shutil.copyfile(source, tmp_path / name)
    monkeypatch.chdir(tmp_path)

    printed = {}

    def recording_print(*values, sep=" ", end="\n", file=None, flush=False):
        frame = __import__("sys")._getframe(1)
        if frame.f_code.co_filename == "README.md":
            printed.setdefault(frame.f_lineno, []).append(sep.join(str(v) for v in values))

    namespace = {"__name__": "readme", "print": recording_print}
    stated = {}
    for first, code in blocks:
        # Padded so that line numbers in tracebacks are the README's own.
        exec(compile("\n" * (first - 1) + code, "README.md", "exec"), namespace)
        stated.update(stated_outputs(first, code))

    assert stated, "no example states its output"
    wrong = {line: (text, printed.get(line)) for line, text in stated.items() if printed.get(line) != [text]}
    assert wrong == {}


def test_readme_starts_with_an_example_and_keeps_its_lines_short():
    text = README.read_text(encoding="utf-8")
    first, _ = python_blocks(text)[0]
    assert first <= 40
    assert max(len(line) for line in text.splitlines()) <= 1000
