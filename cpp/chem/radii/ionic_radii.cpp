/*
 * Reads ionic radius text into one flat list of rows plus a range of positions for each element.
 * `decode` runs a row reader through `read_rows`; the reader checks each line and appends it with
 * `push`, which alone updates the list, the ranges and the last atomic number. Looking up an
 * element is then a slice of the list, which works only while its rows stay contiguous.
 */
#include "chem/radii/ionic_radii.hpp"

#include <vector>

#include "chem/tables/table_text.hpp"

namespace korvalin::chem {

namespace {

// Matches exactly, so "Yes" is refused. "-" is a valid answer that gives `NotStated`, while an
// empty optional means the word is unknown.
std::optional<Reliability> reliability(std::string_view text) noexcept {
    if (text == "yes") return Reliability::Yes;
    if (text == "no") return Reliability::No;
    if (text == "-") return Reliability::NotStated;
    return std::nullopt;
}

// Appends straight to the table instead of claiming slots, because one element may have many rows.
class IonicRows final : public RowLines {
public:
    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) override {
        const Row row{IonicRadii::label, line};
        const std::vector<std::string_view> fields = split_whitespace(text);
        if (fields.size() != 7) {
            return std::unexpected(row.error("expected `element charge coordination spin effective crystal reliable`"));
        }
        const std::string_view symbol = fields[0];
        const std::expected<core::Element, TableTextError> element = read_element(row, symbol);
        if (!element) return std::unexpected(element.error());
        // Checked here because the result of `push` below is not looked at. After Zn (30) a row
        // for Fe (26) is refused, while a second Zn row passes, since equal numbers are in order.
        if (!table_.in_order(*element)) {
            return std::unexpected(
                row.error(concat({"`", symbol, "` is out of atomic-number order; group rows by element"})));
        }
        const std::expected<std::int8_t, TableTextError> charge = read_charge(row, fields[1]);
        if (!charge) return std::unexpected(charge.error());
        const std::expected<Spin, TableTextError> spin = read_spin(row, fields[3]);
        if (!spin) return std::unexpected(spin.error());
        const std::expected<float, TableTextError> effective = row.finite(fields[4]);
        if (!effective) return std::unexpected(effective.error());
        const std::expected<float, TableTextError> crystal = row.finite(fields[5]);
        if (!crystal) return std::unexpected(crystal.error());
        const std::optional<Reliability> reliable = reliability(fields[6]);
        if (!reliable) return std::unexpected(row.error(concat({"`", fields[6], "` must be `yes`, `no` or `-`"})));
        table_.push(*element, IonicRadius{std::string(fields[2]), *effective, *crystal, *charge, *spin, *reliable});
        return {};
    }

    // Moves the table out, so call it once, after the last row.
    IonicRadii take() { return std::move(table_); }

private:
    IonicRadii table_;
};

}  // namespace

// Rows Fe, Fe, Zn take positions 0, 1 and 2: the range of Fe (26) grows from [0, 1) to [0, 2), and
// that of Zn (30) becomes [2, 3).
bool IonicRadii::push(core::Element element, IonicRadius row) {
    const std::uint8_t z = element.atomic_number();
    if (!in_order(element) || z >= ranges_.size()) return false;
    const auto position = static_cast<std::uint32_t>(rows_.size());
    rows_.push_back(std::move(row));
    auto& [first, end] = ranges_[z];
    // Equal bounds mean the element has no row yet. Later rows leave `first` alone and only move
    // `end`.
    if (first == end) first = position;
    end = position + 1;
    last_ = z;
    return true;
}

std::expected<Provided<IonicRadii>, TableTextError> IonicRadii::decode(std::string_view bytes, TableIdentity) {
    IonicRows rows;
    std::expected<TableIdentity, TableTextError> identity = read_rows(label, bytes, rows);
    if (!identity) return std::unexpected(std::move(identity.error()));
    IonicRadii table = rows.take();
    if (table.rows().empty()) return std::unexpected(TableTextError{"the table lists no entry", label, 0});
    return Provided<IonicRadii>{std::move(*identity), std::move(table)};
}

}  // namespace korvalin::chem
