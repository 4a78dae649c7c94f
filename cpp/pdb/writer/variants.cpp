/*
 * Turns a one-model structure into PQR or PDBQT text, with two per-atom annotation columns
 * supplying the tail of the atom lines. write_variant_to passes through a chain of checks (model
 * count, capacity, annotation kinds, presence, column widths) and returns at the first stage that
 * finds a problem. After that it packs the data, options, dialect and both columns into a
 * ModelRecords, which write_atom_records formats between the dialect's opening and closing lines.
 * Output failures are kept by the stream, so it is asked about them at the end. The order matters:
 * the width check skips absent values and relies on the presence check having run.
 */
#include "pdb/writer/variants.hpp"

#include <array>
#include <string>

#include "core/annotation/atom_annotations.hpp"
#include "core/io/text_output.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"
#include "pdb/writer/atom_records.hpp"

namespace korvalin::pdb::writer {
namespace {

// A column of the wrong kind is treated like an absent one: a "charge" column holding symbols
// yields null here, and the caller reports it as missing.
const core::AtomAnnotation* annotation_of(const core::StructureData& data, std::string_view name,
                                          core::AnnotationKind kind) noexcept {
    const core::AtomAnnotation* column = data.annotations.get(name);
    return column != nullptr && column->kind() == kind ? column : nullptr;
}

// Width findings of the dialect tails, for every atom written.
std::vector<core::Diagnostic> check_tail_widths(const core::StructureData& data, WriteDialect dialect,
                                                const core::AtomAnnotation& charge,
                                                const core::AtomAnnotation& second) {
    // Findings are collected over the whole structure instead of stopping at the first, so one
    // atom with a bad charge and a bad radius adds two entries.
    std::vector<core::Diagnostic> findings;
    const std::uint32_t atoms = data.atom_count();
    for (std::uint32_t a = 0; a < atoms; ++a) {
        const core::AtomIndex atom(a);
        const auto q = present_real(charge, atom);
        if (q) {
            // PQR gives the charge eight columns with four decimals, which -99.1234 fills exactly.
            // PDBQT counts the sign among its six columns with three decimals: +0.250 fills them,
            // while +10.500 would need seven.
            const bool fits = dialect == WriteDialect::Pqr
                                  ? fixed_fits(*q, kPqrChargeWidth, kPqrChargeDecimals)
                                  : signed_fixed_fits(*q, kPdbqtChargeWidth, kPdbqtChargeDecimals);
            if (!fits) findings.push_back(too_wide("atom", a, "charge", core::format_float(*q)));
        }
        if (dialect == WriteDialect::Pqr) {
            const auto radius = present_real(second, atom);
            if (radius && !fixed_fits(*radius, kPqrRadiusWidth, kPqrRadiusDecimals))
                findings.push_back(too_wide("atom", a, "radius", core::format_float(*radius)));
        } else if (const auto symbol = present_symbol(second, atom)) {
            // Type names are measured in bytes against two columns, so "OA" fits and a
            // three-letter name is reported. A line break is refused even in a short name, because
            // it would split the atom record.
            const auto text = data.symbols.resolve(*symbol);
            if (text && (text->size() > kAutodockTypeWidth || text->find_first_of("\r\n") != std::string_view::npos))
                findings.push_back(too_wide("atom", a, "autodock_type", *text));
        }
    }
    return findings;
}

}  // namespace

// The name also selects the wording. The exact phrase "a required per-atom value", passed by
// require_present, is followed by "for every atom"; other names are quoted as an annotation.
// Change that phrase in both places together.
core::Diagnostic missing(std::string_view name) {
    std::string message = "PQR and PDBQT records need ";
    message += name == "a required per-atom value" ? std::string(name) + " for every atom"
                                                   : "the per-atom annotation \"" + std::string(name) + "\"";
    message +=
        ", which the structure lacks; compute it first (partial charges, radii or AutoDock types), or write PDB "
        "or mmCIF";
    return core::Diagnostic(core::Code::error(4105))
        .with_message(message)
        .with_context("required annotation", name)
        .with_context("target", kVariantTarget);
}

// The atom is identified by its index value, not by a serial number or atom name.
core::Diagnostic missing_variant_field(std::string_view name, core::AtomIndex atom) {
    return core::Diagnostic(core::Code::error(4105))
        .with_message("atom " + std::to_string(atom.value()) + " has no " + std::string(name) +
                      ", which its PQR or PDBQT record needs; write a selection of the atoms that have it, or write "
                      "PDB or mmCIF")
        .with_context("required field", name)
        .with_context("atom", atom.value());
}

// An empty result has two causes the caller cannot tell apart: the column does not hold reals, or
// it has no value at this row.
std::optional<double> present_real(const core::AtomAnnotation& column, core::AtomIndex atom) noexcept {
    const auto* real = column.get_if<core::RealColumn>();
    return real ? real->value(atom.value()) : std::nullopt;
}

std::optional<core::SymbolId> present_symbol(const core::AtomAnnotation& column, core::AtomIndex atom) noexcept {
    const auto* symbols = column.get_if<core::SymbolColumn>();
    return symbols ? symbols->value(atom.value()) : std::nullopt;
}

// Columns are scanned one after another and the first gap ends the search, so the caller gets a
// single finding that names neither the column nor the atom. A structure without atoms succeeds.
std::expected<void, core::Diagnostic> require_present(const core::Structure& structure,
                                                      std::span<const core::AtomAnnotation* const> columns) {
    const std::uint32_t atoms = structure.data().atom_count();
    for (const core::AtomAnnotation* column : columns) {
        for (std::uint32_t a = 0; a < atoms; ++a) {
            // A value counts only when its validity entry is Present and the row lies within the
            // stored values, so a column shorter than the atom table is refused too.
            if (column->validity().get(a) != core::Presence::Present || a >= column->value_count())
                return std::unexpected(missing("a required per-atom value"));
        }
    }
    return {};
}

std::expected<void, std::vector<core::Diagnostic>> write_variant_to(const core::Structure& structure,
                                                                    const PdbOptions& options, WriteDialect dialect,
                                                                    core::TextOutput& out,
                                                                    const core::ExecutionContext* context) {
    using Findings = std::vector<core::Diagnostic>;
    const core::StructureData& data = structure.data();
    const bool pqr = dialect == WriteDialect::Pqr;

    // 1. One model only.
    const core::CoordinateStore& store = data.coordinates;
    // Only a store that is not shared and holds two or more models is refused; a shared store
    // passes this step.
    if (!store.is_shared() && store.model_count() >= 2) {
        return std::unexpected(
            Findings{core::Diagnostic(core::Code::error(4105))
                         .with_message("PQR and PDBQT hold one model, and the structure has " +
                                       std::to_string(store.model_count()) + "; write one model, or write PDB or mmCIF")
                         .with_context("category", "multiple models")
                         .with_context("models", store.model_count())
                         .with_context("format", "pqr/pdbqt")});
    }
    // 2. Capacity.
    if (auto findings = check_capacity(structure, options, dialect); !findings.empty())
        return std::unexpected(std::move(findings));
    // 3. Annotations of the right kinds.
    const core::AtomAnnotation* charge = annotation_of(data, "charge", core::AnnotationKind::Real);
    // The charge is looked up first, so a structure lacking both annotations is told about the
    // charge alone.
    if (charge == nullptr) return std::unexpected(Findings{missing("charge")});
    const std::string_view second_name = pqr ? "radius" : "autodock_type";
    const core::AtomAnnotation* second =
        annotation_of(data, second_name, pqr ? core::AnnotationKind::Real : core::AnnotationKind::Symbol);
    if (second == nullptr) return std::unexpected(Findings{missing(second_name)});
    // 4. Every atom has both values, and every value fits its columns.
    const std::array<const core::AtomAnnotation*, 2> columns{charge, second};
    // Presence comes before widths, since check_tail_widths passes over absent values without a
    // finding.
    if (auto present = require_present(structure, columns); !present)
        return std::unexpected(Findings{std::move(present.error())});
    if (auto findings = check_tail_widths(data, dialect, *charge, *second); !findings.empty())
        return std::unexpected(std::move(findings));

    // 5.-7. The records.
    if (!pqr) out.write_str("ROOT\n");
    // ModelRecords keeps plain pointers to the data, options and columns, which belong to the
    // caller's structure and arguments and so outlive the write.
    ModelRecords model;
    model.data = &data;
    model.options = &options;
    model.dialect = dialect;
    model.variant = VariantColumns{charge, second};
    // A failure here returns before the closing lines, so a PDBQT output that has failed may hold
    // ROOT without its ENDROOT.
    if (auto written = write_atom_records(out, model, context); !written)
        return std::unexpected(Findings{std::move(written.error())});
    if (!out.error()) out.write_str(pqr ? "END\n" : "ENDROOT\nTORSDOF 0\n");

    // 8. A kept output failure.
    if (const auto& error = out.error()) {
        // The stream's own message travels as the "reason" context of a single finding, wrapped in
        // a vector to match the return type of the check stages.
        return std::unexpected(
            Findings{core::Diagnostic(core::Code::error(7901)).with_context("reason", error->message())});
    }
    return {};
}

}  // namespace korvalin::pdb::writer
