/*
 * Turns a structure into file text or bytes, either whole in memory or through a sink in a chosen
 * format. The CIF and PDB paths first complete the caller's options from the structure and then
 * run the format's writer; ModelCIF data follows as text after canonical mmCIF, or goes to the
 * BinaryCIF writer as extra encoded categories. Streaming enters at write_stream, which runs the
 * format's branch, replaces its error when the sink itself has failed, and adds the format's
 * warnings only after a success. Errors travel as Findings inside std::expected, and the first one
 * ends the write.
 */
#include "engine/facade/write.hpp"

#include <string>
#include <utility>

#include "bcif/writer/structure.hpp"
#include "bcif/writer/tables.hpp"
#include "chem/formats/mol_write.hpp"
#include "chem/formats/molecule_structure.hpp"
#include "chem/provider/embedded.hpp"
#include "chem/provider/stack.hpp"
#include "chem/tables/table_store.hpp"
#include "cif/write/canonical.hpp"
#include "core/io/text_output.hpp"
#include "core/span/utf8.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/unsupported.hpp"
#include "engine/facade/write_findings.hpp"
#include "engine/facade/write_options.hpp"
#include "modelcif/model/model_cif.hpp"
#include "modelcif/write/canonical.hpp"
#include "modelcif/write/table.hpp"
#include "pdb/mmtf/writer.hpp"
#include "pdb/writer/pdb.hpp"
#include "pdb/writer/variants.hpp"

namespace korvalin::engine::facade {

namespace {

// The PDB writers give their errors as a plain vector of diagnostics, which this moves into the
// Findings that every write function here returns.
core::Findings as_findings(std::vector<core::Diagnostic> diagnostics) { return core::Findings(std::move(diagnostics)); }

// Both late steps of the SDF path, rendering the text and handing it to the sink, fail with this
// one code; the message tells them apart and the cause carries the lower error's text.
core::Diagnostic sdf_failure(std::string_view message, std::string_view cause) {
    return core::Diagnostic(core::Code::error(1102)).with_message(message).with_context("cause", cause);
}

// One SDF record of the whole structure: titled by its first residue's
// component, "korvalin" as the program line, non-zero formal charges; V2000
// unless the molecule does not fit it. Bonds of unknown order take their
// order from the structure's embedded component definitions or the
// profile's dictionary. Atoms without a formal charge are written neutral,
// which `warnings` hears of (W4101 naming them), as of bonds written single
// for want of an order (W4101).
std::expected<void, core::Findings> write_sdf_record(core::OutputSink& sink, const core::Structure& structure,
                                                     std::vector<core::Diagnostic>* warnings) {
    // One record holds one set of positions: the other models would be lost.
    if (const core::CoordinateStore& store = structure->coordinates; !store.is_shared() && store.model_count() >= 2) {
        // A second model is enough for the refusal, which comes before anything is converted or
        // reaches the sink.
        return std::unexpected(core::Findings(core::Diagnostic(core::Code::error(4105))
                                                  .with_message("SDF holds one model here, and the structure has " +
                                                                std::to_string(store.model_count()) +
                                                                "; write one model, or write PDB or mmCIF")
                                                  .with_context("category", "multiple models")
                                                  .with_context("models", store.model_count())
                                                  .with_context("format", "sdf")));
    }
    // The local shared pointer keeps the provider alive while the conversion works with the raw
    // pointer taken from it. It can be null, when the dictionary lookup fails and the structure
    // embeds no definitions.
    const auto components = molecule_components(structure);
    // Findings of the conversion wait here and reach `warnings` only once the sink has taken the
    // text, so a failed write adds none of them.
    std::vector<core::Diagnostic> found;
    auto molecule = chem::formats::structure_to_molecule(structure, components.get(), &found);
    if (!molecule) return std::unexpected(core::Findings(std::move(molecule.error())));
    chem::formats::MolRecord record;
    const auto& residues = structure->topology.residues;
    // A structure without residues has no first name to read and keeps the record's default title;
    // a name that does not resolve gives an empty one.
    if (residues.size() > 0) record.name = std::string(structure.resolve(residues.name[0]).value_or(""));
    record.program = "korvalin";
    record.molecule = std::move(*molecule);
    const core::StructureData& data = structure.data();
    record.atom_metadata.reserve(record.molecule.atoms.size());
    std::vector<std::string> unknown;
    // Charge and name of molecule atom i are read from structure atom i, so this relies on the
    // conversion keeping the atoms in the structure's order. The metadata is pushed in that same
    // order and pairs with the atoms by position.
    for (std::uint32_t i = 0; i < record.molecule.atoms.size(); ++i) {
        chem::formats::MolAtomMetadata meta;
        const core::AtomRef atom(data, core::AtomIndex(i));
        const auto charge = atom.formal_charge();
        // Three cases are kept apart: a charge of +1 is stored, a known charge of 0 leaves the
        // field unset, and an absent charge leaves it unset but also sets charge_unknown.
        if (charge && *charge != 0) meta.charge = *charge;
        if (!charge) {
            meta.charge_unknown = true;
            // The number is the atom's position counted from 1, not a serial from a file: index 0
            // with the name CA is listed as "1 CA".
            unknown.push_back(std::to_string(i + 1) + " " + std::string(atom.name().value_or("")));
        }
        record.atom_metadata.push_back(meta);
    }
    // No bond needs metadata of its own, but the array runs parallel to the bonds, so it gets one
    // default entry for each.
    record.bond_metadata.resize(record.molecule.bonds.size());
    // The single record is passed as a span of length one. The whole text is built in memory
    // first, so a molecule that cannot be rendered leaves the sink untouched.
    auto text = chem::formats::write_sdf_fitting(std::span<const chem::formats::MolRecord>(&record, 1));
    if (!text)
        return std::unexpected(
            core::Findings(sdf_failure("the molecule cannot be written as SDF", text.error().message())));
    if (auto written = sink.write_all(*text); !written) {
        return std::unexpected(core::Findings(sdf_failure("the SDF could not be written", written.error().message())));
    }
    if (warnings != nullptr) {
        if (auto neutral = chem::formats::unknown_charges_written(unknown)) found.push_back(std::move(*neutral));
        warnings->insert(warnings->end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return {};
}

// Appends the structure's ModelCIF categories, if it carries any, after the
// canonical text; the first output error fails the write.
std::expected<void, core::Findings> write_model_categories(core::TextOutput& out, const core::Structure& structure) {
    const auto model = modelcif::model_cif(structure);
    if (!model) return {};
    modelcif::write::write_categories_to(out, *model);
    // An output error is kept in `out`, so it has to be read after the categories are written;
    // without this check a failed append would count as a success.
    if (const auto& error = out.error())
        return std::unexpected(cif_write_findings(cif::write::CifWriteToError{*error}));
    return {};
}

// One ModelCIF export table as the BinaryCIF writer reads it.
class ModelTable final : public bcif::writer::tables::ColumnTable {
public:
    explicit ModelTable(modelcif::write::ExportTable table) : table_(std::move(table)) {}
    std::string_view name() const override { return table_.name(); }
    std::uint64_t row_count() const override { return table_.row_count(); }
    std::uint64_t column_count() const override { return table_.items().size(); }
    std::string_view item(std::uint64_t column) const override {
        const auto items = table_.items();
        // A column past the last one gives an empty name instead of an out-of-range read.
        return column < items.size() ? std::string_view(items[column]) : std::string_view();
    }
    bcif::writer::tables::TableValue cell(std::uint64_t column, std::uint64_t row) const override {
        using bcif::writer::tables::TableValue;
        const cif::CifValueRef value = table_.cell(static_cast<std::size_t>(column), row);
        // The kind decides which accessor holds the value, which is why the three results below
        // are dereferenced without a test; a new kind needs its own case here. Inapplicable and
        // Unknown stay separate because CIF distinguishes "." from "?".
        switch (value.kind()) {
            case cif::ValueKind::Inapplicable: return bcif::writer::tables::Inapplicable{};
            case cif::ValueKind::Unknown: return bcif::writer::tables::Unknown{};
            case cif::ValueKind::Text: return TableValue(*value.text());
            case cif::ValueKind::Integer: return TableValue(*value.integer());
            case cif::ValueKind::Float: return TableValue(*value.floating());
        }
        // Reached only when the kind is none of the five above; the cell then counts as unknown.
        return bcif::writer::tables::Unknown{};
    }

private:
    modelcif::write::ExportTable table_;
};

// The extra BinaryCIF categories of the structure's ModelCIF tables, in
// output order; none without a ModelCif value.
std::expected<std::vector<bcif::container::EncodedCategory>, core::Findings> model_categories(
    const core::Structure& structure) {
    const auto model = modelcif::model_cif(structure);
    if (!model) return {};
    std::vector<ModelTable> tables;
    for (auto& table : modelcif::write::export_tables(*model)) tables.emplace_back(std::move(table));
    std::vector<const bcif::writer::tables::ColumnTable*> views;
    views.reserve(tables.size());
    // The views are raw pointers into `tables`, so they are taken only after the last
    // emplace_back: growing the vector afterwards could move its elements and leave the pointers
    // dangling. For the same reason `tables` has to live until the encoding is done.
    for (const ModelTable& table : tables) views.push_back(&table);
    auto encoded = bcif::writer::tables::encode_tables(views);
    if (!encoded) return std::unexpected(core::Findings(std::move(encoded).error()));
    return std::move(*encoded);
}

}  // namespace

std::shared_ptr<const chem::ComponentProvider> molecule_components(const core::Structure& structure) {
    auto stack = chem::resolution_stack(structure, nullptr, *chem::TableStore::global());
    if (stack) return *stack;
    // The profile's dictionary cannot be looked up: the file's own
    // definitions still serve.
    return structure.extension<chem::EmbeddedProvider>();
}

std::expected<WrittenText, core::Findings> write_pdb(const core::Structure& structure,
                                                     const pdb::writer::PdbOptions& options,
                                                     const core::ExecutionContext* context) {
    auto written = pdb::writer::write(structure, pdb_metadata::complete(structure, options), context);
    if (!written) return std::unexpected(as_findings(std::move(written.error())));
    // The writer hands back its warnings together with the text, so this path does not call
    // write_warnings as write_stream does.
    return WrittenText{std::move(written->text), std::move(written->warnings)};
}

std::expected<WrittenText, core::Findings> write_mmcif_with_findings(const core::Structure& structure,
                                                                     const cif::write::CifWriteOptions& options) {
    WrittenText out;
    // A guess of 100 bytes per atom saves repeated growth: 5,000 atoms reserve 500,000 bytes. It
    // is no limit, and a longer text still grows the string.
    out.text.reserve(static_cast<std::size_t>(structure->atom_count()) * 100);
    const auto completed = cif_metadata::complete(structure, options);
    if (!completed) return std::unexpected(cif_write_findings(cif::write::CifWriteToError{completed.error()}));
    if (auto written = cif::write::write_canonical_to(out.text, structure, *completed); !written) {
        return std::unexpected(cif_write_findings(written.error()));
    }
    {
        // The ModelCIF text is appended to the same string, behind the canonical part. The inner
        // scope ends this output object before the UTF-8 check reads the string.
        core::TextOutput model_out(out.text);
        if (auto model = write_model_categories(model_out, structure); !model) return std::unexpected(model.error());
    }
    // The check comes after both parts so that one pass covers the canonical text and the ModelCIF
    // categories. A bad sequence is wrapped as an I/O error and fails the whole call, so no text
    // is returned.
    if (const auto bad = core::find_utf8_error(out.text)) {
        return std::unexpected(
            cif_write_findings(cif::write::CifWriteToError{core::IoError::with_text(core::to_string(*bad))}));
    }
    out.findings = cif_family_findings(structure);
    return out;
}

std::expected<WrittenText, core::Findings> write_bcif_with_findings(const core::Structure& structure,
                                                                    const cif::write::CifWriteOptions& options) {
    const auto completed = cif_metadata::complete(structure, options);
    if (!completed) return std::unexpected(cif_write_findings(cif::write::CifWriteToError{completed.error()}));
    auto extra = model_categories(structure);
    if (!extra) return std::unexpected(std::move(extra).error());
    std::vector<std::uint8_t> bytes;
    // This path has no WriteOptions and so uses the writer's default workspace limit, where the
    // streaming path passes the caller's memory_limit.
    if (auto written = bcif::writer::structure::write_with_extra(
            structure, *completed, std::move(*extra), bcif::writer::structure::kDefaultWorkspaceLimit, bytes);
        !written) {
        return std::unexpected(core::Findings(std::move(written.error())));
    }
    WrittenText out;
    // WrittenText carries binary output in a std::string too. Assigning by pointer and size keeps
    // zero bytes, at which a plain C-string assignment would stop.
    out.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out.findings = cif_family_findings(structure);
    return out;
}

namespace {

// Each supported format returns from inside its case, so leaving the switch means there is no
// writer. Only the SDF branch fills `warnings` itself, because its findings arise during the
// conversion and write_warnings does not recompute them. A failure in the middle of a write can
// leave part of the output in the sink.
std::expected<void, core::Findings> write_stream_in(core::OutputSink& sink, const core::Structure& structure,
                                                    core::Format format, const WriteOptions& options,
                                                    const core::ExecutionContext* context,
                                                    std::vector<core::Diagnostic>* warnings) {
    switch (format) {
        case core::Format::Mmcif: {
            const auto completed = cif_metadata::complete(structure, options.cif);
            if (!completed) return std::unexpected(cif_write_findings(cif::write::CifWriteToError{completed.error()}));
            if (auto written = cif::write::write_canonical_to(sink, structure, *completed); !written) {
                return std::unexpected(cif_write_findings(written.error()));
            }
            // The canonical writer works on the sink directly; the text output is opened on it
            // only afterwards, so that the ModelCIF categories follow the finished canonical text.
            core::TextOutput out(sink);
            return write_model_categories(out, structure);
        }
        case core::Format::Pdb: {
            const pdb::writer::PdbOptions completed = pdb_metadata::complete(structure, options.pdb);
            core::TextOutput out(sink);
            if (auto rendered = pdb::writer::render_selected(out, structure, completed, nullptr, context); !rendered) {
                return std::unexpected(as_findings(std::move(rendered.error())));
            }
            // Rendering can succeed while an output error, such as a full disk, is only kept in
            // `out`. Turning it into a failure here also matters to write_stream, which looks at
            // the sink's own failure only when the branch has failed.
            if (const auto& error = out.error()) {
                return std::unexpected(
                    core::Findings(core::Diagnostic(core::Code::error(7901)).with_context("reason", error->message())));
            }
            return {};
        }
        case core::Format::Pqr:
        case core::Format::Pdbqt: {
            core::TextOutput out(sink);
            const auto dialect =
                format == core::Format::Pqr ? pdb::writer::WriteDialect::Pqr : pdb::writer::WriteDialect::Pdbqt;
            // One writer serves both formats and the dialect selects between them. It gets the
            // caller's PDB options as they are, without the completion that the PDB branch makes.
            if (auto written = pdb::writer::write_variant_to(structure, options.pdb, dialect, out, context); !written) {
                return std::unexpected(as_findings(std::move(written.error())));
            }
            return {};
        }
        case core::Format::Sdf: return write_sdf_record(sink, structure, warnings);
        case core::Format::Mmtf:
            if (auto written = pdb::mmtf::writer::write_mmtf(structure, sink); !written) {
                return std::unexpected(core::Findings(std::move(written.error())));
            }
            return {};
        case core::Format::BinaryCif: {
            const auto completed = cif_metadata::complete(structure, options.cif);
            if (!completed) return std::unexpected(cif_write_findings(cif::write::CifWriteToError{completed.error()}));
            // The ModelCIF tables are encoded before the writer starts, so an encoding error ends
            // the call with nothing written to the sink.
            auto extra = model_categories(structure);
            if (!extra) return std::unexpected(std::move(extra).error());
            if (auto written = bcif::writer::structure::write_with_extra(structure, *completed, std::move(*extra),
                                                                         options.memory_limit, sink);
                !written) {
                return std::unexpected(core::Findings(std::move(written.error())));
            }
            return {};
        }
        case core::Format::Auto:
        case core::Format::Pdbml:
        case core::Format::Mol2:
        case core::Format::SmallMoleculeCif: break;
    }
    // Reached by the four formats listed last, with the sink still untouched.
    return std::unexpected(core::Findings(unsupported_writer(format)));
}

}  // namespace

std::vector<core::Diagnostic> write_warnings(const core::Structure& structure, core::Format format,
                                             const WriteOptions& options) {
    // The answer depends only on the structure, the format and the options, so it can be asked
    // without writing anything. It does not include the SDF findings on charges and bond orders,
    // which come from the conversion.
    switch (format) {
        case core::Format::Mmcif:
        case core::Format::BinaryCif: return cif_family_findings(structure);
        case core::Format::Pdb:
            return pdb::writer::pdb_warnings(structure, pdb_metadata::complete(structure, options.pdb));
        case core::Format::Mmtf: {
            std::vector<core::Diagnostic> findings;
            // MMTF keeps one cell, so only models that differ from the first lose theirs; PQR,
            // PDBQT and SDF below have no cell at all and report any real one.
            if (auto cells = model_cell_loss(structure)) findings.push_back(std::move(*cells));
            if (auto segments = segment_loss(structure, "MMTF")) findings.push_back(std::move(*segments));
            return findings;
        }
        case core::Format::Pqr:
        case core::Format::Pdbqt:
        case core::Format::Sdf: {
            std::vector<core::Diagnostic> findings;
            const std::string_view name = format == core::Format::Pqr     ? "PQR"
                                          : format == core::Format::Pdbqt ? "PDBQT"
                                                                          : "SDF";
            if (auto cell = cell_loss(structure, name)) findings.push_back(std::move(*cell));
            // SDF has a bond block of its own, so the loss of file bonds concerns only PQR and
            // PDBQT.
            if (format != core::Format::Sdf) {
                if (auto bonds = file_bond_loss(structure, name)) findings.push_back(std::move(*bonds));
            }
            if (auto segments = segment_loss(structure, name)) findings.push_back(std::move(*segments));
            return findings;
        }
        // Formats without a case here, such as PDBML or MOL2, report nothing; write_stream has
        // already refused them before it would ask.
        default: return {};
    }
}

std::expected<void, core::Findings> write_stream(core::OutputSink& sink, const core::Structure& structure,
                                                 core::Format format, const WriteOptions& options,
                                                 const core::ExecutionContext* context,
                                                 std::vector<core::Diagnostic>* warnings) {
    // The branch's own error stands unless the sink recorded a failure. An SDF write that fails in
    // the sink, for example, comes back as E1102 and leaves this function as E7901.
    auto written = write_stream_in(sink, structure, format, options, context, warnings);
    // Whatever the writer made of it, a failed write of the file is reported
    // alike for every format: E7901 with the path and the system's reason.
    if (!written && sink.failure()) {
        return std::unexpected(core::Findings(core::output_error_name(sink.path_text(), *sink.failure())));
    }
    // Warnings describe a file that exists, so they are added only after a success. The vector is
    // extended, never cleared: the caller's earlier entries and the SDF findings stay in front.
    if (written && warnings != nullptr) {
        std::vector<core::Diagnostic> more = write_warnings(structure, format, options);
        warnings->insert(warnings->end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return written;
}

}  // namespace korvalin::engine::facade
