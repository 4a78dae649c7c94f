/*
 * Turns the atom_site category into typed atom columns in two phases. Workers first read the
 * columns and return one outcome each, then a serial walk over those outcomes fills the result in
 * file order. The workers write no shared state, so which failure is reported does not depend on
 * how they were scheduled.
 */
#include "bcif/reader/direct/projection.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "cif/reader/projection.hpp"
#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"

namespace korvalin::bcif::reader::direct::projection {

bool keep_lowering_category(std::string_view name) noexcept { return cif::reader::is_metadata_category(name); }

std::expected<AtomSite, core::Diagnostic> decode_atom_site(DirectCategory category,
                                                           const core::ExecutionContext& context) {
    using Outcome = std::optional<std::expected<DecodedColumn, core::Diagnostic>>;  // none: not mapped
    AtomSite out;
    out.columns.row_count = category.row_count;
    std::vector<DirectColumn>& columns = category.columns;
    const std::shared_ptr<core::SharedPool>& pool = context.pool() ? context.pool() : core::SharedPool::global();
    std::size_t workers = std::clamp<std::size_t>(context.workers(), 1, pool->threads());
    workers = std::min(workers, std::max<std::size_t>(columns.size(), 1));
    // Below this many rows a column decodes in less time than handing it to
    // a worker and back takes (real entries of 60 to 13,000 atoms read 4 to
    // 15 % slower on many workers than on one): the columns are decoded here.
    constexpr std::uint64_t kParallelRows = 65536;
    if (category.row_count < kParallelRows) workers = 1;
    // With 4 workers and 10 columns the windows start at 0 and 8 and hold 8 and 2 columns.
    const std::size_t window = 2 * workers;
    const std::uint64_t rows = category.row_count;

    std::vector<Outcome> results;
    results.reserve(columns.size());
    bool panicked = false;
    for (std::size_t start = 0; start < columns.size(); start += window) {
        const std::size_t count = std::min(window, columns.size() - start);
        // A column that fails to decode is an ordinary outcome here and stops nothing; the merge
        // below judges it in its turn.
        auto decoded = pool->map_window(count, workers, [&](std::size_t i) -> Outcome {
            const DirectColumn& column = columns[start + i];
            const auto field = column::field_index(column.name);
            if (!field) return std::nullopt;
            return DecodedColumn::decode(column, rows, column::is_float_field(*field));
        });
        if (!decoded) {
            panicked = true;
            break;
        }
        for (Outcome& o : *decoded) results.push_back(std::move(o));
    }
    // After the early break there are fewer results than columns, so this return must come before
    // the merge indexes them.
    if (panicked) {
        return std::unexpected(core::Diagnostic(core::Code::error(9001)).with_message("a column decoder panicked"));
    }

    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Unmapped names are entered as well, so a repeated one is refused too; a repeated mapped
        // item would otherwise overwrite its field.
        if (!seen.insert(columns[i].name).second) {
            return std::unexpected(core::Diagnostic(core::Code::error(1401))
                                       .with_message("a BinaryCIF category contains a duplicate item")
                                       .with_context("item", columns[i].name));
        }
        Outcome& result = results[i];
        if (!result) {
            out.unmapped.push_back(std::move(columns[i]));
            continue;
        }
        if (!*result) return std::unexpected(std::move(result->error()));
        // The lookup cannot come back empty: the worker found a field for this same name, or the
        // outcome would be none.
        out.columns.fields[*column::field_index(columns[i].name)] = std::move(**result);
    }
    return out;
}

}  // namespace korvalin::bcif::reader::direct::projection
