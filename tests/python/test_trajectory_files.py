"""korvalin.trajectory.read on files as simulation tools and their converters
write them: AMBER restarts (text and NetCDF), GRO of any precision, DMS,
Tinker XYZ under the plain name.

Expected values come from tests/data/traj/md_files_oracle.txt, what
MDAnalysis or MDTraj read from the files beside it (both written by
tools/generate_md_file_fixtures.py).
"""

import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import errors

T = korvalin.trajectory
DATA = pathlib.Path(__file__).resolve().parents[1] / "data/traj"
FILES = DATA / "md_files"


def oracle():
    records, current = {}, None
    for line in (DATA / "md_files_oracle.txt").read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#") or words[0] == "rdf":
            continue
        if words[0] == "file":
            current = records.setdefault(words[1], {"frames": int(words[4]), "atoms": int(words[3])})
            continue
        if words[0] == "end":
            continue
        kind, k, values = words[0], int(words[1]), words[2:]
        current.setdefault(kind, {})[k] = None if values == ["none"] else np.array(values, dtype=float)
    return records


ORACLE = oracle()
FORMATS = {"min_box.rst7": "amber_restart", "parmed.ncrst": "amber_netcdf", "mdtraj_netcdf.rst7": "amber_netcdf",
           "formal_charge.dms": "dms", "ethanol_tinker.xyz": "txyz", "water_box.pdb": "pdb"}


@pytest.mark.parametrize("name", sorted(ORACLE))
def test_files_match_what_mdanalysis_and_mdtraj_read(name):
    expected = ORACLE[name]
    t = T.read(FILES / name)
    assert t.format == FORMATS.get(name, "gro")
    assert (t.n_frames, t.n_atoms) == (expected["frames"], expected["atoms"])
    for k in range(t.n_frames):
        np.testing.assert_allclose(t.positions[k].ravel(), expected["positions"][k], atol=1e-5, rtol=0)
        cell = expected["cell"][k]
        if cell is None:
            assert t.cells is None or np.isnan(t.cells[k]).all()
        else:
            np.testing.assert_allclose(t.cells[k], cell, atol=1e-4, rtol=0)
        if k in expected.get("time", {}):
            assert t.times[k] == pytest.approx(expected["time"][k][0])
        else:
            assert np.isnan(t.times[k])


def restart_text(atoms, values, time=None):
    count = f"{atoms:6d}" + ("" if time is None else f"{time:15.7e}")
    fields = "".join(f"{v:12.7f}" + ("\n" if k % 6 == 5 else "") for k, v in enumerate(np.arange(values) + 0.5))
    return f"two atoms\n{count}\n{fields}\n"


def test_a_restart_the_count_leaves_open_names_the_option_that_settles_it(tmp_path):
    # Two atoms, a time and twelve values: velocities, or a box of six.
    path = tmp_path / "two.rst7"
    path.write_text(restart_text(2, 12, time=4.0))
    with pytest.raises(errors.ParseError) as caught:
        T.read(path)
    assert str(caught.value) == (
        f"{path}: AMBER restart layout is ambiguous; select it explicitly with box=True when the values after the "
        "coordinates end with a box, box=False when they do not")
    boxed = T.read(path, box=True)
    np.testing.assert_array_equal(boxed.cells[0], [6.5, 7.5, 8.5, 9.5, 10.5, 11.5])
    assert T.read(path, box=False).cells is None
    assert T.read(path, box=True).times.tolist() == [4.0]
    # Five atoms, a time and 3N + 6 values: only positions and a box fit.
    path.write_text(restart_text(5, 21, time=1.0))
    np.testing.assert_array_equal(T.read(path).cells[0], np.arange(15, 21) + 0.5)
