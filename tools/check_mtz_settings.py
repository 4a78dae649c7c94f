#!/usr/bin/env python3
"""Checks korvalin's MTZ reading and writing of every space-group setting of
gemmi's table (564 settings: the 530 of International Tables and CCP4's
others) against gemmi. Run by hand, never by CI:

    PYTHONPATH=python python3 tools/check_mtz_settings.py

For each setting gemmi writes a small MTZ file (every index of a 4 x 4 x 4
box); korvalin reads it and must give the setting's operations (rotation,
translation modulo 1), its International Tables number and gemmi's
systematic absences; korvalin writes the table back, and gemmi must read the
same group from that file as from gemmi's own (gemmi picks the group by the
SYMINF name, so it reads its own files of origin choice 2 as choice 1), and
korvalin must read its own file back with the same operations. The script
prints one line per setting that differs and a summary.
"""

import sys
import tempfile
import pathlib
import warnings

import gemmi
import numpy as np

from korvalin import crystal


def cell_of(sg):
    system = sg.crystal_system_str()
    if system in ("trigonal", "hexagonal"):
        if sg.hm.startswith("R") and sg.ext == "R":
            return gemmi.UnitCell(40, 40, 40, 80, 80, 80)
        return gemmi.UnitCell(40, 40, 60, 90, 90, 120)
    if system == "cubic":
        return gemmi.UnitCell(50, 50, 50, 90, 90, 90)
    if system == "tetragonal":
        return gemmi.UnitCell(40, 40, 60, 90, 90, 90)
    if system == "monoclinic":
        return gemmi.UnitCell(40, 50, 60, 90, 100, 90)
    if system == "triclinic":
        return gemmi.UnitCell(40, 50, 60, 80, 85, 95)
    return gemmi.UnitCell(40, 50, 60, 90, 90, 90)


def gemmi_ops(group_ops):
    return {(tuple(v // gemmi.Op.DEN for row in op.rot for v in row),
             tuple((t % gemmi.Op.DEN) * 12 // gemmi.Op.DEN for t in op.tran)) for op in group_ops}


def korvalin_ops(group):
    return {(tuple(v for row in op.rotation for v in row), tuple(round(t * 12) % 12 for t in op.translation))
            for op in group.operations}


def main():
    hkl = np.array([(h, k, l) for h in range(4) for k in range(4) for l in range(4) if (h, k, l) != (0, 0, 0)],
                   dtype=np.float32)
    bad = []
    settings = list(gemmi.spacegroup_table())
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "x.mtz"
        for sg in settings:
            mtz = gemmi.Mtz(with_base=True)
            mtz.spacegroup = sg
            mtz.set_cell_for_all(cell_of(sg))
            mtz.add_dataset("d")
            mtz.add_column("FP", "F")
            mtz.set_data(np.column_stack([hkl, np.ones(len(hkl))]).astype(np.float32))
            mtz.write_to_file(str(path))
            ops = sg.operations()
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    table = crystal.read_mtz(path)
                group = table.space_group
            except Exception as e:  # noqa: BLE001 - every failure is reported
                bad.append(f"{sg.xhm()}: read fails: {e}")
                continue
            problems = []
            if korvalin_ops(group) != gemmi_ops(ops):
                problems.append("operations differ")
            if group.international_number != sg.number:
                problems.append(f"number {group.international_number}, gemmi {sg.number}")
            absent = [group.reflection_symmetry(tuple(int(v) for v in row)).systematically_absent for row in hkl]
            if absent != [bool(ops.is_systematically_absent([int(v) for v in row])) for row in hkl]:
                problems.append("absences differ")
            own = gemmi.read_mtz_file(str(path)).spacegroup
            try:
                path.write_bytes(table.to_mtz())
                back = gemmi.read_mtz_file(str(path))
                if gemmi_ops(back.spacegroup.operations()) != gemmi_ops(own.operations()):
                    problems.append(f"written back, gemmi reads {back.spacegroup.xhm()}, not {own.xhm()}")
                if korvalin_ops(crystal.read_mtz(path).space_group) != gemmi_ops(ops):
                    problems.append("written back, korvalin reads other operations")
            except Exception as e:  # noqa: BLE001
                problems.append(f"write back fails: {e}")
            if problems:
                bad.append(f"{sg.xhm()} ({sg.ccp4}): " + "; ".join(problems))
    for line in bad:
        print(line)
    print(f"{len(settings) - len(bad)} of {len(settings)} settings read, numbered and written back as gemmi does")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
