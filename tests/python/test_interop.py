"""The interop submodule: graphs, DLPack coordinate tensors and datasets."""

import ctypes
import gc
import json
import math
import pathlib

import numpy as np
import pytest

import korvalin
from korvalin import interop
from korvalin.errors import GeometryError, KorvalinIndexError, KorvalinIOError, PolicyError
from structure_text import atom_line, pdb, read_atoms
from untyped import first_line, untyped


RAGGED = pathlib.Path(__file__).resolve().parent.parent / "data" / "pdb" / "ragged_models.pdb"


def line_of_atoms(n, spacing=1.5):
    return read_atoms([("C", "LIG", "A", 1, (spacing * i, 0.0, 0.0), "C") for i in range(n)])


def empty_structure():
    s = line_of_atoms(1)
    editor = s.edit()
    editor.delete(s.select("all"))
    return editor.finish()


def pairs(g):
    return list(zip(g.edge_index[0].tolist(), g.edge_index[1].tolist()))


def test_submodule_lists_exactly_its_members():
    names = sorted(n for n in dir(interop) if not n.startswith("_"))
    assert names == sorted(["Dataset", "DatasetSplit", "ManifestEntry", "CoordinateTensor", "Graph",
                            "coordinates", "graph", "write_atoms_ipc", "write_atoms_parquet"])
    assert interop.Graph.__module__ == "korvalin.interop"
    assert untyped(first_line(interop.coordinates)) == "coordinates(structure, *, model=None)"
    assert untyped(first_line(interop.graph)).startswith("graph(structure, *, nodes, edges, direction, cutoff=None, ")
    assert untyped(first_line(interop.Dataset.split)) == "split(self, strategy, *, ratios, threshold=None, seed=None)"


# ---- graphs ----------------------------------------------------------------

def test_graph_arrays_and_repr():
    s = line_of_atoms(5)
    g = interop.graph(s, nodes="atoms", edges="radius", direction="symmetric", cutoff=2.0,
                      node_features=["b_factor", "position-x", "occupancy"], edge_features=["distance"])
    assert repr(g) == "Graph(nodes=5, edges=8, node_features=3, edge_features=1)"
    ei = g.edge_index
    assert ei.dtype == np.int64 and ei.flags["C_CONTIGUOUS"] and ei.flags["WRITEABLE"] and ei.shape == (2, 8)
    assert g.edge_index is ei
    # Symmetric: (i, j) and (j, i), in (source, target) order.
    assert pairs(g) == [(0, 1), (1, 0), (1, 2), (2, 1), (2, 3), (3, 2), (3, 4), (4, 3)]
    assert g.node_feature_names == ["b_factor", "position_x", "occupancy"]
    assert g.node_feature_names is not g.node_feature_names
    assert g.node_features.dtype == np.float32 and g.node_features.shape == (5, 3)
    assert g.node_features[:, 1].tolist() == [0.0, 1.5, 3.0, 4.5, 6.0]
    assert np.allclose(g.edge_features[:, 0], 1.5)


def test_radius_undirected_and_k_nearest_merge():
    s = line_of_atoms(5)
    g = interop.graph(s, nodes="atoms", edges="radius", direction="undirected", cutoff=3.1)
    assert all(a < b for a, b in pairs(g)) and len(pairs(g)) == 7
    knn = interop.graph(s, nodes="atoms", edges="k_nearest", direction="undirected", neighbors=2)
    # Mutual neighbours merge: 0-1, 0-2, 1-2, 2-3, 2-4, 3-4.
    assert pairs(knn) == [(0, 1), (0, 2), (1, 2), (2, 3), (2, 4), (3, 4)]
    directed = interop.graph(s, nodes="atoms", edges="k_nearest", direction="directed", neighbors=2)
    assert directed.edge_count == 10


def test_empty_graph_keeps_its_columns():
    g = interop.graph(empty_structure(), nodes="atoms", edges="radius", direction="undirected", cutoff=4.0,
                      node_features=["b_factor"], edge_features=["distance"])
    assert g.edge_index.shape == (2, 0)
    assert g.node_features.shape == (0, 1) and g.edge_features.shape == (0, 1)


@pytest.mark.parametrize("kwargs, message", [
    (dict(nodes="chains", edges="radius", cutoff=4.0),
     "invalid policy value for nodes: chains (expected atoms, residues)"),
    (dict(nodes="atoms", edges="radius", neighbors=3),
     "invalid policy value for edges: radius (expected radius with a cutoff and no neighbors)"),
    (dict(nodes="chains", edges="radius", cutoff=4.0, node_features=["b_factor", "mass"]),
     "invalid policy value for node_feature: mass (expected element, formal_charge, partial_charge, b_factor, "
     "occupancy, atom_count, position_x, position_y, position_z)"),
])
def test_graph_words_are_refused_in_order(kwargs, message):
    with pytest.raises(PolicyError) as caught:
        interop.graph(line_of_atoms(2), direction="undirected", **kwargs)
    assert caught.value.code == "KORVALIN-E6104"
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(edges="radius", cutoff=2.0, direction="directed"), PolicyError,
     "feature directed_non_knn_edges is unsupported for this graph configuration"),
    (dict(edges="radius", cutoff=2.0, direction="undirected", edge_features=["distance", "distance"]), PolicyError,
     "feature distance is unsupported for this graph configuration"),
    (dict(edges="radius", cutoff=2.0, direction="undirected", periodic=True), GeometryError,
     "periodic graph export requires a valid unit cell"),
])
def test_graph_build_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        interop.graph(line_of_atoms(3), nodes="atoms", **kwargs)


def test_graph_argument_types():
    s = line_of_atoms(2)
    for bad in ("b_factor", None):
        with pytest.raises(TypeError):
            interop.graph(s, nodes="atoms", edges="bonds", direction="undirected", node_features=bad)
    with pytest.raises(TypeError):
        interop.graph(s, nodes="atoms", edges="radius", direction="undirected", cutoff="4")


def test_graph_of_a_ragged_ensemble_is_refused():
    with pytest.raises(PolicyError) as caught:
        interop.graph(korvalin.read(RAGGED), nodes="atoms", edges="radius", direction="undirected", cutoff=2.0)
    assert caught.value.code == "KORVALIN-E6003"


def test_graph_missing_fill():
    s = line_of_atoms(3)
    ok = interop.graph(s, nodes="residues", edges="k_nearest", direction="directed", neighbors=1,
                       node_features=["atom_count", "formal_charge"], missing=0.0)
    assert ok.node_features.tolist() == [[3.0, 0.0]]
    with pytest.raises(GeometryError, match="invalid graph construction parameter"):
        interop.graph(s, nodes="atoms", edges="bonds", direction="undirected", node_features=["formal_charge"],
                      missing=math.nan)


# ---- DLPack ------------------------------------------------------------------

def test_from_dlpack_is_a_private_copy():
    s = line_of_atoms(4)
    t = interop.coordinates(s)
    a = np.from_dlpack(t)
    assert a.dtype == np.float32 and np.array_equal(a, s.coordinates)
    # NumPy marks DLPack imports read-only; write through the raw memory.
    raw = np.ctypeslib.as_array((ctypes.c_float * a.size).from_address(a.ctypes.data))
    raw[:] = 99.0
    assert np.all(a == 99.0)
    assert not np.any(s.coordinates == 99.0)
    assert np.array_equal(np.from_dlpack(t), s.coordinates)
    assert t.__dlpack_device__() == (1, 0)


def test_empty_tensor_and_protocol_arguments():
    t = interop.coordinates(empty_structure())
    assert t.shape == (0, 3) and repr(t) == "CoordinateTensor(shape=(0, 3), dtype=float32)"
    assert np.from_dlpack(t).shape == (0, 3)
    t = interop.coordinates(line_of_atoms(2))
    assert '"dltensor_versioned"' in repr(t.__dlpack__(max_version=(1, 0), copy=True, stream=5, dl_device=(1, 0)))
    assert '"dltensor"' in repr(t.__dlpack__(max_version=(0, 8))) and '"dltensor"' in repr(t.__dlpack__())
    with pytest.raises(BufferError, match="copy=False cannot be honoured"):
        t.__dlpack__(copy=False)
    with pytest.raises(BufferError, match="coordinates live in host memory; only the CPU device is available"):
        t.__dlpack__(dl_device=(2, 0))
    for bad in (dict(dl_device=[1, 0]), dict(copy=1), dict(copy=1, dl_device=(2, 0))):
        with pytest.raises(TypeError):
            t.__dlpack__(**bad)


def test_a_versioned_import_is_writable_and_owned_by_the_consumer():
    s = line_of_atoms(3)
    versioned = np.from_dlpack(interop.coordinates(s))
    assert versioned.flags.writeable
    versioned[:] = 5.0
    assert not np.any(s.coordinates == 5.0)
    with pytest.raises(BufferError):
        np.from_dlpack(interop.coordinates(s), copy=False)


def test_unconsumed_capsules_free_their_copy_once():
    live = korvalin._testing.dlpack_live_tensors
    t = interop.coordinates(line_of_atoms(3))
    gc.collect()
    before = live()
    capsules = [t.__dlpack__() for _ in range(3)]
    assert live() == before + 3
    del capsules
    gc.collect()
    assert live() == before
    consumed = np.from_dlpack(t)
    assert live() == before + 1
    del consumed
    gc.collect()
    assert live() == before


def test_coordinates_of_a_ragged_ensemble_is_refused():
    with pytest.raises(PolicyError):
        interop.coordinates(korvalin.read(RAGGED))


def _tensor_values(s, **model):
    return np.from_dlpack(interop.coordinates(s, **model))


def _graph_values(s, **model):
    # Positions, then the model's own B-factors (-1 where it has none).
    return interop.graph(s, nodes="atoms", edges="bonds", direction="undirected",
                         node_features=["position_x", "position_y", "position_z", "b_factor"], missing=-1.0,
                         **model).node_features


@pytest.mark.parametrize("export", [_tensor_values, _graph_values])
def test_one_geometry_exports_read_the_model_asked_for(export):
    import warnings
    from test_model_values import B, ensemble_text
    s = korvalin.read(ensemble_text(), format="pdb")
    every = s.model_coordinates()
    ragged = korvalin.read(RAGGED)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for m in range(3):
            values = export(s, model=m)
            assert values[:, :3].tolist() == every[m].tolist()
            if values.shape[1] == 4:
                assert values[:, 3].tolist() == [-1.0 if b != b else b for b in B[m]]
        # Each model of a ragged ensemble, which the export refuses as a whole.
        for m, part in enumerate(ragged.ragged_models):
            assert export(ragged, model=m)[:, :3].tolist() == part.coordinates.tolist()
    for bad in (3, len(ragged.ragged_models)):
        with pytest.raises(PolicyError, match="does not exist") as caught:
            export(s if bad == 3 else ragged, model=bad)
        assert caught.value.code == "KORVALIN-E6003"
    with pytest.raises(TypeError):
        export(s, model="1")


def test_missing_coordinates_raise_geometry_error():
    s = korvalin._testing.structure_without_coordinates()
    t = interop.coordinates(s)
    assert t.shape == (s.atom_count, 3)
    with pytest.raises(GeometryError, match="DLPack coordinate export requires one dense model") as caught:
        t.__dlpack__()
    assert caught.value.code == "KORVALIN-E5102"


# ---- datasets ----------------------------------------------------------------

def entries(n):
    return [interop.ManifestEntry(f"e{i}", f"p{i}.pdb", 10) for i in range(n)]


def test_manifest_shapes_and_paths(tmp_path):
    folder = tmp_path / "data"
    folder.mkdir()
    listed = [{"id": "a", "path": "x/a.cif", "atom_count": 10}, ["b", "/abs/b.cif", 10]]
    (folder / "list.json").write_text(json.dumps(listed))
    (folder / "object.json").write_text(json.dumps({"entries": listed}))
    one = interop.Dataset.from_manifest(folder / "list.json")
    other = interop.Dataset.from_manifest(str(folder / "object.json"))
    assert one.entries == other.entries
    assert one[0].path == folder / "x" / "a.cif"
    assert one[1].path == pathlib.Path("/abs/b.cif") and one[1].resolution is None
    (folder / "bad.json").write_text(json.dumps([{"id": "a", "path": "p", "atom_count": 1, "metod": "x"}]))
    with pytest.raises(KorvalinIOError, match="^invalid dataset manifest JSON: "):
        interop.Dataset.from_manifest(folder / "bad.json")
    (folder / "float.json").write_text('[["a", "p", 10.0]]')
    with pytest.raises(KorvalinIOError, match="invalid dataset manifest JSON"):
        interop.Dataset.from_manifest(folder / "float.json")
    (folder / "blank.json").write_text('[["   ", "p", 1]]')
    with pytest.raises(KorvalinIOError, match="invalid dataset entry at index 0: identifier is empty"):
        interop.Dataset.from_manifest(folder / "blank.json")


@pytest.mark.parametrize("date, good", [("2024-02-29", True), ("2000-02-29", True),
                                        ("1900-02-29", False), ("2024-1-01", False)])
def test_deposition_dates(date, good):
    entry = interop.ManifestEntry("a", "p", 1, deposition_date=date)
    if good:
        assert len(interop.Dataset([entry])) == 1
    else:
        with pytest.raises(KorvalinIOError, match="deposition date is not YYYY-MM-DD"):
            interop.Dataset([entry])


def test_first_broken_rule_and_batches():
    with pytest.raises(KorvalinIOError, match="invalid dataset entry at index 0: atom count is zero"):
        interop.Dataset([interop.ManifestEntry("a", "p", 0, resolution=-1)])
    d = interop.Dataset(entries(7))
    assert [len(b) for b in d.batches(3)] == [3, 3, 1]
    with pytest.raises(GeometryError, match="dataset batch size must be greater than zero"):
        d.batches(0)


def test_splits():
    d = interop.Dataset(entries(5))
    split = d.split("random", ratios=(0.6, 0.2, 0.2), seed=0)
    assert [e.id for e in split.train.entries] == ["e2", "e3", "e1"]
    assert [e.id for e in split.validation.entries] == ["e4"] and [e.id for e in split.test.entries] == ["e0"]
    assert len(split.warnings) == 1 and repr(split) == "DatasetSplit(train=3, validation=1, test=1)"
    clustered = interop.Dataset([interop.ManifestEntry(f"e{i}", "p", 1, structure_cluster=c)
                                 for i, c in enumerate("aaaaabbbcc")])
    s = clustered.split("structural_cluster", ratios=(0.8, 0.1, 0.1))
    assert (len(s.train), len(s.validation), len(s.test)) == (5, 3, 2)
    assert s.warnings == ["related entries are kept together, so the partitions hold 5, 3 and 2 of 10 entries "
                          "(fractions 0.5, 0.3 and 0.2) where the ratios ask for 0.8, 0.1 and 0.1"]
    for ratios in ((0.7, 0.2, 0.2), [0.8, 0.1, 0.1]):
        with pytest.raises((GeometryError, TypeError)) as caught:
            d.split("random", ratios=ratios, seed=1)
        assert isinstance(caught.value, TypeError) == isinstance(ratios, list)
    with pytest.raises(GeometryError, match="sequence identity threshold must be between zero and one"):
        d.split("sequence_identity", ratios=(0.8, 0.1, 0.1), threshold=1.5)
    with pytest.raises(ValueError, match="entry e0 lacks deposition_date required by the split strategy"):
        d.split("temporal", ratios=(0.8, 0.1, 0.1))


def test_entry_and_dataset_classes(tmp_path):
    e = interop.ManifestEntry("a", "a/b", 1, resolution=2.1)
    assert e.resolution == 2.0999999046325684
    assert e == interop.ManifestEntry("a", "a//b/", 1, resolution=2.1)
    nan = interop.ManifestEntry("a", "p", 1, resolution=math.nan)
    assert nan != nan
    with pytest.raises(TypeError):
        hash(e)
    d = interop.Dataset(entries(5))
    with pytest.raises(TypeError):
        iter(d)
    assert d[-1].id == "e4" and d[-5].id == "e0"
    for index in (-6, 5):
        with pytest.raises(KorvalinIndexError, match="dataset index is out of range"):
            d[index]
    folder = tmp_path / "set"
    folder.mkdir()
    (folder / "one.pdb").write_bytes(pdb([atom_line(1, "CA", "ALA", "A", 1, (1.0, 2.0, 3.0), "C")]))
    (folder / "set.json").write_text('[["one", "one.pdb", 1]]')
    loaded = interop.Dataset.from_manifest(folder / "set.json").load(0)
    assert loaded.atom_count == 1 and loaded.coordinates.tolist() == [[1.0, 2.0, 3.0]]
    with pytest.raises(KorvalinIOError) as caught:
        interop.Dataset([interop.ManifestEntry("gone", str(folder / "gone.pdb"), 1)]).load(0)
    assert caught.value.code == "KORVALIN-E7101"
    with pytest.raises(KorvalinIOError, match="^dataset manifest I/O failed: "):
        interop.Dataset.from_manifest(folder / "absent.json")


def _random_sequences(count, length, seed):
    import random
    rng = random.Random(seed)
    return ["".join(rng.choice("ACDEFGHIKLMNPQRSTVWY") for _ in range(length)) for _ in range(count)]


def _sequence_dataset(sequences):
    return interop.Dataset([interop.ManifestEntry(f"s{i}", "p", 1, sequence=s) for i, s in enumerate(sequences)])


def test_identity_counts_every_column_of_the_global_alignment():
    unrelated = _random_sequences(20, 120, seed=3)
    alone = _sequence_dataset(unrelated).split("sequence_identity", ratios=(0.8, 0.1, 0.1), threshold=0.5)
    assert (len(alone.train), len(alone.validation), len(alone.test)) == (16, 2, 2) and alone.warnings == []
    # One residue against 120 is 1/120 identical: it joins nobody.
    with_g = _sequence_dataset(unrelated + ["G"]).split("sequence_identity", ratios=(0.8, 0.1, 0.1), threshold=0.5)
    sizes = (len(with_g.train), len(with_g.validation), len(with_g.test))
    assert sum(sizes) == 21 and max(sizes) < 21 and with_g.warnings == []
    # A sequence and its copy with one substitution stay together.
    twin = unrelated[0][:60] + ("A" if unrelated[0][60] != "A" else "C") + unrelated[0][61:]
    paired = _sequence_dataset(unrelated + [twin]).split("sequence_identity", ratios=(0.8, 0.1, 0.1), threshold=0.9)
    where = {e.id: name for name in ("train", "validation", "test") for e in getattr(paired, name).entries}
    assert where["s0"] == where["s20"]


def test_groups_that_cannot_meet_the_ratios_warn_with_the_fractions():
    same = _sequence_dataset(["MKTAYIAKQR"] * 4 + ["GGGGSSSSGG"])
    s = same.split("sequence_identity", ratios=(0.6, 0.2, 0.2), threshold=0.9)
    assert (len(s.train), len(s.validation), len(s.test)) == (4, 1, 0)
    assert s.warnings == ["related entries are kept together, so the partitions hold 4, 1 and 0 of 5 entries "
                          "(fractions 0.8, 0.2 and 0) where the ratios ask for 0.6, 0.2 and 0.2"]


def test_a_missing_sequence_is_a_value_error_naming_the_entry():
    d = interop.Dataset([interop.ManifestEntry("a", "p", 1, sequence="MK"), interop.ManifestEntry("b", "p", 1)])
    with pytest.raises(ValueError, match="^entry b lacks sequence required by the split strategy(?:\n|$)") as caught:
        d.split("sequence_identity", ratios=(0.8, 0.1, 0.1), threshold=0.5)
    assert not isinstance(caught.value, OSError)
