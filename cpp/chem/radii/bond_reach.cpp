/*
 * Reads a bond reach table from text and counts its entries. `decode` passes a ReachRows to
 * `read_rows`, whose `row` checks one line and files it under its atomic number; the filled slots
 * are then copied into a BondReach.
 */
#include "chem/radii/bond_reach.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "chem/radii/table_rows.hpp"

namespace korvalin::chem {

namespace {

class ReachRows final : public RowLines {
public:
    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) override {
        const Row row{BondReach::label, line};
        const std::vector<std::string_view> fields = split_whitespace(text);
        // The size is tested before `fields[2]` is touched. The third word must match exactly, so
        // "Fe 2.90 Metal" is refused.
        if (fields.size() < 2 || fields.size() > 3 || (fields.size() == 3 && fields[2] != "metal")) {
            return std::unexpected(row.error("expected `element reach [metal]`"));
        }
        const std::string_view symbol = fields[0];
        const std::expected<core::Element, TableTextError> element = read_element(row, symbol);
        if (!element) return std::unexpected(element.error());
        const std::expected<float, TableTextError> reach =
            row.bounded(fields[1], concat({"the reach of ", symbol}), BondReach::kMaxReach);
        if (!reach) return std::unexpected(reach.error());
        // A third field can only be "metal" by now, so the count alone sets the flag.
        const BondReach::Entry entry{*reach, fields.size() == 3};
        // Slots go by atomic number, not by symbol, so D and H rows compete for slot 1.
        return row.claim(&slots_[element->atomic_number()], symbol, entry);
    }

    BondReach table() const {
        BondReach table;
        for (std::size_t z = 0; z < slots_.size(); ++z) {
            if (slots_[z]) table.set(core::Element(static_cast<std::uint8_t>(z)), *slots_[z]);
        }
        return table;
    }

private:
    // An empty slot means not listed, which keeps it distinct from an entry.
    std::array<std::optional<BondReach::Entry>, core::Element::MAX_ATOMIC_NUMBER + 1> slots_{};
};

}  // namespace

std::expected<Provided<BondReach>, TableTextError> BondReach::decode(std::string_view bytes, TableIdentity) {
    ReachRows rows;
    std::expected<TableIdentity, TableTextError> identity = read_rows(label, bytes, rows);
    if (!identity) return std::unexpected(std::move(identity.error()));
    BondReach table = rows.table();
    if (table.size() == 0) return std::unexpected(TableTextError{"the table lists no element", label, 0});
    return Provided<BondReach>{std::move(*identity), table};
}

std::size_t BondReach::size() const noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(entries_, [](const auto& e) { return e.has_value(); }));
}

std::size_t BondReach::metal_count() const noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(entries_, [](const auto& e) { return e && e->metal; }));
}

}  // namespace korvalin::chem
