#pragma once
// The analysis policy: the immutable set of scientific decisions a governed
// analysis runs under, its default profile, consistency check and
// fingerprint.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core::contract {

// The identifier of the default profile.
inline constexpr std::string_view kDefaultProfile = "korvalin-default-1.0";

// The identifier of a named policy profile; shown as the text itself.
struct ProfileId {
    std::string_view text;

    friend bool operator==(const ProfileId&, const ProfileId&) = default;
};

std::string to_string(const ProfileId& profile);

// A policy fingerprint; shown as "fnv1a64:" and 16 lower-case hex digits.
struct Fingerprint {
    std::uint64_t value = 0;

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

std::string to_string(const Fingerprint& fingerprint);

// One value per decision; a default-constructed policy is the default
// profile. Copies are deep and independent.
struct AnalysisPolicy {
    AssemblyChoice assembly;
    ModelChoice model;
    AltlocPolicy altloc;
    Namespace identifiers = Namespace::Auth;
    MissingPolicy missing_atoms = MissingPolicy::Report;
    HydrogenPolicy hydrogens = HydrogenPolicy::ExplicitOnly;
    EquivalencePolicy atom_equivalence = EquivalencePolicy::Ccd;
    SymmetryPolicy symmetry = SymmetryPolicy::None;
    AlignmentPolicy alignment;
    Precision precision = Precision::F64;
    PeriodicPolicy periodic = PeriodicPolicy::None;
    RadiiSet vdw_radii = RadiiSet::Bondi;
    ContactDefinition contact_def;
    FloatTolerance float_tolerance;

    // "korvalin-default-1.0" when every decision holds its default value
    // (floats compared exactly), otherwise none.
    std::optional<ProfileId> profile() const noexcept;

    // FNV-1a 64 over the decisions in canonical order; texts hashed byte for
    // byte, floats by their bit patterns.
    std::uint64_t fingerprint() const noexcept;

    // Checks the assembly/symmetry pair: E6004 for a contradictory
    // combination, E6016 for a crystal radius that is not positive and finite.
    std::expected<void, Diagnostic> check_consistency() const;

    friend bool operator==(const AnalysisPolicy&, const AnalysisPolicy&) = default;
};

}  // namespace korvalin::core::contract

namespace korvalin::core {
using contract::AnalysisPolicy;
}  // namespace korvalin::core
