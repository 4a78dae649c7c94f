"""What every file writer does to what is at its destination path.

A regular file is replaced only by a whole new file, which keeps the old
file's permission bits; a symbolic link is written through and kept; a FIFO or
a character device is written into and never replaced; a symbolic link
planted where a temporary file could be made is never followed.
"""

import errno
import os
import stat
import threading

import pytest

from korvalin import errors, formats, interop

from structure_text import backbone_chain, read_atoms

STRUCTURE = read_atoms(backbone_chain(["ALA", "GLY"]))
CIF_TEXT = formats.to_mmcif(STRUCTURE).encode()


def preserve(path):
    source = os.path.join(os.path.dirname(path), "source-for-preserve.cif")
    if not os.path.exists(source):
        with open(source, "wb") as f:
            f.write(CIF_TEXT)
    formats.preserve_mmcif(source, path)


# (name, file name, call): every writer, every format and compression of formats.write.
WRITERS = [
    ("write mmcif", "out.cif", lambda p: formats.write(STRUCTURE, p)),
    ("write pdb", "out.pdb", lambda p: formats.write(STRUCTURE, p)),
    ("write bcif", "out.bcif", lambda p: formats.write(STRUCTURE, p)),
    ("write gzip", "out.cif.gz", lambda p: formats.write(STRUCTURE, p)),
    ("write zstd", "out.pdb.zst", lambda p: formats.write(STRUCTURE, p)),
    ("preserve_mmcif", "out.cif", preserve),
    ("write_atoms_ipc", "out.arrow", lambda p: interop.write_atoms_ipc(STRUCTURE, p)),
    ("write_atoms_parquet", "out.parquet", lambda p: interop.write_atoms_parquet(STRUCTURE, p)),
]
IDS = [w[0] for w in WRITERS]


def expected_bytes(tmp_path, name, call):
    reference = tmp_path / "reference" / name
    reference.parent.mkdir(exist_ok=True)
    call(str(reference))
    return reference.read_bytes()


def names(folder):
    return sorted(p.name for p in folder.iterdir() if p.name != "source-for-preserve.cif")


@pytest.mark.parametrize("writer, name, call", WRITERS, ids=IDS)
def test_regular_file_is_replaced_with_its_mode_kept(tmp_path, writer, name, call):
    expected = expected_bytes(tmp_path, name, call)
    folder = tmp_path / "out"
    folder.mkdir()
    path = folder / name
    path.write_bytes(b"old")
    path.chmod(0o600)
    call(str(path))
    assert path.read_bytes() == expected
    assert stat.S_IMODE(path.stat().st_mode) == 0o600 and stat.S_ISREG(path.lstat().st_mode)
    path.chmod(0o640)
    call(str(path))
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert names(folder) == [name]


@pytest.mark.parametrize("writer, name, call", WRITERS, ids=IDS)
def test_new_file_gets_the_mode_of_the_umask(tmp_path, writer, name, call):
    previous = os.umask(0o027)
    try:
        call(str(tmp_path / name))
    finally:
        os.umask(previous)
    assert stat.S_IMODE((tmp_path / name).stat().st_mode) == 0o640


@pytest.mark.parametrize("writer, name, call", WRITERS, ids=IDS)
def test_symlink_is_written_through_and_kept(tmp_path, writer, name, call):
    expected = expected_bytes(tmp_path, name, call)
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / "target.bin"
    target.write_bytes(b"old")
    target.chmod(0o600)
    link = folder / name
    link.symlink_to("target.bin")
    call(str(link))
    assert link.is_symlink() and os.readlink(link) == "target.bin"
    assert target.read_bytes() == expected and stat.S_IMODE(target.stat().st_mode) == 0o600
    # A link to a file not yet there creates that file.
    target.unlink()
    call(str(link))
    assert link.is_symlink() and target.read_bytes() == expected
    assert names(folder) == sorted([name, "target.bin"])


@pytest.mark.parametrize("writer, name, call", WRITERS, ids=IDS)
def test_symlink_planted_at_a_temporary_name_is_not_followed(tmp_path, writer, name, call):
    expected = expected_bytes(tmp_path, name, call)
    folder = tmp_path / "out"
    folder.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    # Names a writer of an earlier release used, and names in the form of
    # the temporary files of a writer that died.
    planted = [f"{name}.korvalin-{os.getpid()}-{n}.part" for n in range(4)]
    planted += [f".{name}.korvalin-unknown-{n}" for n in range(4)]
    for planted_name in planted:
        (folder / planted_name).symlink_to(victim)
    call(str(folder / name))
    assert victim.read_bytes() == b"precious"
    assert (folder / name).read_bytes() == expected
    assert all((folder / p).is_symlink() for p in planted)
    assert names(folder) == sorted(planted + [name])


@pytest.mark.parametrize("writer, name, call", WRITERS, ids=IDS)
def test_fifo_is_written_into_not_replaced(tmp_path, writer, name, call):
    expected = expected_bytes(tmp_path, name, call)
    fifo = tmp_path / name
    os.mkfifo(fifo)
    received = []

    def drain():
        with open(fifo, "rb") as f:
            received.append(f.read())

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    call(str(fifo))
    reader.join(60)
    assert not reader.is_alive()
    assert received == [expected]
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert names(tmp_path) == sorted([name, "reference"])


def character_device(path, major, minor):
    """A private device node, or skip when this process may not make or open one."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
    except (PermissionError, OSError) as e:
        pytest.skip(f"cannot make a device node here: {e}")
    try:
        os.close(os.open(path, os.O_WRONLY))
    except OSError as e:
        pytest.skip(f"cannot open a device node made here: {e}")
    return path


@pytest.mark.parametrize("writer, name, call", WRITERS, ids=IDS)
def test_character_devices_are_written_into_not_replaced(tmp_path, writer, name, call):
    null = character_device(tmp_path / ("null-" + name), 1, 3)
    call(str(null))
    assert stat.S_ISCHR(null.lstat().st_mode)
    full = character_device(tmp_path / ("full-" + name), 1, 7)
    with pytest.raises(errors.KorvalinIOError) as info:
        call(str(full))
    assert info.value.errno == errno.ENOSPC and "No space left on device" in str(info.value)
    assert stat.S_ISCHR(full.lstat().st_mode)
    assert names(tmp_path) == sorted(["full-" + name, "null-" + name])
