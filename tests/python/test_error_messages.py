"""Errors say what failed and where, in Python's words.

One table of failing calls: each row names the exception class, the code and
the texts its message must show (the path, the parameter or the location the
error concerns). No message may show a name of korvalin's internals.
"""

import bz2
import gzip
import inspect
import pathlib
import re
import warnings

import numpy as np
import pytest

import korvalin
from korvalin import errors

from structure_text import backbone_chain, read_atoms

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
MISSING = "/nonexistent-korvalin-dir/missing"

# Names that belong to the implementation, never to a message: binding-layer
# types, other languages' idioms, debug dumps, command-line flags.
INTERNAL = re.compile(
    r"Can't extract|`Vec`|PyString|PyBool|PyTuple|AmberNetcdf|Some\(|Diagnostic \{|::|Kind\b"
    r"|--[a-z]|korvalin data fetch|\bCLI\b|\{ [a-z_]+: "
)


@pytest.fixture(scope="module")
def structure():
    return read_atoms(backbone_chain(["ALA", "GLY", "SER"]))


@pytest.fixture
def files(tmp_path):
    """Small files the failing calls read."""
    out = {"dir": tmp_path}
    (tmp_path / "empty.cif").write_bytes(b"")
    out["empty"] = tmp_path / "empty.cif"
    out["random"] = tmp_path / "random.cif"
    out["random"].write_bytes(bytes(range(256)) * 4)
    out["bcif"] = DATA / "bcif" / "small.bcif"
    out["gz"] = tmp_path / "two_chains.pdb.gz"
    out["gz"].write_bytes(gzip.compress((DATA / "pdb" / "two_chains.pdb").read_bytes()))
    out["map"] = DATA / "xtal" / "peer_gemmi.ccp4"
    return out


def nan_rows():
    mobile = np.array([[np.nan, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], np.float32)
    return mobile, np.eye(4, 3, dtype=np.float32)


def reflection_table(label):
    from korvalin import crystal

    columns = {label: ("amplitude", [1.0, 2.0]), "SIGFP": ("standard_deviation", [0.1, 0.1])}
    cell = crystal.UnitCell([30.0, 40.0, 50.0], [90.0, 90.0, 90.0])
    return crystal.ReflectionTable(np.arange(6, dtype=np.int32).reshape(2, 3), columns, cell=cell,
                                   space_group_number=19, space_group_name="P 21 21 21")


IO = errors.KorvalinIOError
E7101 = "KORVALIN-E7101"

# (id, call(structure, files), class, code, texts the message shows)
CASES = [
    # A path that does not exist: KorvalinIOError (E7101) naming the path.
    ("read str", lambda s, f: korvalin.read(MISSING + ".cif"), IO, E7101, [MISSING + ".cif"]),
    ("read Path", lambda s, f: korvalin.read(pathlib.Path(MISSING + ".cif")), IO, E7101, [MISSING + ".cif"]),
    ("read_with_diagnostics", lambda s, f: korvalin.read_with_diagnostics(MISSING + ".pdb"), IO, E7101,
     [MISSING + ".pdb"]),
    ("open_structure_batches", lambda s, f: korvalin.open_structure_batches(MISSING + ".cif"), IO, E7101,
     [MISSING + ".cif"]),
    ("read_sdf str", lambda s, f: korvalin.chemistry.read_sdf("typo.sdf"), IO, E7101, ["typo.sdf"]),
    ("read_sdf Path", lambda s, f: korvalin.chemistry.read_sdf(pathlib.Path(MISSING + ".sdf")), IO, E7101,
     [MISSING + ".sdf"]),
    ("read_mol str", lambda s, f: korvalin.chemistry.read_mol(MISSING + ".mol"), IO, E7101, [MISSING + ".mol"]),
    ("read_mtz", lambda s, f: korvalin.crystal.read_mtz(MISSING + ".mtz"), IO, E7101, [MISSING + ".mtz"]),
    ("read_mrc", lambda s, f: korvalin.crystal.read_mrc(MISSING + ".mrc"), IO, E7101, [MISSING + ".mrc"]),
    ("read_pae_json", lambda s, f: korvalin.modelcif.read_pae_json(MISSING + ".json"), IO, E7101,
     [MISSING + ".json"]),
    ("data.list", lambda s, f: korvalin.data.list(MISSING + ".toml"), IO, E7101, [MISSING + ".toml"]),
    ("data.verify", lambda s, f: korvalin.data.verify(MISSING + ".toml"), IO, E7101, [MISSING + ".toml"]),
    ("motif definition", lambda s, f: korvalin.motif.evaluate(s, MISSING + ".toml"), IO, E7101,
     [MISSING + ".toml"]),
    ("dataset manifest", lambda s, f: korvalin.interop.Dataset.from_manifest(MISSING + ".json"), IO, E7101,
     [MISSING + ".json"]),
    ("preserve_mmcif", lambda s, f: korvalin.formats.preserve_mmcif(MISSING + ".cif", f["dir"] / "out.cif"), IO,
     E7101, [MISSING + ".cif"]),
    ("annotate components", lambda s, f: korvalin.chemistry.annotate(s, MISSING + ".cif"), IO, E7101,
     [MISSING + ".cif"]),
    ("partial_charges components", lambda s, f: korvalin.chemistry.partial_charges(s, MISSING + ".cif"), IO,
     E7101, [MISSING + ".cif"]),
    ("rama_table path", lambda s, f: korvalin.validation.protein_conformation(s, rama_table=MISSING + ".rama"),
     IO, E7101, [MISSING + ".rama"]),
    ("matrix path", lambda s, f: korvalin.sequence.SubstitutionMatrix.load(MISSING + ".matrix"), IO, E7101,
     [MISSING + ".matrix"]),
    ("role_file path", lambda s, f: korvalin.analysis.heavy_atom_hydrogen_bonds(s, role_file=MISSING + ".roles"),
     IO, E7101, [MISSING + ".roles"]),
    # Writers name the path they could not write.
    ("formats.write", lambda s, f: korvalin.formats.write(s, MISSING + "/x.cif"), IO, "KORVALIN-E7901",
     [MISSING + "/x.cif"]),
    ("write_atoms_parquet", lambda s, f: korvalin.interop.write_atoms_parquet(s, MISSING + "/x.parquet"), IO,
     "KORVALIN-E7901", [MISSING + "/x.parquet"]),
    ("trajectory.read", lambda s, f: korvalin.trajectory.read(MISSING + ".xtc"), IO, E7101, [MISSING + ".xtc"]),
    ("trajectory.read whole file", lambda s, f: korvalin.trajectory.read(MISSING + ".gro"), IO, E7101,
     [MISSING + ".gro"]),
    ("trajectory.read_chunks", lambda s, f: korvalin.trajectory.read_chunks(MISSING + ".xtc"), IO, E7101,
     [MISSING + ".xtc"]),

    # The context that locates the failure is in the message.
    ("parse error names file and line", lambda s, f: korvalin.read(
        (f["dir"] / "bad.pdb").write_bytes(b"ATOM      1  CA  ALA A   1      xx.000   2.000   3.000  1.00 20.00"
                                          b"           C\n") and f["dir"] / "bad.pdb"),
     errors.ParseError, "KORVALIN-E1202", ["bad.pdb:1:"]),
    ("bytes that are no map", lambda s, f: korvalin.crystal.read_mrc(bytes(1024)), errors.ParseError,
     "KORVALIN-E1201", ['not an MRC/CCP4 map: it has no "MAP " stamp at byte 208']),
    ("map header field", lambda s, f: korvalin.crystal.read_mrc(bytes(208) + b"MAP " + bytes(812)),
     errors.ParseError, "KORVALIN-E1201", ["invalid MRC/CCP4 header", "field: MACHST", "offset: 212"]),
    ("map given to read_mtz", lambda s, f: korvalin.crystal.read_mtz(f["map"]), errors.ParseError,
     "KORVALIN-E1201", ["not an MTZ reflection file", "offset: 0"]),
    ("a MOL file that does not parse", lambda s, f: korvalin.chemistry.read_mol(f["empty"]), errors.ParseError,
     "KORVALIN-E1201", ["malformed MOL/SDF record", "empty.cif"]),
    ("a dataset manifest that does not parse", lambda s, f: korvalin.interop.Dataset.from_manifest(f["empty"]),
     errors.KorvalinIOError, "KORVALIN-E7101", ["invalid dataset manifest JSON", "empty.cif"]),
    ("requested model", lambda s, f: korvalin.geometry.internal_coordinates(s, model=7), None, None, ["model"]),

    # Each message names what actually failed.
    ("infer_bonds scale", lambda s, f: s.infer_bonds(scale=0), errors.ConversionError, "KORVALIN-E4002",
     ["scale", "not 0"]),
    ("infer_bonds lower bound", lambda s, f: s.infer_bonds(lower_bound=100), errors.ConversionError,
     "KORVALIN-E4002", ["lower_bound 100 exceeds the longest bond allowed"]),
    ("select a bad SMARTS", lambda s, f: s.select('smarts "C(("'), errors.QueryError, "KORVALIN-E4004",
     ["the SMARTS pattern does not parse: unclosed branch at byte 3", "docstring of Structure.select"]),
    ("compare a name column", lambda s, f: s.select("name < 5"), errors.QueryError, "KORVALIN-E4002",
     ["name is not a numeric column", "= column: name\n"]),
    ("a word for a number", lambda s, f: s.select("within x of name CA"), errors.QueryError, "KORVALIN-E4002",
     ['a number is expected, not "x"']),
    ("a residue range of words", lambda s, f: s.select("resid 5:x"), errors.QueryError, "KORVALIN-E4002",
     ['a residue number', 'not "5:x"']),
    ("within negative radius", lambda s, f: s.select("within -5 of name CA"), errors.QueryError,
     "KORVALIN-E4002", ["-5", "cutoff"]),
    ("superpose NaN", lambda s, f: korvalin.geometry.superpose(*nan_rows()), errors.GeometryError,
     "KORVALIN-E5101", ["mobile position 0 is not finite"]),
    ("rmsd_after_fit NaN", lambda s, f: korvalin.geometry.rmsd_after_fit(*nan_rows()), errors.GeometryError,
     "KORVALIN-E5101", ["mobile position 0 is not finite"]),
    ("backbone_torsions without roles", lambda s, f: korvalin.geometry.backbone_torsions(
        korvalin.read((DATA / "pdb" / "two_chains.pdb").read_bytes(), format="pdb",
                      options=korvalin.ReadOptions(perceive=False))),
     errors.ConversionError, "KORVALIN-E4003", ["polymer atom-role", "apply_polymer_role_profile"]),
    ("to_mtz label", lambda s, f: reflection_table("F P").to_mtz(), errors.ConversionError, "KORVALIN-E4105",
     ['"F P"', "cannot be written as MTZ"]),
    ("msa memory_limit", lambda s, f: korvalin.sequence.msa(["ACDEFGHIKL" * 40] * 6,
                                                            scoring=korvalin.sequence.Scoring(), memory_limit=1000),
     errors.MemoryBudgetError, "KORVALIN-E7001", ["memory_limit"]),
    ("batches of a compressed file", lambda s, f: korvalin.open_structure_batches(f["gz"]),
     errors.MemoryBudgetError, "KORVALIN-E1902", ["temp_directory"]),

    # Python's names and korvalin's own words, never the implementation's.
    ("knn negative k", lambda s, f: korvalin.spatial.knn(np.zeros((3, 3), np.float32), -1), OverflowError, None,
     ["'k'"]),
    ("neighbor_pairs str cutoff", lambda s, f: korvalin.spatial.neighbor_pairs(np.zeros((3, 3), np.float32), "5"),
     TypeError, None, ["'cutoff'"]),
    ("float64 coordinates", lambda s, f: korvalin.spatial.neighbor_pairs(np.zeros((3, 3)), 5.0),
     errors.KorvalinTypeError, None, ["'coordinates'", "astype(numpy.float32)"]),
    ("select a number", lambda s, f: s.select(5), TypeError, None, ["'query'", "int"]),
    ("text argument", lambda s, f: korvalin.sequence.upgma(["a", "b"], np.array([[0.0, 1.0], [1.0, 0.0]]))
     .reroot_at_leaf(5, 0.5), TypeError, None, ["'leaf'", "str"]),
    ("array argument", lambda s, f: korvalin.sequence.upgma(["a", "b"], [[0.0, 1.0], [1.0, 0.0]]),
     errors.KorvalinTypeError, None, ["'distances'", "numpy.ndarray"]),
    ("partial charges of an undefined component", lambda s, f: korvalin.chemistry.partial_charges(s),
     errors.KorvalinValueError, None, ["component 'ALA' has no definition", "components="]),
    ("trajectory atoms str", lambda s, f: korvalin.trajectory.read(DATA / "pdb" / "two_chains.pdb", atoms="abc"),
     TypeError, None, ["'atoms'"]),

    # Remedies name the Python keyword or function.
    ("no ramachandran table", lambda s, f: korvalin.validation.protein_conformation(s), errors.ResourceError,
     "KORVALIN-E7102", ["rama_table=", "korvalin.data.fetch"]),
    ("no geometry table", lambda s, f: korvalin.validation.geometry_z(s), errors.ResourceError, "KORVALIN-E7102",
     ["geometry_table="]),
    ("no nucleic table", lambda s, f: korvalin.validation.nucleic_conformation(s), errors.ResourceError,
     "KORVALIN-E7102", ["nucleic_table="]),
    ("no substitution matrix", lambda s, f: korvalin.sequence.SubstitutionMatrix.load("blosum62"),
     errors.ResourceError, "KORVALIN-E7102", ["as name=", "korvalin.data.fetch"]),
    ("memory budget remedy", lambda s, f: korvalin.ExecutionContext(memory_budget=0), errors.MemoryBudgetError,
     "KORVALIN-E7001", ["ExecutionContext(memory_budget=...)", "KORVALIN_MEMORY_BUDGET"]),

    # A component dictionary that is not a dictionary is an error in every
    # function that takes one.
    ("annotate random bytes", lambda s, f: korvalin.chemistry.annotate(s, f["random"]), errors.ParseError,
     "KORVALIN-E1106", ["random.cif", "not a component dictionary"]),
    ("annotate BinaryCIF", lambda s, f: korvalin.chemistry.annotate(s, f["bcif"]), errors.ParseError,
     "KORVALIN-E1106", ["small.bcif", "BinaryCIF"]),
    ("partial_charges random bytes", lambda s, f: korvalin.chemistry.partial_charges(s, f["random"]),
     errors.ParseError, "KORVALIN-E1106", ["random.cif"]),
    ("carbohydrates empty file", lambda s, f: korvalin.chemistry.carbohydrates(s, f["empty"]), errors.ParseError,
     "KORVALIN-E1106", ["empty.cif", "it is empty"]),
    ("polymer roles BinaryCIF", lambda s, f: korvalin.chemistry.apply_polymer_role_profile(
        s, f["bcif"], [], profile_id="p"), errors.ParseError, "KORVALIN-E1106", ["BinaryCIF"]),
    ("motif components random bytes", lambda s, f: korvalin.motif.count(s, motif_file(f), components=f["random"]),
     errors.ParseError, "KORVALIN-E1106", ["random.cif"]),
    ("annotate a dictionary without chem_comp", lambda s, f: korvalin.chemistry.annotate(s, no_chem_comp(f)),
     errors.SchemaError, "KORVALIN-E2001", ["chem_comp", "no_chem_comp.cif"]),
    ("partial_charges a dictionary without chem_comp", lambda s, f: korvalin.chemistry.partial_charges(
        s, no_chem_comp(f)), errors.SchemaError, "KORVALIN-E2001", ["chem_comp", "no_chem_comp.cif"]),
    ("compare components BinaryCIF", lambda s, f: korvalin.compare.lddt(
        s, s, components=f["bcif"], components_version="v"), errors.ParseError, "KORVALIN-E1106", ["BinaryCIF"]),
]


def no_chem_comp(files):
    path = files["dir"] / "no_chem_comp.cif"
    path.write_text("data_ALA\n_other.item 1\n")
    return path


def motif_file(files):
    path = files["dir"] / "motif.toml"
    path.write_text('[components.ala]\nrole = "residue"\ncomponent_ids = ["ALA"]\n\n'
                    '[[constraints]]\nkind = "distance"\nname = "d"\nfirst = "ala.N"\nsecond = "ala.CA"\n'
                    'target = 1.5\ntolerance = 0.5\n\n'
                    '[profile]\nid = "p"\nmissing = "fail"\n[[profile.rules]]\nmetric = "d"\n'
                    'comparison = "at-most"\nvalues = [2.0]\n')
    return path


def case_id(case):
    values = case.values if hasattr(case, "values") else case
    return values[0]


@pytest.mark.parametrize("name, call, cls, code, shown", CASES, ids=[case_id(c) for c in CASES])
def test_message_says_what_and_where(structure, files, name, call, cls, code, shown):
    with pytest.raises(Exception) as info:
        call(structure, files)
    error = info.value
    if cls is not None:
        assert isinstance(error, cls), f"{type(error).__name__}: {error}"
    if code is not None:
        assert getattr(error, "code", None) == code, str(error)
        # The class follows the code; a selection's failures are all QueryErrors.
        if not isinstance(error, errors.QueryError):
            named = korvalin._testing.class_for_code(int(code[-4:]))
            assert isinstance(error, getattr(errors, named)), (type(error).__name__, named)
    text = str(error)
    for part in shown:
        assert part in text, text
    assert not INTERNAL.search(text), text
    remedy = getattr(error, "remedy", None) or ""
    assert not INTERNAL.search(remedy), remedy
    # The structured context stays beside the message.
    for finding in getattr(error, "findings", ()):
        assert isinstance(finding.context, dict)


LIGAND = b"HETATM    1  C1  LIG A   1       0.000   0.000   0.000  1.00  0.00           C\n" \
    b"HETATM    2  O1  LIG A   1       1.200   0.000   0.000  1.00  0.00           O\nEND\n"


CRYST1 = b"CRYST1   20.000   20.000   20.000  90.00  90.00  90.00 P 1           1\n"


def two_chains():
    return korvalin.read(DATA / "pdb" / "two_chains.pdb")


def split_without_sequence(files):
    manifest = files["dir"] / "manifest.json"
    manifest.write_text('[{"id": "a", "path": "a.cif", "atom_count": 10, "sequence": "ACDE"},'
                        ' {"id": "b", "path": "b.cif", "atom_count": 10}]')
    dataset = korvalin.interop.Dataset.from_manifest(manifest)
    return dataset.split("sequence_identity", ratios=(0.5, 0.5, 0.0), threshold=0.3)


def dcd_of_four_atoms(files):
    from test_trajectory import write_dcd

    return write_dcd(files["dir"] / "four.dcd", np.zeros((2, 4, 3), np.float32)) or files["dir"] / "four.dcd"


# (id, call(structure, files), class, code, texts the message shows, texts the help shows). Each help names
# the remedy of the error's own cause, not the registered hint of a code that other causes share.
HELP_CASES = [
    ("residue_sasa of a ligand", lambda s, f: korvalin.analysis.residue_sasa(korvalin.read(LIGAND, format="pdb")),
     errors.GeometryError, "KORVALIN-E5103", ["no included atom"], ['hetero="all"', "polymer residues only"]),
    ("contacts negative cutoff", lambda s, f: korvalin.analysis.contacts(s, -1.0), errors.ConversionError,
     "KORVALIN-E4002", ["cutoff must be finite and non-negative"], ["finite distance of zero or more"]),
    ("split of an entry without a sequence", lambda s, f: split_without_sequence(f), errors.KorvalinValueError,
     None, ["entry b lacks sequence"], ["give every entry its sequence"]),
    ("read an empty file", lambda s, f: korvalin.read(f["empty"]), errors.ParseError, "KORVALIN-E1001",
     ["the file is empty"], ["written completely"]),
    ("read empty bytes", lambda s, f: korvalin.read(b"\n  \n"), errors.ParseError, "KORVALIN-E1001",
     ["the input is empty"], ["written completely"]),
    ("graph charges of a PDB", lambda s, f: korvalin.interop.graph(
        s, nodes="atoms", edges="bonds", direction="undirected", node_features=["formal-charge"]),
     errors.PolicyError, "KORVALIN-E6103", ["formal_charge"], ["no formal charge", "missing="]),
    ("trajectory atoms past the frames", lambda s, f: korvalin.trajectory.read(dcd_of_four_atoms(f), atoms=[10**7]),
     errors.PolicyError, "KORVALIN-E6009", ["atoms= selects atom 10000000", "have 4 atoms"],
     ["atoms= indices below 4"]),
    # Codes whose registered hint another cause fits: the message names the cause, the help its remedy.
    ("read a GRO file", lambda s, f: korvalin.read(written(f, "x.gro", b"t\n1\n    1SOL     OW    1   0.1   0.2   0.3\n"
                                                                   b" 1 1 1\n")),
     errors.ParseError, "KORVALIN-E1001", ["GRO files"], ["with korvalin.trajectory.read"]),
    ("read bzip2 input", lambda s, f: korvalin.read(written(f, "x.pdb.bz2", bz2.compress(b"ATOM"))), errors.ParseError,
     "KORVALIN-E1001", ["bzip2-compressed"], ["gzip or zstd"]),
    ("read a PDB without atoms", lambda s, f: korvalin.read(b"HEADER    X\nEND\n", format="pdb"), errors.ParseError,
     "KORVALIN-E1001", ["no coordinate records"], ["ATOM and HETATM records"]),
    ("infer_bonds scale 0", lambda s, f: s.infer_bonds(scale=0), errors.ConversionError, "KORVALIN-E4002",
     ["scale must be finite and greater than 0"], ["give infer_bonds a finite scale"]),
    ("sasa of a radius that is not", lambda s, f: korvalin.surface.sasa(
        np.zeros((2, 3), np.float32), np.array([1.5, np.nan], np.float32)), errors.GeometryError, "KORVALIN-E5101",
     ["every radius must be finite"], ["element the radius table lacks"]),
    ("superpose a NaN position", lambda s, f: korvalin.geometry.superpose(*nan_rows()), errors.GeometryError,
     "KORVALIN-E5101", ["mobile position 0 is not finite"], ["finite x, y and z", "leave out the rows"]),
    ("native_contacts negative cutoff", lambda s, f: korvalin.analysis.native_contacts(s, s, cutoff=-1.0),
     errors.ConversionError, "KORVALIN-E4002", ["cutoff must be finite"], ["finite distance of zero or more"]),
    ("a unit cell that closes no cell", lambda s, f: korvalin.crystal.UnitCell([10, 10, 10], [150, 150, 150]),
     errors.GeometryError, "KORVALIN-E5004", ["zero or imaginary volume"], ["angles between 0 and 180 degrees"]),
    ("write to an unknown extension", lambda s, f: korvalin.formats.write(s, f["dir"] / "x.foo"), errors.ParseError,
     "KORVALIN-E1001", [], ["pass format=", ".pdbqt"]),
    ("write MMTF of a structure read from PDB", lambda s, f: korvalin.formats.write(s, f["dir"] / "x.mmtf"),
     errors.ConversionError, "KORVALIN-E4105", ["MMTF chemistry metadata is absent"], ["read from MMTF"]),
    ("to_mmcif a block name with a blank", lambda s, f: korvalin.formats.to_mmcif(s, block_id="two words"),
     errors.ConversionError, "KORVALIN-E4105", ["not a valid CIF block id"], ["block_id of printable ASCII without blanks"]),
    ("a BinaryCIF file as component dictionary", lambda s, f: korvalin.chemistry.annotate(s, f["bcif"]),
     errors.ParseError, "KORVALIN-E1106", ["it is a BinaryCIF file"], ["in CIF text", "components.cif"]),
    ("a component dictionary without chem_comp", lambda s, f: korvalin.chemistry.annotate(
        s, written(f, "atoms.cif", b"data_ALA\n_chem_comp_atom.comp_id ALA\n_chem_comp_atom.atom_id N\n")),
     errors.SchemaError, "KORVALIN-E2001", ["required category absent"], ["its chem_comp category"]),
    ("molecule of an atom without element", lambda s, f: korvalin.chemistry.molecule(korvalin.read(
        b"HETATM    1  C1  LIG A   1       0.000   0.000   0.000  1.00  0.00           C\n"
        b"HETATM    2  Q1  LIG A   1       1.200   0.000   0.000  1.00  0.00           Xx\nEND\n", format="pdb")),
     errors.ConsistencyError, "KORVALIN-E3001", ["atom 1 (Q1) has no element"], ["give every atom its element"]),
    ("structure factors of an atom without element", lambda s, f: korvalin.crystal.structure_factors(
        korvalin.read(CRYST1 + LIGAND.replace(b"C1  LIG", b"Q1  LIG").replace(b"C\nHETATM", b" \nHETATM"),
                      format="pdb"), np.array([[1, 0, 0]], np.int32)),
     errors.PolicyError, "KORVALIN-E6016", ["atomic number 0"], ["give every atom its element"]),
    ("clashscore of an atom without element", lambda s, f: korvalin.validation.clashscore(
        korvalin.read(LIGAND.replace(b"C1  LIG", b"Q1  LIG").replace(b"C\nHETATM", b" \nHETATM"), format="pdb")),
     errors.ConversionError, "KORVALIN-E4003", ["1 atom has an unknown element"], ["fill in the element column"]),
    ("read_mtz of text", lambda s, f: korvalin.crystal.read_mtz(b"not a reflection file"), errors.ParseError,
     "KORVALIN-E1201", ["not an MTZ reflection file"], ["reader of its format"]),
    ("dockq of a misnamed chain", lambda s, f: korvalin.compare.dockq(
        two_chains(), two_chains(), receptor="A", ligand="Q"), errors.GeometryError, "KORVALIN-E5003",
     ["no eligible pairs"], ["check both chain names", "chain_names="]),
    ("graph contacts without a cutoff", lambda s, f: korvalin.interop.graph(
        s, nodes="atoms", edges="contacts", direction="undirected"), errors.PolicyError, "KORVALIN-E6104",
     ["contacts with a cutoff"], ["contacts and radius take cutoff="]),
    ("split at random without a seed", lambda s, f: korvalin.interop.Dataset.from_manifest(written(
        f, "one.json", b'[{"id": "a", "path": "a.cif", "atom_count": 1}]')).split("random", ratios=(1.0, 0.0, 0.0)),
     errors.PolicyError, "KORVALIN-E6104", ["random with a seed"], ["random (with seed=)"]),
    ("tm_score of two atoms", lambda s, f: korvalin.compare.tm_score(np.zeros((2, 3), np.float32),
                                                                   np.zeros((2, 3), np.float32)),
     errors.GeometryError, "KORVALIN-E5104", ["fewer than three positions"], ["at least three atoms"]),
    ("cavities over max_cells", lambda s, f: korvalin.surface.cavities(
        np.zeros((2, 3), np.float32), np.ones(2, np.float32), max_cells=1), errors.ResourceError, "KORVALIN-E1903",
     ["over the limit of max_cells = 1"], ["coarsen the grid", "max_cells="]),
    ("lee_richards without slices", lambda s, f: korvalin.surface.lee_richards(
        np.zeros((2, 3), np.float32), np.ones(2, np.float32), slices=0), errors.GeometryError, "KORVALIN-E5101",
     ["at least one test point"], ["slices="]),
]


def written(files, name, data):
    path = files["dir"] / name
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("name, call, cls, code, shown, remedy", HELP_CASES, ids=[c[0] for c in HELP_CASES])
def test_the_help_line_fits_the_error(structure, files, name, call, cls, code, shown, remedy):
    with pytest.raises(Exception) as info:
        call(structure, files)
    error = info.value
    assert type(error) is cls, f"{type(error).__name__}: {error}"
    assert error.code == code
    for part in shown:
        assert part in error.message, error.message
    for part in remedy:
        assert part in error.remedy, error.remedy
    # The printed error ends with that help line, unless its message already says it.
    assert str(error).endswith("= help: " + error.remedy) or error.remedy in error.message, str(error)


def test_path_of_a_missing_file_is_in_the_message_and_the_context(tmp_path):
    missing = tmp_path / "absent.cif"
    with pytest.raises(errors.KorvalinIOError) as info:
        korvalin.read(missing)
    assert str(missing) in str(info.value)
    assert info.value.findings[0].context["path"] == str(missing)


def test_an_empty_input_is_a_parse_failure_everywhere(tmp_path):
    # An empty file is readable but holds nothing of its format: a
    # ParseError whose class follows its code, never an I/O or value error.
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    for name, call in [
        ("read bytes", lambda: korvalin.read(b"")),
        ("read path", lambda: korvalin.read(empty)),
        ("read_mtz", lambda: korvalin.crystal.read_mtz(b"")),
        ("read_mrc", lambda: korvalin.crystal.read_mrc(empty)),
        ("read_pae_json", lambda: korvalin.modelcif.read_pae_json(empty)),
    ]:
        with pytest.raises(errors.ParseError) as info:
            call()
        if info.value.code is not None:
            assert korvalin._testing.class_for_code(int(info.value.code[-4:])) == "ParseError", name


def test_query_warning_points_at_the_line_that_selected(structure):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        structure.select("x == 1.5")
        line = inspect.currentframe().f_lineno - 1
    found = [w for w in caught if issubclass(w.category, errors.QueryWarning)]
    assert found, [str(w.message) for w in caught]
    assert found[0].filename == __file__
    assert found[0].lineno == line
