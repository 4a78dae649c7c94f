/*
 * Turns mmCIF text into a structure with its findings, or into the findings that rule one out. The
 * text is checked, parsed into a sink, and the sink's output is then lowered: metadata from the
 * kept document is joined to the models built while parsing. The read options give their verdict
 * last, in judged, which the read_lowered overloads leave out. A stage that fails returns at once
 * through the unexpected side of std::expected, so later stages can rely on what earlier ones
 * checked. Nothing is kept between calls.
 */
#include "cif/reader/direct_reader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "cif/lower/block_lowering.hpp"
#include "cif/lower/entry.hpp"
#include "core/diagnostic/render.hpp"
#include "core/io/input_buffer.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::cif::reader {

namespace {

using core::Code;
using core::Diagnostic;

constexpr std::string_view kAtomSite = "atom_site";

Diagnostic no_coordinates() {
    return Diagnostic(Code::error(2001)).with_message("the block contains no coordinates").with_category(kAtomSite);
}

// A block of reflections and no atoms: a structure-factor file.
Diagnostic reflections_only() {
    // Starting from no_coordinates keeps the code 2001 and the category, so a caller that tests
    // the code handles both cases alike; the message and the remedy differ.
    return no_coordinates()
        .with_message(
            "the block contains no coordinates: it holds reflections (refln), and structure-factor "
            "mmCIF files are not read")
        .with_context("remedy", "read the reflections from an MTZ file with korvalin.crystal.read_mtz");
}

core::Findings fail_with(std::vector<Diagnostic> findings) { return core::Findings(std::move(findings)); }

// The parse's collection has to go through finish() to become findings, while the sink's own
// findings are a plain vector and use the overload above.
core::Findings fail_with(core::Diagnostics findings) { return core::Findings(std::move(findings).finish()); }

LoweredRead lowered_read(Document document, lower::Lowered lowered) {
    return LoweredRead{std::move(document), std::move(lowered.structure), std::move(lowered.findings)};
}

// The read options' verdict over a lowered read.
std::expected<DirectRead, core::Findings> judged(std::expected<LoweredRead, core::Findings> lowered,
                                                 const core::ReadOptions& options) {
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    auto outcome = options.finish(std::move(lowered->structure), std::move(lowered->findings));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return DirectRead{std::move(lowered->document), std::move(outcome->structure), std::move(outcome->findings)};
}

}  // namespace

// The checks come first, and the first that applies decides the error. Past them, one of two paths
// builds the result: ragged models each become a structure of their own, while frames share the
// first model's topology and add coordinates and atom values.
std::expected<LoweredRead, core::Findings> lower_direct(DirectOutput output, core::Diagnostics parse_findings,
                                                        const core::ReadOptions& options) {
    const Projection& projection = output.projection;
    if (!projection.atom_site_seen) {
        return std::unexpected(core::Findings(projection.reflections_seen ? reflections_only() : no_coordinates()));
    }
    // Coordinates are accepted from exactly one clean loop with at least one row. Two atom_site
    // loops with rows give the message about duplicate items, and a loop without a complete row
    // gives the one about rows.
    if (!(projection.atom_site_clean && projection.atom_site_loops == 1 && projection.atom_site_rows >= 1)) {
        const auto& items = parse_findings.items();
        const bool has_e1103 =
            std::any_of(items.begin(), items.end(), [](const Diagnostic& d) { return d.code == Code::error(1103); });
        if (!has_e1103) {
            Diagnostic finding =
                Diagnostic(Code::error(1104))
                    .with_message(projection.atom_site_rows == 0 ? "atom_site does not contain complete coordinate rows"
                                                                 : "atom_site is split across scalar, repeated, or "
                                                                   "duplicate loop items")
                    .with_category(kAtomSite);
            // No row at all: nothing is repeated, so the code's remedy does not apply.
            if (projection.atom_site_rows == 0) {
                finding.with_context(core::kRemedyLabel,
                                     "give atom_site as one loop_ whose rows each hold a value for every item "
                                     "(coordinates included); the file may also be truncated");
            }
            parse_findings.push(std::move(finding));
        }
        return std::unexpected(fail_with(std::move(parse_findings)));
    }
    // Findings of the sink itself, such as a cancelled bulk scan, end the read even if some models
    // were built. They are returned without the parse findings.
    if (!output.findings.empty()) return std::unexpected(fail_with(std::move(output.findings)));
    if (output.models.empty()) return std::unexpected(core::Findings(no_coordinates()));
    if (output.projection.document.blocks.empty()) {
        return std::unexpected(core::Findings(Diagnostic(Code::error(1106))));
    }
    // block refers into this local document, so the document is moved into the result only after
    // the last lowering call has read it.
    Document document = std::move(output.projection.document);
    const DataBlock& block = document.blocks.front();
    StreamedModels& models = output.models;
    lower::BlockLowering metadata(block);

    if (models.ragged) {
        core::Diagnostics combined = std::move(parse_findings);
        std::vector<core::Structure> structures;
        std::vector<std::int64_t> numbers;
        for (StreamModelParts& model : *models.ragged) {
            // refresh is handed the model's own collection, so it has to run before the room is
            // measured and the collection is absorbed.
            metadata.refresh(options.coordinates_only, model.data, model.findings);
            // The model's findings go straight to the read's collection.
            const std::size_t room = lower::FindingSink::room_of(model.findings);
            // The room is read first because this move gives the collection away.
            combined.absorb(std::move(model.findings));
            lower::FindingSink sink(combined, room);
            structures.push_back(metadata.finish_into(
                std::move(model.data), core::CoordinateStore::shared(std::move(model.coordinates)), sink));
            numbers.push_back(model.number);
        }
        lower::Lowered lowered =
            lower::assemble_ragged(block, options, std::move(structures), numbers, std::move(combined));
        return lowered_read(std::move(document), std::move(lowered));
    }

    StreamModelParts& first = *models.first;
    core::Diagnostics combined = std::move(parse_findings);
    combined.absorb(std::move(first.findings));
    metadata.refresh(options.coordinates_only, first.data, combined);

    std::vector<std::int64_t> numbers{first.number};
    std::vector<core::CoordinateBlock> blocks;
    blocks.push_back(std::move(first.coordinates));
    // numbers, blocks and values run in parallel, with the first model at index 0. It gets an
    // empty set of atom values, since its atoms are in first.data; with two further frames each
    // list has three entries.
    std::vector<core::ModelAtomValues> values(1);
    for (StreamFrameParts& frame : models.frames) {
        numbers.push_back(frame.number);
        blocks.push_back(std::move(frame.coordinates));
        values.push_back(std::move(frame.values));
        combined.absorb(std::move(frame.findings));
    }
    const std::size_t chain_count = first.data.topology.chains.size();
    std::uint32_t chains = 0;
    // The model table takes a 32-bit chain count. A larger one is reported as 1901 and 0 stands
    // in, so that the steps below still run and can add their findings.
    if (chain_count > std::numeric_limits<std::uint32_t>::max()) {
        combined.push(Diagnostic(Code::error(1901)));
    } else {
        chains = static_cast<std::uint32_t>(chain_count);
    }
    core::ModelTable table;
    for (std::int64_t number : numbers) {
        // A number outside the 32-bit range is stored as 2147483647 and reported: 2147483648 gives
        // that entry and error 1202. The loop goes on, so each such number gets its own finding
        // and the table is still offered one entry per model.
        std::int32_t stored = std::numeric_limits<std::int32_t>::max();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
            stored = static_cast<std::int32_t>(number);
        } else {
            combined.push(Diagnostic(Code::error(1202))
                              .with_message("model number is outside the supported integer range")
                              .with_category(kAtomSite));
        }
        // Each model gets the same chain arguments, since the frames reuse the first model's
        // topology. A refused entry becomes error 3001.
        if (!table.push(stored, 0, chains)) combined.push(Diagnostic(Code::error(3001)));
    }
    first.data.topology.models = std::move(table);
    // A single model needs no per-model atom values, so its one block becomes a shared store and
    // values is not used.
    core::CoordinateStore coordinates = blocks.size() == 1
                                            ? core::CoordinateStore::shared(std::move(blocks.front()))
                                            : core::CoordinateStore::per_model(std::move(blocks), std::move(values));
    lower::Lowered lowered = metadata.finish(std::move(first.data), std::move(combined), std::move(coordinates));
    return lowered_read(std::move(document), std::move(lowered));
}

std::expected<DirectRead, core::Findings> finish_direct(DirectOutput output, core::Diagnostics parse_findings,
                                                        const core::ReadOptions& options) {
    return judged(lower_direct(std::move(output), std::move(parse_findings), options), options);
}

namespace {

// One parse of `text` into the sink `make` builds, then the lowering.
template <class Make>
std::expected<LoweredRead, core::Findings> parse_and_lower(std::string_view text, const core::ReadOptions& options,
                                                           Make make) {
    // Checked before the sink is built, so refused text returns this one finding and costs no
    // parse.
    if (auto refused = text_finding(text)) return std::unexpected(core::Findings(std::move(*refused)));
    auto sink = make();
    ParseState<decltype(sink)> state(sink);
    const bool finished_text = state.run(text);
    core::Diagnostics parse_findings = std::move(state.diagnostics());
    // A parse that broke off leaves the sink unfinished: its partial rows are dropped and the
    // parse findings are the whole answer.
    if (!finished_text) return std::unexpected(fail_with(std::move(parse_findings)));
    return lower_direct(std::move(sink).finish(), std::move(parse_findings), options);
}

}  // namespace

std::expected<LoweredRead, core::Findings> read_lowered(std::string_view text, const core::ReadOptions& options,
                                                        CategoryPredicate extra,
                                                        const core::ExecutionContext* context) {
    // extra is moved inside the lambda, so the lambda may run only once; parse_and_lower calls it
    // at most once. The text's length lets the sink estimate the room for large input.
    return parse_and_lower(text, options, [&] { return DirectSink(options, std::move(extra), text.size(), context); });
}

std::expected<LoweredRead, core::Findings> read_lowered(std::string_view text, const core::ReadOptions& options,
                                                        CategoryPredicate extra, const core::ExecutionContext* context,
                                                        StreamProjection& model) {
    return parse_and_lower(text, options, [&] {
        return ProjectedSink(DirectSink(options, std::move(extra), text.size(), context), model);
    });
}

std::expected<DirectRead, core::Findings> read_with_metadata(std::string_view text, const core::ReadOptions& options,
                                                             CategoryPredicate extra,
                                                             const core::ExecutionContext& context) {
    return judged(read_lowered(text, options, std::move(extra), &context), options);
}

std::expected<DirectRead, core::Findings> read_with_metadata(const core::InputBuffer& input,
                                                             const core::ReadOptions& options, CategoryPredicate extra,
                                                             const core::ExecutionContext& context) {
    return read_with_metadata(input.as_text(), options, std::move(extra), context);
}

std::expected<core::ReadOutcome, core::Findings> read(std::string_view text, const core::ReadOptions& options,
                                                      const core::ExecutionContext& context) {
    // The metadata document is built here as well, since the lowering reads from it; it is dropped
    // when this function returns.
    auto done = read_with_metadata(text, options, CategoryPredicate{}, context);
    if (!done) return std::unexpected(std::move(done.error()));
    return core::ReadOutcome{std::move(done->structure), std::move(done->findings)};
}

std::expected<core::ReadOutcome, core::Findings> read(const core::InputBuffer& input, const core::ReadOptions& options,
                                                      const core::ExecutionContext& context) {
    return read(input.as_text(), options, context);
}

}  // namespace korvalin::cif::reader
