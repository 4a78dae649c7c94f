/*
 * Maps query columns to the atom annotations they read and checks, before such a column is
 * evaluated, that the structure carries the annotation in a readable kind.
 */
#include "query/execution/annotation.hpp"

namespace korvalin::query {

std::optional<std::string_view> annotation_of(Column column) noexcept {
    switch (column) {
        case Column::SegmentId: return "segid";
        case Column::Charge: return "charge";
        case Column::Plddt: return "plddt";
        case Column::Pae: return "pae";
        case Column::Assembly: return "korvalin.instance_id";
        default: return std::nullopt;
    }
}

core::Diagnostic missing_data(std::string_view what) {
    return core::Diagnostic(core::Code::error(4003)).with_context("required", what);
}

std::expected<void, core::Diagnostic> require_available(const core::StructureData& data, Column column) {
    const auto name = annotation_of(column);
    // A column that reads no annotation passes without a lookup.
    if (!name) return {};
    const core::AtomAnnotation* found = data.annotations.get(*name);
    if (found == nullptr) {
        return std::unexpected(missing_data("requested annotation column").with_context("annotation", *name));
    }
    const core::AnnotationKind kind = found->kind();
    // The segment column needs symbols and the other annotation columns need numbers, so an
    // integer "segid" ends in E4002, while an integer "charge" passes as well as a real one.
    const bool usable = column == Column::SegmentId
                            ? kind == core::AnnotationKind::Symbol
                            : kind == core::AnnotationKind::Integer || kind == core::AnnotationKind::Real;
    if (!usable) {
        return std::unexpected(core::Diagnostic(core::Code::error(4002)).with_context("annotation", *name));
    }
    return {};
}

}  // namespace korvalin::query
