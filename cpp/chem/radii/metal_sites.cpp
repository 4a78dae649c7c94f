/*
 * Reads metal-site text into one optional site per atomic number. `decode` runs a row reader
 * through `read_rows`, then has it move its filled slots into a `MetalSites`, and refuses a table
 * that ends up empty.
 */
#include "chem/radii/metal_sites.hpp"

#include <algorithm>
#include <vector>

#include "chem/tables/table_text.hpp"

namespace korvalin::chem {

namespace {

// Holds the sites in slots of its own, so that `claim` can see whether an element already has a
// row; `MetalSites::set` would simply overwrite the earlier one.
class SiteRows final : public RowLines {
public:
    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) override {
        const Row row{MetalSites::label, line};
        const std::vector<std::string_view> fields = split_whitespace(text);
        if (fields.size() != 5)
            return std::unexpected(row.error("expected `element charge coordination spin vdw-radius`"));
        const std::string_view symbol = fields[0];
        const std::expected<core::Element, TableTextError> element = read_element(row, symbol);
        if (!element) return std::unexpected(element.error());
        const std::expected<std::int8_t, TableTextError> charge = read_charge(row, fields[1]);
        if (!charge) return std::unexpected(charge.error());
        const std::expected<Spin, TableTextError> spin = read_spin(row, fields[3]);
        if (!spin) return std::unexpected(spin.error());
        const std::expected<float, TableTextError> radius = row.bounded(fields[4], "the van der Waals radius");
        if (!radius) return std::unexpected(radius.error());
        // The coordination field is copied unchecked and with its case kept.
        // `RadiusPolicy::radius` later compares it exactly with the ionic rows, so "VI" and "vi"
        // count as different.
        return row.claim(&slots_[element->atomic_number()], symbol,
                         MetalSite{std::string(fields[2]), *radius, *charge, *spin});
    }

    // Moves the sites out of the slots, so call it once, after all rows are read.
    MetalSites table() {
        MetalSites table;
        for (std::size_t z = 0; z < slots_.size(); ++z) {
            // Skipping empty slots keeps unlisted elements without a site, which `size` and `site`
            // rely on.
            if (slots_[z]) table.set(core::Element(static_cast<std::uint8_t>(z)), std::move(*slots_[z]));
        }
        return table;
    }

private:
    std::array<std::optional<MetalSite>, core::Element::MAX_ATOMIC_NUMBER + 1> slots_{};
};

}  // namespace

std::expected<Provided<MetalSites>, TableTextError> MetalSites::decode(std::string_view bytes, TableIdentity) {
    SiteRows rows;
    std::expected<TableIdentity, TableTextError> identity = read_rows(label, bytes, rows);
    if (!identity) return std::unexpected(std::move(identity.error()));
    MetalSites table = rows.table();
    if (table.size() == 0) return std::unexpected(TableTextError{"the table lists no metal", label, 0});
    return Provided<MetalSites>{std::move(*identity), std::move(table)};
}

std::size_t MetalSites::size() const noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(sites_, [](const auto& s) { return s.has_value(); }));
}

}  // namespace korvalin::chem
