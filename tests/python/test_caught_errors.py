"""The standard except clauses catch korvalin's errors.

A file that cannot be opened, read or written raises the OSError subclass its
errno calls for, with errno, strerror and filename set; a bad argument value
raises a ValueError. Each is still a KorvalinError with its code.
"""

import ctypes
import errno
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import korvalin
from korvalin import chemistry, crystal, errors, formats, interop, modelcif, trajectory, validation

from structure_text import backbone_chain, read_atoms

STRUCTURE = read_atoms(backbone_chain(["ALA", "GLY"]))

# Every trajectory format by its extension, with what its read needs beside
# the path, and every trajectory stream over each format it streams.
TRAJECTORY_SUFFIXES = [".xtc", ".trr", ".dcd", ".dcd.gz", ".nc", ".tng", ".gsd", ".h5md", ".trz", ".coor", ".rst7",
                       ".mdcrd", ".gro", ".xyz", ".in", ".txyz", ".config", ".history", ".crd", ".gms", ".lammpstrj",
                       ".trc", ".dms"]
TRAJECTORY_NEEDS = {".gsd": {"length_unit": "nm"}, ".mdcrd": {"n_atoms": 3}}
TRAJECTORY_STREAMS = [
    ("read_chunks", lambda path: list(trajectory.read_chunks(path))),
    ("rmsf_stream", trajectory.rmsf_stream),
    ("rmsd_stream", lambda path: trajectory.rmsd_stream(path, 0)),
    ("contact_counts_stream", lambda path: trajectory.contact_counts_stream(path, 4.0)),
    ("sasa_stream", lambda path: trajectory.sasa_stream(path, STRUCTURE)),
    ("run_analysis_stream", lambda path: trajectory.run_analysis_stream(path, lambda *frame: None)),
]


def read_trajectory_as(suffix):
    return lambda path: trajectory.read(path, **TRAJECTORY_NEEDS.get(suffix, {}))


# Every way a file reaches korvalin by path: (name, file suffix, call, code).
READERS = [
    ("read", ".cif", korvalin.read, "KORVALIN-E7101"),
    ("read_with_diagnostics", ".pdb", korvalin.read_with_diagnostics, "KORVALIN-E7101"),
    ("open_structure_batches", ".cif", korvalin.open_structure_batches, "KORVALIN-E7101"),
    ("chemistry.read_mol", ".mol", chemistry.read_mol, "KORVALIN-E7101"),
    ("chemistry.annotate", ".cif", lambda path: chemistry.annotate(STRUCTURE, components=path), "KORVALIN-E7101"),
    ("crystal.read_mtz", ".mtz", crystal.read_mtz, "KORVALIN-E7101"),
    ("crystal.read_mrc", ".mrc", crystal.read_mrc, "KORVALIN-E7101"),
    ("modelcif.read_pae_json", ".json", modelcif.read_pae_json, "KORVALIN-E7101"),
    ("radius table", ".radii", lambda path: validation.clashes(STRUCTURE, radii=path), "KORVALIN-E7101"),
] + [
    (f"trajectory.read{suffix}", suffix, read_trajectory_as(suffix), "KORVALIN-E7101") for suffix in TRAJECTORY_SUFFIXES
] + [
    (f"trajectory.{name}{suffix}", suffix, call, "KORVALIN-E7101")
    for name, call in TRAJECTORY_STREAMS for suffix in (".xtc", ".trr", ".dcd")
]
WRITERS = [
    ("formats.write", ".cif", lambda path: formats.write(STRUCTURE, path, format="mmcif"), "KORVALIN-E7901"),
    ("interop.write_atoms_parquet", ".parquet", lambda path: interop.write_atoms_parquet(STRUCTURE, path),
     "KORVALIN-E7901"),
    ("interop.write_atoms_ipc", ".arrow", lambda path: interop.write_atoms_ipc(STRUCTURE, path), "KORVALIN-E7901"),
]


def check_os_error(info, cls, number, path, code):
    e = info.value
    assert isinstance(e, cls) and isinstance(e, errors.KorvalinIOError) and isinstance(e, errors.KorvalinError)
    assert (e.errno, e.strerror, e.filename, e.code) == (number, os.strerror(number), str(path), code)


@pytest.mark.parametrize("name, suffix, call, code", READERS + WRITERS, ids=[r[0] for r in READERS + WRITERS])
def test_missing_file_or_folder_is_file_not_found(tmp_path, name, suffix, call, code):
    # A reader's file is absent; a writer's folder is.
    path = tmp_path / ("absent" if (name, suffix, call, code) in WRITERS else "") / f"missing{suffix}"
    with pytest.raises(FileNotFoundError) as info:
        call(str(path))
    check_os_error(info, FileNotFoundError, errno.ENOENT, path, code)
    assert str(path) in str(info.value) and "No such file or directory" in str(info.value)


@pytest.mark.parametrize("name, suffix, call, code", READERS + WRITERS, ids=[r[0] for r in READERS + WRITERS])
def test_directory_is_a_directory_error(tmp_path, name, suffix, call, code):
    path = tmp_path / f"folder{suffix}"
    path.mkdir()
    with pytest.raises(IsADirectoryError) as info:
        call(str(path))
    check_os_error(info, IsADirectoryError, errno.EISDIR, path, code)
    assert path.is_dir() and not any(path.iterdir())


UNPRIVILEGED = "KORVALIN_TEST_WITHOUT_ACCESS_OVERRIDE"


def without_access_override():
    # Runs in the child before it starts: drops the capabilities that let root
    # read and search past permissions, so that mode 000 holds for it too.
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in (1, 2):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
        if libc.prctl(24, capability, 0, 0, 0) != 0:  # PR_CAPBSET_DROP
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def test_unreadable_file_or_folder_is_a_permission_error(tmp_path):
    locked = {}
    for name, suffix, *_ in READERS:
        locked[name] = tmp_path / f"locked-{len(locked)}{suffix}"
        locked[name].write_bytes(b"data_x\n")
        locked[name].chmod(0)
    shut = tmp_path / "shut"
    shut.mkdir(mode=0o500)
    try:
        locked["read"].open("rb").close()
    except PermissionError:
        pass
    else:
        # This user reads files of mode 000 (root does): run this test again
        # in a child process without that power.
        if os.environ.get(UNPRIVILEGED):
            pytest.fail("the child process still reads files of mode 000")
        if os.geteuid() != 0:
            pytest.skip("this user reads files of mode 000 and cannot give that up")
        package = os.path.dirname(os.path.dirname(korvalin.__file__))
        env = dict(os.environ, **{UNPRIVILEGED: "1"})
        env["PYTHONPATH"] = os.pathsep.join([package, os.path.dirname(__file__), env.get("PYTHONPATH", "")])
        try:
            child = subprocess.run(
                [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(tmp_path),
                 f"{__file__}::{test_unreadable_file_or_folder_is_a_permission_error.__name__}"],
                preexec_fn=without_access_override, env=env, capture_output=True, text=True, timeout=600)
        except subprocess.SubprocessError as e:
            pytest.skip(f"cannot start a process without the access override: {e}")
        assert child.returncode == 0 and "1 passed" in child.stdout, child.stdout + child.stderr
        return
    try:
        for name, _, call, code in READERS:
            with pytest.raises(PermissionError) as info:
                call(str(locked[name]))
            check_os_error(info, PermissionError, errno.EACCES, locked[name], code)
        for name, suffix, call, code in WRITERS:
            path = shut / f"out{suffix}"
            with pytest.raises(PermissionError) as info:
                call(str(path))
            check_os_error(info, PermissionError, errno.EACCES, path, code)
            assert not any(shut.iterdir()), name
        # A file without write permission is not replaced either.
        for name, suffix, call, code in WRITERS:
            path = tmp_path / f"read-only{suffix}"
            path.write_bytes(b"old")
            path.chmod(0o444)
            with pytest.raises(PermissionError) as info:
                call(str(path))
            check_os_error(info, PermissionError, errno.EACCES, path, code)
            assert path.read_bytes() == b"old" and (path.stat().st_mode & 0o777) == 0o444, name
            path.unlink()
    finally:
        shut.chmod(0o700)


def test_os_errors_survive_pickling(tmp_path):
    # Errors raised in a worker process reach the parent pickled.
    with pytest.raises(FileNotFoundError) as info:
        korvalin.read(str(tmp_path / "missing.cif"))
    e = pickle.loads(pickle.dumps(info.value))
    assert type(e) is type(info.value)
    assert (str(e), e.code, e.errno, e.strerror, e.filename) == (
        str(info.value), "KORVALIN-E7101", errno.ENOENT, "No such file or directory", str(tmp_path / "missing.cif"))
    assert [d.context for d in e.findings] == [d.context for d in info.value.findings]


def test_io_error_without_an_os_reason_stays_the_base_class():
    e = errors.KorvalinIOError("download failed: HTTP 404", code="KORVALIN-E7101", findings=())
    assert type(e) is errors.KorvalinIOError
    assert (e.errno, e.strerror, e.filename) == (None, None, None)
    d = errors.Diagnostic("KORVALIN-E7901", "output could not be written", "r", None, "error",
                          {"path": "out.cif", "reason": "No space left on device (os error 28)"})
    e = errors.KorvalinIOError("output could not be written", code="KORVALIN-E7901", findings=(d,))
    # No subclass of OSError stands for ENOSPC: the base class, with the number.
    assert type(e) is errors.KorvalinIOError and (e.errno, e.filename) == (errno.ENOSPC, "out.cif")


ASSEMBLED = b"""REMARK 350 BIOMOLECULE: 1
REMARK 350 APPLY THE FOLLOWING TO CHAINS: A
REMARK 350   BIOMT1   1  1.000000  0.000000  0.000000        0.00000
REMARK 350   BIOMT2   1  0.000000  1.000000  0.000000        0.00000
REMARK 350   BIOMT3   1  0.000000  0.000000  1.000000        0.00000
ATOM      1  N   GLY A   1       1.000   2.000   3.000  1.00 10.00           N
END
"""
POSITIONS = np.zeros((3, 3), np.float32)
OTHER = np.ones((4, 3), np.float32)

# The argument values a user gets wrong, each with the code it is refused with.
BAD_ARGUMENTS = [
    ("read format", lambda: korvalin.read(ASSEMBLED, format="xyz"), "KORVALIN-E6104"),
    ("read options mode", lambda: korvalin.ReadOptions(mode="lenient"), "KORVALIN-E6104"),
    ("policy precision", lambda: korvalin.AnalysisPolicy(precision="f16"), "KORVALIN-E6104"),
    ("trajectory format", lambda: trajectory.read("frames.xtc", format="xyz2"), "KORVALIN-E6104"),
    ("assembly id", lambda: crystal.assembly(korvalin.read(ASSEMBLED, format="pdb"), "99"), "KORVALIN-E6002"),
    ("assembly structure id", lambda: crystal.assembly_structure(korvalin.read(ASSEMBLED, format="pdb"), "99"),
     "KORVALIN-E6002"),
    ("surface probe", lambda: korvalin.surface.sasa(POSITIONS, np.ones(3, np.float32), probe=-1.0),
     "KORVALIN-E5101"),
    ("analysis probe", lambda: korvalin.analysis.sasa(STRUCTURE, probe=-1.0), "KORVALIN-E5101"),
    ("residue probe", lambda: korvalin.analysis.residue_sasa(STRUCTURE, probe=-1.0), "KORVALIN-E5101"),
    ("rmsd sizes", lambda: korvalin.geometry.rmsd(POSITIONS, OTHER), "KORVALIN-E5102"),
    ("superpose sizes", lambda: korvalin.geometry.superpose(POSITIONS, OTHER), "KORVALIN-E5102"),
    ("radii sizes", lambda: korvalin.surface.sasa(POSITIONS, np.ones(4, np.float32)), "KORVALIN-E5102"),
    ("negative cutoff", lambda: korvalin.spatial.neighbor_pairs(POSITIONS, -1.0), "KORVALIN-E4002"),
    ("backend word", lambda: korvalin.spatial.neighbor_pairs(POSITIONS, 1.0, backend="octree"), "KORVALIN-E6104"),
    ("output extension", lambda: formats.write(STRUCTURE, "out.foo"), "KORVALIN-E1001"),
    ("output format", lambda: formats.write(STRUCTURE, "out.cif", format="xyz"), "KORVALIN-E6104"),
    ("worker count", lambda: korvalin.ExecutionContext(workers=0), "KORVALIN-E6102"),
    ("query text", lambda: STRUCTURE.select("name CA and"), "KORVALIN-E4001"),
]


@pytest.mark.parametrize("name, call, code", BAD_ARGUMENTS, ids=[b[0] for b in BAD_ARGUMENTS])
def test_bad_argument_value_is_a_value_error(tmp_path, monkeypatch, name, call, code):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as info:
        call()
    assert isinstance(info.value, errors.KorvalinError)
    assert info.value.code == code
    assert list(tmp_path.iterdir()) == []
