/*
 * Turns the bond connections of a projected structure into one encoded category, or into none when
 * there are no rows. A single pass over the resolved rows pushes one cell into each of sixteen
 * column builders, twelve of which sit in two EndpointColumns, one per partner. The builders are
 * then finished in item order, and the first failure ends the work and discards the columns made
 * so far.
 */
#include "bcif/writer/connections.hpp"

#include <string>
#include <utility>

#include "bcif/writer/column.hpp"
#include "bcif/writer/diagnostics.hpp"
#include "cif/write/bonds.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::bcif::writer::connections {
namespace {

using TextCell = ColumnCell<std::string_view>;
using IntCell = ColumnCell<std::int64_t>;
using Result = std::expected<std::optional<container::EncodedCategory>, core::Diagnostic>;

// A missing number becomes "." and not "?"; a present one is widened to 64 bits, so 0 and negative
// numbers stay ordinary values.
IntCell number_cell(std::optional<std::int32_t> n) { return n ? IntCell::present(*n) : IntCell::inapplicable(); }

// The six columns of one partner.
class EndpointColumns {
public:
    // The rows argument only reserves room. The names are built by a static function, so no member
    // is read before it is constructed.
    EndpointColumns(int partner, std::size_t rows)
        : asym_(name(partner, "ptnr{}_label_asym_id"), rows),
          seq_(name(partner, "ptnr{}_label_seq_id"), rows),
          comp_(name(partner, "ptnr{}_label_comp_id"), rows),
          atom_(name(partner, "ptnr{}_label_atom_id"), rows),
          alt_(name(partner, "pdbx_ptnr{}_label_alt_id"), rows),
          auth_seq_(name(partner, "ptnr{}_auth_seq_id"), rows) {}

    void push(const cif::write::bonds::Endpoint& e) {
        asym_.push(TextCell::present(e.label_asym_id));
        seq_.push(number_cell(e.label_seq_id));
        comp_.push(TextCell::present(e.label_comp_id));
        atom_.push(TextCell::present(e.label_atom_id));
        // An absent label and an empty one are both written as ".", so the column never holds an
        // empty text as a present value.
        alt_.push(e.alt_id && !e.alt_id->empty() ? TextCell::present(*e.alt_id) : TextCell::inapplicable());
        auth_seq_.push(number_cell(e.auth_seq_id));
    }

    // Appends the six columns to `out` in the order of the calls below. On failure the columns
    // already appended stay in `out`, so the caller has to drop the whole category. The builders
    // are moved from and cannot be used again.
    std::expected<void, core::Diagnostic> finish(std::vector<container::EncodedColumn>& out) && {
        auto put = [&](auto&& builder) -> std::expected<void, core::Diagnostic> {
            auto column = std::move(builder).finish();
            if (!column) return std::unexpected(std::move(column).error());
            out.push_back(std::move(*column));
            return {};
        };
        std::expected<void, core::Diagnostic> r = put(std::move(asym_));
        if (r) r = put(std::move(seq_));
        if (r) r = put(std::move(comp_));
        if (r) r = put(std::move(atom_));
        if (r) r = put(std::move(alt_));
        if (r) r = put(std::move(auth_seq_));
        return r;
    }

private:
    // Replaces the "{}" of the pattern by the partner's digit: partner 1 with
    // "ptnr{}_label_seq_id" gives "ptnr1_label_seq_id". The pattern must contain "{}", and the
    // partner must be a single digit, since it is added to '0' as one character.
    static std::string name(int partner, std::string_view pattern) {
        const std::size_t at = pattern.find("{}");
        std::string out(pattern.substr(0, at));
        out += static_cast<char>('0' + partner);
        out += pattern.substr(at + 2);
        return out;
    }

    TextColumnBuilder asym_;
    IntegerColumnBuilder seq_;
    TextColumnBuilder comp_;
    TextColumnBuilder atom_;
    TextColumnBuilder alt_;
    IntegerColumnBuilder auth_seq_;
};

}  // namespace

Result encode(const cif::write::CanonicalProjection& projection) {
    // Every model's connections, once each (a ragged ensemble's later models
    // add what the first does not give).
    auto rows = cif::write::bonds::connections(*projection.structure, &projection.name_labels());
    if (!rows) return std::unexpected(projection_diagnostic(rows.error()));
    const std::size_t count = rows->size();
    if (count == 0) return std::nullopt;

    IntegerColumnBuilder id("id", count);
    TextColumnBuilder kind("conn_type_id", count);
    EndpointColumns first(1, count);
    EndpointColumns second(2, count);
    TextColumnBuilder order("pdbx_value_order", count);
    TextColumnBuilder details("details", count);
    std::uint64_t k = 0;
    for (const cif::write::bonds::Connection& row : *rows) {
        // The increment comes before the use, so the first row gets 1 and the last one gets
        // `count`.
        id.push(IntCell::present(static_cast<std::int64_t>(++k)));
        std::optional<std::string_view> kind_text;
        // The symbol is resolved in the row's own data, because rows may come from different
        // models of an ensemble. A bond without a kind, an unresolved symbol and an empty text all
        // end as "?".
        if (row.bond.kind.has_value()) kind_text = row.data->symbols.resolve(row.bond.kind.raw());
        kind.push(kind_text && !kind_text->empty() ? TextCell::present(*kind_text) : TextCell::unknown());
        first.push(row.first);
        second.push(row.second);
        const auto word = core::value_order_word(row.bond.order);
        order.push(word ? TextCell::present(*word) : TextCell::unknown());
        details.push(TextCell::unknown());
    }

    container::EncodedCategory category{"_struct_conn", count, {}};
    // One id, one type, six items for each of the two partners, the order and the details: 1 + 1 +
    // 6 + 6 + 1 + 1 = 16.
    category.columns.reserve(16);
    auto put = [&](auto&& builder) -> std::expected<void, core::Diagnostic> {
        auto column = std::move(builder).finish();
        if (!column) return std::unexpected(std::move(column).error());
        category.columns.push_back(std::move(*column));
        return {};
    };
    // The sequence of these calls fixes the column order in the category; once r holds an error,
    // the later steps are skipped.
    std::expected<void, core::Diagnostic> r = put(std::move(id));
    if (r) r = put(std::move(kind));
    if (r) r = std::move(first).finish(category.columns);
    if (r) r = std::move(second).finish(category.columns);
    if (r) r = put(std::move(order));
    if (r) r = put(std::move(details));
    if (!r) return std::unexpected(std::move(r).error());
    return category;
}

}  // namespace korvalin::bcif::writer::connections
