#pragma once
// The failure shared by the kernels that measure spatial and physical
// quantities, generic over the error of the analysis they call, and the
// periodic box a kernel that reads the periodic decision measures in.
//
//   auto box = periodic_within<spatial::SpatialError>(frame, policy.periodic, cutoff);
//   if (!box) return std::unexpected(std::move(box.error()));

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "spatial/geometry/periodic.hpp"

namespace korvalin::analysis::governed {

// The kernel's own failures, in variant order after AnalysisFailure.
enum class PhysicalFailure : std::uint8_t {
    MissingUnitCell = 1,      // E5004
    AllImagePeriodicity = 2,  // E6103
    SideInputTooShort = 3,    // E5102
    UnknownElements = 4,      // E4003
};

// "periodic analysis requires a unit cell", "this kernel supports
// minimum-image periodicity, not all-image periodicity", "atom-aligned side
// input is shorter than the source topology", and for atoms of unknown
// element (which have no radius) the refusal that names how to read them
// with elements.
std::string_view physical_failure_text(PhysicalFailure failure) noexcept;
// The failure's code with the registry's severity and the text as message.
core::Diagnostic physical_failure_diagnostic(PhysicalFailure failure);

template <class E>
class PhysicalKernelError {
public:
    enum class Kind : std::uint8_t {
        AnalysisFailure = 0,
        MissingUnitCell = 1,
        AllImagePeriodicity = 2,
        SideInputTooShort = 3,
        UnknownElements = 4,
    };

    PhysicalKernelError(PhysicalFailure failure)  // NOLINT: implicit on purpose
        : value_(failure) {}
    static PhysicalKernelError analysis_failure(E error) { return PhysicalKernelError(std::move(error)); }

    Kind kind() const noexcept {
        if (const auto* failure = std::get_if<PhysicalFailure>(&value_)) return static_cast<Kind>(*failure);
        return Kind::AnalysisFailure;
    }
    // The wrapped analysis error; none for the kernel's own failures.
    const E* analysis_error() const noexcept { return std::get_if<E>(&value_); }

    // The analysis error's text unchanged, or the failure's own.
    std::string message() const {
        if (const E* error = analysis_error()) return error->message();
        return std::string(physical_failure_text(std::get<PhysicalFailure>(value_)));
    }
    // The analysis error's own conversion, or the failure's code.
    core::Diagnostic to_diagnostic() const {
        if (const E* error = analysis_error()) return error->to_diagnostic();
        return physical_failure_diagnostic(std::get<PhysicalFailure>(value_));
    }

    friend bool operator==(const PhysicalKernelError&, const PhysicalKernelError&) = default;

private:
    explicit PhysicalKernelError(E error) : value_(std::move(error)) {}
    std::variant<E, PhysicalFailure> value_;
};

// The box of the periodic decision: none under "none"; under "pbc" and
// "minimum-image" the box of the structure's unit cell (MissingUnitCell
// without a cell, for the placeholder cell, or for a cell the box refuses);
// under "pbc" also AllImagePeriodicity unless twice the cutoff times the
// length of every reciprocal row is at most 1 (a NaN cutoff never is).
std::expected<std::optional<spatial::PeriodicBox>, PhysicalFailure> periodic_box_within(
    const core::Structure& structure, core::contract::PeriodicPolicy periodic, float cutoff);

template <class E>
std::expected<std::optional<spatial::PeriodicBox>, PhysicalKernelError<E>> periodic_within(
    const core::Structure& structure, core::contract::PeriodicPolicy periodic, float cutoff) {
    auto box = periodic_box_within(structure, periodic, cutoff);
    if (!box) return std::unexpected(PhysicalKernelError<E>(box.error()));
    return std::move(*box);
}

}  // namespace korvalin::analysis::governed
