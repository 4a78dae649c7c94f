"""A PDB read that helpers split and decode ahead of the reading thread gives
exactly what a read on one worker gives.

With helpers, the text is cut into windows of about WINDOW bytes, each ending
at the end of a line; the fixture puts what one window's lines could tear
apart right at those seams.
"""

from __future__ import annotations

import hashlib

import numpy as np
import pyarrow as pa
import pytest

import korvalin
from korvalin import _testing

# The bytes of a window of a read with helpers (2,048 lines of 81 bytes).
WINDOW = 2048 * 81


def atom_line(serial, name, residue, chain, number, xyz, *, record="ATOM", alt=" ", occupancy=1.0, b=10.0,
              element=" C"):
    x, y, z = xyz
    return (f"{record:<6}{serial:>5} {name:<4}{alt}{residue:>3} {chain}{number:>4}    "
            f"{x:8.3f}{y:8.3f}{z:8.3f}{occupancy:6.2f}{b:6.2f}          {element:>2}")


class Text:
    """Lines with their byte offsets, and the next window seam to meet."""

    def __init__(self, start: int):
        self.lines: list[str] = []
        self.offset = start  # where the next line starts
        self.seam = (start // WINDOW + 1) * WINDOW

    def add(self, line: str) -> None:
        self.lines.append(line)
        self.offset += len(line) + 1
        while self.offset > self.seam:
            self.seam += WINDOW

    def crossing(self, line: str) -> bool:
        """Whether `line` would run over the next seam."""
        return self.offset + len(line) + 1 > self.seam

    def pad_to_seam(self, end_with_return: bool = False) -> None:
        """Widens the last line with blanks so that the next starts at the
        seam or, with a carriage return, so that its line feed is the seam's
        first byte."""
        self.lines[-1] += " " * (self.seam - self.offset) + ("\r" if end_with_return else "")
        self.offset = self.seam + (1 if end_with_return else 0)
        self.seam += WINDOW


def meet_seam(text: Text, kind: str) -> bool:
    """What the next seam does, after the last line; whether a new chain starts."""
    last = text.lines[-1]
    is_atom = last.startswith(("ATOM", "HETATM"))
    if kind == "crlf":
        text.pad_to_seam(end_with_return=True)
        return False
    if kind == "altloc" and is_atom:
        # The last atom becomes conformer A; conformer B starts the window.
        text.lines[-1] = last[:16] + "A" + last[17:54] + "  0.50" + last[60:]
        text.pad_to_seam()
        text.add(last[:16] + "B" + last[17:30] + f"{float(last[30:38]) + 0.4:8.3f}" + last[38:54] + "  0.50"
                 + last[60:])
        return False
    text.pad_to_seam()
    if kind == "anisou" and is_atom:
        # The atom ends its window; its ANISOU record starts the next.
        text.add("ANISOU" + last[6:27] + "    1200   1100   1300    -10     20    -30       C")
    elif kind == "ter":
        text.add("TER")
        return True
    return kind == "chain"


def model_lines(start: int, seed: int, elements_from: int) -> list[str]:
    """About 0.9 MB of atoms: chains of residues with TER records, altlocs
    and waters, window seams met by a TER, a chain change, an ANISOU record,
    a CRLF line end and an altloc pair, atoms from serial `elements_from` on
    without element columns, and ENDMDL as the last line of a window."""
    rng = np.random.default_rng(seed)
    text = Text(start)
    serial = 0
    chain_index = 0
    number = 0
    kinds = ["ter", "chain", "anisou", "crlf", "altloc"]
    seams = 0
    while text.offset - start < 900_000:
        number += 1
        residue = ("ALA", "SER", "GLY", "LYS")[number % 4]
        altloc = number % 37 == 5
        for name in (" N  ", " CA ", " C  ", " O  ", " CB ", " HA ", "HB21"):
            serial += 1
            element = name.strip()[0] if serial < elements_from else ""
            conformer = "A" if altloc and name == " CB " else " "
            line = atom_line(serial, name, residue, "ABCDEFGH"[chain_index % 8], number, rng.normal(0, 20, 3),
                             element=element, alt=conformer, occupancy=0.5 if conformer == "A" else 1.0,
                             b=float(serial % 97))
            if text.crossing(line):
                if meet_seam(text, kinds[seams % len(kinds)]):
                    chain_index += 1
                    line = line[:21] + "ABCDEFGH"[chain_index % 8] + line[22:]
                seams += 1
            text.add(line)
            if conformer == "A":
                serial += 1
                # Late in the file, conformer B names another residue.
                second = "ARG" if serial > 2 * elements_from // 3 and number % 3 == 0 else residue
                text.add(atom_line(serial, name, second, "ABCDEFGH"[chain_index % 8], number, rng.normal(0, 20, 3),
                                   alt="B", occupancy=0.5, element=element))
        if number % 150 == 0:
            text.add("TER")
            chain_index += 1
    # Waters to just before a seam, the last widened so that ENDMDL ends there.
    water = 0
    while True:
        serial += 1
        water += 1
        line = atom_line(serial, " O  ", "HOH", "W", water, rng.normal(0, 20, 3), record="HETATM", element=" O")
        if text.offset + len(line) + 1 + len("ENDMDL\n") > text.seam:
            text.lines[-1] += " " * (text.seam - text.offset - len("ENDMDL\n"))
            text.offset = text.seam - len("ENDMDL\n")
            break
        text.add(line)
    return text.lines


def seamed_pdb() -> bytes:
    """Two models of the same atoms, the second starting a window, a header
    before them and CONECT records after."""
    head = "\n".join(["HEADER    TEST ENTRY                              01-JAN-00   1ABC",
                      "CRYST1   80.000   80.000   80.000  90.00  90.00  90.00 P 1           1",
                      "MODEL        1"]) + "\n"
    first = model_lines(len(head), 1, 6_000)
    second = [line[:30] + f"{float(line[30:38]) + 1.5:8.3f}" + line[38:] if line.startswith(("ATOM", "HETATM"))
              else line for line in first]
    conect = ["CONECT    1    2", "CONECT    2    1    3"]
    return (head + "\n".join(first) + "\nENDMDL\nMODEL        2\n" + "\n".join(second) + "\nENDMDL\n"
            + "\n".join(conect) + "\nEND\n").encode()


def dump(path, context) -> str:
    s = korvalin.read(path, context=context)
    out = [f"{s.atom_count} {s.residue_count} {s.chain_count} {s.model_count} {s.bond_count}"]
    for name in ("atoms", "residues", "chains", "bonds"):
        table = pa.table(getattr(s, name))
        out += [f"{name}.{column} {table.column(column).to_pylist()}" for column in table.column_names]
    annotations = s.annotations
    out += [f"{n} {list(annotations[n].values)} {list(annotations[n].present)}" for n in sorted(annotations.names)]
    anisotropy = s.anisotropy
    out.append(f"anisotropy {None if anisotropy is None else pa.table(anisotropy).to_pydict()}")
    out.append(hashlib.sha256(np.ascontiguousarray(s.model_coordinates()).tobytes()).hexdigest())
    out.append(korvalin.formats.to_pdb(s))
    findings = korvalin.read_with_diagnostics(path, context=context)[1]
    out.append(f"findings {[(str(d), d.span) for d in findings]}")
    return "\n".join(out)


@pytest.mark.parametrize("workers", [2, 4])
def test_a_read_with_helpers_gives_the_one_worker_read(tmp_path, workers):
    path = tmp_path / "seams.pdb"
    data = seamed_pdb()
    path.write_bytes(data)
    # Large enough for helpers, with every kind of seam met in each model.
    assert len(data) > 1_400_000
    one = dump(path, korvalin.ExecutionContext(workers=1)).splitlines()
    # Several reads: a difference may come from how the windows were shared.
    for _ in range(3):
        many = dump(path, _testing.context_on_own_pool(workers)).splitlines()
        first = next((k for k, (a, b) in enumerate(zip(one, many)) if a != b), None)
        assert first is None, f"line {first}: {one[first][:300]!r} != {many[first][:300]!r}"
        assert len(many) == len(one)
    # The fixture holds what it is meant to: two models, altlocs, ANISOU
    # records, and findings (inferred elements, an altloc of another
    # residue) only in a later stretch of the file.
    s = korvalin.read(path)
    assert s.model_count == 2 and s.anisotropy is not None
    assert "B" in pa.table(s.atoms).column("altloc").to_pylist()
    findings = [str(d) for d in korvalin.read_with_diagnostics(path)[1]]
    assert any("W3203" in f for f in findings) and any("W3012" in f for f in findings)
    # Seams fall where lines end: right after a line feed, or in the
    # middle of a CRLF line end; the second model starts a window.
    seams = [k * WINDOW for k in range(1, len(data) // WINDOW + 1)]
    assert sum(data[k - 1:k] == b"\n" for k in seams) >= 5 and any(data[k - 1:k + 1] == b"\r\n" for k in seams)
    assert any(data[k:].startswith(b"MODEL        2") for k in seams)


def outcome(path, context) -> str:
    try:
        return dump(path, context)
    except Exception as exc:  # the refusal is the outcome to compare
        return f"refused: {type(exc).__name__}: {exc}"


def across_seam(data: bytes, seam: int) -> bytes:
    """A REMARK line inserted so that the two bytes of "é" lie on either side of `seam`."""
    start = data.rindex(b"\n", 0, seam - 20) + 1
    filler = seam - 1 - start - len("REMARK   2 ")
    return data[:start] + b"REMARK   2 " + b"x" * filler + "é\n".encode() + data[start:]


@pytest.mark.parametrize("workers", [2, 4])
@pytest.mark.parametrize("case", ["invalid byte near the end", "invalid byte after models differ",
                                  "character across a seam"])
def test_a_read_with_helpers_judges_the_text_as_one_worker(tmp_path, workers, case):
    # Helpers check their windows as ASCII; a window that is not makes the
    # whole text be judged, and a read that stops early judges it too.
    data = seamed_pdb()
    if case == "invalid byte near the end":
        data = data[:-40] + b"\xff" + data[-39:]
    elif case == "invalid byte after models differ":
        model_two = data.index(b"MODEL        2")
        line = data.index(b"\nATOM", model_two + 4 * WINDOW) + 1
        data = data[:line] + data[data.index(b"\n", line) + 1:]
        data = data[:-40] + b"\xff" + data[-39:]
    else:
        data = across_seam(data, 7 * WINDOW)
        assert data[7 * WINDOW - 1:7 * WINDOW + 1] == "é".encode()
    path = tmp_path / "text.pdb"
    path.write_bytes(data)
    one = outcome(path, korvalin.ExecutionContext(workers=1))
    assert ("not valid text" in one) == case.startswith("invalid")
    for _ in range(2):
        assert outcome(path, _testing.context_on_own_pool(workers)) == one
