#include "bcif/reader/direct/reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "bcif/container/support.hpp"
#include "bcif/reader/direct/layout.hpp"
#include "bcif/reader/direct/metadata.hpp"
#include "bcif/reader/direct/projection.hpp"
#include "cif/lower/atom_builder.hpp"
#include "cif/lower/block_lowering.hpp"
#include "cif/lower/entry.hpp"
#include "cif/lower/ragged.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::bcif::reader::direct::reader {
namespace {

using core::Code;
using core::Diagnostic;

enum class Models : std::uint8_t { Single, Dense, Ragged };

struct Decision {
    Models models = Models::Single;
    bool values_differ = false;
};

bool same_cell(const std::optional<cif::CifValueRef>& a, const std::optional<cif::CifValueRef>& b) noexcept {
    if (!a || !b) return false;
    return *a == *b;  // variant equality: kinds first, NaN equals nothing
}

std::expected<Decision, core::Diagnostic> decide(const DirectProjection& projection, const core::ReadOptions& options) {
    if (options.first_model_only) return Decision{};
    const std::vector<ModelRun> runs = model_runs(projection.columns);
    if (runs.size() < 2) return Decision{};
    const std::uint64_t length = runs.front().end - runs.front().first;
    for (const ModelRun& run : runs) {
        if (run.end - run.first != length) return Decision{Models::Ragged, false};
    }
    Decision out{Models::Dense, false};
    for (std::size_t f = 0; f < column::kFieldCount; ++f) {
        const auto& c = projection.columns.fields[f];
        if (!c || f == 1 || f == 14 || f == 15 || f == 16 || f == 20) continue;
        if (same_models(*c, runs)) continue;
        if (f == 17 || f == 18) {
            out.values_differ = true;
        } else {
            return Decision{Models::Ragged, false};
        }
    }
    for (const DirectColumn& unmapped : projection.unmapped) {
        auto decoded = DecodedColumn::decode(unmapped, projection.columns.row_count, false);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        if (!same_models(*decoded, runs)) return Decision{Models::Ragged, false};
    }
    return out;
}

}  // namespace

bool same_models(const DecodedColumn& column, std::span<const ModelRun> runs) {
    if (runs.size() < 2) return true;
    const ModelRun& first = runs.front();
    for (std::size_t k = 1; k < runs.size(); ++k) {
        const std::uint64_t n = std::min(first.end - first.first, runs[k].end - runs[k].first);
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!same_cell(column.value(static_cast<std::size_t>(first.first + i)),
                           column.value(static_cast<std::size_t>(runs[k].first + i)))) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// Every value of the category, row by row as a text file gives them, so that
// the pairwise PAE loop streams into its matrix rather than being held cell
// by cell; "?" for a row past a column's end.
std::expected<void, Diagnostic> offer_category(const DirectCategory& category, std::string_view name,
                                               cif::reader::StreamProjection& model) {
    std::vector<DecodedColumn> columns;
    columns.reserve(category.columns.size());
    for (const DirectColumn& column : category.columns) {
        auto decoded = DecodedColumn::decode(column, category.row_count, false);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        columns.push_back(std::move(*decoded));
    }
    const cif::CifValueRef unknown(cif::CifValueRef::Storage(cif::Unknown{}));
    for (std::uint64_t row = 0; row < category.row_count && !model.failed(); ++row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto value = columns[c].value(static_cast<std::size_t>(row));
            model.value(name, category.columns[c].name, value ? *value : unknown, core::ByteSpan{});
        }
    }
    return {};
}

}  // namespace

namespace {

// The first block's categories in file order, whichever way the container
// was read: kept ones decoded (a failure ends the read), "ma_" ones offered
// to the model, atom_site held back and decoded last. `source` names a
// category, decodes a kept one, offers one to the model and gives the view
// record of atom_site.
template <typename Category, typename Source>
std::expected<DirectProjection, core::Diagnostic> project(std::string header, std::span<Category> categories,
                                                          Source& source, const core::ReadOptions& options,
                                                          const CategoryPredicate& also_keep,
                                                          const core::ExecutionContext& context,
                                                          cif::reader::StreamProjection* model) {
    DirectProjection out;
    cif::DataBlock block(std::move(header));
    Category* atom_site = nullptr;
    if (model != nullptr) model->block();
    for (Category& category : categories) {
        const std::string_view name = bcif::container::without_underscores(source.name(category));
        if (name == "atom_site") {
            if (atom_site != nullptr) {
                return std::unexpected(Diagnostic(Code::error(1401))
                                           .with_message("a BinaryCIF block contains duplicate atom_site categories"));
            }
            atom_site = &category;
            continue;
        }
        if (model != nullptr && name.size() >= 3 && name.starts_with("ma_") && !model->failed()) {
            if (auto offered = source.offer(category, name, *model); !offered) {
                return std::unexpected(std::move(offered.error()));
            }
        }
        const bool kept = (projection::keep_lowering_category(name) && options.categories.keeps_category(name)) ||
                          (also_keep && also_keep(name));
        if (!kept) continue;
        auto decoded = source.decode(category);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        block.category_mut(name, core::ByteSpan{}) = std::move(*decoded);
    }
    if (atom_site == nullptr) {
        return std::unexpected(
            Diagnostic(Code::error(2001)).with_message("the block contains no coordinates").with_category("atom_site"));
    }
    auto decoded = projection::decode_atom_site(source.direct(*atom_site), context);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.columns = std::move(decoded->columns);
    out.unmapped = std::move(decoded->unmapped);
    out.document.push(std::move(block));
    return out;
}

// Categories of the container's layout: kept ones decoded from it in place.
struct FromLayout {
    const layout::Layout& layout;
    metadata::Scratch scratch;

    std::string_view name(const layout::Category& category) const noexcept { return category.name; }
    std::expected<cif::Category, Diagnostic> decode(const layout::Category& category) {
        return metadata::decode_category(layout, category, scratch);
    }
    DirectCategory direct(const layout::Category& category) const { return layout::direct_category(layout, category); }
    std::expected<void, Diagnostic> offer(const layout::Category& category, std::string_view name,
                                          cif::reader::StreamProjection& model) const {
        return offer_category(direct(category), name, model);
    }
};

// Categories of the view the full container read built.
struct FromView {
    std::string_view name(const DirectCategory& category) const noexcept { return category.name; }
    std::expected<cif::Category, Diagnostic> decode(const DirectCategory& category) const {
        return container::decode_category(category);
    }
    DirectCategory direct(DirectCategory& category) const { return std::move(category); }
    std::expected<void, Diagnostic> offer(const DirectCategory& category, std::string_view name,
                                          cif::reader::StreamProjection& model) const {
        return offer_category(category, name, model);
    }
};

}  // namespace

std::expected<DirectProjection, core::Diagnostic> decode_columns_in_full(std::span<const std::uint8_t> bytes,
                                                                         const core::ReadOptions& options,
                                                                         const CategoryPredicate& also_keep,
                                                                         const core::ExecutionContext& context,
                                                                         cif::reader::StreamProjection* model) {
    auto blocks = container::parse(bytes, options.limits);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    if (blocks->empty()) return std::unexpected(Diagnostic(Code::error(1106)));
    DirectBlock& first = blocks->front();
    FromView source;
    return project(std::move(first.header), std::span(first.categories), source, options, also_keep, context, model);
}

std::expected<DirectProjection, core::Diagnostic> decode_columns_with(std::span<const std::uint8_t> bytes,
                                                                      const core::ReadOptions& options,
                                                                      const CategoryPredicate& also_keep,
                                                                      const core::ExecutionContext& context,
                                                                      cif::reader::StreamProjection* model) {
    // Only the categories the block's walk reads are kept from the layout.
    const auto wanted = [&](std::string_view name) {
        if (name == "atom_site") return true;
        if (model != nullptr && name.size() >= 3 && name.starts_with("ma_")) return true;
        return (projection::keep_lowering_category(name) && options.categories.keeps_category(name)) ||
               (also_keep && also_keep(name));
    };
    // The common layout is read in one pass and decoded in place; any other
    // input (every refused one among them) by the full rules.
    auto scanned = layout::scan(bytes, options.limits, wanted);
    if (!scanned) return decode_columns_in_full(bytes, options, also_keep, context, model);
    if (scanned->block_count == 0) return std::unexpected(Diagnostic(Code::error(1106)));
    FromLayout source{*scanned, {}};
    return project(std::string(scanned->header), std::span(scanned->categories), source, options, also_keep, context,
                   model);
}

std::expected<cif::reader::LoweredRead, core::Findings> finish_projection(DirectProjection projection,
                                                                          const core::ReadOptions& options) {
    auto decision = decide(projection, options);
    if (!decision) return std::unexpected(core::Findings(std::move(decision.error())));
    projection.unmapped.clear();
    cif::Document document = std::move(projection.document);
    const cif::DataBlock& block = document.blocks.front();
    const AtomColumns& columns = projection.columns;

    if (decision->models == Models::Ragged) {
        cif::lower::RaggedBuilder ragged(block, options, core::Diagnostics::with_capacity(0),
                                         model_runs(columns).size());
        columns.feed(ragged);
        cif::lower::Lowered lowered = std::move(ragged).finish();
        return cif::reader::LoweredRead{std::move(document), std::move(lowered.structure), std::move(lowered.findings)};
    }
    const cif::lower::BlockLowering metadata(block);
    cif::lower::PreparedModel prepared = metadata.prepare(options);
    cif::lower::AtomBuilder builder(std::move(prepared.data), std::move(prepared.findings), options,
                                    std::move(prepared.asym_entities));
    if (decision->models == Models::Single) {
        // One model: no later model is compared with this one.
        builder.reserve_atoms(static_cast<std::size_t>(columns.row_count));
        builder.set_record_signatures(false);
    }
    columns.feed(builder);
    cif::lower::BuiltAtoms built = std::move(builder).finish();
    cif::lower::Lowered lowered =
        metadata.finish(std::move(built.data), std::move(built.findings), std::move(built.coordinates));
    return cif::reader::LoweredRead{std::move(document), std::move(lowered.structure), std::move(lowered.findings)};
}

std::expected<core::ReadOutcome, core::Findings> read(const core::InputBuffer& input, const core::ReadOptions& options,
                                                      const core::ExecutionContext& context) {
    auto projection = decode_columns_with(input.as_bytes(), options, CategoryPredicate{}, context);
    if (!projection) return std::unexpected(core::Findings(std::move(projection.error())));
    auto lowered = finish_projection(std::move(*projection), options);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    return options.finish(std::move(lowered->structure), std::move(lowered->findings));
}

}  // namespace korvalin::bcif::reader::direct::reader
