"""Governed physical analyses of atom groups: leaflets, radial distribution,
coordination numbers, and their atom-group and weights arguments."""

import math
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors
from small_stack import on_small_stack
from structure_text import atom_line, pdb, read_atoms

A = korvalin.analysis
Policy = korvalin.AnalysisPolicy
RAGGED = __import__("pathlib").Path(__file__).resolve().parent.parent / "data" / "pdb" / "ragged_models.pdb"


def sites(points, element="P", name="P"):
    return read_atoms([(name, "POP", "A", i + 1, xyz, element) for i, xyz in enumerate(points)])


BILAYER = [(0, 0, 0), (5, 0, 0), (0, 5, 0), (0, 0, 30), (5, 0, 30)]


def columns(table, *names):
    return [table[n].tolist() for n in names]


def rdf(s, first="all", second="all", **kw):
    options = dict(minimum_distance=0, maximum_distance=10, bins=4, volume=1000.0)
    options.update(kw)
    return A.radial_distribution(s, first, second, **options)


# ---- atom groups -------------------------------------------------------------


def test_groups_accept_text_query_and_selection():
    s = sites(BILAYER)
    for group in ("name P", korvalin.Query("name P"), s.select("name P")):
        table = A.leaflets(s, group, connection_distance=6.0).value
        assert columns(table, "site", "leaflet") == [[0, 1, 2, 3, 4], [0, 0, 0, 1, 1]]
    assert len(A.leaflets(s, "name CA", connection_distance=6.0).value) == 0  # empty group, no error


def test_query_text_groups_follow_the_structure_and_warn_on_every_call():
    # A text read for one structure is never served for another, live or not;
    # its warnings come again with every call.
    near = sites(BILAYER)
    apart = sites([(0, 0, 0), (50, 0, 0), (0, 50, 0), (0, 0, 90), (50, 0, 90)])
    for s, leaflets in ((near, [0, 0, 0, 1, 1]), (apart, [0, 1, 2, 3, 4]), (near, [0, 0, 0, 1, 1])):
        table = A.leaflets(s, "name P", connection_distance=6.0).value
        assert columns(table, "leaflet") == [leaflets]
    renamed = sites(BILAYER[:3], name="Q")
    assert len(A.leaflets(renamed, "name P", connection_distance=6.0).value) == 0
    for _ in range(2):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            A.coordination_numbers(near, "x == 1.5", "all", minimum_distance=0, maximum_distance=5)
        assert [w.message.code for w in caught if issubclass(w.category, errors.QueryWarning)] == ["KORVALIN-W4002"]


def test_group_refusals():
    s = sites(BILAYER)
    with pytest.raises(errors.KorvalinTypeError, match="^a selection must be query text, a Query or a Selection$"):
        A.leaflets(s, [0, 1], connection_distance=6.0)
    with pytest.raises(errors.KorvalinTypeError):
        A.coordination_numbers(s, "all", np.arange(2), minimum_distance=0, maximum_distance=5)
    larger = sites(BILAYER + [(9, 9, 9)])
    with pytest.raises(errors.KorvalinValueError, match="^the selection belongs to a different structure$"):
        A.leaflets(s, larger.select("all"), connection_distance=6.0)
    assert len(A.leaflets(s, larger.select("resid 1"), connection_distance=6.0).value) == 1  # indices fit
    with pytest.raises(errors.QueryError):
        A.leaflets(s, "name (", connection_distance=6.0, backend="nonsense")  # groups before backend
    with pytest.raises(errors.PolicyError) as e:
        A.leaflets(korvalin.read(RAGGED), "all", connection_distance=6.0)
    assert e.value.code == "KORVALIN-E6003"


# ---- the three analyses ----------------------------------------------------


def test_backend_words():
    s = sites(BILAYER)
    assert len(A.leaflets(s, "all", connection_distance=6.0, backend="cell_list").value) == 5
    for word in ("Auto", "nonsense"):
        with pytest.raises(errors.PolicyError) as e:
            rdf(s, backend=word)
        assert e.value.code == "KORVALIN-E6104"


def test_radial_distribution_table():
    s = sites(BILAYER)
    t = rdf(s).value
    assert columns(t, "lower", "upper") == [[0, 2.5, 5, 7.5], [2.5, 5, 7.5, 10]]
    assert t["count"].dtype == np.uint64 and t["count"].tolist() == [0, 0, 4, 0]
    # 10 pairs of the same five atoms; the 5..7.5 shell holds 4 of them.
    shell = 4 / 3 * math.pi * (7.5 ** 3 - 5 ** 3)
    assert t["distribution"][2] == pytest.approx(4 / (10 * shell / 1000.0))


@pytest.mark.parametrize(
    "options, message",
    [
        (dict(bins=0), "at least one radial bin is required"),
        (dict(minimum_distance=5, maximum_distance=5), "radial bounds must be finite, non-negative, and increasing"),
        (dict(maximum_distance=1e39), "radial bounds must be finite, non-negative, and increasing"),
        (dict(volume=0.0), "normalization volume must be finite and positive"),
    ],
)
def test_radial_settings_fail_in_the_run(options, message):
    with pytest.raises(errors.GeometryError, match=message) as e:
        rdf(sites(BILAYER), **options)
    assert e.value.code == "KORVALIN-E5101"


def test_binding_layer_refusals():
    s = sites(BILAYER)
    for options in (dict(bins=10.0), dict(bins=-1), dict(volume=None)):
        with pytest.raises((TypeError, OverflowError)):
            rdf(s, **options)
    with pytest.raises(errors.GeometryError, match="radial bounds"):
        A.coordination_numbers(s, "all", "all", minimum_distance=3, maximum_distance=3)


def test_coordination_numbers():
    s = sites(BILAYER)
    t = A.coordination_numbers(s, "resid 1 or resid 4", "all", minimum_distance=0, maximum_distance=6).value
    assert columns(t, "atom", "count") == [[0, 3], [2, 1]]


def test_every_model_gives_one_table():
    lines = []
    for m in range(3):
        lines.append(f"MODEL     {m + 1:>4}")
        lines += [atom_line(i + 1, "P", "POP", "A", i + 1, (i * (4.0 + 2 * m), 0.0, 0.0), "P") for i in range(3)]
        lines.append("ENDMDL")
    s = korvalin.read(pdb(lines), format="pdb")
    tables = A.leaflets(s, "all", connection_distance=5.0, policy=Policy(model="all")).value
    assert [t["leaflet"].tolist() for t in tables] == [[0, 0, 0], [0, 1, 2], [0, 1, 2]]
    counts = A.coordination_numbers(s, "all", "all", minimum_distance=0, maximum_distance=5,
                                    policy=Policy(model="all")).value
    assert [t["atom"].tolist() for t in counts] == [[0, 1, 2]] * 3
    assert [t["count"].tolist() for t in counts] == [[1, 2, 1], [0, 0, 0], [0, 0, 0]]
    assert len(rdf(s, policy=Policy(model="ensemble")).value) == 3


def test_coordination_and_leaflets_match_a_brute_force_reference_at_any_worker_count():
    # A few thousand atoms: enough cells for the pair search to split them
    # among the workers. Two slabs of sites, broken into many leaflets at
    # 1 A and nearly whole at 2 A, and a clump of dozens of sites per cell.
    rng = np.random.default_rng(11)
    slab = rng.uniform((0, 0, 0), (60, 60, 1.5), (1500, 3))
    points = np.concatenate([slab, slab[:900] + (0, 0, 30), rng.uniform(70, 74, (300, 3))])
    s = sites([tuple(p) for p in points])
    xyz = np.asarray(s.coordinates, dtype=np.float32)
    d = xyz[:, None, :] - xyz[None, :, :]
    d2 = (d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2]
    np.fill_diagonal(d2, np.inf)
    contexts = [korvalin.ExecutionContext(workers=w) for w in (1, 2, 4)]
    for low, high in ((0.0, 3.0), (1.0, 2.5)):
        expected = ((d2 >= np.float32(low) ** 2) & (d2 <= np.float32(high) ** 2)).sum(axis=1)
        for context in contexts:
            t = A.coordination_numbers(s, "all", "all", minimum_distance=low, maximum_distance=high,
                                       context=context).value
            assert t["atom"].tolist() == list(range(len(points)))
            assert t["count"].tolist() == expected.tolist()
    for cutoff in (1.0, 2.0):
        linked = d2 <= np.float32(cutoff) ** 2
        leaflet = np.full(len(points), -1)
        count = 0
        for start in range(len(points)):  # components in order of their smallest site
            if leaflet[start] >= 0:
                continue
            leaflet[start], frontier = count, [start]
            while frontier:
                reached = np.flatnonzero(linked[frontier].any(axis=0) & (leaflet < 0))
                leaflet[reached] = count
                frontier = reached.tolist()
            count += 1
        for context in contexts:
            t = A.leaflets(s, "all", connection_distance=cutoff, context=context).value
            assert t["site"].tolist() == np.argsort(leaflet, kind="stable").tolist()
            assert t["leaflet"].tolist() == sorted(leaflet.tolist())
        assert 1 < count < len(points)


def test_calls_from_a_thread_with_a_small_stack_give_the_same_tables():
    # While a call runs, its calling thread may take part in the call's steps:
    # never on a stack too small for them.
    rng = np.random.default_rng(3)
    s = sites([tuple(p) for p in rng.uniform(0, 40, (6000, 3))])
    context = korvalin.ExecutionContext(workers=4)
    calls = [
        lambda: A.coordination_numbers(s, "all", "all", minimum_distance=0, maximum_distance=3, context=context),
        lambda: A.leaflets(s, "all", connection_distance=2.5, context=context),
        lambda: rdf(s, maximum_distance=6, bins=12, context=context),
    ]

    def tables():
        return [columns(t, *t.names) for t in (call().value for call in calls)]

    expected = tables()
    assert on_small_stack(lambda: [tables() for _ in range(3)]) == [expected] * 3


def test_leaflets_of_large_sheets_in_shuffled_order_at_any_worker_count():
    # Thousands of sites, so that the workers take the places in parts and
    # a set reaches across parts: three square-grid sheets (each one leaflet
    # at 1.5 A), their sites interleaved at random.
    rng = np.random.default_rng(5)
    grid = np.array([(x, y) for y in range(30) for x in range(100)], dtype=float)
    sheet = rng.permutation(np.repeat(np.arange(3), len(grid)))
    points = np.zeros((len(sheet), 3))
    for k in range(3):
        points[sheet == k] = np.column_stack([grid, np.full(len(grid), 10.0 * k)])[rng.permutation(len(grid))]
    s = sites([tuple(p) for p in points])
    firsts = [int(np.flatnonzero(sheet == k)[0]) for k in range(3)]
    rank = {k: r for r, k in enumerate(sorted(range(3), key=firsts.__getitem__))}
    expected_sites = [i for k in sorted(range(3), key=firsts.__getitem__) for i in np.flatnonzero(sheet == k).tolist()]
    for workers in (1, 2, 4, 8):
        t = A.leaflets(s, "all", connection_distance=1.5, context=korvalin.ExecutionContext(workers=workers)).value
        assert t["site"].tolist() == expected_sites
        assert t["leaflet"].tolist() == sorted(rank[k] for k in sheet.tolist())


# ---- a periodic system under the default policy ----------------------------

WATER_BOX = __import__("pathlib").Path(__file__).resolve().parent.parent / "data" / "traj" / "md_files"


def water_box_rdf():
    """The InterRDF bins of tests/data/traj/md_files_oracle.txt (MDAnalysis,
    oxygens against hydrogens under the cell's minimum image)."""
    rows = [line.split()[1:] for line in (WATER_BOX.parent / "md_files_oracle.txt").read_text().splitlines()
            if line.startswith("rdf ")]
    return np.array([int(r[2]) for r in rows]), np.array([float(r[3]) for r in rows])


CELL_KERNELS = {
    "radial-distribution": lambda s, policy: A.radial_distribution(
        s, "name OW", "name HW1 or name HW2", minimum_distance=1.5, maximum_distance=7.5, bins=24,
        volume=15.7 ** 3, policy=policy),
    "coordination-numbers": lambda s, policy: A.coordination_numbers(
        s, "name OW", "name OW", minimum_distance=0, maximum_distance=3.5, policy=policy),
    "membrane-leaflets": lambda s, policy: A.leaflets(s, "name OW", connection_distance=3.0, policy=policy),
    "atom-contacts": lambda s, policy: A.contacts(s, 3.0, policy=policy),
    "residue-contact-map": lambda s, policy: A.contact_map(s, cutoff=3.0, min_separation=1, policy=policy),
}


@pytest.mark.parametrize("kernel", sorted(CELL_KERNELS))
def test_a_cell_the_policy_ignores_is_recorded_and_warned_about(kernel, tmp_path):
    box = korvalin.read(WATER_BOX / "water_box.pdb")
    with pytest.warns(errors.AnalysisWarning) as caught:
        ignored = CELL_KERNELS[kernel](box, None)
    assert [(w.message.code, str(w.message)) for w in caught] == [(
        "KORVALIN-W6004", f'the input carries a unit cell that periodic "none" leaves unused, so {kernel} counts no '
        'periodic image (pass AnalysisPolicy(periodic="minimum-image") to measure through the cell)')]
    assert caught[0].filename == __file__
    assert ignored.warnings == [
        f'note[KORVALIN-W6004]: the input carries a unit cell that periodic "none" leaves unused, so {kernel} '
        'counts no periodic image (pass AnalysisPolicy(periodic="minimum-image") to measure through the cell)']
    assert ignored.assumptions == [
        "Periodic = periodic images not applied: the input's unit cell is ignored and distances are measured as "
        "the coordinates lie (ProfileDefault, Unmeasured impact)"]
    assert ignored.status == "complete"
    with warnings.catch_warnings():
        warnings.simplefilter("error", errors.AnalysisWarning)
        applied = CELL_KERNELS[kernel](box, Policy(periodic="minimum-image"))
    assert applied.warnings == [] and applied.assumptions == []
    # Without a cell there is nothing to ignore.
    atoms = [(name, "HOH", "W", k // 3 + 1, (0.5 * k, 0.0, 0.0), name[0]) for k, name in
             enumerate(["OW", "HW1", "HW2"] * 2)]
    assert CELL_KERNELS[kernel](read_atoms(atoms), None).warnings == []
    # A crystal's cell of another space group than P 1 is no periodic box.
    text = (WATER_BOX / "water_box.pdb").read_text().replace("P 1          ", "P 21 21 21   ")
    (tmp_path / "crystal.pdb").write_text(text)
    assert CELL_KERNELS[kernel](korvalin.read(tmp_path / "crystal.pdb"), None).warnings == []


def npt_water_rdf():
    """The InterRDF bins of the NPT water trajectory (MDAnalysis, each frame
    under its own cell)."""
    rows = [line.split()[1:] for line in (WATER_BOX.parent / "md_files_oracle.txt").read_text().splitlines()
            if line.startswith("nptrdf ")]
    return np.array([int(r[2]) for r in rows]), np.array([float(r[3]) for r in rows])


def test_each_frame_of_an_npt_trajectory_is_measured_in_its_own_cell():
    topology = korvalin.read(WATER_BOX / "water_box.pdb")
    t = korvalin.trajectory.read(WATER_BOX / "npt_water.xtc")
    counts, expected = npt_water_rdf()
    volumes = np.prod(t.cells[:, :3], axis=1)
    policy = Policy(periodic="minimum-image")

    def frame(k, cell=True):
        editor = topology.edit().coordinates()
        editor.positions()[:] = t.positions[k]
        if cell:
            editor.set_cell(t.cells[k])
        return editor.commit()

    def rdf(s):
        return A.radial_distribution(s, "name OW", "name HW1 or name HW2", minimum_distance=1.5,
                                     maximum_distance=7.5, bins=24, volume=volumes.mean(), policy=policy).value

    tables = [rdf(frame(k)) for k in range(t.n_frames)]
    for k in range(t.n_frames):
        np.testing.assert_allclose(frame(k).cell.lengths, t.cells[k, :3])
    np.testing.assert_array_equal(sum(table["count"] for table in tables), counts)
    # InterRDF normalises the summed counts by the mean volume.
    np.testing.assert_allclose(np.mean([table["distribution"] for table in tables], axis=0), expected, rtol=2e-6)
    # One box for every frame (the first file's) counts other pairs.
    stale = sum(rdf(frame(k, cell=False))["count"] for k in range(t.n_frames))
    assert (stale != counts).any()
    # A frame without a cell leaves none to measure through.
    editor = topology.edit().coordinates()
    editor.set_cell(None)
    assert editor.commit().cell is None
    editor.set_cell([np.nan] * 6)
    assert editor.commit().cell is None
    with pytest.raises(errors.KorvalinValueError, match="six parameters"):
        editor.set_cell([1.0, 2.0])


def test_radial_distribution_through_the_cell_equals_interrdf():
    box = korvalin.read(WATER_BOX / "water_box.pdb")
    counts, expected = water_box_rdf()
    table = CELL_KERNELS["radial-distribution"](box, Policy(periodic="minimum-image")).value
    np.testing.assert_array_equal(table["count"], counts)
    np.testing.assert_allclose(table["distribution"], expected, rtol=2e-6)
    with pytest.warns(errors.AnalysisWarning):
        plain = CELL_KERNELS["radial-distribution"](box, None).value
    assert (plain["count"] <= counts).all() and plain["count"].sum() < counts.sum()


def test_the_streamed_callback_is_given_each_frames_cell_for_its_analyses():
    topology = korvalin.read(WATER_BOX / "water_box.pdb")
    path = WATER_BOX / "npt_water.xtc"
    t = korvalin.trajectory.read(path)
    volume = np.prod(t.cells[:, :3], axis=1).mean()

    def rdf(positions, cell, policy):
        editor = topology.edit().coordinates()
        editor.positions()[:] = positions
        editor.set_cell(cell)
        return A.radial_distribution(editor.commit(), "name OW", "name HW1 or name HW2", minimum_distance=1.5,
                                     maximum_distance=7.5, bins=24, volume=volume, policy=policy)

    periodic = Policy(periodic="minimum-image")
    cells, tables = [], []

    def measure(frame, time, positions, cell):
        cells.append(cell)
        tables.append(rdf(positions, cell, periodic).value)

    with warnings.catch_warnings():
        warnings.simplefilter("error", errors.AnalysisWarning)
        assert korvalin.trajectory.run_analysis_stream(path, measure) == t.n_frames
    assert all(c.dtype == np.float64 and c.shape == (6,) and not c.flags.writeable for c in cells)
    np.testing.assert_array_equal(np.array(cells), t.cells)
    assert len({c[0] for c in cells}) == t.n_frames  # the box shrinks frame by frame
    for k, table in enumerate(tables):
        expected = rdf(t.positions[k], t.cells[k], periodic).value
        np.testing.assert_array_equal(table["count"], expected["count"])
        np.testing.assert_array_equal(table["distribution"], expected["distribution"])
    # Under the default policy the analysis leaves the frame's cell unused, and says so.
    notes = []
    with pytest.warns(errors.AnalysisWarning, match='periodic "none" leaves unused'):
        korvalin.trajectory.run_analysis_stream(
            path, lambda frame, time, positions, cell: notes.extend(rdf(positions, cell, None).warnings),
            frames=slice(0, 1))
    assert [n.split(":")[0] for n in notes] == ["note[KORVALIN-W6004]"]


@pytest.mark.parametrize("name, cells", [("npt_water.xtc", True), ("cut_frames.lammpstrj", True),
                                         ("cut_frames.xyz", False)])
def test_a_streamed_callback_takes_the_cell_only_when_it_has_room_for_it(name, cells):
    path = WATER_BOX / name
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = korvalin.trajectory.read(path)
        given, three = [], []
        korvalin.trajectory.run_analysis_stream(path, lambda *arguments: given.append(arguments[3]))

        class Three:
            def __call__(self, frame, time, positions):
                three.append(frame)

        korvalin.trajectory.run_analysis_stream(path, Three())
    assert len(given) == len(three) == t.n_frames
    if cells:
        np.testing.assert_array_equal(np.array(given), t.cells)
    else:
        assert t.cells is None and given == [None] * t.n_frames
