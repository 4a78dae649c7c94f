/*
 * Turns a structure into PDB text in two phases: a check phase that collects findings in one list,
 * and a write phase that starts only when that list is empty. write sizes a string and wraps it,
 * render_selected runs both phases, and write_models calls write_model for each model, or once
 * when there is no ensemble. The check loop and the write loop walk the models by the same
 * conditions, so a condition changed in one has to change in the other. A serial map filled during
 * the first model carries atom serials on to CONECT, so those records must follow the models.
 */
#include "pdb/writer/pdb.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/io/text_output.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "pdb/writer/atom_records.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"
#include "pdb/writer/metadata.hpp"
#include "pdb/writer/secondary.hpp"

namespace korvalin::pdb::writer {
namespace {

// MODEL serials take columns 11-14.
constexpr std::size_t kModelSerialMax = 9999;

// The models an ensemble writes: shared-topology frames or ragged models, two
// or more of them; none for a single model.
std::size_t ensemble_models(const core::StructureData& data) noexcept {
    const core::CoordinateStore& store = data.coordinates;
    if (store.is_shared()) return 0;
    const std::size_t count = store.model_count();
    // A lone model counts as 0, which sends callers down the path without MODEL and ENDMDL lines.
    // The result is therefore 0 or at least 2, never 1.
    return count >= 2 ? count : 0;
}

// Calls visit(atom) for every atom the model writer reaches, in order.
template <typename Visit>
void for_each_written_atom(const core::StructureData& data, Visit&& visit) {
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        // A chain or residue whose child range cannot be had is treated as empty, so its atoms are
        // passed over without a finding.
        const core::ChildRange range = chains.residues(core::ChainIndex(c)).value_or(core::ChildRange{});
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ChildRange atoms = residues.atoms(core::ResidueIndex(r)).value_or(core::ChildRange{});
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) visit(core::AtomIndex(a));
        }
    }
}

// A frame's own occupancies and B-factors fit their columns.
void check_model_values(const core::StructureData& data, std::uint32_t m, std::vector<core::Diagnostic>& findings) {
    // Null means the frame has nothing of its own to test; write_model sets no replacement values
    // in that case either.
    const core::ModelAtomValues* own = data.coordinates.model_values(m);
    if (own == nullptr) return;
    for (const auto& [values, field] :
         {std::pair{own->occupancy.span(), "occupancy"}, std::pair{own->b_factor.span(), "B factor"}}) {
        for (std::size_t a = 0; a < values.size(); ++a) {
            // NaN passes without a finding. The columns are six wide with two decimals: 999.99
            // takes six characters and fits, 1000.00 takes seven and is reported.
            if (std::isnan(values[a]) || fixed_fits(values[a], 6, 2)) continue;
            // The atom is named by its zero-based index, the model by the one-based number its
            // MODEL line shows.
            findings.push_back(too_wide("atom", a, field, core::format_float(values[a])).with_context("model", m + 1));
        }
    }
}

// Every model of an ensemble is checked before the first byte: a ragged
// model's own capacity, a frame's coordinates.
void check_models(const core::Structure& structure, const PdbOptions& options,
                  std::vector<core::Diagnostic>& findings) {
    const core::StructureData& data = structure.data();
    const std::size_t count = ensemble_models(data);
    if (count == 0) return;
    // There is no return here: 10000 models add this finding and the loop still runs, so the
    // refusal also lists what is wrong inside the models.
    if (count > kModelSerialMax) {
        findings.push_back(too_wide("models", count, "MODEL serial", std::to_string(count)));
    }
    const bool model_cells = core::models_differ_in_cell(data);
    for (std::uint32_t m = 0; m < count; ++m) {
        const auto snapshot = structure.model_snapshot(m);
        // write_models skips a model without a snapshot in the same way, so a model passed over
        // here is not written either.
        if (!snapshot) continue;
        // A cell is tested per model only when the models differ in it, because only then does
        // write_models write cell records for each model.
        if (const auto cell = model_cells ? core::model_cell(data, m) : std::nullopt) {
            for (auto& finding : cell_precheck(*cell, data, options))
                findings.push_back(std::move(finding).with_context("model", m + 1));
        }
        // A ragged model has atoms of its own, so its snapshot goes through the whole capacity
        // check. The other models use the topology in `data`, and only what varies from frame to
        // frame is tested below.
        if (data.coordinates.is_ragged()) {
            auto model_findings = check_capacity(snapshot->first, options, WriteDialect::Pdb);
            for (auto& finding : model_findings) findings.push_back(std::move(finding).with_context("model", m + 1));
            continue;
        }
        // A frame without positions becomes an empty span, so the size test below reports its
        // atoms as lacking coordinates instead of reading past the end.
        const auto positions = structure.model_positions(m).value_or(std::span<const core::Vec3f>{});
        check_model_values(data, m, findings);
        for_each_written_atom(data, [&](core::AtomIndex atom) {
            if (!core::AtomRef(data, atom).position()) return;  // refused by the capacity check
            if (atom.value() >= positions.size()) {
                findings.push_back(missing_field("coordinates", atom, options).with_context("model", m + 1));
                return;
            }
            const core::Vec3f& p = positions[atom.value()];
            // An atom gives one finding however many of its three coordinates are too wide; the
            // finding carries the whole position.
            if (coordinate_fits(p[0]) && coordinate_fits(p[1]) && coordinate_fits(p[2])) return;
            findings.push_back(core::Diagnostic(core::Code::error(4104))
                                   .with_context("model", m + 1)
                                   .with_context("atom", atom.value())
                                   .with_context("position", position_text(p)));
        });
    }
}

// Failure is reported through `result`, which is not touched on success, so the caller has to pass
// it in holding a value.
void write_models(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options,
                  SerialMap* serials, const core::ExecutionContext* context,
                  std::expected<void, std::vector<core::Diagnostic>>& result) {
    const core::StructureData& data = structure.data();
    const std::size_t count = ensemble_models(data);
    if (count == 0) {
        if (auto written = write_model(out, structure, std::nullopt, nullptr, options, serials, context); !written)
            result = std::unexpected(std::vector<core::Diagnostic>{std::move(written.error())});
        return;
    }
    std::string line;
    // Each model's own cell before its MODEL record, as simulation tools write them.
    const bool model_cells = core::models_differ_in_cell(data);
    for (std::uint32_t m = 0; m < count; ++m) {
        const auto snapshot = structure.model_snapshot(m);
        if (!snapshot) continue;
        if (model_cells) {
            if (const auto cell = core::model_cell(data, m)) write_cell_records(out, *cell, data, options, false);
        }
        std::optional<std::span<const core::Vec3f>> coordinates;
        const core::ModelAtomValues* values = nullptr;
        // For a ragged model both stay unset, and write_model then uses the positions and values
        // of the snapshot's own atoms. For a frame they replace those of the shared atoms.
        if (!data.coordinates.is_ragged()) {
            coordinates = structure.model_positions(m);
            values = data.coordinates.model_values(m);
        }
        line = "MODEL     ";
        // The number comes from `m`, not from a count of models written, so it agrees with the
        // "model" context of the findings.
        append_right(line, std::to_string(m + 1), 4);
        line.push_back('\n');
        out.write_str(line);
        // Later models get a null map, so the map holds the first model's serials alone when the
        // CONECT records are written from it.
        auto written =
            write_model(out, snapshot->first, coordinates, values, options, m == 0 ? serials : nullptr, context);
        // The header records and this MODEL line are already in `out`, so after a failure the text
        // there is incomplete, without ENDMDL or END.
        if (!written) {
            result = std::unexpected(std::vector<core::Diagnostic>{std::move(written.error())});
            return;
        }
        out.write_str("ENDMDL\n");
    }
}

}  // namespace

// ModelRecords keeps pointers to the structure's data and to the options, so both must outlive the
// call to write_atom_records.
std::expected<void, core::Diagnostic> write_model(core::TextOutput& out, const core::Structure& structure,
                                                  std::optional<std::span<const core::Vec3f>> coordinates,
                                                  const core::ModelAtomValues* values, const PdbOptions& options,
                                                  SerialMap* serials, const core::ExecutionContext* context) {
    ModelRecords model;
    model.data = &structure.data();
    model.options = &options;
    model.coordinates = coordinates;
    if (values != nullptr) {
        model.occupancies = values->occupancy.span();
        model.b_factors = values->b_factor.span();
    }
    model.serials = serials;
    return write_atom_records(out, model, context);
}

std::expected<void, std::vector<core::Diagnostic>> render_selected(core::TextOutput& out,
                                                                   const core::Structure& structure,
                                                                   const PdbOptions& options,
                                                                   std::vector<core::Diagnostic>* warnings,
                                                                   const core::ExecutionContext* context) {
    // The records written once before the models (HELIX, SHEET, LINK, SSBOND)
    // and CONECT, which names model 1's serials, come from a ragged
    // ensemble's first model.
    const core::Structure& records = core::annotation_model(structure);
    std::vector<core::Diagnostic> findings = check_capacity(structure, options, WriteDialect::Pdb);
    const auto append = [&findings](std::vector<core::Diagnostic> more) {
        for (auto& finding : more) findings.push_back(std::move(finding));
    };
    // A finding from one check does not stop the next, so a caller gets the findings of all the
    // checks in one refusal.
    append(secondary_precheck(structure, options));
    // Worked out once and handed to both connection_precheck and write_link_records, so the links
    // checked and the links written rest on the same kinds.
    const LinkKinds kinds = generated_link_kinds(structure);
    append(header_precheck(structure, options));
    append(connection_precheck(records, options, kinds));
    check_models(structure, options, findings);
    if (!findings.empty()) return std::unexpected(std::move(findings));
    // Reached only after the checks pass; on a refusal the caller's vector keeps what it held.
    if (warnings != nullptr) *warnings = pdb_warnings(structure, options);

    write_header_records(out, structure, options);
    write_secondary_records(out, structure, options);
    write_link_records(out, records, options, kinds);

    SerialMap serials;
    // Serials are collected only when CONECT records will follow; otherwise the writer gets a null
    // map.
    const bool conect = wants_conect(records.data());
    std::expected<void, std::vector<core::Diagnostic>> result;
    write_models(out, structure, options, conect ? &serials : nullptr, context, result);
    if (!result) return result;
    if (conect) write_conect_records(out, records.data(), serials, options);
    out.write_str("END\n");
    return {};
}

// The result only sizes a reservation, so a wrong guess costs memory or a reallocation, not
// correctness. One model of 1000 atoms in one chain with 100 residues, no ANISOU and no bonds
// gives 1000 * 81 + 28 + 400 + 4096 = 85524 bytes, where 81 is an 80-column line and its newline.
std::size_t estimated_text_bytes(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    // A ragged ensemble's models are structures of their own.
    const auto model_bytes = [](const core::StructureData& model) {
        return (std::size_t{model.atom_count()} + model.anisotropy.size()) * 81 + model.topology.chains.size() * 28;
    };
    // ensemble_models gives 0 for a single model, which would leave its atoms out of the estimate;
    // the floor of 1 counts them.
    const std::size_t models = std::max<std::size_t>(ensemble_models(data), 1);
    std::size_t atoms = 0;
    if (data.coordinates.is_ragged()) {
        for (std::uint32_t m = 0; m < models; ++m) {
            if (const auto snapshot = structure.model_snapshot(m)) atoms += model_bytes(snapshot->first.data());
        }
    } else {
        atoms = model_bytes(data) * models + (models > 1 ? models * 21 : 0);
    }
    // Header, HELIX, SHEET, LINK, SSBOND and CONECT records besides.
    return atoms + data.bonds.size() * 32 + data.topology.residues.size() * 4 + 4096;
}

// The text grows inside `written`, so when rendering fails the partial text is dropped with it and
// the caller receives the findings alone.
std::expected<Written, std::vector<core::Diagnostic>> write(const core::Structure& structure, const PdbOptions& options,
                                                            const core::ExecutionContext* context) {
    Written written;
    written.text.reserve(estimated_text_bytes(structure));
    core::TextOutput out(written.text);
    if (auto rendered = render_selected(out, structure, options, &written.warnings, context); !rendered)
        return std::unexpected(std::move(rendered.error()));
    return written;
}

std::vector<core::Diagnostic> pdb_warnings(const core::Structure& structure, const PdbOptions& options) {
    std::vector<core::Diagnostic> warnings = secondary_warnings(structure, options);
    core::EnsembleAnnotationLoss loss = core::ragged_annotation_loss(structure);
    // ANISOU records follow each model's own atoms.
    loss.anisotropy = false;
    if (loss.any()) {
        // The last branch is reached only when the secondary structure flag is off, so it can name
        // connections without testing them.
        std::string what = loss.secondary_structure && loss.connections ? "secondary structure and connections"
                           : loss.secondary_structure                   ? "secondary structure"
                                                                        : "connections";
        warnings.push_back(core::Diagnostic(core::Code::warning(4101))
                               .with_message("models of the ensemble differ from the first model in their " + what +
                                             "; PDB writes HELIX, SHEET, LINK, SSBOND and CONECT records for the "
                                             "first model only, so the others' are not written (write the models "
                                             "one by one, or write mmCIF, to keep them)"));
    }
    return warnings;
}

}  // namespace korvalin::pdb::writer
