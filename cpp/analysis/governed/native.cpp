/*
 * Measures how much of a frame's contacts a stored target keeps, in one of two ways chosen by the
 * correspondence. By index, the target is cut down to the analysed atoms and its first coordinate
 * block overwritten, so that frame and target pair up atom by atom. By names or explicit pairs,
 * the target stays whole and a mapping says which of its atoms stands for each frame atom. Both
 * paths take their positions from the model the policy names, and each failed step leaves through
 * a GovernedNativeError that is later turned into a message and a diagnostic code.
 */
#include "analysis/governed/native.hpp"

#include <limits>
#include <unordered_map>

#include "analysis/interaction/atom_correspondence.hpp"
#include "core/structure/coordinate_editor.hpp"
#include "core/structure/editor.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

using Kind = GovernedNativeError::Kind;

// The target positions of the model the policy names.
std::expected<std::span<const core::Vec3f>, GovernedNativeError> model_positions(const core::Structure& target,
                                                                                 const core::AnalysisPolicy& policy) {
    using core::contract::ModelChoice;
    // First leaves this at 0, so it means the same as Index with model 0.
    std::uint32_t model = 0;
    switch (policy.model.kind) {
        case ModelChoice::Kind::First: break;
        case ModelChoice::Kind::Index: model = policy.model.index; break;
        case ModelChoice::Kind::All:
        case ModelChoice::Kind::Ensemble: return std::unexpected(GovernedNativeError::multiple_models());
    }
    // An index the target does not hold is reported as MissingTargetModel with the number asked
    // for; it does not fall back to another model.
    auto positions = target.model_positions(model);
    if (!positions) return std::unexpected(GovernedNativeError::missing_target_model(model));
    return *positions;
}

// True only when the rows are exactly 0, 1, 2 and so on over the whole target. With 3 atoms, {0,
// 1, 2} passes, while {0, 1} fails on its length and {0, 2, 1} on its order. No rows against 0
// atoms passes.
bool is_identity(std::span<const std::uint64_t> rows, std::uint32_t atoms) noexcept {
    if (rows.size() != atoms) return false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] != k) return false;
    }
    return true;
}

}  // namespace

// The word is also written into the kernel descriptor as its "correspondence" parameter, so
// changing one changes what a run records.
std::string_view NativeCorrespondence::word() const noexcept {
    switch (kind) {
        case Kind::Index: return "index";
        case Kind::Names: return "names";
        case Kind::Explicit: return "explicit";
    }
    return {};
}

// Each factory fills only the members that message() or to_diagnostic() reads for its kind and
// leaves the rest at their defaults. The defaulted equality compares all members, so a stray value
// left in an unused one would make two equal failures differ.
GovernedNativeError GovernedNativeError::copy_budget(core::MemoryBudgetError error) {
    GovernedNativeError e(Kind::CopyBudget);
    e.budget_ = error;
    return e;
}
GovernedNativeError GovernedNativeError::native(NativeError error) {
    GovernedNativeError e(Kind::Native);
    e.native_ = std::move(error);
    return e;
}
GovernedNativeError GovernedNativeError::materialise(std::vector<core::Diagnostic> diagnostics) {
    GovernedNativeError e(Kind::Materialise);
    e.diagnostics_ = std::move(diagnostics);
    return e;
}
// first_ is 64 bits wide because the index reported here is by definition too large for 32.
GovernedNativeError GovernedNativeError::source_index_range(std::uint64_t index) {
    GovernedNativeError e(Kind::SourceIndexRange);
    e.first_ = index;
    return e;
}
// first_ and second_ mean something different for each kind: here the source row and the target's
// atom count, in target_atom_range the target atom and the number of positions it was checked
// against.
GovernedNativeError GovernedNativeError::source_atom_absent(std::uint64_t index, std::uint32_t target_atoms) {
    GovernedNativeError e(Kind::SourceAtomAbsent);
    e.first_ = index;
    e.second_ = target_atoms;
    return e;
}
GovernedNativeError GovernedNativeError::missing_target_model(std::uint32_t model) {
    GovernedNativeError e(Kind::MissingTargetModel);
    e.first_ = model;
    return e;
}
GovernedNativeError GovernedNativeError::multiple_models() { return GovernedNativeError(Kind::MultipleModels); }
GovernedNativeError GovernedNativeError::periodic_unsupported() {
    return GovernedNativeError(Kind::PeriodicUnsupported);
}
GovernedNativeError GovernedNativeError::unknown_reference_atom(std::uint32_t atom) {
    GovernedNativeError e(Kind::UnknownReferenceAtom);
    e.first_ = atom;
    return e;
}
GovernedNativeError GovernedNativeError::target_atom_range(std::uint32_t atom, std::uint64_t target_atoms) {
    GovernedNativeError e(Kind::TargetAtomRange);
    e.first_ = atom;
    e.second_ = target_atoms;
    return e;
}
// field_ is a view and the text is not copied, so the characters behind `field` must outlive the
// error and every copy of it; a string literal does.
GovernedNativeError GovernedNativeError::unsupported_policy_field(std::string_view field) {
    GovernedNativeError e(Kind::UnsupportedPolicyField);
    e.field_ = field;
    return e;
}

// Built on demand from the kind and the stored numbers. Materialise gives one fixed sentence
// whatever diagnostics it carries; those are reached through diagnostics().
std::string GovernedNativeError::message() const {
    switch (kind_) {
        case Kind::CopyBudget:
            return "target coordinate copy exceeds the execution memory budget: " + budget_.message();
        case Kind::Native: return native_.message();
        case Kind::Materialise: return "target atom correspondence could not be materialised";
        case Kind::SourceIndexRange:
            return "source atom index " + std::to_string(first_) + " exceeds the public u32 topology range";
        case Kind::SourceAtomAbsent:
            return "source atom index " + std::to_string(first_) + " is absent from target with " +
                   std::to_string(second_) +
                   " atoms; structures that number atoms differently need a correspondence by name or an explicit one";
        case Kind::MissingTargetModel: return "target does not contain requested model " + std::to_string(first_);
        case Kind::MultipleModels: return "native-contact comparison requires one target model";
        case Kind::PeriodicUnsupported: return "native-contact comparison currently requires non-periodic coordinates";
        case Kind::UnknownReferenceAtom:
            return "correspondence names reference atom " + std::to_string(first_) + ", which is not in the reference";
        case Kind::TargetAtomRange:
            return "correspondence names target atom " + std::to_string(first_) + ", but the target has " +
                   std::to_string(second_) + " atoms";
        case Kind::UnsupportedPolicyField: return "unsupported analysis policy field: " + std::string(field_);
    }
    return {};
}

// A native error produces its own diagnostic whole, so the Native case in the switch below is
// there only to name every kind. The starting code 6103 stands for the kinds that merely break.
core::Diagnostic GovernedNativeError::to_diagnostic() const {
    if (kind_ == Kind::Native) return native_.to_diagnostic();
    core::Code code = core::Code::error(6103);
    switch (kind_) {
        case Kind::CopyBudget: code = core::Code::error(7001); break;
        case Kind::Native: break;
        case Kind::Materialise:
            // Only the first diagnostic's code is taken over, not its text. prepare_target raises
            // this kind with an empty list for its own refusals, such as repeated rows, and those
            // come out as 9001.
            code = diagnostics_.empty() ? core::Code::error(9001) : diagnostics_.front().code;
            break;
        case Kind::SourceIndexRange: code = core::Code::error(1903); break;
        case Kind::SourceAtomAbsent:
        case Kind::UnknownReferenceAtom:
        case Kind::TargetAtomRange: code = core::Code::error(5102); break;
        case Kind::MissingTargetModel: code = core::Code::error(6009); break;
        case Kind::MultipleModels:
        case Kind::PeriodicUnsupported:
        case Kind::UnsupportedPolicyField: break;
    }
    return core::Diagnostic(code).with_message(message());
}

std::expected<core::Structure, GovernedNativeError> prepare_target(const core::Structure& target,
                                                                   std::span<const std::uint64_t> atom_origin,
                                                                   const core::AnalysisPolicy& policy,
                                                                   const core::ExecutionContext& context) {
    auto positions = model_positions(target, policy);
    if (!positions) return std::unexpected(std::move(positions.error()));
    // A pass of its own over all rows, so that a row past 32 bits is reported ahead of an absent
    // one wherever it stands: rows {9, 4294967296} on a 5-atom target give SourceIndexRange for
    // 4294967296, not SourceAtomAbsent for 9.
    for (const std::uint64_t row : atom_origin) {
        if (row > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(GovernedNativeError::source_index_range(row));
        }
    }
    const std::uint32_t target_atoms = target->atom_count();
    // Entry k is the chosen model's position of target row atom_origin[k]. It is collected now
    // because the subset made below has its own numbering.
    std::vector<core::Vec3f> gathered;
    gathered.reserve(atom_origin.size());
    for (const std::uint64_t row : atom_origin) {
        if (row >= positions->size())
            return std::unexpected(GovernedNativeError::source_atom_absent(row, target_atoms));
        gathered.push_back((*positions)[row]);
    }
    // Copies of one input atom (an assembly) repeat rows: a subset of the
    // target cannot hold them, so that correspondence is refused.
    std::vector<std::uint32_t> rows;
    rows.reserve(atom_origin.size());
    for (const std::uint64_t row : atom_origin) {
        // Strictly ascending rows only: {0, 2, 5} goes on, {0, 2, 2} and {0, 3, 1} stop here. The
        // order also makes atom k of the subset the same atom as gathered[k], and it is what
        // from_sorted relies on.
        if (!rows.empty() && row <= rows.back()) return std::unexpected(GovernedNativeError::materialise({}));
        rows.push_back(static_cast<std::uint32_t>(row));
    }

    // The whole target needs no subset.
    core::Structure subset = target;
    // Skipping the subset does not skip the edit below: even a whole target must get the chosen
    // model's positions into its first block.
    if (!is_identity(atom_origin, target_atoms)) {
        auto kept = core::materialize(target, core::AtomSelection::from_sorted(std::move(rows)));
        if (!kept) return std::unexpected(GovernedNativeError::materialise(std::move(kept.error().diagnostics)));
        subset = std::move(*kept);
    }
    // This is the step that can exceed the memory budget, and its failure is the only one here
    // reported as CopyBudget.
    auto editor = subset.edit_coordinates(context);
    if (!editor) return std::unexpected(GovernedNativeError::copy_budget(editor.error()));
    // positions(0) below needs a first block to exist, and ragged coordinates are refused along
    // with empty ones.
    if (editor->coordinates().blocks().empty() || editor->coordinates().is_ragged()) {
        return std::unexpected(GovernedNativeError::materialise({}));
    }
    const std::span<core::Vec3f> block = editor->positions(0);
    // Guards the copy that follows, which writes gathered.size() positions into the block without
    // checking its end.
    if (block.size() != gathered.size()) return std::unexpected(GovernedNativeError::materialise({}));
    // With model 2 chosen, block 0 now holds model 2's positions, so a reader of the first block
    // sees the policy's model.
    std::copy(gathered.begin(), gathered.end(), block.begin());
    auto committed = std::move(*editor).commit();
    if (!committed) return std::unexpected(GovernedNativeError::materialise(std::move(committed.error().diagnostics)));
    return std::move(*committed);
}

std::expected<MatchedTarget, GovernedNativeError> matched(const core::Structure& frame, const core::Structure& target,
                                                          std::span<const std::uint64_t> atom_origin,
                                                          const NativeCorrespondence& correspondence,
                                                          const core::AnalysisPolicy& policy) {
    auto positions = model_positions(target, policy);
    if (!positions) return std::unexpected(std::move(positions.error()));
    // The bound for explicit target atoms is the position count of the chosen model.
    const std::uint64_t n = positions->size();
    MatchedTarget out;
    switch (correspondence.kind) {
        // The mapping stays empty here; the kernel body sends the index correspondence to
        // prepare_target instead of this function.
        case NativeCorrespondence::Kind::Index: break;
        case NativeCorrespondence::Kind::Names: out.mapping = match_atoms_by_name(frame, target); break;
        case NativeCorrespondence::Kind::Explicit: {
            // Each input row at its last analysed position.
            std::unordered_map<std::uint64_t, std::size_t> position_of;
            position_of.reserve(atom_origin.size());
            // Later copies overwrite earlier ones. With atom_origin {4, 7, 4}, row 4 ends at
            // position 2 and row 7 at position 1, so the pair (4, 9) sets mapping[2] to 9 and
            // leaves mapping[0] empty.
            for (std::size_t k = 0; k < atom_origin.size(); ++k) position_of[atom_origin[k]] = k;
            // Atoms that no pair names keep nullopt, meaning no target atom; they are not an
            // error.
            out.mapping.assign(atom_origin.size(), std::nullopt);
            for (const auto& [reference, target_atom] : correspondence.pairs) {
                if (target_atom >= n) return std::unexpected(GovernedNativeError::target_atom_range(target_atom, n));
                const auto at = position_of.find(reference);
                if (at == position_of.end())
                    return std::unexpected(GovernedNativeError::unknown_reference_atom(reference));
                // Pairs are applied in list order, so (4, 9) followed by (4, 3) leaves 3.
                out.mapping[at->second] = target_atom;
            }
            break;
        }
    }
    // All target positions are copied in target order, because the mapping holds target rows and
    // not analysed positions.
    out.positions.assign(positions->begin(), positions->end());
    return out;
}

std::expected<FrameKernelResult<NativeContacts>, GovernedNativeError> NativeContactsBody::operator()(
    const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy& policy,
    const core::ExecutionContext& context) const {
    // Tested before any target work, so a periodic policy gives this error even when the model or
    // the rows are wrong too.
    if (policy.periodic != core::contract::PeriodicPolicy::None) {
        return std::unexpected(GovernedNativeError::periodic_unsupported());
    }
    NativeResult<NativeContacts> contacts;
    if (correspondence.kind == NativeCorrespondence::Kind::Index) {
        auto prepared = prepare_target(target, atom_origin, policy, context);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        const std::uint64_t target_atoms = target.data().atom_count();
        // Catches what prepare_target lets through: with a 100-atom reference and a 120-atom
        // target, rows 0 to 99 are all found, yet the counts differ. Without reference_atoms the
        // check is skipped.
        if (reference_atoms && *reference_atoms != target_atoms) {
            NativeError mismatch;
            mismatch.kind = NativeError::Kind::AtomCountMismatch;
            mismatch.first = *reference_atoms;
            mismatch.second = target_atoms;
            return std::unexpected(GovernedNativeError::native(mismatch));
        }
        contacts = native_contact_fraction(frame, *prepared, backend, context, cutoff, tolerance);
    } else {
        auto pairing = matched(frame, target, atom_origin, correspondence, policy);
        if (!pairing) return std::unexpected(std::move(pairing.error()));
        // The cutoff and tolerance come before the backend and context here, the reverse of the
        // index call above.
        contacts = native_contact_fraction_matched(frame, pairing->positions, pairing->mapping, cutoff, tolerance,
                                                   backend, context);
    }
    if (!contacts) return std::unexpected(GovernedNativeError::native(std::move(contacts.error())));
    return plain_result(std::move(*contacts), frame);
}

NativeContactsKernel native_contact_fraction_kernel_with(const core::Structure& target,
                                                         NativeCorrespondence correspondence,
                                                         spatial::SpatialBackend backend, float cutoff,
                                                         float tolerance) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "native-contact-fraction", "1", "the fraction of the reference structure's contacts that the frame keeps");
    descriptor.reads.push_back(PolicyField::Periodic);
    // Counted before `correspondence` is moved into the body below, which would leave its pairs
    // unusable. Names and index record 0.
    const auto pairs = static_cast<std::uint64_t>(
        correspondence.kind == NativeCorrespondence::Kind::Explicit ? correspondence.pairs.size() : 0);
    descriptor = std::move(descriptor)
                     .with_parameter("cutoff", float_parameter(cutoff))
                     .with_parameter("tolerance", float_parameter(tolerance))
                     .with_parameter("correspondence", ParameterValue::text(std::string(correspondence.word())))
                     .with_parameter("correspondence_pairs", count_parameter(pairs))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    // The final nullopt leaves reference_atoms unset, so a kernel from this factory does not
    // compare atom counts unless its caller fills that member in.
    return {std::move(descriptor),
            NativeContactsBody{std::move(correspondence), target, cutoff, tolerance, backend, std::nullopt}};
}

}  // namespace korvalin::analysis::governed
