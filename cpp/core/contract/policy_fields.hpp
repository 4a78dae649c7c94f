#pragma once
// The fourteen decisions of an analysis policy and the value type of each.
//
// Every type here is a small value: fieldless decisions are one-byte
// enumerations, decisions with a payload are a tag plus the payload. The
// enumerator order is the variant index used by the policy fingerprint.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::core::contract {

// One decision of a policy. The enumerator order is the canonical order of
// the policy (fingerprint, provenance record).
enum class PolicyField : std::uint8_t {
    Assembly = 0,
    Model = 1,
    Altloc = 2,
    Identifiers = 3,
    MissingAtoms = 4,
    Hydrogens = 5,
    AtomEquivalence = 6,
    Symmetry = 7,
    Alignment = 8,
    Precision = 9,
    Periodic = 10,
    VdwRadii = 11,
    ContactDef = 12,
    FloatTolerance = 13,
};

inline constexpr std::size_t kPolicyFieldCount = 14;

// Every field in canonical order.
inline constexpr std::array<PolicyField, kPolicyFieldCount> kPolicyFields = {
    PolicyField::Assembly,     PolicyField::Model,          PolicyField::Altloc,          PolicyField::Identifiers,
    PolicyField::MissingAtoms, PolicyField::Hydrogens,      PolicyField::AtomEquivalence, PolicyField::Symmetry,
    PolicyField::Alignment,    PolicyField::Precision,      PolicyField::Periodic,        PolicyField::VdwRadii,
    PolicyField::ContactDef,   PolicyField::FloatTolerance,
};

// The snake_case name ("missing_atoms"); static text.
std::string_view field_name(PolicyField field) noexcept;
// The field whose snake_case name is exactly `name`, or none.
std::optional<PolicyField> field_from_name(std::string_view name) noexcept;
// The variant name ("MissingAtoms").
std::string_view debug_string(PolicyField field) noexcept;

// ---- fieldless decisions ---------------------------------------------------

// How residue and chain identifiers are read.
enum class Namespace : std::uint8_t { Label = 0, Auth = 1, Explicit = 2 };
enum class MissingPolicy : std::uint8_t { Ignore = 0, Report = 1, Indeterminate = 2, Fail = 3 };
enum class HydrogenPolicy : std::uint8_t { ExplicitOnly = 0, IncludeInferred = 1, Exclude = 2 };
enum class EquivalencePolicy : std::uint8_t { None = 0, Ccd = 1, Explicit = 2 };
enum class SymmetryPolicy : std::uint8_t { None = 0, Crystallographic = 1, BiologicalAssembly = 2 };
enum class Precision : std::uint8_t { F32 = 0, F64 = 1 };
enum class PeriodicPolicy : std::uint8_t { None = 0, Pbc = 1, MinimumImage = 2 };
enum class RadiiSet : std::uint8_t { Bondi = 0, AmberUnited = 1, Charmm = 2, Alvarez = 3 };

// ---- decisions with a payload ----------------------------------------------

// Which copy of the molecule is analysed.
struct AssemblyChoice {
    enum class Kind : std::uint32_t { AsymmetricUnit = 0, Biological = 1, Crystal = 2 };

    Kind kind = Kind::AsymmetricUnit;
    float radius = 0.0F;  // Crystal: neighbour radius in angstrom
    std::string id;       // Biological: the assembly identifier

    static AssemblyChoice asymmetric_unit() { return {}; }
    static AssemblyChoice biological(std::string id) { return {Kind::Biological, 0.0F, std::move(id)}; }
    static AssemblyChoice crystal(float radius) { return {Kind::Crystal, radius, {}}; }

    // Equal variants with equal payloads (floats by value, so NaN never matches).
    friend bool operator==(const AssemblyChoice& a, const AssemblyChoice& b) noexcept;
};

// Which model of an ensemble is analysed.
struct ModelChoice {
    enum class Kind : std::uint32_t { First = 0, Index = 1, All = 2, Ensemble = 3 };

    Kind kind = Kind::First;
    std::uint32_t index = 0;  // Index: model position from 0

    static ModelChoice first() { return {}; }
    static ModelChoice at(std::uint32_t index) { return {Kind::Index, index}; }
    static ModelChoice all() { return {Kind::All, 0}; }
    static ModelChoice ensemble() { return {Kind::Ensemble, 0}; }

    friend bool operator==(const ModelChoice& a, const ModelChoice& b) noexcept;
};

// How alternate locations are resolved.
struct AltlocPolicy {
    enum class Kind : std::uint8_t {
        KeepAll = 0,
        ConformerConsistent = 1,
        Label = 2,
        First = 3,
        HighestOccupancyPerResidue = 4,
        HighestOccupancyPerAtom = 5,
    };

    Kind kind = Kind::ConformerConsistent;
    std::string label;  // Label: the alternate-location label text

    static AltlocPolicy of(Kind kind) { return {kind, {}}; }
    static AltlocPolicy with_label(std::string label) { return {Kind::Label, std::move(label)}; }

    friend bool operator==(const AltlocPolicy& a, const AltlocPolicy& b) noexcept;
};

// How two structures are superposed before comparison.
struct AlignmentPolicy {
    enum class Kind : std::uint8_t { None = 0, Explicit = 1, Global = 2, Local = 3 };

    Kind kind = Kind::None;
    std::string selection;  // Explicit: the selection text

    static AlignmentPolicy of(Kind kind) { return {kind, {}}; }
    static AlignmentPolicy explicit_selection(std::string selection) { return {Kind::Explicit, std::move(selection)}; }

    friend bool operator==(const AlignmentPolicy& a, const AlignmentPolicy& b) noexcept;
};

// When two atoms are in contact.
struct ContactDefinition {
    enum class Kind : std::uint32_t { DistanceCutoff = 0, SurfaceBased = 1 };

    Kind kind = Kind::DistanceCutoff;
    float value = 0.5F;  // the tolerance of DistanceCutoff, the probe of SurfaceBased

    static ContactDefinition distance_cutoff(float tolerance) { return {Kind::DistanceCutoff, tolerance}; }
    static ContactDefinition surface_based(float probe) { return {Kind::SurfaceBased, probe}; }

    float tolerance() const noexcept { return value; }
    float probe() const noexcept { return value; }

    friend bool operator==(const ContactDefinition& a, const ContactDefinition& b) noexcept;
};

// The numeric decision: relative and absolute float comparison tolerances.
struct FloatTolerance {
    double relative = 1e-9;
    double absolute = 1e-12;

    friend bool operator==(const FloatTolerance&, const FloatTolerance&) = default;
};

// ---- debug texts ------------------------------------------------------------
// Variant names, with payloads in debug form: Biological("1"),
// Crystal { radius: 8.0 }, Index(3), Label("A"), Explicit("chain A"),
// DistanceCutoff { tolerance: 0.5 }, SurfaceBased { probe: 1.4 }.

std::string_view debug_string(Namespace value) noexcept;
std::string_view debug_string(MissingPolicy value) noexcept;
std::string_view debug_string(HydrogenPolicy value) noexcept;
std::string_view debug_string(EquivalencePolicy value) noexcept;
std::string_view debug_string(SymmetryPolicy value) noexcept;
std::string_view debug_string(Precision value) noexcept;
std::string_view debug_string(PeriodicPolicy value) noexcept;
std::string_view debug_string(RadiiSet value) noexcept;
std::string debug_string(const AssemblyChoice& value);
std::string debug_string(const ModelChoice& value);
std::string debug_string(const AltlocPolicy& value);
std::string debug_string(const AlignmentPolicy& value);
std::string debug_string(const ContactDefinition& value);

// ---- words --------------------------------------------------------------------
// The word that selects a value ("minimum-image", "crystal:8", "index:3",
// "label:A"); parsing the word gives the value back (floats are written with
// the shortest digits that read back to the same value).

std::string_view policy_word(Namespace value) noexcept;
std::string_view policy_word(MissingPolicy value) noexcept;
std::string_view policy_word(HydrogenPolicy value) noexcept;
std::string_view policy_word(EquivalencePolicy value) noexcept;
std::string_view policy_word(SymmetryPolicy value) noexcept;
std::string_view policy_word(Precision value) noexcept;
std::string_view policy_word(PeriodicPolicy value) noexcept;
std::string_view policy_word(RadiiSet value) noexcept;
std::string policy_word(const AssemblyChoice& value);
std::string policy_word(const ModelChoice& value);
std::string policy_word(const AltlocPolicy& value);
std::string policy_word(const AlignmentPolicy& value);
std::string policy_word(const ContactDefinition& value);

// Text in double quotes with debug escapes: \" \\ \t \r \n \0, other control
// characters as \u{7f}. Appended to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace korvalin::core::contract
