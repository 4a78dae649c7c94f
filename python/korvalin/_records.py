"""The keys of the analysis values that are dictionaries, for type checkers.

Each class is a `TypedDict`: the value itself is a plain `dict` with these
keys, as `Analysis[NativeContacts].value` types it. The package enters each
class into the submodule whose function returns it (`korvalin.analysis.
NativeContacts`, `korvalin.validation.BFactorDistribution`, ...).
"""

from typing import Literal, TypedDict

from ._native import Table


class NativeContacts(TypedDict):
    """The value of `analysis.native_contacts`."""

    native: int
    """Contacts of the reference."""
    kept: int
    """Reference contacts the target keeps."""
    fraction: float
    """kept / native (Q), 1.0 when the reference has no contact."""
    matched_atoms: int
    """Atoms present in both structures."""


class ChainCompleteness(TypedDict):
    """One chain of the value of `validation.completeness`."""

    chain: str
    observed: int
    """Residues modelled."""
    canonical: int | None
    """Residues of the entity's canonical sequence; None when the file gives none."""
    missing: list[tuple[int, str]] | None
    """(canonical position from 1, component) of every residue not modelled;
    None when the file gives no canonical sequence."""
    status: Literal["complete", "incomplete", "unknown"]
    """No position missing, some missing, or no canonical sequence in the file."""


class AltlocOccupancyRecord(TypedDict):
    """One alternate-location group of `validation.altloc_occupancy_sums`."""

    residue: int
    atom_name: str
    alternatives: int
    assessed: int
    """Alternatives that record an occupancy."""
    occupancy_sum: float | None
    """None when an alternative records no occupancy."""
    issue: Literal["missing_occupancy", "sum_mismatch"] | None


class AltlocOccupancySums(TypedDict):
    """The value of `validation.altloc_occupancy_sums`."""

    intended: int
    assessed: int
    records: list[AltlocOccupancyRecord]


class LigandGeometry(TypedDict):
    """The value of `validation.ligand_geometry`."""

    intended: int
    assessed: int
    outliers: Table
    """In the layout of `validation.bond_length_deviations`."""


class BFactorDistribution(TypedDict):
    """The value of `validation.b_factor_distribution`."""

    intended: int
    assessed: int
    mean: float
    variance: float
    standard_deviation: float
    minimum: float
    median: float
    maximum: float
    outliers: Table
    """Columns `atom`, `value` and `z_score`."""


# The submodule each class belongs to.
HOMES = {
    "analysis": (NativeContacts,),
    "validation": (ChainCompleteness, AltlocOccupancyRecord, AltlocOccupancySums, LigandGeometry,
                   BFactorDistribution),
}
