"""korvalin.trajectory's streamed roads (read_chunks, run_analysis_stream,
rmsd_stream, rmsf_stream, contact_counts_stream, sasa_stream) over every
input `read` takes: gzip and zstd files, DCD files framed by 8-byte
markers, the formats without a pull reader, pipes and FIFOs, and files that
end early or hold a damaged frame. Each road is held to what `read` (or the
same road over the plain file) gives.

The files are those of the MDAnalysisTests data package and of tests/data.
"""

import gzip
import os
import pathlib
import struct
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors
import test_trajectory
from test_trajectory_files import DCD_FRAMES, dcd_bytes, widen_dcd_markers

T = korvalin.trajectory
CONTAINER = pathlib.Path(__file__).resolve().parents[1] / "data/traj/container"


def need(name):
    return pathlib.Path(test_trajectory.need(name))


def zstd_stored(data):
    """One zstd frame holding `data` in raw blocks of at most 128 KiB."""
    out = bytearray(b"\x28\xb5\x2f\xfd" + bytes([0xA0]) + struct.pack("<I", len(data)))
    step = 1 << 17
    pieces = [data[at:at + step] for at in range(0, len(data), step)] or [b""]
    for k, piece in enumerate(pieces):
        last = 1 if k == len(pieces) - 1 else 0
        out += (last | (len(piece) << 3)).to_bytes(3, "little") + piece
    return bytes(out)


COMPRESS = {"gz": gzip.compress, "zst": zstd_stored}


def quiet(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", errors.TrajectoryWarning)
        return call(*args, **kwargs)


def roads(path, context=None, **kwargs):
    """What every streamed road gives for `path`, by road."""
    seen = []
    quiet(T.run_analysis_stream, path, lambda frame, time, positions: seen.append((frame, time, positions)),
          context=context, **kwargs)
    chunks = quiet(lambda: list(T.read_chunks(path, chunk_frames=4, context=context, **kwargs)))
    return {
        "chunks": np.concatenate([c.positions for c in chunks]),
        "chunk frames": np.concatenate([c.frame_indices for c in chunks]),
        "chunk times": np.concatenate([c.times for c in chunks]),
        "callback": np.stack([p for _, _, p in seen]),
        "callback frames": [f for f, _, _ in seen],
        "rmsd": quiet(T.rmsd_stream, path, 0, align=False, context=context, **kwargs).values,
        "rmsf": quiet(T.rmsf_stream, path, context=context, **kwargs),
        "contacts": quiet(T.contact_counts_stream, path, 3.0, context=context, **kwargs).values,
    }


def assert_same_roads(got, expected):
    assert got.keys() == expected.keys()
    for road in expected:
        np.testing.assert_array_equal(got[road], expected[road], err_msg=road)


def assert_roads_match_read(path, **kwargs):
    whole = quiet(T.read, path, **kwargs)
    got = roads(path, **kwargs)
    np.testing.assert_array_equal(got["chunks"], whole.positions)
    np.testing.assert_array_equal(got["callback"], whole.positions)
    np.testing.assert_array_equal(got["chunk frames"], whole.frame_indices)
    np.testing.assert_array_equal(got["callback frames"], whole.frame_indices)
    np.testing.assert_array_equal(got["chunk times"], whole.times)
    return got


# compressed files -------------------------------------------------------------


@pytest.mark.parametrize("suffix", ["gz", "zst"])
@pytest.mark.parametrize("name", ["adk_oplsaa.xtc", "adk_oplsaa.trr", "adk_dims.dcd"])
def test_compressed_files_take_every_road_as_the_plain_file(tmp_path, name, suffix):
    plain = need(name)
    packed = tmp_path / f"{name}.{suffix}"
    packed.write_bytes(COMPRESS[suffix](plain.read_bytes()))
    np.testing.assert_array_equal(T.read(packed).positions, T.read(plain).positions)
    expected = roads(plain)
    assert_same_roads(roads(packed), expected)
    # Decoded on several workers, the copy is shared by every decoder.
    assert_same_roads(roads(packed, context=korvalin.ExecutionContext(workers=3)), expected)
    assert_roads_match_read(packed, frames=slice(1, None, 3), atoms=[0, 5, 2])


def test_a_compressed_dcd_streams_its_surface_area(tmp_path):
    packed = tmp_path / "adk.dcd.gz"
    packed.write_bytes(gzip.compress(need("adk_dims.dcd").read_bytes()))
    topology = korvalin.read(need("adk_open.pdb"))
    a = T.sasa_stream(need("adk_dims.dcd"), topology, frames=slice(0, 3), n_points=50)
    b = T.sasa_stream(packed, topology, frames=slice(0, 3), n_points=50)
    np.testing.assert_array_equal(b.value.values, a.value.values)


@pytest.mark.parametrize("suffix", ["gz", "zst"])
def test_compressed_tng_reads_and_streams(tmp_path, suffix):
    plain = CONTAINER / "nm.tng"
    packed = tmp_path / f"nm.tng.{suffix}"
    packed.write_bytes(COMPRESS[suffix](plain.read_bytes()))
    a, b = T.read(plain), T.read(packed)
    assert (b.format, b.n_frames) == ("tng", 3)
    np.testing.assert_array_equal(b.positions, a.positions)
    np.testing.assert_array_equal(b.times, a.times)
    assert_same_roads(assert_roads_match_read(packed), roads(plain))


def test_a_compression_bomb_is_refused_on_the_streamed_roads(tmp_path):
    bomb = tmp_path / "bomb.xtc.gz"
    bomb.write_bytes(gzip.compress(bytes(200_000_000), 9))
    with pytest.raises(errors.KorvalinError) as caught:
        list(T.read_chunks(bomb))
    assert caught.value.code == "KORVALIN-E1901"


# the formats without a pull reader ----------------------------------------------


@pytest.mark.parametrize("name", ["Amber/bala.ncdf", "two_water_gro_multiframe.gro", "2r9r-1b.xyz",
                                  "lammps/chain_dump_1.lammpstrj"])
def test_other_formats_stream_what_read_gives(name):
    path = need(name)
    got = assert_roads_match_read(path)
    assert_same_roads(roads(path, context=korvalin.ExecutionContext(workers=3)), got)
    assert_roads_match_read(path, frames=slice(-3, None), atoms=[1, 0])
    # A format word alone decides it: no extension is needed.
    chunks = T.read_chunks(path, chunk_frames=1)
    assert next(chunks).format == T.read(path).format


@pytest.mark.parametrize("call", [T.read_chunks, T.rmsd_stream, T.rmsf_stream, T.contact_counts_stream,
                                  T.run_analysis_stream, T.sasa_stream])
def test_the_docstrings_say_what_the_streams_take(call):
    text = " ".join(call.__doc__.split())
    assert "every other format is read whole with `read`" in text
    assert "and so are the models of a structure file" in text


def pdb_models(cells, positions):
    """A multi-model PDB text: one CRYST1 and four atoms per model."""
    names = ("N", "CA", "C", "O")
    lines = []
    for m, (cell, model) in enumerate(zip(cells, positions), start=1):
        lines.append("CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f P 1           1\n" % tuple(cell))
        lines.append(f"MODEL     {m:4d}\n")
        for k, (x, y, z) in enumerate(model):
            lines.append(f"ATOM  {k + 1:5d}  {names[k]:<3} ALA A   1    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00"
                         f"           {names[k][0]}\n")
        lines.append("ENDMDL\n")
    return "".join(lines) + "END\n"


def cif_models(positions):
    head = ("data_MODELS\nloop_\n" + "".join(f"_atom_site.{item}\n" for item in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num")))
    names = ("N", "CA", "C", "O")
    rows = [f"ATOM {k + 1} {names[k][0]} {names[k]} ALA A 1 {x:.3f} {y:.3f} {z:.3f} {m}\n"
            for m, model in enumerate(positions, start=1) for k, (x, y, z) in enumerate(model)]
    return head + "".join(rows)


MODELS = np.arange(5 * 4 * 3, dtype=np.float32).reshape(5, 4, 3) / 4 + np.float32(1.5)
CELLS = [(30.0 + m, 31.0, 32.0, 90.0, 90.0, 90.0) for m in range(5)]


@pytest.mark.parametrize("name", ["models.pdb", "models.cif", "models.pdb.gz"])
def test_structure_files_stream_their_models_as_read_gives(tmp_path, name):
    text = cif_models(MODELS) if ".cif" in name else pdb_models(CELLS, MODELS)
    path = tmp_path / name
    path.write_bytes(gzip.compress(text.encode()) if name.endswith(".gz") else text.encode())
    got = assert_roads_match_read(path)
    np.testing.assert_allclose(got["chunks"], MODELS, atol=5e-4)
    assert_roads_match_read(path, frames=slice(-3, None, 2), atoms=[3, 0, 3])
    assert_same_roads(roads(path, context=korvalin.ExecutionContext(workers=3)), got)
    whole = T.read(path)
    chunks = list(T.read_chunks(path, chunk_frames=2))
    assert [c.format for c in chunks] == [whole.format] * 3
    if whole.cells is not None:
        np.testing.assert_array_equal(np.concatenate([c.cells for c in chunks]), whole.cells)
        np.testing.assert_allclose(whole.cells[:, 0], [30, 31, 32, 33, 34])
    # The format word alone tells a structure file, as `read` takes it.
    bare = tmp_path / "models"
    bare.write_bytes(path.read_bytes())
    word = "mmcif" if ".cif" in name else "pdb"
    np.testing.assert_array_equal(np.concatenate([c.positions for c in T.read_chunks(bare, format=word)]),
                                  whole.positions)
    assert T.rmsf_stream(bare, format=word).shape == (4,)


def test_real_structure_files_stream_their_models():
    for name in ("nmr_neopetrosiamide.pdb", "model_then_cryst.pdb", "mmcif/1YJP.cif"):
        assert_roads_match_read(need(name))
    nmr = need("nmr_neopetrosiamide.pdb")
    series = T.rmsd_stream(nmr, 0)
    np.testing.assert_allclose(series.values, T.rmsd(T.read(nmr).positions, reference=0).value, atol=1e-5)
    topology = korvalin.read(nmr)
    np.testing.assert_array_equal(T.sasa_stream(nmr, topology, n_points=30).value.frames, np.arange(24))


def test_a_ragged_ensemble_is_refused_on_every_road(tmp_path):
    text = pdb_models(CELLS[:2], MODELS[:2]).split("ENDMDL\n")
    path = tmp_path / "ragged.pdb"
    path.write_text(text[0] + "ENDMDL\n" + "\n".join(text[1].splitlines()[:-1]) + "\nENDMDL\nEND\n")
    for call in (lambda: T.read(path), lambda: list(T.read_chunks(path)), lambda: T.rmsf_stream(path),
                 lambda: T.rmsd_stream(path, 0)):
        with pytest.raises(errors.PolicyError, match="^ragged ensemble") as caught:
            call()
        assert caught.value.code == "KORVALIN-E6003"


def test_amber_ascii_streams_with_its_atom_count(tmp_path):
    path = need("Amber/ache.mdcrd")
    got = assert_roads_match_read(path, n_atoms=252)
    assert got["chunks"].shape == (11, 252, 3)
    assert_roads_match_read(path, n_atoms=252, frames=slice(2, None, 3), atoms=[5, 1])
    # Without one every road says what to pass; a count the file's frames
    # contradict is refused.
    for call in (lambda: list(T.read_chunks(path)), lambda: T.rmsd_stream(path, 0), lambda: T.rmsf_stream(path),
                 lambda: T.contact_counts_stream(path, 3.0), lambda: T.run_analysis_stream(path, print)):
        with pytest.raises(errors.KorvalinValueError,
                           match="^AMBER ASCII trajectories do not record their atom count: pass n_atoms= or "
                                 "topology="):
            call()
    with pytest.raises(errors.KorvalinValueError, match="n_atoms is 7 but the file's frames hold 10 atoms"):
        T.rmsf_stream(need(test_trajectory.XTC10), n_atoms=7)
    # A topology gives the count: sasa_stream's own names the atoms.
    three = tmp_path / "three.mdcrd"
    frames = np.array([[[0, 0, 0], [1.5, 0, 0], [3, 0, 0]], [[0, 0, 0], [0, 1.5, 0], [0, 3, 0]]], np.float32)
    values = "".join("".join(f"{v:8.3f}" for v in frame.ravel()) + "\n" for frame in frames)
    three.write_text("three atoms\n" + values)
    single = tmp_path / "three.pdb"
    single.write_text(pdb_models([CELLS[0]], frames[:1]).replace("MODEL        1\n", "").replace("ENDMDL\n", ""))
    structure = korvalin.read(single)
    assert T.read_chunks(three, topology=structure).n_atoms == 3
    series = T.sasa_stream(three, structure, n_points=30)
    assert len(series.value) == 2


@pytest.mark.parametrize("name, kwargs", [("cobrotoxin.h5md", {}), ("cu.h5md", {"group": "atoms"}),
                                          (CONTAINER / "two_groups_nm.h5md", {"group": "protein"}),
                                          (CONTAINER / "group_other.h5md", {})])
def test_h5md_files_of_any_particles_group_stream(name, kwargs):
    path = need(name) if isinstance(name, str) else name
    got = assert_roads_match_read(path, **kwargs)
    assert len(got["chunks"]) == T.read(path, **kwargs).n_frames


# DCD framed by 8-byte markers ---------------------------------------------------


@pytest.mark.parametrize("order", ["<", ">"])
def test_a_dcd_with_8_byte_markers_streams_as_its_4_byte_copy(tmp_path, order):
    narrow = dcd_bytes(order, DCD_FRAMES * 3)
    (tmp_path / "narrow.dcd").write_bytes(narrow)
    (tmp_path / "wide.dcd").write_bytes(widen_dcd_markers(narrow, order))
    (tmp_path / "wide.dcd.gz").write_bytes(gzip.compress(widen_dcd_markers(narrow, order)))
    expected = roads(tmp_path / "narrow.dcd")
    assert_same_roads(roads(tmp_path / "wide.dcd"), expected)
    assert_same_roads(roads(tmp_path / "wide.dcd.gz"), expected)


def test_a_real_dcd_with_8_byte_markers_streams(tmp_path):
    path = need("adk_dims.dcd")
    (tmp_path / "wide.dcd").write_bytes(widen_dcd_markers(path.read_bytes(), "<"))
    assert_same_roads(roads(tmp_path / "wide.dcd", frames=slice(0, 20)), roads(path, frames=slice(0, 20)))


# files that end early or hold a damaged frame ------------------------------------


def test_a_cut_netcdf_gives_its_complete_records_with_a_warning(tmp_path):
    path = need("Amber/bala.ncdf")
    whole = T.read(path)
    data = path.read_bytes()
    cut = tmp_path / "cut.ncdf"
    cut.write_bytes(data[:len(data) * 2 // 3])
    with pytest.warns(errors.TrajectoryWarning, match=r"cut.ncdf: the file ends early, inside frame 19: the 19 "
                                                      r"complete frames are read"):
        t = T.read(cut)
    assert t.n_frames == 19
    np.testing.assert_array_equal(t.positions, whole.positions[:19])
    np.testing.assert_array_equal(t.times, whole.times[:19])
    np.testing.assert_array_equal(t.cells, whole.cells[:19])
    # A selection that ends before the cut reads alike; so do the streams.
    with pytest.warns(errors.TrajectoryWarning):
        np.testing.assert_array_equal(T.read(cut, frames=slice(0, 4)).positions, whole.positions[:4])
    with pytest.warns(errors.TrajectoryWarning):
        blocks = list(T.read_chunks(cut, chunk_frames=8))
    assert [b.n_frames for b in blocks] == [8, 8, 3]
    # Cut inside the first record: no frame, and the warning says so.
    header_only = tmp_path / "header_only.ncdf"
    header_only.write_bytes(data[:len(data) // 40])
    with pytest.warns(errors.TrajectoryWarning, match="inside frame 0"):
        assert T.read(header_only).n_frames == 0


def damaged_dcd(tmp_path, frames, damaged):
    """A DCD of `frames` frames of four atoms whose frame `damaged` has a broken record marker."""
    positions = [np.full((4, 3), k, dtype=np.float32) + np.arange(12, dtype=np.float32).reshape(4, 3)
                 for k in range(frames)]
    data = bytearray(dcd_bytes("<", positions))
    frame_bytes = 3 * (4 * 4 + 8)
    start = len(data) - (frames - damaged) * frame_bytes
    data[start:start + 4] = struct.pack("<i", 7)
    path = tmp_path / "damaged.dcd"
    path.write_bytes(bytes(data))
    return path, np.stack(positions)


@pytest.mark.parametrize("workers", [None, 1, 4])
@pytest.mark.parametrize("chunk, blocks", [(16, [16, 16, 16, 16, 16, 16, 4]), (256, [100]), (7, [7] * 14 + [2])])
def test_read_chunks_delivers_every_frame_before_a_damaged_one(tmp_path, workers, chunk, blocks):
    path, positions = damaged_dcd(tmp_path, 120, 100)
    context = None if workers is None else korvalin.ExecutionContext(workers=workers)
    delivered = []
    with pytest.raises(errors.ParseError, match="frame 100"):
        for block in T.read_chunks(path, chunk_frames=chunk, context=context):
            delivered.append(block)
    assert [b.n_frames for b in delivered] == blocks
    np.testing.assert_array_equal(np.concatenate([b.positions for b in delivered]), positions[:100])
    np.testing.assert_array_equal(np.concatenate([b.frame_indices for b in delivered]), np.arange(100))


def test_a_damaged_xtc_through_read_chunks(tmp_path):
    path = need("adk_oplsaa.xtc")
    whole = T.read(path)
    data = bytearray(path.read_bytes()) * 3
    magic = struct.pack(">i", 1995)
    starts = [at for at in range(0, len(data) - 4, 4) if data[at:at + 4] == magic and
              data[at + 4:at + 8] == struct.pack(">i", whole.n_atoms)]
    assert len(starts) == 3 * whole.n_frames
    data[starts[22] + 3] ^= 0xFF
    bad = tmp_path / "bad.xtc"
    bad.write_bytes(bytes(data))
    for context in (None, korvalin.ExecutionContext(workers=3)):
        delivered = []
        with pytest.raises(errors.ParseError, match=f"in frame 22 at byte {starts[22]}"):
            for block in T.read_chunks(bad, chunk_frames=8, context=context):
                delivered.append(block.n_frames)
        assert delivered == [8, 8, 6]


# pipes, FIFOs and standard input ---------------------------------------------------


def feed(path, data):
    """A thread that writes `data` into the FIFO or pipe at `path`, then closes it."""
    def write():
        try:
            with open(path, "wb") as sink:
                sink.write(data)
        except BrokenPipeError:
            pass

    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


STREAMED = ["adk_oplsaa.xtc", "adk_oplsaa.trr", "adk_dims.dcd"]


@pytest.mark.parametrize("name", STREAMED)
def test_a_fifo_reads_as_the_file(tmp_path, name):
    path = need(name)
    kind = name.rsplit(".", 1)[1]
    expected = T.read(path)
    fifo = tmp_path / "input"
    os.mkfifo(fifo)
    for read in (lambda: T.read(fifo, format=kind),
                 lambda: T.read(fifo, format=kind, context=korvalin.ExecutionContext(workers=3))):
        writer = feed(fifo, path.read_bytes())
        t = read()
        writer.join()
        assert t.format == kind
        np.testing.assert_array_equal(t.positions, expected.positions)
        np.testing.assert_array_equal(t.times, expected.times)
    # The streamed roads read the FIFO once, whatever number of decoders.
    writer = feed(fifo, gzip.compress(path.read_bytes()))
    blocks = list(T.read_chunks(fifo, format=kind, chunk_frames=3, context=korvalin.ExecutionContext(workers=3)))
    writer.join()
    np.testing.assert_array_equal(np.concatenate([b.positions for b in blocks]), expected.positions)
    writer = feed(fifo, path.read_bytes())
    rmsd = T.rmsd_stream(fifo, 0, format=kind, context=korvalin.ExecutionContext(workers=3))
    writer.join()
    np.testing.assert_array_equal(rmsd.values, T.rmsd_stream(path, 0).values)


@pytest.mark.parametrize("name", STREAMED)
def test_a_pipe_into_standard_input_reads_as_the_file(name):
    path = need(name)
    kind = name.rsplit(".", 1)[1]
    script = ("import sys, korvalin; t = korvalin.trajectory.read('/dev/stdin', format=sys.argv[1]); "
              "print(t.n_frames, t.n_atoms, float(t.positions.sum()))")
    done = subprocess.run([sys.executable, "-c", script, kind], input=path.read_bytes(), capture_output=True,
                          check=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    expected = T.read(path)
    frames, atoms, total = done.stdout.split()
    assert (int(frames), int(atoms)) == (expected.n_frames, expected.n_atoms)
    assert float(total) == float(expected.positions.sum())


@pytest.mark.parametrize("name", ["two_water_gro_multiframe.gro", "Amber/bala.ncdf"])
def test_a_fifo_of_a_format_read_whole_reads_as_the_file(tmp_path, name):
    path = need(name)
    kind = T.read(path).format
    expected = T.read(path)
    fifo = tmp_path / "input"
    os.mkfifo(fifo)
    writer = feed(fifo, path.read_bytes())
    t = T.read(fifo, format=kind)
    writer.join()
    np.testing.assert_array_equal(t.positions, expected.positions)
    writer = feed(fifo, gzip.compress(path.read_bytes()))
    blocks = list(T.read_chunks(fifo, format=kind, chunk_frames=1))
    writer.join()
    np.testing.assert_array_equal(np.concatenate([b.positions for b in blocks]), expected.positions)


def test_an_endless_input_stops_at_the_memory_budget(tmp_path):
    read_end, write_end = os.pipe()

    def endless():
        block = bytes(65536)
        try:
            while True:
                os.write(write_end, block)
        except OSError:
            pass
        finally:
            os.close(write_end)

    writer = threading.Thread(target=endless, daemon=True)
    writer.start()
    source = f"/proc/self/fd/{read_end}"
    budget = 20_000_000
    try:
        for call in (lambda: T.read(source, format="xtc", context=korvalin.ExecutionContext(memory_budget=budget)),
                     lambda: T.read_chunks(source, format="dcd",
                                           context=korvalin.ExecutionContext(memory_budget=budget)),
                     lambda: T.read(source, format="gro", context=korvalin.ExecutionContext(memory_budget=budget)),
                     lambda: T.read_chunks(source, format="xyz",
                                           context=korvalin.ExecutionContext(memory_budget=budget))):
            with pytest.raises(errors.MemoryBudgetError) as caught:
                call()
            assert caught.value.code == "KORVALIN-E7001"
            assert str(caught.value).startswith(f"{source}: ")
            assert f"memory budget of {budget} bytes" in str(caught.value)
    finally:
        os.close(read_end)
        writer.join()


def test_an_empty_pipe_is_an_empty_file_not_an_empty_trajectory(tmp_path):
    fifo = tmp_path / "input"
    os.mkfifo(fifo)
    for kind in ("xtc", "trr", "dcd"):
        writer = feed(fifo, b"")
        with pytest.raises(errors.KorvalinError, match="empty"):
            T.read(fifo, format=kind)
        writer.join()
