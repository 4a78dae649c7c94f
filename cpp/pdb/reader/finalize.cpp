// Turning a finished pass into a structure: bonds, anisotropy, secondary
// structure from HELIX and SHEET, dialect annotations, frames, header records
// and the model table.

#include <limits>
#include <memory>

#include "core/anisotropy/anisotropy_table.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/hybrid36/codec.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {
namespace {

core::SecondaryStructure helix_code(std::string_view line) {
    const auto kind = fixed::integer(line, 39, 40);
    if (!kind) return core::SecondaryStructure::OtherHelix;
    switch (*kind) {
        case 1:
            return core::SecondaryStructure::AlphaHelix;
        case 3:
            return core::SecondaryStructure::PiHelix;
        case 5:
            return core::SecondaryStructure::ThreeTenHelix;
        case 10:
            return core::SecondaryStructure::PolyProline;
        default:
            return core::SecondaryStructure::OtherHelix;
    }
}

struct SpanColumns {
    std::uint32_t chain;
    std::array<std::uint32_t, 2> number;
    std::uint32_t insertion;
};

}  // namespace

void ReadState::build_secondary_structure() {
    const auto& topology = data.topology;
    const std::size_t residue_rows = topology.residues.size();
    std::vector<core::SecondaryStructure> codes(residue_rows, core::SecondaryStructure::Unknown);

    auto apply = [&](std::string_view line, core::SecondaryStructure code, SpanColumns start, SpanColumns end) {
        const std::string_view start_chain = fixed::field(line, start.chain, start.chain);
        const std::string_view start_insertion = fixed::field(line, start.insertion, start.insertion);
        const std::string_view end_chain = fixed::field(line, end.chain, end.chain);
        const std::string_view end_insertion = fixed::field(line, end.insertion, end.insertion);
        const auto first = hybrid36::decode(fixed::raw_field(line, start.number[0], start.number[1]),
                                            hybrid36::kResidueWidth);
        const auto last =
            hybrid36::decode(fixed::raw_field(line, end.number[0], end.number[1]), hybrid36::kResidueWidth);
        if (!first || !last || start_chain != end_chain) return;
        for (std::size_t c = 0; c < topology.chains.size(); ++c) {
            if (data.symbols.resolve(topology.chains.label[c]).value_or("") != start_chain) continue;
            const std::uint32_t begin = topology.chains.first_residue[c];
            const std::uint32_t count = topology.chains.residue_count[c];
            if (count == 0) continue;
            std::size_t start_hits = 0, end_hits = 0, start_row = 0, end_row = 0;
            for (std::uint32_t r = begin; r < begin + count && r < residue_rows; ++r) {
                const std::int32_t number = topology.residues.number[r];
                if (number == core::NO_SEQUENCE_NUMBER) continue;
                const core::SymbolId ins = topology.residues.insertion_code[r];
                const std::string_view ins_text = ins == core::NO_SYMBOL ? "" : data.symbols.resolve(ins).value_or("");
                if (number == *first && ins_text == start_insertion) ++start_hits, start_row = r;
                if (number == *last && ins_text == end_insertion) ++end_hits, end_row = r;
            }
            if (start_hits != 1 || end_hits != 1 || end_row < start_row || end_row >= residue_rows) continue;
            for (std::size_t r = start_row; r <= end_row; ++r) codes[r] = code;
        }
    };
    for (const auto& record : headers) {
        if (record.name == "HELIX") apply(record.line, helix_code(record.line), {20, {22, 25}, 26}, {32, {34, 37}, 38});
    }
    for (const auto& record : headers) {
        if (record.name == "SHEET") apply(record.line, core::SecondaryStructure::Strand, {22, {23, 26}, 27}, {33, {34, 37}, 38});
    }
    std::vector<core::SecondarySource> sources(residue_rows, core::SecondarySource::Unassigned);
    for (std::size_t r = 0; r < residue_rows; ++r) {
        if (codes[r] != core::SecondaryStructure::Unknown) sources[r] = core::SecondarySource::File;
    }
    data.secondary_structure = core::SharedVec<core::SecondaryStructure>(std::move(codes));
    data.secondary_source = core::SharedVec<core::SecondarySource>(std::move(sources));
}

void ReadState::build_annotations() {
    auto real_column = [&](const std::vector<DialectValue<double>>& values, std::string_view name) {
        if (values.empty()) return;
        std::vector<std::pair<double, core::Presence>> entries;
        entries.reserve(values.size());
        for (const auto& v : values) entries.emplace_back(v.value, v.absent ? core::Presence::Absent : core::Presence::Present);
        auto column = core::RealColumn::from_entries(std::move(entries));
        if (!column) {
            findings.push(core::Diagnostic(core::Code::error(6009)));
            return;
        }
        data.annotations.insert(name, std::move(*column));
    };
    real_column(charges, "charge");
    real_column(radii, "radius");
    if (!atom_types.empty()) {
        std::vector<std::pair<core::SymbolId, core::Presence>> entries;
        entries.reserve(atom_types.size());
        for (const auto& v : atom_types) {
            entries.emplace_back(v.value, v.absent ? core::Presence::Absent : core::Presence::Present);
        }
        auto column = core::SymbolColumn::from_entries(std::move(entries));
        if (!column) {
            findings.push(core::Diagnostic(core::Code::error(6009)));
        } else {
            data.annotations.insert("autodock_type", std::move(*column));
        }
    }
}

ReadResult ReadState::finish() {
    auto built = build();
    if (!built) return std::unexpected(std::move(built.error()));
    return options->finish(std::move(*built), std::move(findings));
}

std::expected<core::Structure, core::Findings> ReadState::build() {
    close_chain();
    if (values_differ) {
        findings.push(core::Diagnostic(core::Code::warning(3015))
                          .with_message("occupancies or B-factors differ between models; model 1's values are kept"));
    }
    if (!atoms_seen) {
        if (unparsed_coordinate_records != 0) {
            findings.push(core::Diagnostic(core::Code::error(1201))
                              .with_message("coordinate records are present but their fields do not parse")
                              .with_context("rows", unparsed_coordinate_records));
        } else {
            findings.push(
                core::Diagnostic(core::Code::error(1001)).with_message("the file contains no coordinate records"));
        }
        return std::unexpected(core::Findings(std::move(findings).finish()));
    }
    if (!connections.empty() || !link_requests.empty()) merge_bonds();
    if (!anisotropy.empty()) {
        core::AnisotropyTableBuilder builder;
        for (const auto& row : anisotropy) {
            if (auto atom = atom_of_serial(row.serial)) {
                builder.push(core::AnisotropicDisplacement{row.u, core::AtomIndex(*atom)});
            }
        }
        data.anisotropy = std::move(builder).finish_with_availability(true);
    }
    build_secondary_structure();
    if (branch_records != 0) {
        findings.push(core::Diagnostic(core::Code::warning(4101))
                          .with_message(std::to_string(branch_records) +
                                        " PDBQT BRANCH record(s) define a torsion tree that is not kept; a PDBQT "
                                        "write is rigid"));
    }
    build_annotations();
    if (first_model_closed) {
        finish_frame();
    } else {
        core::BuiltChunks built = std::move(atoms).finish();
        data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        frames.push_back(std::move(built.coordinates));
    }
    header::PdbHeaders kept(std::move(headers));
    if (const auto resolution = kept.resolution()) data.metadata.resolution = static_cast<float>(*resolution);
    if (!kept.records().empty()) {
        data.extensions.insert(std::string(header::PdbHeaders::kExtensionKey),
                               std::make_shared<const header::PdbHeaders>(std::move(kept)));
    }
    std::uint32_t chain_count = 0;
    if (data.topology.chains.size() > std::numeric_limits<std::uint32_t>::max()) {
        findings.push(core::Diagnostic(core::Code::error(1901))
                          .with_message("the chain table exceeds the supported index range"));
    } else {
        chain_count = static_cast<std::uint32_t>(data.topology.chains.size());
    }
    for (const std::int32_t serial : model_serials) {
        if (!data.topology.models.push(serial, 0, chain_count)) {
            findings.push(core::Diagnostic(core::Code::error(3001)));
        }
    }
    if (frames.size() == 1) {
        data.coordinates = core::CoordinateStore::shared(std::move(frames.front()));
    } else {
        data.coordinates = core::CoordinateStore::per_model(std::move(frames));
    }
    return core::Structure(std::move(data));
}

}  // namespace korvalin::pdb::reader
