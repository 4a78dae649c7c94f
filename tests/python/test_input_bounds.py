"""Inputs are read, copied and decoded within the call's bounds.

Every reader takes its input through one road: the bytes are held in memory
charged to the memory budget, or, where the context grants temporary
storage, moved into an unnamed file there (and nowhere else). An input that
passes the budget stops as soon as it does, naming the file and the budget;
an endless device stops the same way. The peaks are measured in a forked
child.
"""

import gzip
import os

import pytest

import korvalin
from korvalin import chemistry, crystal, errors, formats, modelcif, motif
from korvalin import trajectory as T
from forked import forked_exit_code

BUDGET = 64 << 20
ATOM = "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\n"


def _status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(field)


def _bomb(path, decoded_mib=256):
    """A gzip file of many members that decodes to `decoded_mib` MiB at a
    ratio of some 300, well under the ratio guard."""
    member = gzip.compress((ATOM * (4 * 2**20 // len(ATOM))).encode(), 9)
    path.write_bytes(member * (decoded_mib // 4))
    return path


def _sparse(path):
    with open(path, "wb") as f:
        f.truncate(100 * 10**9)
    return path


def _within_budget(call, scratch):
    """Runs `call` in a forked child with TMPDIR at the empty folder
    `scratch`: 0 when it raised E7001 naming the budget, its peak memory grew
    by less than the budget and a margin, and no file was left in `scratch`."""

    def child():
        os.environ["TMPDIR"] = str(scratch)
        before = _status_kib("VmRSS")
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # the peak starts again from here
        try:
            call()
            return 3
        except errors.MemoryBudgetError as e:
            if e.code != "KORVALIN-E7001" or f"memory budget of {BUDGET} bytes" not in str(e):
                return 4
        if _status_kib("VmHWM") - before > (BUDGET >> 10) + 96 * 1024:
            return 5
        return 0 if not any(scratch.iterdir()) else 6

    return forked_exit_code(child)


@pytest.mark.parametrize("make", [_bomb, _sparse], ids=["gzip-bomb", "sparse-100GB"])
def test_large_inputs_stop_at_the_budget(tmp_path, make):
    source = make(tmp_path / "large.cif")
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    one = dict(workers=1, memory_budget=BUDGET)
    assert _within_budget(lambda: korvalin.read(source, context=korvalin.ExecutionContext(**one)), scratch) == 0
    assert _within_budget(lambda: T.read(source, format="gro", context=korvalin.ExecutionContext(**one)),
                          scratch) == 0


def test_compressed_bytes_stop_at_the_budget(tmp_path):
    packed = _bomb(tmp_path / "bomb.pdb.gz").read_bytes()
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    context = dict(workers=1, memory_budget=BUDGET)
    assert _within_budget(lambda: korvalin.read(packed, format="pdb", context=korvalin.ExecutionContext(**context)),
                          scratch) == 0


def test_granted_storage_takes_a_large_decoded_input(tmp_path):
    # 72 MiB of text before one atom: past the budget, so it moves into the
    # storage the context grants, and only there.
    source = tmp_path / "long.pdb.gz"
    source.write_bytes(gzip.compress(("REMARK 999 padding\n" * (72 * 2**20 // 19) + ATOM).encode(), 6))
    storage = tmp_path / "storage"
    roomy = korvalin.ExecutionContext(memory_budget=BUDGET, temp_directory=storage, temp_bytes=1 << 30)
    assert korvalin.read(source, context=roomy).atom_count == 1
    assert not any(storage.iterdir())
    # A storage too small for it says so, naming the file.
    small = korvalin.ExecutionContext(memory_budget=BUDGET, temp_directory=storage, temp_bytes=32 << 20)
    with pytest.raises(errors.MemoryBudgetError) as info:
        korvalin.read(source, context=small)
    assert info.value.code == "KORVALIN-E1902"
    assert "input needs more temporary storage: spill requested " in str(info.value)
    assert "temp_bytes" in info.value.remedy


@pytest.fixture
def endless(tmp_path):
    """/dev/zero under names that choose each reader."""
    links = {}
    for name in ("zero.pdb", "zero.sdf", "zero.mtz", "zero.json", "zero.cif", "zero.gro", "zero.xyz", "zero.toml"):
        link = tmp_path / name
        link.symlink_to("/dev/zero")
        links[name] = link
    return links


def test_endless_devices_stop_at_the_budget_in_every_reader(endless, monkeypatch, tmp_path):
    # The readers without a context argument take the automatic budget.
    monkeypatch.setenv("KORVALIN_MEMORY_BUDGET", str(BUDGET))
    context = korvalin.ExecutionContext(memory_budget=BUDGET)
    calls = {
        "read": lambda: korvalin.read(endless["zero.pdb"], context=context),
        "read_sdf": lambda: chemistry.read_sdf(endless["zero.sdf"]),
        "read_mtz": lambda: crystal.read_mtz(endless["zero.mtz"]),
        "read_pae_json": lambda: modelcif.read_pae_json(endless["zero.json"]),
        "preserve_mmcif": lambda: formats.preserve_mmcif(endless["zero.cif"], tmp_path / "out.cif"),
        "trajectory.read pdb": lambda: T.read(endless["zero.pdb"], context=context),
        "trajectory.read gro": lambda: T.read(endless["zero.gro"], context=context),
        "trajectory.read xyz": lambda: T.read(endless["zero.xyz"]),
    }
    for name, call in calls.items():
        with pytest.raises(errors.MemoryBudgetError) as info:
            call()
        assert info.value.code == "KORVALIN-E7001", name
        assert f"input passes the memory budget of {BUDGET} bytes" in str(info.value), name
        assert "zero." in str(info.value) or any("zero." in f.context.get("path", "") for f in info.value.findings), \
            name
    assert not (tmp_path / "out.cif").exists()
    # A motif document, a few kilobytes of text, is read up to a limit of its own.
    with pytest.raises(errors.ResourceError) as info:
        motif.count(korvalin.read(ATOM.encode(), format="pdb"), endless["zero.toml"], context=context)
    assert info.value.code == "KORVALIN-E1901"
    assert info.value.findings[0].context == {"limit": "decompressed bytes", "value": str((64 << 20) + 1),
                                              "path": str(endless["zero.toml"])}
