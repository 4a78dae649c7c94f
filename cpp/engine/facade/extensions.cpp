/*
 * Turns the categories an mmCIF reader left in the document, and the result of a ModelCIF
 * lowering, into values stored on the structure. The ModelCIF path edits the structure directly,
 * while the path for the other categories queues what it finds in a PendingValues and applies the
 * queue in one edit at its end. Both take the structure and findings by value and hand them back
 * together, so a caller has to go on with the returned pair. A lowering that fails turns into
 * findings, and control still reaches the return.
 */
#include "engine/facade/extensions.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "chem/provider/embedded.hpp"
#include "cif/lower/entry.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/absent_atoms.hpp"
#include "modelcif/lower/plddt.hpp"
#include "xtal/lower/assemblies.hpp"
#include "xtal/lower/ncs.hpp"
#include "xtal/lower/symmetry.hpp"

namespace korvalin::engine::facade {

namespace {

// The array extent is written out and has to grow with the list: too many names fail to compile,
// while too few leave empty entries that would match an empty name.
constexpr std::array<std::string_view, 16> kKept{"chem_comp",
                                                 "chem_comp_atom",
                                                 "chem_comp_bond",
                                                 "pdbx_struct_assembly",
                                                 "pdbx_struct_assembly_gen",
                                                 "pdbx_struct_oper_list",
                                                 "pdbx_unobs_or_zero_occ_atoms",
                                                 "struct_ncs_oper",
                                                 "struct_ncs_ens",
                                                 "struct_ncs_dom",
                                                 "struct_ncs_dom_lim",
                                                 "struct_ncs_ens_gen",
                                                 "symmetry",
                                                 "symmetry_equiv",
                                                 "space_group",
                                                 "space_group_symop"};

// One finding stands for all malformed definitions: three problems give problems = 3 and the text
// of the first. Calling front() on an empty vector is undefined, hence the test.
core::Diagnostic rejected_components(const std::vector<core::Diagnostic>& problems) {
    return core::Diagnostic(core::Code::warning(3206))
        .with_category("chem_comp_atom")
        .with_context("problems", problems.size())
        .with_context("first", problems.empty() ? std::string() : problems.front().to_string());
}

void append_metadata(std::vector<core::Diagnostic>& findings, std::vector<core::Diagnostic> more) {
    for (core::Diagnostic& finding : more) findings.push_back(metadata_finding(std::move(finding)));
}

}  // namespace

// Caps the severity rather than setting it: one above Strict comes down to Strict, any other
// passes unchanged.
core::Diagnostic metadata_finding(core::Diagnostic finding) {
    if (finding.severity > core::Severity::Strict) return std::move(finding).with_severity(core::Severity::Strict);
    return finding;
}

bool keep_non_model_extension_category(std::string_view name) noexcept {
    return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

core::Diagnostic model_error(const modelcif::ModelCifError& error) {
    return core::Diagnostic(core::Code::error(1901)).with_message(error.message()).with_category("ma_*");
}

AttachedModel attach_model(core::Structure structure, core::Diagnostics findings,
                           modelcif::ModelResult<modelcif::LoweredModelCif> model) {
    if (!model) {
        findings.push(model_error(model.error()));
        return AttachedModel{std::move(structure), std::move(findings)};
    }
    // Absorbed before the test for categories, so that the findings survive even when the value
    // itself is dropped.
    findings.absorb(std::move(model->findings));
    if (model->model.categories.empty()) return AttachedModel{std::move(structure), std::move(findings)};
    // Has to run while the structure and model->model are still whole, since both are moved from
    // below. There are three outcomes: an error, success without an annotation, and success with
    // one; only the last stores a column.
    auto plddt = modelcif::plddt_annotation(model->model, structure);
    if (plddt && *plddt) {
        // Reported only when an annotation was made. On the [0,1] scale 0.87 becomes 87; the count
        // is of residue rows, not atoms.
        if (const std::uint64_t scaled = modelcif::unit_interval_plddt_rows(model->model); scaled > 0) {
            findings.push(core::Diagnostic(core::Code::warning(2004))
                              .with_message("pLDDT values of a metric stated in [0,1] were multiplied by 100 for the "
                                            "\"plddt\" annotation and its confidence bands (" +
                                            std::to_string(scaled) + " residue rows)")
                              .with_category("ma_qa_metric_local"));
        }
    }
    if (!plddt) {
        findings.push(core::Diagnostic(core::Code::error(1901))
                          .with_message(plddt.error().message())
                          .with_category("ma_qa_metric_local")
                          .with_severity(core::Severity::Loose));
    }
    // The read's own structure takes the annotation and the value in place.
    core::Structure attached = std::move(structure).edited([&](core::StructureData& data) {
        if (plddt && *plddt) data.annotations.insert(modelcif::kPlddtAnnotation, std::move(**plddt));
        data.extensions.insert(std::string(modelcif::ModelCif::kExtensionKey),
                               std::make_shared<const modelcif::ModelCif>(std::move(model->model)));
    });
    return AttachedModel{std::move(attached), std::move(findings)};
}

Attached attach_non_model(cif::Document& document, core::Structure structure, std::vector<core::Diagnostic> findings) {
    PendingValues values;
    auto components = chem::EmbeddedProvider::take_from(document, "embedded");
    if (!components) {
        findings.push_back(rejected_components(components.error()));
    } else if (!(*components)->sources().empty()) {
        values.add(std::move(*components));
    }

    // This step and the NCS and symmetry steps share one shape: a failure gives findings, an empty
    // result is skipped silently, anything else is queued.
    if (auto assemblies = xtal::lower_assemblies(document); !assemblies) {
        append_metadata(findings, std::move(assemblies.error().diagnostics));
    } else if (!assemblies->assemblies.empty()) {
        values.add(std::move(*assemblies));
    }

    if (auto ncs = xtal::lower_ncs(document); !ncs) {
        append_metadata(findings, std::move(ncs.error().diagnostics));
    } else if (!ncs->empty()) {
        values.add(std::move(*ncs));
    }

    if (!document.blocks.empty()) {
        // Only the first block is asked. This finding keeps its own severity, as it does not pass
        // through metadata_finding.
        if (auto unread = cif::lower::unread_cell(document.blocks.front())) findings.push_back(std::move(*unread));
    }
    // Filled beside the result of the lowering, so the notes are appended after success and
    // failure alike.
    std::vector<core::Diagnostic> symmetry_notes;
    if (auto symmetry = xtal::lower_symmetry(document, symmetry_notes); !symmetry) {
        append_metadata(findings, std::move(symmetry.error().diagnostics));
    } else if (!symmetry->is_empty()) {
        // Copied out before the set is moved into the queue on the next line.
        if (symmetry->hermann_mauguin) values.space_group(*symmetry->hermann_mauguin);
        values.add(std::move(*symmetry));
    }
    append_metadata(findings, std::move(symmetry_notes));
    if (auto absent = unobserved_absent_atoms(document)) values.add(std::move(*absent));
    return Attached{std::move(values).apply(std::move(structure)), std::move(findings)};
}

core::Structure PendingValues::apply(core::Structure structure) && {
    if (values_.empty() && !space_group_) return structure;
    // A symbol already in the metadata wins; this is decided separately for the outer record and
    // for each ragged model.
    const auto name_group = [&](core::StructureData& data) {
        if (space_group_ && !data.metadata.space_group) data.metadata.space_group = space_group_;
    };
    // Every model of a ragged ensemble is a structure of its own and carries
    // the entry's values too (they are shared, not copied).
    const auto insert = [&](core::StructureData& data) {
        if (data.coordinates.is_ragged()) {
            std::vector<core::Structure> members;
            for (const core::Structure& model : data.coordinates.ragged_models()) {
                members.push_back(core::Structure(model).edited([&](core::StructureData& member) {
                    // Copies the keys and shared pointers, because the outer record still needs
                    // them; the loop that moves them out has to stay after this one.
                    for (const auto& [key, value] : values_) member.extensions.insert(key, value);
                    name_group(member);
                }));
            }
            // Assigned only once the walk over the old models has ended, since it replaces the
            // store being walked.
            data.coordinates = core::CoordinateStore::ragged(std::move(members));
        }
        for (auto& [key, value] : values_) data.extensions.insert(std::move(key), std::move(value));
        name_group(data);
    };
    // The read's own structure takes the values in place.
    return std::move(structure).edited(insert);
}

}  // namespace korvalin::engine::facade
