#!/usr/bin/env python3
"""Writes cpp/xtal/space_group/alias_table.cpp, the names under which files
write the space groups of korvalin's catalogue, from gemmi's space-group
table and name lookup.

Run once by hand when the catalogue or the list of spellings must change;
the build, the tests and the library never need gemmi:

    python3 tools/generate_space_group_aliases.py

Spellings. For every setting of gemmi's table (and every setting of
korvalin's catalogue) the script lists the ways files write its name: the
Hermann-Mauguin symbol with and without spaces, with its ":1", ":2", ":H" or
":R" suffix where the setting has one, the short symbol (P21/n, H3), the
short monoclinic symbol with a space (P 21/n, I 2), the symbols written
before the 2002 edition of International Tables (C m c a, A b a 2, C c c a,
B b a b) and the ones written after it (C m c e, A e a 2, C c c e), and the
catalogue's own short and full symbols (Cmce, P 1 2_1/c 1). A spelling is
kept when gemmi's `find_spacegroup_by_name` resolves it to a setting whose
operations (rotation, translation modulo 1) equal those of a catalogue
setting; that setting's Hall number is the alias's answer. gemmi picks the
first setting for a name without a suffix (origin choice 1, hexagonal axes),
which is the rule korvalin follows.

Each alias is stored under its comparison key (white space and "_" removed,
letters upper-cased), sorted by key. Two spellings with one key that gemmi
sends to different settings would make the key ambiguous; the script stops
if that happens.

The catalogue is read from cpp/xtal/space_group/catalogue_blob.cpp, so the
alias table always agrees with the built-in blob.

With --compare the script writes nothing; it asks the korvalin module found
on the path (`korvalin.crystal.SpaceGroup.from_hermann_mauguin`) for every
spelling gemmi resolves to a catalogue setting and counts those korvalin
resolves to the same setting, to another one, or not at all:

    PYTHONPATH=python python3 tools/generate_space_group_aliases.py --compare
"""

import collections
import pathlib
import re
import struct
import sys
from fractions import Fraction

import gemmi

GEMMI_VERSION = "0.7.5"
ROOT = pathlib.Path(__file__).resolve().parent.parent
BLOB = ROOT / "cpp" / "xtal" / "space_group" / "catalogue_blob.cpp"
OUTPUT = ROOT / "cpp" / "xtal" / "space_group" / "alias_table.cpp"

# Spellings that must come out of the table with the Hall number given: the
# names of the issue that files write, and the first-setting rule.
REQUIRED = {
    "P 21/n": 82, "I 2": 11, "C m c a": 304, "A b a 2": 203, "C c c a": 322,
    "B b a b": 332, "B b c b": 330, "B b c b:2": 331, "C m c e": 304,
    "P 1 21 1": 6, "P 21 21 21": 115, "H 3": 433, "R 3:R": 434, "Fd-3m:2": 526,
}


def catalogue():
    """The settings of the built-in blob: Hall number -> (number, short,
    full, Hall symbol, choice, operation keys)."""
    text = BLOB.read_text()
    body = text[text.index("= {") + 3:text.index("};")]
    blob = bytes(int(v) for v in re.findall(r"\d+", body))
    at = 10
    settings = {}
    for serial in range(1, 531):
        got, number = struct.unpack_from("<HH", blob, at)
        assert got == serial
        at += 4
        texts = []
        for _ in range(4):
            n = blob[at]
            texts.append(blob[at + 1:at + 1 + n].decode())
            at += 1 + n
        (count,) = struct.unpack_from("<H", blob, at)
        at += 2
        keys = set()
        for _ in range(count):
            rotation = struct.unpack_from("<9b", blob, at)
            shift = tuple(Fraction(t, 12) for t in blob[at + 9:at + 12])
            keys.add((rotation, shift))
            at += 12
        settings[serial] = (number, *texts, frozenset(keys))
    assert at == len(blob)
    return settings


def gemmi_keys(sg):
    keys = set()
    for op in sg.operations():
        rotation = tuple(v // op.DEN for row in op.rot for v in row)
        shift = tuple(Fraction(t % op.DEN, op.DEN) for t in op.tran)
        keys.add((rotation, shift))
    return frozenset(keys)


def key_of(name):
    return "".join(c for c in name if not c.isspace() and c != "_").upper()


def spaced_monoclinic(hm):
    """P 1 21/n 1 -> P 21/n, I 1 2 1 -> I 2 (unique axis b only, as written)."""
    parts = hm.split()
    if len(parts) == 4 and parts[1] == "1" and parts[3] == "1":
        return f"{parts[0]} {parts[2]}"
    return None


# The e glide of the 2002 edition and the glides it replaced, by type and
# axis permutation; gemmi writes the older symbols, the catalogue the newer.
def with_e_glide(hm):
    parts = hm.split()
    out = []
    for k in range(1, len(parts)):
        if parts[k] in ("a", "b", "c"):
            out.append(" ".join(parts[:k] + ["e"] + parts[k + 1:]))
    return out


def orthorhombic_short(full):
    """C 2/m 2/c 2_1/e -> C m c e: the reflection part of each full symbol."""
    parts = full.replace("_", "").split()
    if len(parts) != 4 or not all("/" in p for p in parts[1:]):
        return None
    return " ".join([parts[0]] + [p.split("/")[1] for p in parts[1:]])


def spellings(settings):
    names = set()
    for sg in gemmi.spacegroup_table():
        hm = sg.hm
        variants = [hm, sg.xhm(), sg.short_name()]
        if sg.ext != "\x00":
            variants.append(f"{sg.short_name()}:{sg.ext}")
        mono = spaced_monoclinic(hm)
        if mono:
            variants.append(mono)
        if sg.number in (39, 41, 64, 67, 68):
            for e in with_e_glide(hm):
                variants.append(e)
                if sg.ext != "\x00":
                    variants.append(f"{e}:{sg.ext}")
        for v in variants:
            names.add(v)
            names.add(v.replace(" ", ""))
    for _number, short, full, _hall, _choice, _ in settings.values():
        for v in (short, full, full.replace("_", ""), orthorhombic_short(full)):
            if v:
                names.add(v)
                names.add(v.replace(" ", ""))
    return sorted(names)


def peer_table(settings):
    """Every spelling gemmi resolves: (spelling, Hall number of the catalogue
    setting it names or None, International Tables number)."""
    by_keys = collections.defaultdict(list)
    for serial, (number, *_, keys) in settings.items():
        by_keys[(number, keys)].append(serial)
    out = []
    for name in spellings(settings):
        sg = gemmi.find_spacegroup_by_name(name)
        if sg is None:
            continue
        serials = by_keys.get((sg.number, gemmi_keys(sg)))
        if not serials:
            out.append((name, None, sg.number))
            continue
        serial = serials[0]
        if len(serials) > 1:
            # Settings with one operation list (the origin-choice-1 settings
            # of type 68 written with different axes) differ by their choice.
            choice = ("" if sg.ext == "\x00" else sg.ext) + sg.qualifier
            serial = next((s for s in serials if settings[s][4] == choice), serial)
        out.append((name, serial, sg.number))
    return out


def compare(settings):
    from korvalin import crystal

    table = [(name, serial) for name, serial, _ in peer_table(settings) if serial]
    same, other, refused = 0, [], []
    for name, serial in table:
        try:
            got = crystal.SpaceGroup.from_hermann_mauguin(name).hall_number
        except Exception:
            refused.append(name)
            continue
        if got == serial:
            same += 1
        else:
            other.append(f"{name} -> {got} (gemmi {serial})")
    print(f"{len(table)} spellings gemmi resolves to catalogue settings: korvalin resolves {same} alike, "
          f"{len(other)} to another setting, refuses {len(refused)}")
    for line in other:
        print("  other:", line)
    if refused:
        print("  refused:", ", ".join(repr(n) for n in refused))


def main():
    if gemmi.__version__ != GEMMI_VERSION:
        sys.exit(f"need gemmi {GEMMI_VERSION}")
    settings = catalogue()
    if "--compare" in sys.argv[1:]:
        compare(settings)
        return
    aliases = {}  # key -> (hall number, number, spelling)
    table = peer_table(settings)
    peer_resolved = len(table)
    outside = [name for name, serial, _ in table if serial is None]
    for name, serial, number in table:
        if serial is None:
            continue
        key = key_of(name)
        if key in aliases and aliases[key][0] != serial:
            sys.exit(f"{name!r} and {aliases[key][2]!r} share the key {key} but name settings "
                     f"{serial} and {aliases[key][0]}")
        aliases.setdefault(key, (serial, number, name))
    for name, serial in REQUIRED.items():
        got = aliases.get(key_of(name))
        if not got or got[0] != serial:
            sys.exit(f"{name!r} gives {got}, expected Hall number {serial}")

    lines = [
        f"// generated by tools/generate_space_group_aliases.py from gemmi {GEMMI_VERSION}; do not edit.",
        f"// {len(aliases)} keys for the {peer_resolved - len(outside)} spellings that gemmi resolves to settings of the",
        f"// catalogue ({len(outside)} more name settings outside it). A key is a spelling with white space",
        "// and \"_\" removed and letters upper-cased; the keys are sorted, each with the first spelling seen.",
        "",
        '#include "xtal/space_group/alias_table.hpp"',
        "",
        "namespace korvalin::xtal::space_group {",
        "",
        "namespace {",
        f"constexpr SpaceGroupAlias kAliases[{len(aliases)}] = {{",
    ]
    for key in sorted(aliases, key=lambda k: k.encode()):
        serial, number, name = aliases[key]
        lines.append(f'    {{"{key}", {serial}, {number}}},  // {name}')
    lines += [
        "};",
        "}  // namespace",
        "",
        "std::span<const SpaceGroupAlias> space_group_aliases() noexcept { return kAliases; }",
        "",
        "}  // namespace korvalin::xtal::space_group",
        "",
    ]
    OUTPUT.write_text("\n".join(lines))
    print(f"wrote {OUTPUT}: {len(aliases)} keys; gemmi resolves {peer_resolved} spellings, "
          f"{peer_resolved - len(outside)} of them for catalogue settings")


if __name__ == "__main__":
    main()
