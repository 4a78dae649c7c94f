#pragma once
// The vocabulary of every spatial operation: the index backends, the tunable
// settings and the names errors give them, the one error type of the
// spatial component and the pair record that searches return.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"

namespace korvalin::spatial {

// One atom position: x, y, z as 32-bit floats (the same type as core::Vec3f).
using Position = std::array<float, 3>;
using Positions = std::span<const Position>;

// The index backends, in their fixed order and numbering.
enum class SpatialBackend : std::uint8_t { BruteForce = 0, CellList = 1, KdTree = 2, NeighborList = 3, Auto = 4 };

// "brute-force", "cell-list", "kd-tree", "neighbor-list", "auto".
std::string_view backend_name(SpatialBackend backend) noexcept;
// "BruteForce", "CellList", "KdTree", "NeighborList", "Auto".
std::string_view backend_debug_name(SpatialBackend backend) noexcept;

// Identifies one setting in errors.
enum class SpatialOption : std::uint8_t {
    BruteForcePairLimit = 0,
    KdTargetMinimum = 1,
    KdQueryRatio = 2,
    UnresolvedBackend = 3,
    NeighborSkinCutoffRatio = 4,
    NeighborSkinMinimum = 5,
    CellGridMaximumCellCount = 6,
    CellGridEdgeGrowthFactor = 7,
    KdPeriodicMaximumImageCount = 8,
};

// The option's one text form, such as "neighbor_skin.minimum".
std::string_view option_name(SpatialOption option) noexcept;

// What a search does with an atom that has a NaN or infinite coordinate:
// refuse the search naming the first such atom (the default), or leave the
// atom out of every pair, as if it had no position. Only callers for which
// an atom without a position is a normal case (bond inference, the query
// language's distance operators, comparisons with their own check) skip.
enum class NonFiniteAtoms : std::uint8_t { Refuse = 0, Skip = 1 };

// "atom 5 has a non-finite coordinate": the text with which every search,
// analysis and surface refuses an atom with a NaN or infinite coordinate.
std::string non_finite_coordinate_message(std::uint64_t atom);

// The one error type of every spatial operation.
struct SpatialError {
    enum class Kind : std::uint8_t {
        MemoryBudgetExceeded,
        OperationCancelled,
        InvalidCutoff,
        AtomOutOfBounds,
        DegenerateCell,
        SkinExceeded,
        InvalidOption,
        PeriodicImageLimit,
        NumericRange,
        WorkerPanicked,
        NonFiniteCoordinate,
    };

    // No padding bytes between these members (the one-byte fields side by
    // side, 16 spare bits before `atom`): g++ 12 took the copy of a padding
    // byte, which no member writes, for a read of an uninitialised value.
    Kind kind = Kind::NumericRange;
    SpatialOption option = SpatialOption::BruteForcePairLimit;  // InvalidOption
    std::uint16_t spare = 0;
    std::uint32_t atom = 0;  // AtomOutOfBounds, NonFiniteCoordinate
    // NonFiniteCoordinate: the caller's name of the array `atom` indexes,
    // when a call takes more than one ("first", "query"); empty otherwise.
    std::string_view points{};
    std::uint64_t required_images = 0;  // PeriodicImageLimit
    std::uint64_t maximum_images = 0;   // PeriodicImageLimit
    core::MemoryBudgetError memory{};   // MemoryBudgetExceeded

    static SpatialError memory_budget_exceeded(core::MemoryBudgetError error) {
        SpatialError e{Kind::MemoryBudgetExceeded};
        e.memory = error;
        return e;
    }
    static SpatialError cancelled() { return SpatialError{Kind::OperationCancelled}; }
    static SpatialError invalid_cutoff() { return SpatialError{Kind::InvalidCutoff}; }
    static SpatialError atom_out_of_bounds(std::uint32_t index) {
        SpatialError e{Kind::AtomOutOfBounds};
        e.atom = index;
        return e;
    }
    static SpatialError degenerate_cell() { return SpatialError{Kind::DegenerateCell}; }
    static SpatialError skin_exceeded() { return SpatialError{Kind::SkinExceeded}; }
    static SpatialError invalid_option(SpatialOption which) {
        SpatialError e{Kind::InvalidOption};
        e.option = which;
        return e;
    }
    static SpatialError periodic_image_limit(std::uint64_t required, std::uint64_t maximum) {
        SpatialError e{Kind::PeriodicImageLimit};
        e.required_images = required;
        e.maximum_images = maximum;
        return e;
    }
    static SpatialError numeric_range() { return SpatialError{Kind::NumericRange}; }
    static SpatialError worker_panicked() { return SpatialError{Kind::WorkerPanicked}; }
    static SpatialError non_finite_coordinate(std::uint32_t index, std::string_view points = {}) {
        SpatialError e{Kind::NonFiniteCoordinate};
        e.atom = index;
        e.points = points;
        return e;
    }

    // The variant's fixed text, such as "atom 7 is outside the coordinate array".
    std::string message() const;
    // message() after the caller's `prefix` ("clash search failed: "), except
    // for NonFiniteCoordinate: a refused input reads the same from every call.
    std::string message_after(std::string_view prefix) const;
    // The diagnostic code number: 7001, 1904, 4002, 6009, 5004, 9001 or 5101.
    std::uint16_t code() const noexcept;
    // The coded diagnostic with the variant's context items and no explicit
    // message, so it renders with the registry title of its code.
    core::Diagnostic into_diagnostic() const;
    // The same diagnostic with message() as its explicit message; the form
    // every other component uses.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const SpatialError&, const SpatialError&) = default;
};

template <class T>
using SpatialResult = std::expected<T, SpatialError>;

// The tunable spatial settings. Every caller that wants the defaults copies a
// default-constructed record and may then replace `backend`.
struct SpatialOptions {
    struct NeighborSkin {
        float cutoff_ratio = 0.2f;  // skin as a fraction of the cutoff
        float minimum = 0.5f;       // smallest skin, in position units
        friend bool operator==(const NeighborSkin&, const NeighborSkin&) = default;
    };
    struct CellGrid {
        std::uint64_t maximum_cell_count = 1'000'000;
        float edge_growth_factor = 2.0f;
        friend bool operator==(const CellGrid&, const CellGrid&) = default;
    };
    struct KdPeriodic {
        std::uint64_t maximum_image_count = 4096;
        friend bool operator==(const KdPeriodic&, const KdPeriodic&) = default;
    };

    std::uint64_t brute_force_pair_limit = 250'000;
    std::uint64_t kd_target_minimum = 20'000;
    std::uint64_t kd_query_ratio = 8;
    NeighborSkin neighbor_skin{};
    CellGrid cell_grid{};
    KdPeriodic kd_periodic{};
    SpatialBackend backend = SpatialBackend::Auto;
    // Checked by the index workspace of every search, before any index is built.
    NonFiniteAtoms non_finite = NonFiniteAtoms::Refuse;

    // Checks the fields in declaration order and reports the first that fails
    // as InvalidOption; `backend` and `non_finite` are not checked.
    std::expected<void, SpatialError> validate() const;

    friend bool operator==(const SpatialOptions&, const SpatialOptions&) = default;
};

// The skin of a neighbour list for this cutoff: max(cutoff * cutoff_ratio,
// minimum) in 32-bit floats; a non-finite skin is
// InvalidOption(NeighborSkinCutoffRatio).
std::expected<float, SpatialError> neighbor_skin(const SpatialOptions& options, float cutoff);

// One pair found by a pair search: i < j, and the squared (minimum-image)
// distance.
struct NeighborPair {
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    float distance_squared = 0.0f;

    friend bool operator==(const NeighborPair&, const NeighborPair&) = default;
};
static_assert(sizeof(NeighborPair) == 12);

// A cutoff is usable when it is finite and not negative (-0 passes).
inline bool valid_cutoff(float cutoff) noexcept { return cutoff >= 0.0f && cutoff <= 3.4028234663852886e38f; }

}  // namespace korvalin::spatial
