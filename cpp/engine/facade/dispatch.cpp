/*
 * Picks the reader for an input's format and adds to its structure what the format carries beyond
 * the plain model. Control runs from `dispatch_read`, which settles the format, to
 * `dispatch_read_as`, which switches on it. The full mmCIF, BinaryCIF and PDBML roads meet in
 * `attached_and_judged`, where ModelCIF data and the other extensions are attached before the read
 * options give their verdict. PDB and MMTF structures get their symmetry attached instead. Each
 * road returns at its first failed reading step, with that step's findings.
 */
#include "engine/facade/dispatch.hpp"

#include <utility>
#include <vector>

#include "bcif/reader/direct/reader.hpp"
#include "cif/lower/entry.hpp"
#include "cif/pdbml/pdbml.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "engine/facade/extensions.hpp"
#include "engine/facade/pdb_symmetry.hpp"
#include "engine/facade/small_molecule.hpp"
#include "engine/facade/unsupported.hpp"
#include "modelcif/lower/lower.hpp"
#include "modelcif/read/projection.hpp"
#include "pdb/mmtf/reader.hpp"
#include "pdb/reader/entry.hpp"

namespace korvalin::engine::facade {

namespace {

using Read = std::expected<core::ReadOutcome, core::Findings>;

// The ModelCIF value, then the extensions of a CIF-family document attached,
// then the verdict.
Read attached_and_judged(cif::Document& document, core::Structure structure, core::Diagnostics findings,
                         modelcif::ModelResult<modelcif::LoweredModelCif> model, const core::ReadOptions& options) {
    AttachedModel with_model = attach_model(std::move(structure), std::move(findings), std::move(model));
    // The findings so far stay in `with_model` and an empty list goes in, so that what comes back
    // can be appended below without repeating them.
    Attached attached = attach_non_model(document, std::move(with_model.structure), {});
    with_model.findings.extend(std::move(attached.findings));
    // Comes last because the verdict has to weigh the findings of both attachments as well as the
    // reader's.
    return options.finish(std::move(attached.structure), std::move(with_model.findings));
}

// The projection every mmCIF and BinaryCIF read keeps the ModelCIF categories in.
std::expected<modelcif::ModelCifProjection, core::Findings> model_projection() {
    // Creation takes the memory limit and can fail on its own, so callers do this before they
    // decode anything.
    auto projection = modelcif::ModelCifProjection::create(modelcif::kModelCifMemoryLimit);
    if (!projection) return std::unexpected(core::Findings(model_error(projection.error())));
    return std::move(*projection);
}

Read read_mmcif(const core::InputBuffer& input, const core::ReadOptions& options,
                const core::ExecutionContext& context) {
    // With coordinates only, the plain reader's outcome is final: no projection is made and no
    // extension is attached.
    if (options.coordinates_only) return cif::reader::read(input, options, context);
    auto projection = model_projection();
    if (!projection) return std::unexpected(std::move(projection.error()));
    // The projection is handed to the reader to be filled during the same pass over the text,
    // which saves a second walk for the ModelCIF categories. It may be finished only after this
    // call has succeeded.
    auto lowered =
        cif::reader::read_lowered(input.as_text(), options, keep_non_model_extension_category, &context, *projection);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    // The document stays in `lowered` and is lent by reference, while the structure and findings
    // are moved out of their own members. `finish` consumes the projection, which must not be used
    // afterwards.
    return attached_and_judged(lowered->document, std::move(lowered->structure), std::move(lowered->findings),
                               std::move(*projection).finish(), options);
}

// BinaryCIF: the plain reader for coordinates only, else the direct
// projection keeping the extension categories as well, then the extensions.
Read read_bcif(const core::InputBuffer& input, const core::ReadOptions& options,
               const core::ExecutionContext& context) {
    namespace direct = bcif::reader::direct::reader;
    if (options.coordinates_only) return direct::read(input, options, context);
    auto model = model_projection();
    if (!model) return std::unexpected(std::move(model.error()));
    // Decoding and lowering are two steps here: this one collects the columns and fills `model`
    // through the pointer, and `finish_projection` then builds the structure from the result.
    auto projection =
        direct::decode_columns_with(input.as_bytes(), options, keep_non_model_extension_category, context, &*model);
    if (!projection) return std::unexpected(core::Findings(std::move(projection.error())));
    // The result is not tested here. A ModelCIF failure travels on inside it to `attach_model`,
    // whereas a failed lowering below ends the read.
    auto projected = std::move(*model).finish();
    auto lowered = direct::finish_projection(std::move(*projection), options);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    return attached_and_judged(lowered->document, std::move(lowered->structure), std::move(lowered->findings),
                               std::move(projected), options);
}

// Builds the whole document first and lowers it twice, once for the structure and once for
// ModelCIF, so no projection is needed during parsing.
Read read_pdbml(const core::InputBuffer& input, const core::ReadOptions& options) {
    auto document = cif::pdbml::parse_pdbml_document(input.as_text());
    if (!document) {
        return std::unexpected(
            core::Findings(document.error().with_offset(cif::pdbml::decoding_failure(document.error()))));
    }
    auto lowered = cif::lower::lower(*document, options);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    // Passed on untested, as on the other CIF roads, so that a ModelCIF failure is dealt with
    // where the model is attached.
    auto model = modelcif::lower(*document);
    return attached_and_judged(*document, std::move(lowered->structure), std::move(lowered->findings), std::move(model),
                               options);
}

Read read_pdb_family(const core::InputBuffer& input, const core::ReadOptions& options, core::Format dialect,
                     const core::ExecutionContext& context) {
    auto read = pdb::reader::read_as(input, options, dialect, context);
    // One test serves two cases: a failed read, which has no structure to work on, and the PQR and
    // PDBQT dialects, whose outcome is returned just as the reader gave it.
    if (!read || dialect != core::Format::Pdb) return read;
    Attached attached = attach_pdb_symmetry(std::move(read->structure), std::move(read->findings));
    return core::ReadOutcome{std::move(attached.structure), std::move(attached.findings)};
}

}  // namespace

std::expected<core::ReadOutcome, core::Findings> dispatch_read(const core::InputBuffer& input,
                                                               std::optional<std::string_view> name,
                                                               const core::ReadOptions& options) {
    // The temporary context lives until the full expression ends, so the reference stays valid for
    // the whole read.
    return dispatch_read(input, name, options, core::ExecutionContext());
}

std::expected<core::ReadOutcome, core::Findings> dispatch_read(const core::InputBuffer& input,
                                                               std::optional<std::string_view> name,
                                                               const core::ReadOptions& options,
                                                               const core::ExecutionContext& context) {
    // `name` serves detection alone and goes no further; a failed detection returns before any
    // reader runs.
    const auto format = core::detect_format(options.format, input, name);
    if (!format) return std::unexpected(core::Findings(format.error()));
    return dispatch_read_as(input, *format, options, context);
}

std::expected<core::ReadOutcome, core::Findings> dispatch_read_as(const core::InputBuffer& input, core::Format format,
                                                                  const core::ReadOptions& options,
                                                                  const core::ExecutionContext& context) {
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a format added without a road.
    switch (format) {
        case core::Format::Mmcif: return read_mmcif(input, options, context);
        case core::Format::Pdbml: return read_pdbml(input, options);
        case core::Format::Pdb:
        case core::Format::Pqr:
        case core::Format::Pdbqt: return read_pdb_family(input, options, format, context);
        case core::Format::Sdf:
        case core::Format::Mol2:
        case core::Format::SmallMoleculeCif: return read_small_molecule(input, format);
        case core::Format::Mmtf: {
            // An MMTF entry names its space group as a PDB CRYST1 does.
            auto read = pdb::mmtf::reader::read_mmtf(input, options);
            // Must come before `*read` is used, since a failed read holds findings and no
            // structure.
            if (!read) return read;
            Attached attached = attach_pdb_symmetry(std::move(read->structure), std::move(read->findings));
            return core::ReadOutcome{std::move(attached.structure), std::move(attached.findings)};
        }
        case core::Format::BinaryCif: return read_bcif(input, options, context);
        // Auto is a request to detect, not a format to read; it leaves the switch and ends as an
        // unsupported format below.
        case core::Format::Auto: break;
    }
    return std::unexpected(core::Findings(unsupported(format)));
}

}  // namespace korvalin::engine::facade
