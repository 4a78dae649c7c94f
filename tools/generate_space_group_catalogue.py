#!/usr/bin/env python3
"""Writes cpp/xtal/space_group/catalogue_blob.cpp, the built-in space-group
catalogue of korvalin, from the settings database of spglib.

Run once by hand when the catalogue must change; the build, the tests and the
library never need spglib or gemmi:

    python3 -m venv /tmp/catalogue-venv
    /tmp/catalogue-venv/bin/pip install spglib==2.8.0 gemmi==0.7.5
    /tmp/catalogue-venv/bin/python tools/generate_space_group_catalogue.py

The blob is "PDBXSG01", a little-endian u16 record count (530) and 530
records back to back: u16 serial, u16 International Tables number, four
length-prefixed UTF-8 texts (short symbol, full symbol, Hall symbol, choice),
a u16 operation count and per operation nine signed bytes (the rotation row
by row) and three unsigned bytes (the translation in twelfths, in [0, 12)).
The operations keep spglib's order, identity first.

Before writing, the script checks the blob's size, a few known records and
every setting's operations against gemmi's reading of its Hall symbol.
"""

import pathlib
import struct
import sys
from fractions import Fraction

import gemmi
import spglib

SPGLIB_VERSION = "2.8.0"
GEMMI_VERSION = "0.7.5"
SETTINGS = 530
EXPECTED_SIZE = 106_401
EXPECTED_OPERATIONS = 7_388

OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "cpp" / "xtal" / "space_group" / "catalogue_blob.cpp"


def text(value):
    data = value.encode("utf-8")
    assert len(data) < 256, value
    return bytes([len(data)]) + data


def twelfths(value):
    t = round(value * 12)
    assert abs(value * 12 - t) < 1e-6, value
    return t % 12


def record(serial):
    kind = spglib.get_spacegroup_type(serial)
    ops = spglib.get_symmetry_from_database(serial)
    rotations = ops["rotations"]
    translations = ops["translations"]
    assert len(rotations) == len(translations)
    assert rotations[0].tolist() == [[1, 0, 0], [0, 1, 0], [0, 0, 1]], serial
    operations = []
    for rotation, translation in zip(rotations, translations):
        entries = [int(v) for row in rotation for v in row]
        assert all(v in (-1, 0, 1) for v in entries), serial
        operations.append((entries, [twelfths(float(t)) for t in translation]))
    assert operations[0][1] == [0, 0, 0], serial
    info = {
        "number": int(kind.number),
        "short": kind.international_short,
        "full": kind.international_full,
        "hall": kind.hall_symbol,
        "choice": kind.choice,
        "operations": operations,
    }
    out = struct.pack("<HH", serial, info["number"])
    out += text(info["short"]) + text(info["full"]) + text(info["hall"]) + text(info["choice"])
    out += struct.pack("<H", len(operations))
    for entries, shift in operations:
        out += struct.pack("<9b", *entries) + bytes(shift)
    return info, out


def key_set(operations):
    return {(tuple(entries), tuple(Fraction(t, 12) for t in shift)) for entries, shift in operations}


def gemmi_key_set(hall):
    keys = set()
    for op in gemmi.symops_from_hall(hall):
        entries = tuple(v // op.DEN for row in op.rot for v in row)
        shift = tuple(Fraction(t % op.DEN, op.DEN) for t in op.tran)
        keys.add((entries, shift))
    return keys


SAMPLES = {
    1: (1, "P1", "P 1", "P 1", "", 1),
    2: (2, "P-1", "P -1", "-P 1", "", 2),
    6: (4, "P2_1", "P 1 2_1 1", "P 2yb", "b", 2),
    9: (5, "C2", "C 1 2 1", "C 2y", "b1", 4),
    10: (5, "C2", "A 1 2 1", "A 2y", "b2", 4),
    115: (19, "P2_12_12_1", "P 2_1 2_1 2_1", "P 2ac 2ab", "", 4),
    433: (146, "R3", "R 3", "R 3", "H", 9),
    434: (146, "R3", "R 3", "P 3*", "R", 3),
    440: (151, "P3_112", "P 3_1 1 2", "P 31 2 (0 0 4)", "", 6),
    525: (227, "Fd-3m", "F 4_1/d -3 2/m", "F 4d 2 3 -1d", "1", 192),
    526: (227, "Fd-3m", "F 4_1/d -3 2/m", "-F 4vw 2vw 3", "2", 192),
    530: (230, "Ia-3d", "I 4_1/a -3 2/d", "-I 4bd 2c 3", "", 96),
}


def main():
    if spglib.__version__ != SPGLIB_VERSION or gemmi.__version__ != GEMMI_VERSION:
        sys.exit(f"need spglib {SPGLIB_VERSION} and gemmi {GEMMI_VERSION}")
    blob = b"PDBXSG01" + struct.pack("<H", SETTINGS)
    operation_count = 0
    previous_number = 0
    for serial in range(1, SETTINGS + 1):
        info, data = record(serial)
        assert 1 <= info["number"] <= 230 and info["number"] >= previous_number, serial
        previous_number = info["number"]
        if key_set(info["operations"]) != gemmi_key_set(info["hall"]):
            sys.exit(f"setting {serial} ({info['hall']}) disagrees with gemmi")
        if serial in SAMPLES:
            got = (info["number"], info["short"], info["full"], info["hall"], info["choice"], len(info["operations"]))
            if got != SAMPLES[serial]:
                sys.exit(f"setting {serial} is {got}, expected {SAMPLES[serial]}")
        if serial == 6 and info["operations"][1] != ([-1, 0, 0, 0, 1, 0, 0, 0, -1], [0, 6, 0]):
            sys.exit("setting 6 does not hold -x,1/2+y,-z second")
        operation_count += len(info["operations"])
        blob += data
    if len(blob) != EXPECTED_SIZE or operation_count != EXPECTED_OPERATIONS:
        sys.exit(f"blob of {len(blob)} bytes and {operation_count} operations")

    lines = [
        f"// generated by tools/generate_space_group_catalogue.py from spglib {SPGLIB_VERSION}; do not edit.",
        "// The built-in space-group catalogue blob (530 settings, 7,388 operations).",
        "",
        '#include "xtal/space_group/catalogue_blob.hpp"',
        "",
        "namespace korvalin::xtal::space_group {",
        "",
        "namespace {",
        f"constexpr unsigned char kBlob[{len(blob)}] = {{",
    ]
    for start in range(0, len(blob), 24):
        lines.append("    " + ",".join(str(b) for b in blob[start:start + 24]) + ",")
    lines += [
        "};",
        "}  // namespace",
        "",
        "std::span<const unsigned char> builtin_catalogue_blob() noexcept { return {kBlob, sizeof kBlob}; }",
        "",
        "}  // namespace korvalin::xtal::space_group",
        "",
    ]
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_text("\n".join(lines))
    print(f"wrote {OUTPUT} ({len(blob)} bytes, {operation_count} operations)")


if __name__ == "__main__":
    main()
