#pragma once
// The one error of a governed run, generic over the kernel's failure type E:
// twelve variants with fixed English texts, converted to one coded
// Diagnostic at the front end. Every variant but KernelFailure is a
// RunFailure, the same for every kernel and compiled once.
//
// E needs message() and to_diagnostic() (a core::Diagnostic kernel error is
// shown in its one-line form and converts to itself). Kernels that cannot
// fail use NoKernelFailure.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/streaming/error.hpp"

namespace korvalin::analysis::governed {

enum class GovernedErrorKind : std::uint8_t {
    TrajectoryFailure = 0,
    StructureDiagnostics = 1,
    KernelFailure = 2,
    InputsRejected = 3,
    CoverageOverflow = 4,
    SingleStructureModel = 5,
    NoFrameValue = 6,
    UnsupportedPolicyValue = 7,
    NoRunnableSystem = 8,
    CopiesNotDefined = 9,
    ForbiddenPolicyValue = 10,
    InvalidCoverage = 11,
};

// Every governed-run failure that is not the kernel's own.
struct RunFailure {
    GovernedErrorKind kind = GovernedErrorKind::CoverageOverflow;
    traj::TrajectoryError trajectory;           // TrajectoryFailure
    std::vector<core::Diagnostic> diagnostics;  // StructureDiagnostics, NoRunnableSystem
    // InputsRejected: missing, ambiguous; InvalidCoverage: all four.
    std::uint32_t intended = 0;
    std::uint32_t used = 0;
    std::uint32_t missing = 0;
    std::uint32_t ambiguous = 0;
    std::string analysis;     // CopiesNotDefined, ForbiddenPolicyValue
    std::string_view field;   // UnsupportedPolicyValue, ForbiddenPolicyValue: static text
    std::string_view reason;  // ForbiddenPolicyValue: static text

    static RunFailure trajectory_failure(traj::TrajectoryError error);
    static RunFailure structure_diagnostics(std::vector<core::Diagnostic> diagnostics);
    static RunFailure inputs_rejected(std::uint32_t missing, std::uint32_t ambiguous);
    static RunFailure coverage_overflow();
    static RunFailure single_structure_model();
    static RunFailure no_frame_value();
    static RunFailure unsupported_policy_value(std::string_view field);
    static RunFailure no_runnable_system(std::vector<core::Diagnostic> diagnostics);
    static RunFailure copies_not_defined(std::string_view analysis);
    static RunFailure forbidden_policy_value(std::string_view analysis, std::string_view field,
                                             std::string_view reason);
    static RunFailure invalid_coverage(std::uint32_t intended, std::uint32_t used, std::uint32_t missing,
                                       std::uint32_t ambiguous);

    // The variant's one-line text, such as "invalid coverage: intended 4,
    // used 3, missing 1, ambiguous 1".
    std::string message() const;
    // The first carried diagnostic of StructureDiagnostics or NoRunnableSystem,
    // unchanged; otherwise a new diagnostic of the variant's code (the
    // trajectory error's for TrajectoryFailure) with the registry's severity,
    // message() as its message and nothing else.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

// The failure type of kernels that cannot fail: it has no values.
class NoKernelFailure {
public:
    NoKernelFailure() = delete;
    std::string message() const { return {}; }
    core::Diagnostic to_diagnostic() const { return core::Diagnostic(core::Code::error(9001)); }
    friend bool operator==(const NoKernelFailure&, const NoKernelFailure&) = default;
};

// "analysis kernel failed: " and the kernel error's text.
std::string kernel_failure_message(std::string_view kernel_text);

template <class E>
std::string kernel_error_text(const E& error) {
    if constexpr (std::same_as<E, core::Diagnostic>) {
        return error.to_string();
    } else {
        return error.message();
    }
}

template <class E>
core::Diagnostic kernel_error_diagnostic(const E& error) {
    if constexpr (std::same_as<E, core::Diagnostic>) {
        return error;
    } else {
        return error.to_diagnostic();
    }
}

template <class E>
class GovernedAnalysisError {
public:
    GovernedAnalysisError(RunFailure failure)  // NOLINT: implicit on purpose
        : value_(std::in_place_index<0>, std::move(failure)) {}
    // The frame driver's own failures.
    GovernedAnalysisError(traj::TrajectoryError error)  // NOLINT: implicit on purpose
        : value_(std::in_place_index<0>, RunFailure::trajectory_failure(std::move(error))) {}

    static GovernedAnalysisError kernel_failure(E error) {
        return GovernedAnalysisError(std::in_place_index<1>, std::move(error));
    }

    GovernedErrorKind kind() const noexcept {
        return value_.index() == 1 ? GovernedErrorKind::KernelFailure : std::get<0>(value_).kind;
    }
    // The run failure; none for KernelFailure.
    const RunFailure* run_failure() const noexcept { return std::get_if<0>(&value_); }
    // The kernel's error; none unless KernelFailure.
    const E* kernel_error() const noexcept { return std::get_if<1>(&value_); }

    std::string message() const {
        if (const E* error = kernel_error()) return kernel_failure_message(kernel_error_text(*error));
        return std::get<0>(value_).message();
    }
    core::Diagnostic to_diagnostic() const {
        if (const E* error = kernel_error()) return kernel_error_diagnostic(*error);
        return std::get<0>(value_).to_diagnostic();
    }

private:
    template <std::size_t I, class U>
    GovernedAnalysisError(std::in_place_index_t<I> tag, U&& value) : value_(tag, std::forward<U>(value)) {}

    std::variant<RunFailure, E> value_;
};

}  // namespace korvalin::analysis::governed
