#pragma once
// "native-contact-fraction": how many of the analysed frame's atom contacts
// (pairs within the cutoff) a stored target structure keeps (the
// corresponding target atoms within the cutoff plus the tolerance). Every
// frame brings the target into correspondence with the analysed atoms
// afresh: by input-atom index (a prepared copy of the target's analysed
// atoms, charged to the memory budget), by atom names, or by explicit
// (reference atom, target atom) pairs. Never periodic.
//
//   const auto kernel = native_contact_fraction_kernel_with(target, NativeCorrespondence::index(),
//                                                           spatial::SpatialBackend::Auto, 4.5f, 0.0f);
//   auto q = analyse_trajectory(reference, frames, policy, kernel, context);

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/governed/kernel.hpp"
#include "analysis/interaction/native_contacts.hpp"
#include "core/execution/memory.hpp"

namespace korvalin::analysis::governed {

// How target atoms are found for the analysed atoms.
struct NativeCorrespondence {
    enum class Kind : std::uint8_t { Index = 0, Names = 1, Explicit = 2 };
    Kind kind = Kind::Index;
    // Explicit: (input row of the reference, target row); a later pair for the
    // same reference atom wins.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;

    static NativeCorrespondence index() { return {}; }
    static NativeCorrespondence names() { return {Kind::Names, {}}; }
    static NativeCorrespondence explicit_pairs(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
        return {Kind::Explicit, std::move(pairs)};
    }
    // "index", "names" or "explicit".
    std::string_view word() const noexcept;
};

class GovernedNativeError {
public:
    enum class Kind : std::uint8_t {
        CopyBudget = 0,               // E7001
        Native = 1,                   // the contact count's own code
        Materialise = 2,              // the first carried diagnostic's code, else E9001
        SourceIndexRange = 3,         // E1903
        SourceAtomAbsent = 4,         // E5102
        MissingTargetModel = 5,       // E6009
        MultipleModels = 6,           // E6103
        PeriodicUnsupported = 7,      // E6103
        UnknownReferenceAtom = 8,     // E5102
        TargetAtomRange = 9,          // E5102
        UnsupportedPolicyField = 10,  // E6103
    };

    static GovernedNativeError copy_budget(core::MemoryBudgetError error);
    static GovernedNativeError native(NativeError error);
    static GovernedNativeError materialise(std::vector<core::Diagnostic> diagnostics);
    static GovernedNativeError source_index_range(std::uint64_t index);
    static GovernedNativeError source_atom_absent(std::uint64_t index, std::uint32_t target_atoms);
    static GovernedNativeError missing_target_model(std::uint32_t model);
    static GovernedNativeError multiple_models();
    static GovernedNativeError periodic_unsupported();
    static GovernedNativeError unknown_reference_atom(std::uint32_t atom);
    static GovernedNativeError target_atom_range(std::uint32_t atom, std::uint64_t target_atoms);
    static GovernedNativeError unsupported_policy_field(std::string_view field);

    Kind kind() const noexcept { return kind_; }
    const NativeError* native_error() const noexcept { return kind_ == Kind::Native ? &native_ : nullptr; }
    const std::vector<core::Diagnostic>& diagnostics() const noexcept { return diagnostics_; }

    // "native-contact comparison currently requires non-periodic coordinates",
    // "source atom index 7 exceeds the public u32 topology range", ...
    std::string message() const;
    // The variant's code with the registry's severity and message() as the
    // message; nothing else.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const GovernedNativeError&, const GovernedNativeError&) = default;

private:
    explicit GovernedNativeError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
    core::MemoryBudgetError budget_{};
    NativeError native_{};
    std::vector<core::Diagnostic> diagnostics_;
    std::string_view field_;
};

// The target's analysed atoms for the index correspondence: target atom
// atom_origin[k] as atom k, with the positions of the policy's model in its
// first block, that copy charged to the context's budget while the result
// lives. Checks in order: the model decision (MultipleModels,
// MissingTargetModel), every row within 32 bits (SourceIndexRange), every
// row within the target (SourceAtomAbsent), the subset (Materialise, also
// for rows that repeat or do not ascend), the copy (CopyBudget), the commit
// (Materialise).
std::expected<core::Structure, GovernedNativeError> prepare_target(const core::Structure& target,
                                                                   std::span<const std::uint64_t> atom_origin,
                                                                   const core::AnalysisPolicy& policy,
                                                                   const core::ExecutionContext& context);

// The target positions of the policy's model (an uncharged copy) and one
// entry per frame atom naming its target atom, for the names and explicit
// correspondences. Explicit pairs name the last copy of their reference
// atom; a pair fails on its target atom (TargetAtomRange) before its
// reference atom (UnknownReferenceAtom).
struct MatchedTarget {
    std::vector<spatial::Position> positions;
    AtomCorrespondence mapping;
};
std::expected<MatchedTarget, GovernedNativeError> matched(const core::Structure& frame, const core::Structure& target,
                                                          std::span<const std::uint64_t> atom_origin,
                                                          const NativeCorrespondence& correspondence,
                                                          const core::AnalysisPolicy& policy);

struct NativeContactsBody {
    NativeCorrespondence correspondence;
    core::Structure target;  // shared, only read
    float cutoff = 0.0f;
    float tolerance = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    // The input atom count of the reference, when the caller knows it: under
    // the index correspondence a target of another count is refused
    // (AtomCountMismatch) once every analysed atom has found its target atom.
    std::optional<std::uint64_t> reference_atoms;

    std::expected<FrameKernelResult<NativeContacts>, GovernedNativeError> operator()(
        const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy& policy,
        const core::ExecutionContext& context) const;
};
using NativeContactsKernel = MappedClosureStructureKernel<NativeContacts, GovernedNativeError, NativeContactsBody>;

// Reads the periodic decision only to refuse anything but "none". The
// tolerance is used as given: the keeping distance is |cutoff + tolerance|.
NativeContactsKernel native_contact_fraction_kernel_with(const core::Structure& target,
                                                         NativeCorrespondence correspondence,
                                                         spatial::SpatialBackend backend, float cutoff,
                                                         float tolerance);

}  // namespace korvalin::analysis::governed
