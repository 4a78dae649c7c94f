import math

import numpy as np
import pytest

import korvalin
from korvalin import _native, errors

import printed

cmp = _native.compare


def helix(n, shift=(0.0, 0.0, 0.0)):
    t = np.arange(n, dtype=np.float64)
    pts = np.stack([2.3 * np.cos(1.7 * t), 2.3 * np.sin(1.7 * t), 1.5 * t], axis=1) + shift
    return np.ascontiguousarray(pts, dtype=np.float32)


def rotated(points, angle=0.7):
    c, s = math.cos(angle), math.sin(angle)
    rot = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
    return np.ascontiguousarray(points.astype(np.float64) @ rot.T + (5.0, -3.0, 2.0), dtype=np.float32)


@pytest.mark.parametrize("fn", [cmp.tm_score, cmp.gdt_ts, cmp.gdt_ha])
def test_fitted_scores_of_a_moved_copy(fn):
    model = helix(30)
    assert fn(rotated(model), model) == pytest.approx(1.0, abs=1e-5)
    noisy = model.copy()
    noisy[::3] += np.float32(6.0)
    assert 0.0 < fn(noisy, model) < 1.0


@pytest.mark.parametrize("fn", [cmp.tm_score, cmp.gdt_ts, cmp.gdt_ha])
def test_fitted_score_failures(fn):
    with pytest.raises(errors.GeometryError) as info:
        fn(np.zeros((2, 3), np.float32), np.zeros((2, 3), np.float32))
    assert info.value.code == "KORVALIN-E5104"
    assert printed.message(info.value) == "superposition failed: fewer than three positions do not fix a rotation"
    with pytest.raises(errors.GeometryError, match="^model has 3 points but reference has 4(?:\n|$)"):
        fn(helix(3), helix(4))
    with pytest.raises(errors.KorvalinTypeError) as info:
        fn(helix(5).astype(np.float64), helix(5))
    assert "while processing 'model'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must have shape \(n, 3\)$"):
        fn(helix(5), np.zeros((4, 2), np.float32))
    with pytest.raises(errors.KorvalinValueError, match="^coordinates must be C-contiguous; call numpy.ascontiguousarray$"):
        fn(np.ascontiguousarray(helix(5).T).T, helix(5))


def test_weighted_rmsd():
    a = helix(4)
    assert cmp.weighted_rmsd(a, a, np.array([1.0, 2.0, 0.5, 3.0])) == 0.0
    p = np.array([[0, 0, 0], [0, 0, 0]], np.float32)
    q = np.array([[3, 4, 0], [100, 0, 0]], np.float32)
    assert cmp.weighted_rmsd(p, q, np.array([1.0, 0.0])) == 5.0
    assert cmp.weighted_rmsd(p, q, np.array([1.0, -0.0])) == 5.0
    # Nothing is fitted: a translation counts in full.
    assert cmp.weighted_rmsd(a, a + np.float32(2.0), np.ones(4)) == pytest.approx(math.sqrt(12.0))
    nan = p.copy()
    nan[1, 0] = np.nan
    assert math.isnan(cmp.weighted_rmsd(nan, q, np.ones(2)))
    # An empty strided weights view is accepted as contiguous.
    with pytest.raises(errors.GeometryError, match="^comparison coordinates and score parameters must be finite(?:\n|$)"):
        cmp.weighted_rmsd(np.zeros((0, 3), np.float32), np.zeros((0, 3), np.float32), np.zeros(4)[::2][:0])


@pytest.mark.parametrize("model, reference, weights, cls, message", [
    (3, 3, [1.0, np.nan, 1.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (3, 3, [1.0, -1.0, 1.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (3, 3, [1.0, np.inf, 1.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (2, 2, [0.0, 0.0], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (0, 0, [], errors.GeometryError, "comparison coordinates and score parameters must be finite"),
    (3, 4, [1.0, 1.0], errors.GeometryError, "model has 3 points but reference has 4"),
    (3, 3, [1.0, 1.0], errors.GeometryError, "weights has 2 entries but the coordinates have 3 points"),
])
def test_weighted_rmsd_refusals(model, reference, weights, cls, message):
    with pytest.raises(cls) as info:
        cmp.weighted_rmsd(helix(model), helix(reference), np.array(weights, dtype=np.float64))
    assert printed.message(info.value) == message


def test_weighted_rmsd_argument_checks():
    with pytest.raises(errors.KorvalinValueError, match="^weights must be C-contiguous; call numpy.ascontiguousarray$"):
        cmp.weighted_rmsd(helix(2), helix(2), np.ones(4)[::2])
    with pytest.raises(errors.KorvalinTypeError) as info:
        cmp.weighted_rmsd(helix(2), helix(2), np.ones(2, np.float32))
    assert "while processing 'weights'" in "".join(getattr(info.value, "__notes__", []))


# --- batches and screens ----------------------------------------------------

def family(count=3, n=20):
    base = helix(n)
    out = [base]
    for k in range(1, count):
        bent = base.copy()
        bent[n // 2:] += np.float32(0.8 * k)
        out.append(rotated(bent, angle=0.3 * k))
    return out


def test_tm_scores_all_pairs_and_listed_pairs():
    s = family(3)
    scores = cmp.tm_scores(s)
    assert scores.dtype == np.float64 and scores.shape == (3,)
    for value, (i, j) in zip(scores, [(0, 1), (0, 2), (1, 2)]):
        assert value == cmp.tm_score(s[i], s[j])
    listed = cmp.tm_scores(s[:2], pairs=np.array([[1, 0], [0, 0]], dtype=np.uint64))
    assert listed[0] == cmp.tm_score(s[1], s[0]) and listed[1] == pytest.approx(1.0)
    assert cmp.tm_scores([]).shape == (0,) and cmp.tm_scores(s[:1]).shape == (0,)
    assert cmp.tm_scores(s, pairs=np.zeros((0, 2), np.uint64)).shape == (0,)


def test_tm_scores_refusals():
    s = family(3)
    with pytest.raises(errors.GeometryError) as info:
        cmp.tm_scores(s, pairs=np.array([[0, 1], [0, 3]], dtype=np.uint64))
    assert printed.message(info.value) == "comparison mapping is empty, out of bounds or not one-to-one"
    with pytest.raises(errors.GeometryError, match="^model has 10 points but reference has 12(?:\n|$)"):
        cmp.tm_scores([helix(10), helix(12)])
    with pytest.raises(errors.KorvalinTypeError) as info:
        cmp.tm_scores(s, pairs=np.zeros((1, 2), np.int64))
    assert "while processing 'pairs'" in "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(errors.KorvalinValueError, match=r"^pairs must have shape \(n, 2\)$"):
        cmp.tm_scores(s, pairs=np.zeros((1, 3), np.uint64))
    with pytest.raises(errors.KorvalinValueError, match="^pairs must be C-contiguous; call numpy.ascontiguousarray$"):
        cmp.tm_scores(s, pairs=np.asfortranarray(np.array([[0, 1], [1, 2]], dtype=np.uint64)))
    with pytest.raises(TypeError):
        cmp.tm_scores(s[0])
    with pytest.raises(TypeError):
        cmp.tm_scores(s, context="nope")


def test_tm_screen():
    s = family(4)
    full = cmp.tm_scores(s)
    loose = cmp.tm_screen(s, threshold=1e-9)
    assert np.array_equal(loose.scores, full)
    assert (loose.evaluated, loose.pruned_bound, loose.pruned_coarse) == (6, 0, 0)
    assert loose.scores is loose.scores
    strict = cmp.tm_screen(s, threshold=1.0, coarse_ratio=1.0)
    assert strict.evaluated + strict.pruned_bound + strict.pruned_coarse == 6
    dropped = np.isnan(strict.scores)
    assert dropped.sum() == strict.pruned_bound + strict.pruned_coarse
    assert cmp.tm_screen(s, threshold=1.0).pruned_coarse == 0
    for threshold, ratio in [(0.0, None), (1.5, None), (float("nan"), None), (0.5, 0.0), (0.5, 2.0)]:
        with pytest.raises(errors.GeometryError) as info:
            cmp.tm_screen(s, threshold=threshold, coarse_ratio=ratio)
        assert info.value.code == "KORVALIN-E5101"
    # The pair array is checked before the threshold.
    with pytest.raises(errors.KorvalinValueError, match=r"^pairs must have shape \(n, 2\)$"):
        cmp.tm_screen(s, threshold=0.0, pairs=np.zeros((1, 3), np.uint64))


# --- CE, contact areas, CAD and contact maps --------------------------------

def test_ce_align():
    ref = helix(40)
    found = cmp.ce_align(ref, rotated(ref))
    assert found and isinstance(found[0], cmp.CeAlignment)
    best = found[0]
    assert len(best) == len(best.reference_indices) == len(best.mobile_indices) > 0
    assert best.reference_indices.dtype == np.uint64
    assert np.array_equal(best.reference_indices, best.mobile_indices)
    assert best.rmsd == pytest.approx(0.0, abs=1e-3) and best.z_score is not None
    assert repr(best) == f"CeAlignment(aligned={len(best)}, rmsd={best.rmsd:.3f})"
    quiet = cmp.ce_align(ref, rotated(ref), window_size=6, significance=False)
    assert all(a.z_score is None for a in quiet)
    with pytest.raises(errors.GeometryError, match="^CE needs at least 16 guide atoms, found 15(?:\n|$)"):
        cmp.ce_align(helix(15), helix(15))
    for options in [dict(window_size=6), dict(path_threshold=-3.0), dict(max_paths=0)]:
        with pytest.raises(errors.GeometryError, match="^invalid CE search options(?:\n|$)"):
            cmp.ce_align(ref, ref, **options)
    with pytest.raises(TypeError):
        cmp.ce_align(ref, ref, significance=1)
    with pytest.raises(OverflowError):
        cmp.ce_align(ref, ref, window_size=-1)


def areas_table(rows):
    first, second, area = zip(*rows) if rows else ((), (), ())
    return {"first": np.array(first, np.uint32), "second": np.array(second, np.uint32),
            "area": np.array(area, np.float64)}


def test_cad_score():
    ref = areas_table([(1, 2, 10.0), (2, 3, 5.0)])
    same = cmp.cad_score(ref, ref)
    assert (same.score, same.lost_area, same.reference_area) == (1.0, 0.0, 15.0)
    lost = cmp.cad_score(ref, areas_table([]))
    assert lost.score == 0.0 and lost.lost_area == 15.0
    half = cmp.cad_score(ref, areas_table([(2, 1, 5.0), (2, 3, 5.0), (7, 8, 3.0)]))
    assert half.score == pytest.approx(1 - 5.0 / 15.0)
    contacts = half.contacts()
    assert list(contacts.names) == ["first", "second", "reference_area", "model_area", "lost_area"]
    assert contacts["first"].tolist() == [1, 2] and contacts["lost_area"].tolist() == [5.0, 0.0]
    local = half.local()
    assert local["residue"].tolist() == [1, 2, 3] and local["score"].tolist() == [0.5, pytest.approx(1 - 5 / 15), 1.0]
    empty = cmp.cad_score(areas_table([]), ref)
    assert empty.score == 1.0 and len(empty.contacts()) == 0 and len(empty.local()) == 0
    merged = cmp.cad_score(areas_table([(3, 7, 1.0), (7, 3, 2.0)]), areas_table([(3, 7, 3.0)]))
    assert merged.score == 1.0 and merged.contacts()["reference_area"].tolist() == [3.0]
    # Strided columns are read element by element.
    wide = np.array([1, 99, 2, 99], np.uint32)
    assert cmp.cad_score({"first": wide[::2], "second": np.array([2, 3], np.uint32),
                          "area": np.array([10.0, 5.0])}, ref).score == 1.0


def test_cad_score_refusals():
    ref = areas_table([(1, 2, 10.0), (2, 3, 5.0), (3, 4, 1.0)])
    short = dict(ref, area=np.array([1.0, 2.0]))
    with pytest.raises(errors.KorvalinValueError, match="^first, second and area must have the same length$"):
        cmp.cad_score(short, ref)
    with pytest.raises(errors.KorvalinTypeError, match="uint32"):
        cmp.cad_score(dict(ref, first=ref["first"].astype(np.int64)), ref)
    with pytest.raises(KeyError):
        cmp.cad_score({"first": ref["first"]}, ref)
    for bad in [areas_table([(1, 1, 1.0)]), areas_table([(1, 2, -1.0)]), areas_table([(1, 2, np.nan)])]:
        with pytest.raises(errors.GeometryError, match="^CAD contact areas must be finite, non-negative and join"):
            cmp.cad_score(bad, ref)


def test_contact_areas():
    pos = np.array([[0, 0, 0], [1.5, 0, 0], [3.0, 0, 0], [20, 0, 0]], np.float32)
    radii = np.full(4, 1.7, np.float32)
    res = np.array([1, 1, 2, 3], np.uint32)
    table = cmp.contact_areas(pos, radii, res)
    assert list(table.names) == ["first", "second", "area"]
    assert table["first"].tolist() == [1] and table["second"].tolist() == [2] and table["area"][0] > 0
    assert cmp.cad_score(table, table).score == 1.0
    with pytest.raises(errors.GeometryError, match="^positions, radii and residue identifiers must have equal length(?:\n|$)"):
        cmp.contact_areas(pos, radii[:3], res)
    with pytest.raises(errors.KorvalinValueError, match="^radii must be C-contiguous$"):
        cmp.contact_areas(pos, radii[::-1], res)
    with pytest.raises(errors.GeometryError):
        cmp.contact_areas(pos, radii, res, probe=-1.0)


def test_contact_similarity():
    empty = np.zeros((0, 2), np.uint32)
    both_empty = cmp.contact_similarity(empty, empty)
    assert (both_empty.shared, both_empty.union, both_empty.jaccard) == (0, 0, 1.0)
    flipped = cmp.contact_similarity(np.array([[1, 2]], np.uint32), np.array([[2, 1]], np.uint32))
    assert (flipped.shared, flipped.union, flipped.jaccard) == (1, 1, 1.0)
    part = cmp.contact_similarity(np.array([[1, 2], [2, 3], [1, 2]], np.uint32), np.array([[3, 2], [4, 5]], np.uint32))
    assert (part.shared, part.union) == (1, 3) and part.jaccard == pytest.approx(1 / 3)
    with pytest.raises(errors.KorvalinValueError, match="^a contact map must have two columns$"):
        cmp.contact_similarity(np.zeros((1, 3), np.uint32), empty)


# --- structure scores: lDDT, DockQ, QS ---------------------------------------

from structure_text import backbone_chain, read_atoms  # noqa: E402


def component(code, letter, atoms):
    rows = "\n".join(f"{code} {a} {a[0]} 0 N N N" for a in atoms)
    return (f"data_{code}\n_chem_comp.id {code}\n_chem_comp.name '{code}'\n"
            f"_chem_comp.type 'L-PEPTIDE LINKING'\n_chem_comp.one_letter_code {letter}\n"
            "loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n_chem_comp_atom.type_symbol\n"
            "_chem_comp_atom.charge\n_chem_comp_atom.pdbx_aromatic_flag\n_chem_comp_atom.pdbx_leaving_atom_flag\n"
            f"_chem_comp_atom.pdbx_stereo_config\n{rows}\n")


CCD = component("ALA", "A", ["N", "CA", "C", "O"]) + component("GLY", "G", ["N", "CA", "C", "O"])


@pytest.fixture
def ccd(tmp_path):
    path = tmp_path / "components.cif"
    path.write_text(CCD)
    return path


def dimer_atoms(shift=0.0, names=("A", "B"), residues=("ALA", "GLY", "ALA", "GLY")):
    atoms = backbone_chain(residues, chain=names[0])
    for name, res, _, seq, (x, y, z), el in backbone_chain(residues, chain=names[1]):
        atoms.append((name, res, names[1], seq, (x + shift, y + 4.5, z + 1.0), el))
    return atoms


def dimer(shift=0.0, names=("A", "B"), residues=("ALA", "GLY", "ALA", "GLY")):
    return read_atoms(dimer_atoms(shift, names, residues))


def test_lddt(ccd):
    s = dimer()
    result = cmp.lddt(s, s, components=ccd, components_version="test")
    assert result.score == 1.0 and result.considered > 0
    assert list(result.parameters.items()) == [
        ("inclusion_radius", 15.0), ("tolerances", [0.5, 1.0, 2.0, 4.0]), ("sequence_separation", 0),
        ("symmetry", "topology-only"), ("reference_pairs", "heavy-atom-inter-residue"),
        ("missing_model_atoms", "not-preserved"), ("pair_counting", "both-sides")]
    off = cmp.lddt(s, s, components=ccd, components_version="test", symmetry=False, tolerances=[0.25])
    assert off.parameters["symmetry"] == "disabled" and off.parameters["tolerances"] == [0.25]
    assert result.residue_scores is not result.residue_scores
    assert np.array_equal(result.reference_residues, np.arange(8, dtype=np.uint32))
    assert repr(result) == f"Lddt(score=1.0000, considered={result.considered}, renamed_residues=0)"
    # A model without the second chain: those residues show -1 and their distances are lost.
    half = read_atoms(backbone_chain(("ALA", "GLY", "ALA", "GLY"), chain="A"))
    partial = cmp.lddt(half, s, components=ccd, components_version="test")
    assert partial.model_residues.tolist() == [0, 1, 2, 3, -1, -1, -1, -1] and partial.score < 1.0
    lone = read_atoms(backbone_chain(("ALA",)))
    single = cmp.lddt(lone, lone, components=ccd, components_version="test")
    assert (single.score, single.considered) == (1.0, 0) and np.isnan(single.residue_scores).all()


def without_author_items(atoms):
    """The atoms as mmCIF text whose atom_site has only the label identifiers."""
    items = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_entity_id",
             "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z"]
    rows = [f"ATOM {i + 1} {element} {name} {res} {chain} 1 {seq} {x:.3f} {y:.3f} {z:.3f}"
            for i, (name, res, chain, seq, (x, y, z), element) in enumerate(atoms)]
    text = "data_x\nloop_\n" + "".join(f"_atom_site.{item}\n" for item in items) + "\n".join(rows) + "\n"
    return korvalin.read(text.encode(), format="mmcif")


@pytest.mark.parametrize("chain_names", ["label", "auth"])
def test_lddt_of_a_structure_written_without_author_identifiers(ccd, chain_names):
    atoms = backbone_chain(("ALA", "GLY", "ALA"), chain="A") + backbone_chain(("GLY", "ALA"), chain="B")
    s = without_author_items(atoms)
    result = cmp.lddt(s, s, components=ccd, components_version="v", chain_names=chain_names)
    assert (result.score, result.model_residues.tolist()) == (1.0, [0, 1, 2, 3, 4]) and result.considered > 0
    # Against the same atoms with both namespaces, the labels both carry pair them.
    both = read_atoms(atoms)
    assert cmp.lddt(both, s, components=ccd, components_version="v", chain_names=chain_names).score == 1.0


def test_lddt_refuses_a_reference_of_unknown_elements(ccd):
    atoms = [(name, res, chain, seq, xyz, "") for name, res, chain, seq, xyz, _ in dimer_atoms()]
    bare = read_atoms(atoms, options=korvalin.ReadOptions(missing_element="preserve_unknown"))
    with pytest.raises(errors.ConversionError) as info:
        cmp.lddt(bare, bare, components=ccd, components_version="v")
    assert info.value.code == "KORVALIN-E4003"
    assert str(info.value).splitlines()[0] == (
        "32 atoms have an unknown element, which this analysis needs; fill in the element column of these atoms, "
        'or read the file with the default ReadOptions(missing_element="infer_from_atom_name") where their names '
        "give an element")
    inferred = read_atoms(atoms)
    assert cmp.lddt(inferred, inferred, components=ccd, components_version="v").score == 1.0
    # Only the reference's elements decide which atoms are heavy.
    assert cmp.lddt(bare, inferred, components=ccd, components_version="v").score == 1.0


def test_lddt_refusals(ccd, tmp_path):
    s = dimer()
    missing = tmp_path / "missing.cif"
    for word in ("author", "Label"):
        with pytest.raises(errors.PolicyError) as info:
            cmp.lddt(s, s, components=missing, components_version="v", chain_names=word)
        assert printed.message(info.value) == f"invalid policy value for identifiers: {word} (expected label, auth, explicit)"
    assert cmp.lddt(s, s, components=ccd, components_version="v", chain_names="auth").score == 1.0
    with pytest.raises(errors.KorvalinIOError):
        cmp.lddt(s, s, components=missing, components_version="v")
    with pytest.raises(errors.ConversionError) as info:
        cmp.lddt(s, s, components=ccd, components_version="v", chain_names="explicit")
    assert info.value.code == "KORVALIN-E4003"
    for options in [dict(tolerances=[]), dict(tolerances=[1.0, 0.5]), dict(tolerances=[0.5, 0.5]),
                    dict(tolerances=[0.0, 1.0]), dict(inclusion_radius=0.0)]:
        with pytest.raises(errors.GeometryError) as info:
            cmp.lddt(s, s, components=ccd, components_version="v", **options)
        assert info.value.code == "KORVALIN-E5101", options
    with pytest.raises(OverflowError) as info:
        cmp.lddt(s, s, components=ccd, components_version="v", sequence_separation=-1)
    assert "while processing 'sequence_separation'" in "".join(getattr(info.value, "__notes__", []))


def test_dockq_and_qs(ccd):
    s = dimer()
    d = cmp.dockq(s, s, receptor="A", ligand="B")
    assert (d.fnat, d.fnonnat) == (1.0, 0.0) and d.score == pytest.approx(1.0)
    assert repr(d).startswith("DockQ(score=1.0000, fnat=1.0000, ligand_rmsd=0.000")
    moved = cmp.dockq(dimer(shift=2.0), s, receptor="A", ligand="B")
    assert 0.0 < moved.score < 1.0
    with pytest.raises(errors.GeometryError, match="^comparison domain contains no eligible pairs(?:\n|$)"):
        cmp.dockq(s, s, receptor="Z", ligand="B")
    with pytest.raises(errors.PolicyError, match="^comparison requires a concrete label or auth identifier"):
        cmp.dockq(s, s, receptor="A", ligand="B", chain_names="explicit")
    with pytest.raises(errors.GeometryError, match="^comparison distance cutoff must be finite and greater than zero(?:\n|$)"):
        cmp.dockq(s, s, receptor="A", ligand="B", contact_distance=0.0)
    with pytest.raises(errors.GeometryError, match="^comparison length scales must be finite and greater than zero(?:\n|$)"):
        cmp.dockq(s, s, receptor="A", ligand="B", ligand_scale=float("nan"))
    assert cmp.qs_score(s, s, first_chain="A", second_chain="B") == pytest.approx(1.0)
    apart = dimer(shift=200.0)
    assert cmp.qs_score(apart, apart, first_chain="A", second_chain="B") == 1.0


def test_mapped_scores(ccd, tmp_path):
    s = dimer(residues=("ALA", "GLY", "ALA", "GLY"))
    swapped = dimer(names=("B", "A"))
    kw = dict(components=ccd, components_version="v", scoring=_native.sequence.Scoring(), min_identity=0.5,
              automorphism_limit=64)
    d, comparison = cmp.mapped_dockq(swapped, s, receptor="A", ligand="B", **kw)
    assert d.score == pytest.approx(1.0) and comparison.chain_assignments_tried > 1
    assert comparison.status == "complete" and comparison.atoms == 32
    assert comparison.chains == comparison.chains and comparison.chains is not comparison.chains
    score, qs_comparison = cmp.mapped_qs_score(s, s, first_chain="A", second_chain="B", **kw)
    assert score == pytest.approx(1.0) and isinstance(qs_comparison, cmp.MappedComparison)
    # The dictionary is read before the chain namespace is checked.
    with pytest.raises(errors.KorvalinIOError):
        cmp.mapped_dockq(s, s, receptor="A", ligand="B", chain_names="bad",
                         **dict(kw, components=tmp_path / "missing.cif"))


def test_distance_difference():
    a = helix(10)
    assert cmp.distance_difference(a, a) == 1.0
    far = np.arange(0, 300, 30, dtype=np.float32).repeat(3).reshape(10, 3)
    assert cmp.distance_difference(far, far, inclusion_radius=5.0) == 1.0
    with pytest.raises(errors.GeometryError, match="^model has 10 points but reference has 9(?:\n|$)"):
        cmp.distance_difference(a, helix(9))
    for options in [dict(tolerances=[]), dict(tolerances=[1.0, 0.5]),
                    dict(minimum_reference_distance=15.0)]:
        with pytest.raises(errors.GeometryError, match="^comparison coordinates and score parameters must be finite(?:\n|$)"):
            cmp.distance_difference(a, a, **options)
    with pytest.raises(TypeError):
        cmp.distance_difference(a, a, tolerances="0.5")
    with pytest.raises(errors.KorvalinValueError, match=r"^coordinates must have shape \(n, 3\)$"):
        cmp.distance_difference(np.zeros((10, 4), np.float32), a)


def test_assign_chains_and_sequence_mapping(ccd, tmp_path):
    s = dimer()
    kw = dict(components=ccd, components_version="v", scoring=_native.sequence.Scoring())
    other = read_atoms(backbone_chain(("ALA", "GLY", "ALA", "GLY"), chain="X")
                       + backbone_chain(("GLY", "GLY", "GLY", "GLY"), chain="Y"))
    result = cmp.assign_chains(s, other, min_identity=0.0, chain_names="auth", **kw)
    assert result.primary == [("A", "X", 1.0), ("B", "Y", 0.5)] and result.primary is not result.primary
    assert ("A", "Y", 0.5) in result.alternatives
    for value in (0.0, 1.0):
        assert cmp.assign_chains(s, s, min_identity=value, chain_names="auth", **kw).primary[0][:2] == ("A", "A")
    for value in (1.5, -0.1, float("nan")):
        with pytest.raises(errors.ConversionError) as info:
            cmp.assign_chains(s, s, min_identity=value, **kw)
        assert info.value.code == "KORVALIN-E4003"
        assert any("min_identity" in str(item) for f in info.value.findings for item in f.context)
    for word in ("Auth", "author"):
        with pytest.raises(errors.PolicyError, match=f"^invalid policy value for identifiers: {word} "):
            cmp.assign_chains(s, s, min_identity=0.5, chain_names=word, **kw)
    with pytest.raises(errors.ConversionError):
        cmp.assign_chains(s, s, min_identity=0.5, chain_names="explicit", **kw)
    # A missing dictionary is reported before a bad chain_names.
    with pytest.raises(errors.KorvalinIOError):
        cmp.assign_chains(s, s, min_identity=0.5, chain_names="bad", **dict(kw, components=tmp_path / "none.cif"))
    with pytest.raises(TypeError) as info:
        cmp.assign_chains(s, s, min_identity=0.5, **dict(kw, scoring=None))
    assert "while processing 'scoring'" in "".join(getattr(info.value, "__notes__", []))

    placed = cmp.map_sequence_to_structure("GA", s, **kw)
    assert placed and all(0 <= r < 8 for _, r in placed)
    positions = [p for p, _ in placed]
    assert positions == sorted(set(positions))
    single = read_atoms(backbone_chain(("GLY", "ALA", "GLY", "ALA", "GLY")))
    assert cmp.map_sequence_to_structure("AGA", single, **kw) == [(0, 1), (1, 2), (2, 3)]


def test_compare_submodule_members():
    names = [n for n in vars(cmp) if not n.startswith("_")]
    classes = [n for n in names if isinstance(getattr(cmp, n), type)]
    assert classes == ["CeAlignment", "CadScore", "ContactSimilarity", "ChainAssignment", "Lddt", "TmScreen",
                       "DockQ", "MappedComparison"]
    assert names == classes[:3] + [
        "ce_align", "contact_areas", "cad_score", "contact_similarity", "ChainAssignment", "assign_chains",
        "map_sequence_to_structure", "Lddt", "lddt", "TmScreen", "tm_scores", "tm_screen", "DockQ",
        "MappedComparison", "distance_difference", "dockq", "qs_score", "mapped_dockq", "mapped_qs_score",
        "tm_score", "gdt_ts", "gdt_ha", "weighted_rmsd"]
    assert len(names) - len(classes) == 18
