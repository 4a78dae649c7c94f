#include "analysis/interaction/native_contacts.hpp"

#include "analysis/interaction/reference_contacts.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

namespace {

NativeError shape_error(NativeError::Kind kind, std::uint64_t first, std::uint64_t second) {
    NativeError e;
    e.kind = kind;
    e.first = first;
    e.second = second;
    return e;
}

NativeResult<NativeContacts> finish(spatial::SpatialResult<KeptCounts> counts, std::uint64_t matched) {
    if (!counts) {
        NativeError e;
        e.spatial = std::move(counts.error());
        return std::unexpected(std::move(e));
    }
    NativeContacts out;
    out.native = counts->reference;
    out.kept = counts->kept;
    out.matched_atoms = matched;
    out.fraction = out.native == 0 ? 1.0 : static_cast<double>(out.kept) / static_cast<double>(out.native);
    return out;
}

}  // namespace

std::string NativeError::message() const {
    switch (kind) {
        case Kind::Spatial: return spatial.message();
        case Kind::AtomCountMismatch:
            return "reference has " + std::to_string(first) + " atoms but target has " + std::to_string(second);
        case Kind::CorrespondenceLength:
            return "correspondence covers " + std::to_string(first) + " atoms but the reference has " +
                   std::to_string(second);
        case Kind::TargetAtomOutOfRange:
            return "correspondence names target atom " + std::to_string(second) + ", but the target has " +
                   std::to_string(first) + " atoms";
    }
    return {};
}

core::Diagnostic NativeError::to_diagnostic() const {
    const core::Code code = kind == Kind::Spatial ? spatial.to_diagnostic().code : core::Code::error(5102);
    return core::Diagnostic(code).with_message(message());
}

NativeResult<NativeContacts> native_contact_fraction(const core::Structure& reference, const core::Structure& target,
                                                     spatial::SpatialBackend backend,
                                                     const core::ExecutionContext& context, float cutoff,
                                                     float tolerance) {
    const std::uint32_t n = reference.data().atom_count();
    const std::uint32_t m = target.data().atom_count();
    if (n != m) return std::unexpected(shape_error(NativeError::Kind::AtomCountMismatch, n, m));
    const auto all = core::AtomSelection::all(n);
    return finish(count_kept_contacts(reference.positions(), target.positions(), all, std::nullopt, cutoff, tolerance,
                                      backend, context),
                  n);
}

NativeResult<NativeContacts> native_contact_fraction_matched(
    const core::Structure& reference, spatial::Positions target,
    std::span<const std::optional<std::uint32_t>> correspondence, float cutoff, float tolerance,
    spatial::SpatialBackend backend, const core::ExecutionContext& context) {
    const std::uint32_t n = reference.data().atom_count();
    if (correspondence.size() != n) {
        return std::unexpected(shape_error(NativeError::Kind::CorrespondenceLength, correspondence.size(), n));
    }
    std::vector<std::uint32_t> matched;
    for (std::uint32_t row = 0; row < n; ++row) {
        const auto& entry = correspondence[row];
        if (!entry) continue;
        if (*entry >= target.size()) {
            return std::unexpected(shape_error(NativeError::Kind::TargetAtomOutOfRange, target.size(), *entry));
        }
        matched.push_back(row);
    }
    const std::uint64_t count = matched.size();
    const auto selection = core::AtomSelection::from_sorted(std::move(matched));
    return finish(count_kept_contacts(reference.positions(), target, selection, correspondence, cutoff, tolerance,
                                      backend, context),
                  count);
}

}  // namespace korvalin::analysis
