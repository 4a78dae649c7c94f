import types

import pytest

from korvalin import _native, _testing
from korvalin.errors import KorvalinError

# The catalogued operations that were not bound when the catalogue was
# written. The list in the module may only lose entries.
NOT_BUILT_AT_START = frozenset(f"{space}.{name}" for name, space, *_ in _testing.catalogue())

GROUP_SIZES = [
    ("analysis", 26), ("audit", 1), ("chemistry", 14), ("compare", 18), ("crystal", 14),
    ("data", 3), ("formats", 10), ("geometry", 22), ("interop", 4), ("motif", 5), ("query", 1),
    ("sel", 37), ("sequence", 7), ("spatial", 4), ("surface", 10), ("trajectory", 22), ("validation", 14),
]
SUBMODULES = [
    "geometry", "analysis", "sel", "query", "crystal", "compare", "surface", "sequence",
    "chemistry", "data", "validation", "spatial", "trajectory", "motif", "audit", "interop",
    "formats", "modelcif",
]


def rows():
    return _testing.catalogue()


def test_catalogue_has_a_row_per_function_in_group_order():
    families = [row[2] for row in rows()]
    assert len(families) == 212
    sizes = []
    for family in families:
        if sizes and sizes[-1][0] == family:
            sizes[-1] = (family, sizes[-1][1] + 1)
        else:
            sizes.append((family, 1))
    assert sizes == GROUP_SIZES


def test_namespace_equals_family_except_modelcif_rows():
    odd = [(name, space) for name, space, family, *_ in rows() if space != family]
    assert odd == [("pae", "modelcif"), ("plddt_band_colors", "modelcif"),
                   ("plddt_band_names", "modelcif"), ("plddt_bands", "modelcif"),
                   ("read_pae_json", "modelcif")]


@pytest.mark.parametrize(
    "space, name, codes",
    [
        ("analysis", "hydrogen_bond_candidates", (4, 0, 1, 0)),
        ("analysis", "atom_contacts", (4, 1, 1, 1)),
        ("analysis", "contacts_by_definition", (4, 1, 1, 0)),
        ("geometry", "centroid", (0, 0, 1, 1)),
        ("geometry", "distance_matrix", (4, 0, 1, 1)),
        ("modelcif", "pae", (0, 0, 1, 0)),
        ("modelcif", "read_pae_json", (2, 0, 1, 0)),
        ("formats", "preserve_mmcif", (3, 0, 1, 0)),
        ("motif", "count", (0, 1, 1, 0)),
        ("trajectory", "sasa_stream", (2, 1, 1, 0)),
        ("trajectory", "path_similarity", (4, 0, 1, 0)),
        ("trajectory", "population_similarity", (4, 1, 1, 0)),
        ("validation", "clashes", (4, 0, 1, 0)),
        ("validation", "b_factor_distribution", (4, 1, 1, 0)),
        ("validation", "clashscore", (4, 0, 1, 0)),
        ("chemistry", "annotate", (4, 1, 1, 0)),
        ("audit", "run", (4, 1, 1, 0)),
    ],
)
def test_row_codes(space, name, codes):
    (row,) = [r for r in rows() if r[0] == name and r[1] == space]
    assert row[6:] == codes


def test_telling_rows_in_full():
    by_key = {(r[1], r[0]): r for r in rows()}
    assert by_key[("analysis", "sasa")][3:6] == (
        "structure,*,probe?,method?,n_points?,hetero?,metals?,radii?,policy?,context?", "Analysis<ndarray>",
        "cpu,memory")
    assert by_key[("geometry", "rmsd_after_fit")][3] == "mobile,reference"
    assert by_key[("compare", "mapped_dockq")][4] == "DockQ,MappedComparison"
    assert by_key[("surface", "native_surface")][5] == "cpu,memory,temp"


def split_top(text):
    # Split at commas outside brackets and quotes.
    parts, depth, current, quote = [], 0, "", None
    for ch in text:
        if quote:
            current += ch
            quote = None if ch == quote else quote
            continue
        if ch in "\"'":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    return parts + ([current.strip()] if current.strip() else [])


def closing_bracket(text):
    # Where the bracket open before `text` closes.
    depth = 1
    for at, ch in enumerate(text):
        depth += (ch in "([{") - (ch in ")]}")
        if depth == 0:
            return at
    return len(text)


def parameter_list(signature):
    """`def f(a, b=1, *, c: int = \\0) -> x` as "a,b?,*,c?": the catalogue's form."""
    inside = signature.split("(", 1)[1]
    out = []
    for parameter in split_top(inside[:closing_bracket(inside)]):
        if parameter in ("*", "/"):
            out.append(parameter)
            continue
        name = parameter.split(":", 1)[0].split("=", 1)[0].strip()
        out.append(name + ("?" if "=" in parameter else ""))
    return ",".join(out)


@pytest.mark.parametrize("signature, expected", [
    ("def f()", ""),
    ("def rmsd_after_fit(mobile, reference)", "mobile,reference"),
    ("def f(a, b=1, *, c: dict[str, int] = \\0, d='x,y') -> tuple[int, int]", "a,b?,*,c?,d?"),
])
def test_parameter_list(signature, expected):
    assert parameter_list(signature) == expected


def test_every_public_function_has_a_row_equal_to_its_signature():
    by_key = {(space, name): inputs for name, space, family, inputs, *_ in rows()}
    seen = set()
    for word in SUBMODULES:
        sub = getattr(_native, word)
        for name, value in vars(sub).items():
            if name.startswith("_") or isinstance(value, type) or not callable(value):
                continue
            assert (word, name) in by_key, f"{word}.{name} has no catalogue row"
            (signature, *_), = value.__nb_signature__
            assert by_key[(word, name)] == parameter_list(signature), f"{word}.{name}"
            seen.add((word, name))
    assert seen == set(by_key)


def test_not_built_list_only_shrinks_and_names_missing_functions():
    pending = set(_testing.catalogue_not_built())
    assert pending <= NOT_BUILT_AT_START
    for entry in pending:
        space, name = entry.split(".")
        bound = getattr(getattr(_native, space), name, None)
        if bound is None:
            continue
        # A placeholder may hold the entry's place in its submodule; it only
        # says that the function is not built yet.
        with pytest.raises(KorvalinError) as raised:
            bound()
        assert raised.value.code == "KORVALIN-E1001", f"{entry} is bound: drop it from the list"


def test_every_built_operation_is_present():
    pending = set(_testing.catalogue_not_built())
    for name, space, *_ in rows():
        if f"{space}.{name}" not in pending:
            assert hasattr(getattr(_native, space), name)


def fake_root(skip=()):
    root = types.ModuleType("root")
    for name, space, *_ in rows():
        sub = getattr(root, space, None)
        if sub is None:
            sub = types.ModuleType(space)
            setattr(root, space, sub)
        if (space, name) not in skip:
            setattr(sub, name, lambda: None)
    return root


def test_check_passes_on_a_complete_module_and_skips_not_built():
    _testing.validate_registration(fake_root())
    for entry in _testing.catalogue_not_built():
        space, name = entry.split(".")
        _testing.validate_registration(fake_root(skip={(space, name)}))


def test_check_fails_with_the_attribute_error_of_the_first_missing(monkeypatch):
    pending = set(_testing.catalogue_not_built())
    built = [(s, n) for n, s, *_ in rows() if f"{s}.{n}" not in pending]
    if not built:
        # Every operation is still pending: check the lookup on a missing submodule.
        root = fake_root()
        del root.trajectory
        with pytest.raises(AttributeError, match="module 'root' has no attribute 'trajectory'"):
            _testing.validate_registration(root)
        return
    space, name = built[0]  # the first missing in catalogue order is reported
    with pytest.raises(AttributeError, match=f"module '{space}' has no attribute '{name}'"):
        _testing.validate_registration(fake_root(skip={built[-1], built[0]} if len(built) > 1 else {built[-1]}))
