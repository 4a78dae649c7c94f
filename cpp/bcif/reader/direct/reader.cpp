#include "bcif/reader/direct/reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "bcif/container/support.hpp"
#include "bcif/reader/direct/layout.hpp"
#include "bcif/reader/direct/metadata.hpp"
#include "bcif/reader/direct/projection.hpp"
#include "cif/lower/anisotropy.hpp"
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

namespace {

// What a cell is by its mask byte: a value (0), "." (1), "?" (2), or no cell
// at all (3: a string cell under any other mask byte names no string).
std::uint8_t cell_kind(std::uint8_t m, bool strings) noexcept {
    if (m == 1 || m == 2) return m;
    return strings && m != 0 ? 3 : 0;
}

// Row for row, whether every later run repeats the first: the cells'
// kinds must agree and two value cells must satisfy `equal(a, b)`, and a
// row past the column's `size` values equals nothing. `same_span(a, b, n)`
// answers for n value cells at once where no mask is in the way (a
// shortcut: true only where `equal` holds for each).
template <typename Equal, typename SameSpan>
bool runs_repeat(std::span<const ModelRun> runs, std::size_t size, const core::Buffer<std::uint8_t>* mask, bool strings,
                 Equal&& equal, SameSpan&& same_span) {
    const ModelRun& first = runs.front();
    for (std::size_t k = 1; k < runs.size(); ++k) {
        const std::uint64_t n = std::min(first.end - first.first, runs[k].end - runs[k].first);
        if (n == 0) continue;
        const std::uint64_t a0 = first.first;
        const std::uint64_t b0 = runs[k].first;
        if (a0 + n > size || b0 + n > size) return false;
        if (mask == nullptr || mask->size() <= std::min(a0, b0)) {
            if (!same_span(a0, b0, n)) return false;
            continue;
        }
        if (a0 + n <= mask->size() && b0 + n <= mask->size()) {
            // The usual masks: the same bytes in both runs, every cell
            // masked ("." or "?") or every cell a value.
            const std::uint8_t* ma = mask->data() + a0;
            if (std::memcmp(ma, mask->data() + b0, n) == 0) {
                if (std::all_of(ma, ma + n, [](std::uint8_t m) { return m == 1 || m == 2; })) continue;
                if (std::all_of(ma, ma + n, [](std::uint8_t m) { return m == 0; })) {
                    if (!same_span(a0, b0, n)) return false;
                    continue;
                }
            }
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t a = a0 + i;
            const std::uint64_t b = b0 + i;
            const std::uint8_t ka = a < mask->size() ? cell_kind((*mask)[a], strings) : 0;
            const std::uint8_t kb = b < mask->size() ? cell_kind((*mask)[b], strings) : 0;
            if (ka == 3 || ka != kb) return false;
            if (ka == 0 && !equal(a, b)) return false;
        }
    }
    return true;
}

// The values of one storage as a pointer and a length.
template <typename T, typename Allocator>
std::span<const T> cells(const std::vector<T, Allocator>& v) noexcept {
    return {v.data(), v.size()};
}
template <typename T>
std::span<const T> cells(const std::shared_ptr<const std::vector<T>>& v) noexcept {
    return v ? std::span<const T>(v->data(), v->size()) : std::span<const T>();
}

}  // namespace

// Two cells are the same when their kinds agree and their values are equal
// as `DecodedColumn::value` gives them: strings by their bytes (the same
// dictionary index is the same string), integers as signed 64-bit numbers,
// floats as 64-bit numbers (NaN equals nothing); a row past the values, or an
// index past the dictionary, equals nothing. The comparison reads the
// storage in place, one loop per storage type.
bool same_models(const DecodedColumn& column, std::span<const ModelRun> runs) {
    if (runs.size() < 2) return true;
    const core::Buffer<std::uint8_t>* mask = column.mask() ? &*column.mask() : nullptr;
    return std::visit(
        [&](const auto& values) {
            using V = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<V, StringValues>) {
                const std::vector<cif::SharedText>& table = *values.table;
                return std::visit(
                    [&](const auto& storage) {
                        const auto index = cells(storage);
                        const auto equal = [&](std::uint64_t a, std::uint64_t b) {
                            const std::uint32_t ia = index[a];
                            const std::uint32_t ib = index[b];
                            if (ia >= table.size() || ib >= table.size()) return false;
                            return ia == ib || table[ia].view() == table[ib].view();
                        };
                        // The same indices are the same texts when each names one.
                        const bool named = std::ranges::all_of(index, [&](auto i) { return i < table.size(); });
                        return runs_repeat(
                            runs, index.size(), mask, true, equal,
                            [&](std::uint64_t a, std::uint64_t b, std::uint64_t n) {
                                if (named && std::equal(index.begin() + a, index.begin() + a + n, index.begin() + b)) {
                                    return true;
                                }
                                for (std::uint64_t i = 0; i < n; ++i) {
                                    if (!equal(a + i, b + i)) return false;
                                }
                                return true;
                            });
                    },
                    values.indices);
            } else {
                return std::visit(
                    [&](const auto& storage) {
                        const auto v = cells(storage);
                        using T = typename std::decay_t<decltype(v)>::value_type;
                        // Integers are equal when their words are; floats as
                        // numbers (NaN equals nothing, 0 equals -0).
                        const auto equal = [&](std::uint64_t a, std::uint64_t b) { return v[a] == v[b]; };
                        return runs_repeat(runs, v.size(), mask, false, equal,
                                           [&](std::uint64_t a, std::uint64_t b, std::uint64_t n) {
                                               if constexpr (std::is_floating_point_v<T>) {
                                                   bool same = true;
                                                   for (std::uint64_t i = 0; i < n; ++i) same &= v[a + i] == v[b + i];
                                                   return same;
                                               } else {
                                                   return std::memcmp(v.data() + a, v.data() + b, n * sizeof(T)) == 0;
                                               }
                                           });
                    },
                    values.values);
            }
        },
        column.values());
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
        // The anisotropy table is read only by the lowering, which reads its
        // serials and tensors: its other columns (names, residues) are left
        // undecoded unless the caller keeps the category for itself.
        const bool lowering_only = name == "atom_site_anisotrop" && !(also_keep && also_keep(name));
        auto decoded = source.decode(category, lowering_only ? &cif::lower::reads_anisotrop_item : nullptr);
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
    std::expected<cif::Category, Diagnostic> decode(const layout::Category& category,
                                                    bool (*wanted)(std::string_view)) {
        return metadata::decode_category(layout, category, scratch, wanted);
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
    std::expected<cif::Category, Diagnostic> decode(const DirectCategory& category,
                                                    bool (*wanted)(std::string_view)) const {
        if (wanted == nullptr) return container::decode_category(category);
        DirectCategory kept{category.name, category.row_count, {}};
        for (const DirectColumn& column : category.columns) {
            if (wanted(column.name)) kept.columns.push_back(column);
        }
        return container::decode_category(kept);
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
