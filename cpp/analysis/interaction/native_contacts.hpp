#pragma once
// The native contact fraction Q: of the atom pairs within a cutoff in a
// reference (its native contacts), the share whose corresponding target
// atoms lie within the cutoff plus a tolerance. Reference and target pair up
// by atom row, or through an explicit correspondence.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

struct NativeContacts {
    std::uint64_t native = 0;         // reference pairs within the cutoff
    std::uint64_t kept = 0;           // of those, the ones the target keeps
    std::uint64_t matched_atoms = 0;  // reference atoms taking part
    double fraction = 1.0;            // kept / native; 1.0 when native is 0
    friend bool operator==(const NativeContacts&, const NativeContacts&) = default;
};

// One optional target atom row per reference atom row.
using AtomCorrespondence = std::vector<std::optional<std::uint32_t>>;

struct NativeError {
    enum class Kind : std::uint8_t { Spatial, AtomCountMismatch, CorrespondenceLength, TargetAtomOutOfRange };
    Kind kind = Kind::Spatial;
    spatial::SpatialError spatial;  // Spatial
    // AtomCountMismatch: reference and target atom counts.
    // CorrespondenceLength: entries and reference atoms.
    // TargetAtomOutOfRange: target positions and the row named.
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    std::string message() const;
    // E5102 for the three shape errors; the spatial error's own code for
    // Spatial (without its context items). The registry severity, the message
    // as explicit text.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const NativeError&, const NativeError&) = default;
};

template <class T>
using NativeResult = std::expected<T, NativeError>;

// Reference atom i against target atom i (both structures' current
// positions); the atom counts must agree. The tolerance is the caller's to
// check.
NativeResult<NativeContacts> native_contact_fraction(const core::Structure& reference, const core::Structure& target,
                                                     spatial::SpatialBackend backend,
                                                     const core::ExecutionContext& context, float cutoff,
                                                     float tolerance);

// Only reference atoms with a target atom take part; `correspondence` holds
// one entry per reference atom, each naming a row of `target`.
NativeResult<NativeContacts> native_contact_fraction_matched(
    const core::Structure& reference, spatial::Positions target,
    std::span<const std::optional<std::uint32_t>> correspondence, float cutoff, float tolerance,
    spatial::SpatialBackend backend, const core::ExecutionContext& context);

}  // namespace korvalin::analysis
