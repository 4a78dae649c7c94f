/*
 * Works out what an output format will drop or rewrite and words it as warnings, and turns a
 * failed CIF write into a single error diagnostic. The loss checks only read the structure and
 * give an empty optional when nothing is lost, so a caller appends whatever comes back. For mmCIF
 * and BinaryCIF one function runs the shared checks together with those on labels, secondary
 * structure, connections, extensions and PAE values, in a fixed order. The warnings hold true only
 * while these checks match what the writers really do, so a change in a writer may need one here.
 */
#include "engine/facade/write_findings.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "cif/write/secondary.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/chain_labels.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::engine::facade {

namespace {

// Extensions the family writes: the crystallographic ones through the
// completed options, ModelCIF through its categories, sequence references
// through the canonical writer.
constexpr std::array<std::string_view, 5> kWrittenKeys = {
    "korvalin.xtal.symmetry.v1", "korvalin.xtal.assemblies.v1",     "korvalin.xtal.ncs.v1",
    "korvalin.modelcif.v1",      "korvalin.sequence.references.v1",
};

// The whole key has to match, version suffix included: "korvalin.modelcif.v2" would not be found
// and would be reported as not written.
bool written(std::string_view key) {
    for (std::string_view k : kWrittenKeys) {
        if (k == key) return true;
    }
    return false;
}

// The leading space joins this text to the count put before it, as in "3 secondary-structure
// range(s) begin or end".
constexpr std::string_view kUnplacedRanges =
    " secondary-structure range(s) begin or end at a residue that has no label_seq_id or shares its chain label "
    "and label_seq_id with another residue; a reader could not place them, so they are not written";

}  // namespace

std::string ensemble_loss_message(const core::EnsembleAnnotationLoss& loss) {
    std::string what;
    // Names are joined with commas in the order of the calls below: differing secondary structure
    // and anisotropy give "secondary structure, anisotropic displacement". With no flag set the
    // sentence would have a gap, so the caller tests loss.any() first.
    auto add = [&](bool differs, std::string_view name) {
        if (!differs) return;
        if (!what.empty()) what += ", ";
        what += name;
    };
    add(loss.secondary_structure, "secondary structure");
    add(loss.connections, "connections");
    add(loss.anisotropy, "anisotropic displacement");
    return "models of the ensemble differ from the first model in their " + what +
           "; the file records these once for every model, so the first model's are written and the others' "
           "are not (write the models one by one to keep them)";
}

std::optional<core::Diagnostic> model_cell_loss(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    if (!core::models_differ_in_cell(data)) return std::nullopt;
    const std::size_t count = data.coordinates.model_count();
    const std::optional<core::UnitCell> first = core::model_cell(data, 0);
    std::size_t differing = 0;
    // Model 0 is the reference, so counting starts at 1. Optionals are compared, so a model
    // without a cell differs from a first model that has one. Four models with the cells A, A, B,
    // B are reported as "2 of 4".
    for (std::uint32_t m = 1; m < count; ++m) differing += core::model_cell(data, m) != first ? 1 : 0;
    return core::Diagnostic(core::Code::warning(4101))
        .with_message("the cells of " + std::to_string(differing) + " of " + std::to_string(count) +
                      " models differ from the first model's and are not written: the file records one cell, the "
                      "first model's (write PDB to keep each model's CRYST1)")
        .with_context("models", differing);
}

std::optional<core::Diagnostic> cell_loss(const core::Structure& structure, std::string_view format) {
    const auto& cell = structure->cell;
    // A placeholder counts as no cell at all, so leaving it out is not reported as a loss.
    if (!cell || cell->is_placeholder()) return std::nullopt;
    return core::Diagnostic(core::Code::warning(4101))
        .with_message("the unit cell is not written: " + std::string(format) +
                      " has no record for it (write PDB or "
                      "mmCIF to keep it)");
}

std::optional<core::Diagnostic> file_bond_loss(const core::Structure& structure, std::string_view format) {
    std::uint64_t bonds = 0;
    const core::BondTable& table = structure->bonds;
    // The comparison adds 1 for a bond that came from the file and 0 for one of another
    // provenance, whose absence is not reported.
    for (std::size_t i = 0; i < table.size(); ++i) bonds += table.row(i).provenance == core::BondProvenance::File;
    if (bonds == 0) return std::nullopt;
    return core::Diagnostic(core::Code::warning(4101))
        .with_message("the " + std::to_string(bonds) + " bond(s) the file gave are not written: " +
                      std::string(format) + " has no records for them (write PDB or mmCIF to keep them)")
        .with_context("bonds", bonds);
}

std::optional<core::Diagnostic> segment_loss(const core::Structure& structure, std::string_view format) {
    const auto members = structure->coordinates.ragged_models();
    // Without ragged models the structure itself is viewed as a list of one, so the same loop
    // serves both cases. Ragged models each carry their own annotations and symbols and have to be
    // searched one by one.
    const std::span<const core::Structure> models = members.empty() ? std::span(&structure, 1) : members;
    // The entries are views into the models' symbol tables, not copies, so the list must not
    // outlive the models.
    std::vector<std::string_view> named;  // in order of first appearance
    std::uint64_t atoms = 0;
    for (const core::Structure& model : models) {
        const core::StructureData& data = model.data();
        const core::AtomAnnotation* annotation = data.annotations.get("segid");
        // A "segid" annotation that is not a symbol column is treated like a missing one, and the
        // model is passed over.
        const core::SymbolColumn* column = annotation != nullptr ? annotation->get_if<core::SymbolColumn>() : nullptr;
        if (column == nullptr) continue;
        for (std::uint32_t a = 0; a < column->row_count(); ++a) {
            const auto id = column->value(a);
            const auto text = id ? data.symbols.resolve(*id) : std::nullopt;
            // An atom with an unset, unresolvable or empty identifier has nothing to lose and is
            // not counted.
            if (!text || text->empty()) continue;
            // Atoms are counted in each model but identifiers once overall: two ragged models with
            // 50 atoms each, all in segment A, give 100 atoms and the single name A.
            ++atoms;
            if (std::ranges::find(named, *text) == named.end()) named.push_back(*text);
        }
    }
    if (atoms == 0) return std::nullopt;
    // The message stays short while the context keeps the full count: of 10 distinct identifiers
    // the first eight are named, then ", ..." follows, and "segments" is still 10.
    constexpr std::size_t kNamed = 8;
    std::string list;
    for (std::size_t k = 0; k < named.size() && k < kNamed; ++k) {
        if (k != 0) list += ", ";
        list += named[k];
    }
    if (named.size() > kNamed) list += ", ...";
    return core::Diagnostic(core::Code::warning(4101))
        .with_message("the segment identifiers of " + std::to_string(atoms) + " atoms (" + list +
                      ") have no place in " + std::string(format) +
                      " and are not written (write PDB to keep them, in columns 73-76)")
        .with_context("atoms", atoms)
        .with_context("segments", named.size());
}

core::Findings cif_write_findings(const cif::write::CifWriteToError& error) {
    // A projection error means the structure has no canonical CIF form and becomes E4105, which
    // points at the input; any other error concerns the output and becomes E7901.
    if (error.is_projection()) {
        const std::string reason = error.message();
        core::Diagnostic d = core::Diagnostic(core::Code::error(4105))
                                 .with_message("structure cannot be projected to canonical CIF: " + reason)
                                 .with_context("reason", reason);
        // A refusal with a remedy of its own (a block name) keeps it.
        const core::Diagnostic projected = error.to_diagnostic({});
        if (const auto own = projected.context_value(core::kRemedyLabel)) {
            d.with_context(core::kRemedyLabel, std::string(*own));
        }
        return d;
    }
    return core::Diagnostic(core::Code::error(7901))
        .with_message("canonical CIF output failed")
        .with_context("reason", error.message());
}

std::vector<core::Diagnostic> cif_family_findings(const core::Structure& structure) {
    std::vector<core::Diagnostic> findings;
    const core::LabelRewrites rewrites = core::label_rewrites(structure);
    const std::optional<core::Structure> relabelled = core::with_distinct_labels(structure);
    // Ranges are placed by chain label and label_seq_id, so the range check below has to see the
    // labels as they will be written. The reference points into `relabelled` when labels had to
    // change, which must therefore stay alive; otherwise it is the structure itself.
    const core::Structure& written_structure = relabelled ? *relabelled : structure;
    if (!rewrites.chains.empty()) {
        // The count covers every renamed chain, but only the first is quoted as the example.
        const auto& [old_label, new_label] = rewrites.chains.front();
        std::string message = std::to_string(rewrites.chains.size());
        message += " chain(s) share a normalised label and are renamed to keep chains distinct (for example `";
        message += old_label;
        message += "` becomes `";
        message += new_label;
        message += "`); the depositor identifiers are unchanged";
        findings.push_back(core::Diagnostic(core::Code::warning(4102)).with_message(message));
    }
    if (rewrites.shifted_residues != 0) {
        std::string message = std::to_string(rewrites.shifted_residues);
        message +=
            " residue(s) take a shifted normalised sequence number so insertion codes stay distinct; the depositor "
            "numbers are unchanged";
        findings.push_back(core::Diagnostic(core::Code::warning(4102)).with_message(message));
    }
    if (const std::uint64_t ranges = cif::write::secondary::unwritten_ranges(written_structure); ranges != 0) {
        findings.push_back(core::Diagnostic(core::Code::warning(4101))
                               .with_message(std::to_string(ranges) + std::string(kUnplacedRanges)));
    }
    // Connections are written for every model, once each (the union of the
    // models' own); a model that holds both atoms of another's reads it back too.
    core::EnsembleAnnotationLoss loss = core::ragged_annotation_loss(structure);
    // Cleared before any() is asked, so that differing connections alone raise no warning here;
    // the check that follows reports them by a narrower test.
    loss.connections = false;
    if (loss.any()) {
        findings.push_back(core::Diagnostic(core::Code::warning(4101)).with_message(ensemble_loss_message(loss)));
    }
    // If one model connects two atoms and another holds both atoms without that connection, the
    // second model would gain it on reading back; this is the case counted here.
    if (const core::ConnectionLoss taken = core::union_connection_loss(structure); taken.models != 0) {
        findings.push_back(
            core::Diagnostic(core::Code::warning(4101))
                .with_message(std::to_string(taken.connections) + " connection(s) of some models would read back in " +
                              std::to_string(taken.models) +
                              " other model(s) that hold both of their atoms: the file records the connections of "
                              "every model once for them all (write the models one by one to keep them apart)")
                .with_context("models", taken.models)
                .with_context("connections", taken.connections));
    }
    if (auto cells = model_cell_loss(structure)) findings.push_back(std::move(*cells));
    // These findings serve both formats and are not told which one is being written, so the
    // message names the two.
    if (auto segments = segment_loss(structure, "mmCIF or BinaryCIF")) findings.push_back(std::move(*segments));
    std::string keys;
    for (const auto& entry : structure.extension_store()) {
        // An extension counts as lost unless its key is listed in kWrittenKeys. When a writer
        // learns to carry a new one, its key has to be added there, or this warning will wrongly
        // name it.
        if (written(entry.first)) continue;
        if (!keys.empty()) keys += ", ";
        keys += '`';
        keys += entry.first;
        keys += '`';
    }
    if (!keys.empty()) {
        findings.push_back(
            core::Diagnostic(core::Code::warning(4101))
                .with_message("extension(s) " + keys + " have no mmCIF counterpart and are not written"));
    }
    // The written PAE values are the stored ones; say so when storing rounded
    // them (an error that is not a number counts as rounding too).
    if (const auto model = modelcif::model_cif(structure); model && model->pae) {
        const double error = model->pae->matrix.max_quantisation_error();
        if (!(error == 0.0)) {
            findings.push_back(core::Diagnostic(core::Code::warning(4101))
                                   .with_message("the PAE matrix is stored quantised; written values differ from the "
                                                 "source by up to " +
                                                 core::format_float(error)));
        }
    }
    return findings;
}

}  // namespace korvalin::engine::facade
