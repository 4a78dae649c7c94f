/*
 * Turns the first data block of a document into one structure. A block without atoms is refused;
 * otherwise lower picks one of two paths. A single run, or runs that agree row by row, go through
 * one AtomBuilder over the whole category, while differing runs go through a RaggedBuilder that
 * gives each run its own builder. Both paths start from a payload prepared before any atom is read
 * and lower the remaining metadata once the atoms are built. For differing runs, assemble_ragged
 * then wraps the per-model structures in a top-level one.
 */
#include "cif/lower/entry.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "cif/lower/atom_site_row.hpp"
#include "cif/lower/block_lowering.hpp"
#include "cif/lower/ensemble.hpp"
#include "cif/lower/ragged.hpp"
#include "cif/lower/readings.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::Diagnostic;
using core::SymbolId;

// Items that may differ between the models of a dense ensemble.
bool varies_between_models(std::string_view item) noexcept {
    // An item not listed here must repeat its values in each model, or the ensemble is read as
    // ragged.
    return item == "id" || item == "Cartn_x" || item == "Cartn_y" || item == "Cartn_z" || item == "occupancy" ||
           item == "B_iso_or_equiv" || item == "pdbx_PDB_model_num";
}

// Absent values are equal to each other only.
bool same_value(const Column& column, std::size_t a, std::size_t b) noexcept {
    // A column may hold fewer values than the category has rows; an index past its end means an
    // absent value.
    const bool has_a = a < column.size();
    const bool has_b = b < column.size();
    if (!has_a || !has_b) return has_a == has_b;
    return column.values[a].as_ref() == column.values[b].as_ref();
}

// Whether every later run repeats the first run's rows in every item that
// describes the topology.
bool models_are_dense(const Category& atom_site, const std::vector<ModelRange>& runs) {
    // The runs must not be empty; lower calls this only with two or more.
    const ModelRange& first = runs.front();
    const std::size_t length = first.end - first.start;
    // Lengths are settled first because the loops below pair row i of each run with row i of the
    // first. Runs of 3 and 2 rows end the check here.
    for (std::size_t k = 1; k < runs.size(); ++k)
        if (runs[k].end - runs[k].start != length) return false;
    // The models of a dense ensemble share the first model's position marks.
    const AtomSiteColumns columns(atom_site);
    const auto has_position = [&columns](std::size_t r) {
        AtomSiteRow row;
        columns.fill(r, row);
        return row.position().has_value();
    };
    // Coordinates are exempt from the item comparison, which would therefore miss an atom that is
    // placed in one model and has no position in another.
    for (std::size_t k = 1; k < runs.size(); ++k)
        for (std::size_t i = 0; i < length; ++i)
            if (has_position(first.start + i) != has_position(runs[k].start + i)) return false;
    for (std::size_t c = 0; c < atom_site.column_count(); ++c) {
        if (varies_between_models(atom_site.item_name(c))) continue;
        const Column& column = atom_site.column_at(c);
        for (std::size_t k = 1; k < runs.size(); ++k)
            for (std::size_t i = 0; i < length; ++i)
                if (!same_value(column, first.start + i, runs[k].start + i)) return false;
    }
    return true;
}

// A plain cast would wrap an outside number onto another one: 2147483648 would become -2147483648.
std::optional<std::int32_t> narrow_model(std::int64_t number) noexcept {
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

}  // namespace

// A field is set only when its value is found, so a missing item leaves what the payload already
// held. The block name serves as identifier only when entry.id gives no text.
void read_entry(const DataBlock& block, core::StructureData& data) {
    auto& meta = data.metadata;
    if (auto id = text_at(block.find("entry"), "id", 0)) meta.id = std::string(*id);
    else if (!block.name().empty()) meta.id = block.name();
    if (auto title = text_at(block.find("struct"), "title", 0)) meta.title = std::string(*title);
    if (auto res = number_at(block.find("refine"), "ls_d_res_high", 0)) meta.resolution = static_cast<float>(*res);
    if (auto method = text_at(block.find("exptl"), "method", 0)) meta.method = std::string(*method);
}

namespace {

// The order matters: read_cell passes the values to UnitCell by position.
constexpr std::array<std::string_view, 6> kCellItems = {"length_a",    "length_b",   "length_c",
                                                        "angle_alpha", "angle_beta", "angle_gamma"};

}  // namespace

// The cell is all or nothing. Numbers gather in v, and data.cell is written only after the sixth,
// so one unreadable item leaves it untouched.
void read_cell(const DataBlock& block, core::StructureData& data) {
    const Category* cell = block.find("cell");
    std::array<double, 6> v{};
    for (std::size_t k = 0; k < kCellItems.size(); ++k) {
        auto number = number_at(cell, kCellItems[k], 0);
        if (!number) return;
        v[k] = *number;
    }
    data.cell = core::UnitCell{v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::optional<core::Diagnostic> unread_cell(const DataBlock& block) {
    const Category* cell = block.find("cell");
    if (cell == nullptr) return std::nullopt;
    std::string items;
    // Becomes true once an item holds a value that is not an absent mark, whether or not it reads
    // as a number.
    bool any = false;
    for (std::string_view item : kCellItems) {
        const CifValue* value = value_at(cell, item, 0);
        const bool absent = value == nullptr || value->is_unknown() || value->is_inapplicable();
        if (!absent && value->as_float()) {
            any = true;
            continue;
        }
        any = any || !absent;
        if (!items.empty()) items += ", ";
        items += item;
        if (absent) {
            items += " (absent)";
        } else {
            items += " (" + value->identifier().value_or("") + ")";
        }
    }
    // A length_a of 50.1 with five items of "?" lists those five as absent. Six items of "?" leave
    // any false and give no finding.
    if (items.empty() || !any) return std::nullopt;
    return core::Diagnostic(core::Code::warning(2005))
        .with_message("the unit cell was left out: the cell category gives no number for " + items)
        .with_category("cell")
        .with_context("items", items);
}

// This builds a plan for one step only; prepare_model uses a single plan for both entity steps.
void read_entities(const DataBlock& block, core::StructureData& data, core::Diagnostics& findings) {
    EntityPlan(block).apply_entities(data, findings);
}

ChainEntityPairs read_asym_entities(const DataBlock& block, core::StructureData& data, core::Diagnostics& findings) {
    return EntityPlan(block).apply_asym(data, findings);
}

// The findings passed in come first, followed by those of the entity steps. Entities and chain
// pairs are read even with coordinates_only, which skips just the entry metadata and the cell.
PreparedModel prepare_model(const DataBlock& block, const core::ReadOptions& options,
                            std::vector<core::Diagnostic> findings) {
    // The size is taken here because the next statement moves the vector away.
    PreparedModel out{core::StructureData::empty(), core::Diagnostics::with_capacity(findings.size()), {}};
    out.findings.extend(std::move(findings));
    if (!options.coordinates_only) {
        read_entry(block, out.data);
        read_cell(block, out.data);
    }
    const EntityPlan plan(block);
    plan.apply_entities(out.data, out.findings);
    out.asym_entities = plan.apply_asym(out.data, out.findings);
    return out;
}

Lowered assemble_ragged(const DataBlock& block, const core::ReadOptions& options, std::vector<core::Structure> models,
                        const std::vector<std::int64_t>& numbers, core::Diagnostics findings) {
    core::StructureData data = core::StructureData::empty();
    if (!options.coordinates_only) {
        read_entry(block, data);
        read_cell(block, data);
    }
    for (std::int64_t number : numbers) {
        // A number outside 32 bits is reported but still takes a row, so that the model table
        // keeps in step with the structures: 3000000000 is stored as 2147483647.
        auto narrow = narrow_model(number);
        if (!narrow)
            findings.push(Diagnostic(Code::error(1202))
                              .with_message("model number is outside the supported integer range")
                              .with_category("atom_site"));
        if (!data.topology.models.push(narrow.value_or(std::numeric_limits<std::int32_t>::max()), 0, 0))
            findings.push(Diagnostic(Code::error(3001)));
    }
    data.coordinates = core::CoordinateStore::ragged(std::move(models));
    return Lowered{core::Structure(std::move(data)), std::move(findings)};
}

std::expected<Lowered, core::Findings> lower(const Document& document, const core::ReadOptions& options) {
    if (document.blocks.empty()) return std::unexpected(core::Findings(Diagnostic(Code::error(1106))));
    // Later blocks are ignored without a finding.
    const DataBlock& block = document.blocks.front();
    const Category* atom_site = block.find("atom_site");
    // Both refusals carry the same code; only a block with reflections also gets a remedy.
    if (atom_site == nullptr) {
        Diagnostic refused = Diagnostic(Code::error(2001)).with_category("atom_site");
        if (block.find("refln") != nullptr || block.find("diffrn_refln") != nullptr) {
            // A structure-factor file: reflections, no atoms.
            refused.with_message(
                "the block contains no coordinates: it holds reflections (refln), and structure-factor mmCIF "
                "files are not read");
            refused.with_context("remedy", "read the reflections from an MTZ file with korvalin.crystal.read_mtz");
        } else {
            refused.with_message("the block contains no coordinates");
        }
        return std::unexpected(core::Findings(std::move(refused)));
    }

    std::vector<ModelRange> runs;
    // With first_model_only the list stays empty, which leads to the single builder below.
    if (!options.first_model_only) runs = model_ranges(*atom_site);
    // The size test must come first, since models_are_dense reads the front run. Model numbers 1,
    // 1, 2, 2 give two runs of two rows, which are dense when row 2 describes the same atom as row
    // 0 and row 3 the same as row 1.
    if (runs.size() < 2 || models_are_dense(*atom_site, runs)) {
        // This object serves both ends of the read: prepare supplies the payload the builder
        // starts from, and finish completes it with the built atoms.
        const BlockLowering metadata(block);
        PreparedModel prepared = metadata.prepare(options);
        AtomBuilder builder(std::move(prepared.data), std::move(prepared.findings), options,
                            std::move(prepared.asym_entities));
        BuiltAtoms built = std::move(builder).read(*atom_site);
        Lowered out = metadata.finish(std::move(built.data), std::move(built.findings), std::move(built.coordinates));
        return out;
    }

    // Every model starts from the same prepared payload and reads only the
    // rows its model filter admits.
    const AtomSiteColumns columns(*atom_site);
    // Rows are taken from here rather than from a run's own bounds, because unnumbered rows that
    // continue a model from 2 up lie in a run counted as model 1.
    const ModelRows rows(columns, runs);
    RaggedBuilder ragged(block, options, core::Diagnostics::with_capacity(0), runs.size());
    AtomSiteRow row;
    // start_model closes the builder before it, so the reference from current() is fetched anew
    // for each run and must not be kept across runs.
    for (const ModelRange& run : runs) {
        ragged.start_model(run.model);
        AtomBuilder& builder = *ragged.current();
        builder.set_model_filter(run.model);
        for (const std::uint32_t r : rows.of(run.model)) {
            columns.fill(r, row);
            // The index passed along is the row's place in the whole category, not within its
            // model.
            builder.push_row(row, r);
        }
    }
    return std::move(ragged).finish();
}

}  // namespace korvalin::cif::lower
