#include "engine/facade/read.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "chem/tables/table_store.hpp"
#include "core/execution/context.hpp"
#include "core/contract/digest.hpp"
#include "core/diagnostic/render.hpp"
#include "core/io/format.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/dispatch.hpp"
#include "engine/facade/enrich.hpp"

namespace korvalin::engine::facade {

namespace {

// Every model of a ragged ensemble enriched in model order, or the structure
// itself; the first failure stops the read.
// The read's own structure is handed over, so that a structure of one model
// is enriched without a copy of its payload.
std::expected<core::Structure, core::Diagnostic> enrich(core::Structure&& structure, const ReachLookup& reach,
                                                        std::vector<core::Diagnostic>& findings,
                                                        const core::ExecutionContext& context) {
    if (!structure->coordinates.is_ragged()) return enrich_model(std::move(structure), reach, findings, context);
    const auto held = structure.ragged_models();
    std::vector<core::Structure> models(held.begin(), held.end());
    // The shell lets go of its models, so that each one the read alone holds
    // is enriched in place rather than copied.
    structure = std::move(structure).edited(
        [](core::StructureData& data) { data.coordinates = core::CoordinateStore::ragged({}); });
    std::vector<core::Structure> enriched;
    enriched.reserve(models.size());
    for (core::Structure& model : models) {
        auto one = enrich_model(std::move(model), reach, findings, context);
        if (!one) return std::unexpected(std::move(one.error()));
        enriched.push_back(std::move(*one));
    }
    return std::move(structure).edited(
        [&](core::StructureData& data) { data.coordinates = core::CoordinateStore::ragged(std::move(enriched)); });
}

// The input's name and digest written over whatever the reader set; the
// read's own structure is taken, not copied.
core::Structure with_input_record(core::Structure structure, const core::InputBuffer& input,
                                  std::optional<std::string_view> name, bool digest) {
    const auto record = [&](core::StructureData& data) {
        data.metadata.input_name = name ? std::optional<std::string>(std::string(*name)) : std::nullopt;
        data.metadata.input_sha256.reset();
        if (digest) data.metadata.input_sha256 = core::contract::ContentDigest::of(input.as_text()).bytes;
    };
    return std::move(structure).edited(record);
}

}  // namespace

std::expected<std::vector<core::Diagnostic>, core::Findings> judge(std::vector<core::Diagnostic> findings,
                                                                   core::ParseMode mode) {
    core::Diagnostics collected;
    collected.extend(std::move(findings));
    const std::optional<core::Severity> worst = collected.worst();
    std::vector<core::Diagnostic> ordered = std::move(collected).finish();
    if (worst && *worst >= core::failure_threshold(mode)) return std::unexpected(core::Findings(std::move(ordered)));
    return ordered;
}

namespace {

// An input of no bytes, or of white space alone, holds no structure in any
// format: E1001 says so, rather than that the format is unknown or that a
// reader found no records.
std::optional<core::Diagnostic> empty_input(const core::InputBuffer& input, std::optional<std::string_view> name) {
    const auto bytes = input.as_bytes();
    const bool blank = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v';
    });
    if (!blank) return std::nullopt;
    core::Diagnostic d(core::Code::error(1001));
    d.with_message(std::string(name ? "the file is empty" : "the input is empty") +
                   (bytes.empty() ? "" : ": it holds only white space"));
    if (name) d.with_context("name", *name);
    d.with_context(core::kRemedyLabel,
                   "check that the file was written completely and that it is the one meant; an empty file holds no "
                   "structure");
    return d;
}

}  // namespace

std::expected<core::ReadOutcome, core::Findings> read_buffer_in(const core::InputBuffer& input,
                                                                std::optional<std::string_view> name,
                                                                const core::ReadOptions& options,
                                                                const core::ExecutionContext& context) {
    if (auto empty = empty_input(input, name)) return std::unexpected(core::Findings(std::move(*empty)));
    const auto format = core::detect_format(options.format, input, name);
    if (!format) return std::unexpected(core::Findings(format.error()));
    auto read = dispatch_read_as(input, *format, options, context);
    if (!read) return read;
    if (!options.coordinates_only && options.perceive) {
        const ReachLookup reach = look_up_bond_reach(*chem::TableStore::global());
        // A MOL, SDF or MOL2 record's bond block is its whole connection
        // table: distance bonds are added only when the caller asks
        // (Structure.infer_bonds).
        const bool complete = *format == core::Format::Sdf || *format == core::Format::Mol2;
        std::optional<core::BondTable> stated;
        if (complete) stated = read->structure->bonds;
        auto enriched = enrich(std::move(read->structure), reach, read->findings, context);
        if (!enriched) return std::unexpected(core::Findings(std::move(enriched.error())));
        if (stated) {
            enriched = std::move(*enriched).edited([&](core::StructureData& data) { data.bonds = std::move(*stated); });
        }
        auto judged = judge(std::move(read->findings), options.mode);
        if (!judged) return std::unexpected(std::move(judged.error()));
        read->structure = std::move(*enriched);
        read->findings = std::move(*judged);
    }
    read->structure = with_input_record(std::move(read->structure), input, name, options.digest_input);
    return read;
}

std::expected<core::ReadOutcome, core::Findings> read_buffer(const core::InputBuffer& input,
                                                             std::optional<std::string_view> name,
                                                             const core::ReadOptions& options) {
    const core::ExecutionContext context;
    return read_buffer_in(input, name, options, context);
}

}  // namespace korvalin::engine::facade
